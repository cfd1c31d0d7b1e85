# fish completion for quivet: options, command words, sizes, local files
# and the entries of the image named on the line, as completion/quivet.bash
# completes them. Installed as .../fish/vendor_completions.d/quivet.fish; it
# can also be sourced by hand.

# Reads the words before the cursor as quivet does: options up to the
# command word, then its operands. Prints three lines: the command word
# (empty while there is none, "-" while an option's value is typed), the
# number of the operand being typed from 0, and the image named by --image.
function __quivet_state
    set -l words (commandline -opc)
    set -l command ''
    set -l at 0
    set -l image ''
    set -l i 2
    while test $i -le (count $words)
        set -l word $words[$i]
        if test -z "$command"; and string match -q -- '--*' $word
            if contains -- $word --device --image
                if test $i -eq (count $words)
                    printf '%s\n' - 0 ''
                    return
                end
                set image ''
                test $word = --image; and set image $words[(math $i + 1)]
                set i (math $i + 2)
                continue
            end
        else if test -z "$command"
            set command $word
            set at $i
        end
        set i (math $i + 1)
    end
    set -l operand 0
    test -n "$command"; and set operand (math (count $words) - $at)
    printf '%s\n' "$command" $operand "$image"
end

# True before the command word, while options and their values come.
function __quivet_before_command
    set -l state (__quivet_state)
    test -z "$state[1]"; or test "$state[1]" = -
end

# True when the word being typed is one of the given COMMAND:OPERAND places.
function __quivet_at
    set -l state (__quivet_state)
    contains -- "$state[1]:$state[2]" $argv
end

# The entries of the image's directory that the typed remote path is in
# ("dirs": directories only). Only an image is asked, never a bridge.
function __quivet_remote
    set -l state (__quivet_state)
    set -l image (string replace -r '^~' -- $HOME $state[3])
    test -n "$image"; and test -f "$image"; or return
    set -l prog (commandline -opc)[1]
    set -l cur (commandline -ct)
    set -l dir ''
    string match -q -- '*/*' $cur; and set dir (string replace -r '/[^/]*$' / -- $cur)
    set -l ls_dir $dir
    test -n "$ls_dir"; or set ls_dir /
    for line in ($prog --image $image ls $ls_dir 2>/dev/null)
        set -l name (string split -f1 ' ' -- $line)
        if string match -q -- '*/' $line
            echo $dir$name/
        else if test "$argv[1]" != dirs
            echo $dir$name
        end
    end
end

# The bridge device nodes that exist; without one, any local path (an
# emulator's link, for one).
function __quivet_devices
    set -l nodes /dev/lx47-kvd* /dev/ttyACM* /dev/ttyUSB*
    if set -q nodes[1]
        printf '%s\n' $nodes
    else
        __fish_complete_path (commandline -ct)
    end
end

complete -c quivet -f
complete -c quivet -n __quivet_before_command -l device -x -a '(__quivet_devices)' -d 'bridge device node'
complete -c quivet -n __quivet_before_command -l image -r -F -d 'image file instead of a bridge'
complete -c quivet -n __quivet_before_command -l help -d 'print the usage text'

complete -c quivet -n '__quivet_at :0' -a bridge-info -d 'show firmware/protocol information'
complete -c quivet -n '__quivet_at :0' -a status -d 'read KVD controller status'
complete -c quivet -n '__quivet_at :0' -a reset -d 'reset bridge bus lines'
complete -c quivet -n '__quivet_at :0' -a info -d 'show volume information'
complete -c quivet -n '__quivet_at :0' -a ls -d 'list directory'
complete -c quivet -n '__quivet_at :0' -a get -d 'extract a file'
complete -c quivet -n '__quivet_at :0' -a put -d 'write/replace a file'
complete -c quivet -n '__quivet_at :0' -a rm -d 'remove a file'
complete -c quivet -n '__quivet_at :0' -a mkdir -d 'create a directory'
complete -c quivet -n '__quivet_at :0' -a rmdir -d 'remove an empty directory'
complete -c quivet -n '__quivet_at :0' -a verify -d 'check metadata and file checksums'
complete -c quivet -n '__quivet_at :0' -a format -d 'make an empty volume'
complete -c quivet -n '__quivet_at :0' -a raw-read -d 'copy the whole cartridge to a file'
complete -c quivet -n '__quivet_at :0' -a raw-write -d 'write a file onto the cartridge'

complete -c quivet -n '__quivet_at ls:0 get:0 put:1 rm:0' -a '(__quivet_remote all)'
complete -c quivet -n '__quivet_at mkdir:0 rmdir:0' -a '(__quivet_remote dirs)'
complete -c quivet -n '__quivet_at get:1 put:0 raw-read:0 raw-write:0' -F
complete -c quivet -n '__quivet_at format:0 raw-read:1' -a '8 10 16 32 64' -d 'size in KiB'
