# fish completion for quivet-sync: its options up to the word push or pull,
# the words, LOCAL_DIR (a local folder) and CART_DIR (a directory of the
# image on the line, listed with quivet), as completion/quivet.bash completes
# them. Installed as .../fish/vendor_completions.d/quivet-sync.fish.

# Reads the words before the cursor as quivet-sync does. Prints three lines:
# the word (empty while there is none, "-" while an option's value is
# typed), the number of the operand being typed from 0, and the image named
# by --image.
function __quivet_sync_state
    set -l words (commandline -opc)
    set -l command ''
    set -l at 0
    set -l image ''
    set -l ended 0
    set -l i 2
    while test $i -le (count $words)
        set -l word $words[$i]
        if test -z "$command"
            if test $ended -eq 0; and contains -- $word --device --image
                if test $i -eq (count $words)
                    printf '%s\n' - 0 ''
                    return
                end
                set image ''
                test $word = --image; and set image $words[(math $i + 1)]
                set i (math $i + 2)
                continue
            end
            if test $ended -eq 0; and test "$word" = --
                set ended 1
            else if test $ended -eq 1; or not string match -q -- '-*' $word
                set command $word
                set at $i
            end
        end
        set i (math $i + 1)
    end
    set -l operand 0
    test -n "$command"; and set operand (math (count $words) - $at)
    printf '%s\n' "$command" $operand "$image"
end

# True before the word, while options and their values come.
function __quivet_sync_before_word
    set -l state (__quivet_sync_state)
    test -z "$state[1]"; or test "$state[1]" = -
end

# True when the word being typed is one of the given WORD:OPERAND places.
function __quivet_sync_at
    set -l state (__quivet_sync_state)
    contains -- "$state[1]:$state[2]" $argv
end

# True where "--" may come: an option being typed, before the word and any "--".
function __quivet_sync_dashes
    __quivet_sync_before_word; or return
    string match -q -- '-*' (commandline -ct); or return
    not contains -- -- (commandline -opc)
end

# The directories of the image's directory that the typed path is in.
function __quivet_sync_remote
    set -l state (__quivet_sync_state)
    set -l image (string replace -r '^~' -- $HOME $state[3])
    test -n "$image"; and test -f "$image"; or return
    set -l cur (commandline -ct)
    set -l dir ''
    string match -q -- '*/*' $cur; and set dir (string replace -r '/[^/]*$' / -- $cur)
    set -l ls_dir $dir
    test -n "$ls_dir"; or set ls_dir /
    for line in (quivet --image $image ls $ls_dir 2>/dev/null)
        string match -q -- '*/' $line; or continue
        echo $dir(string split -f1 ' ' -- $line)/
    end
end

# The bridge device nodes that exist; without one, any local path.
function __quivet_sync_devices
    set -l nodes /dev/lx47-kvd* /dev/ttyACM* /dev/ttyUSB*
    if set -q nodes[1]
        printf '%s\n' $nodes
    else
        __fish_complete_path (commandline -ct)
    end
end

complete -c quivet-sync -f
complete -c quivet-sync -n __quivet_sync_before_word -l device -x -a '(__quivet_sync_devices)' -d 'bridge device node'
complete -c quivet-sync -n __quivet_sync_before_word -l image -r -F -d 'image file instead of a bridge'
complete -c quivet-sync -n __quivet_sync_before_word -s n -l dry-run -d 'print the plan and change nothing'
complete -c quivet-sync -n __quivet_sync_before_word -l delete -d 'remove entries that the source lacks'
complete -c quivet-sync -n __quivet_sync_before_word -s v -l verbose -d 'print each entry as it is done'
complete -c quivet-sync -n __quivet_sync_before_word -s q -l quiet -d 'print nothing but errors'
complete -c quivet-sync -n __quivet_sync_before_word -l help -d 'print the usage text'
complete -c quivet-sync -n __quivet_sync_before_word -l version -d 'print the version'
complete -c quivet-sync -n __quivet_sync_dashes -a -- -d 'end the options'

complete -c quivet-sync -n '__quivet_sync_at :0' -a push -d "make CART_DIR hold LOCAL_DIR's files and directories"
complete -c quivet-sync -n '__quivet_sync_at :0' -a pull -d 'make LOCAL_DIR hold the tree under CART_DIR'

complete -c quivet-sync -n '__quivet_sync_at push:1 pull:0' -a '(__quivet_sync_remote)'
complete -c quivet-sync -n '__quivet_sync_at push:0 pull:0 pull:1' -a '(__fish_complete_directories (commandline -ct))'
