# Bash completion for quivet, quivet-mount, quivet-sync and quivet-bridge-sim.
#
# Installed as .../bash-completion/completions/quivet and, under the other
# names, as .../completions/quivet-mount, .../completions/quivet-sync and
# .../completions/quivet-bridge-sim;
# it can also be sourced by hand:
#   . completion/quivet.bash
# It needs nothing but bash itself.

_quivet_commands="bridge-info status reset info ls get put rm mkdir rmdir verify format raw-read raw-write"
_quivet_options="--device --image --help"
_quivet_sizes="8 10 16 32 64"

_quivet_mount_options="--device --image -o -f -d -h --help --version"
_quivet_mount_o="ro rw nonotify allow_other allow_root default_permissions auto_unmount"

_quivet_sync_options="--device --image -n --dry-run --delete -v --verbose -q --quiet --help --version --"

_quivet_bridge_sim_options="--link --create --protocol --max-transfer --firmware --capabilities
--controller-status --fault --power-cut --delay-us --byte-rate --log --stats --swap --help --version"
_quivet_bridge_sim_faults="magic version command sequence crc status status-payload long short silent half drop"

# Adds the words of $1 that begin with $2 to COMPREPLY.
_quivet_words() {
    local w
    for w in $1; do
        [[ $w == "$2"* ]] && COMPREPLY+=("$w")
    done
}

# Adds local file and directory names that begin with $1 (with $2 "-d",
# directory names only).
_quivet_files() {
    local IFS=$'\n' f
    compopt -o filenames 2>/dev/null
    for f in $(compgen "${2:--f}" -- "$1"); do
        COMPREPLY+=("$f")
    done
}

# Adds the bridge device nodes that begin with $1; when there is none, any
# local path (an emulator's link, for one) completes instead.
_quivet_devices() {
    local n found=0
    for n in /dev/lx47-kvd* /dev/ttyACM* /dev/ttyUSB*; do
        if [[ -e $n && $n == "$1"* ]]; then
            COMPREPLY+=("$n")
            found=1
        fi
    done
    [[ $found == 1 ]] || _quivet_files "$1"
}

# Adds the entries of an image's directory that complete the remote path $3.
# $1 is the quivet program, $2 the image file; $4 is "dirs" when only
# directories fit. Only an image is asked, never a bridge: listing is
# read-only and quick there.
_quivet_remote() {
    local prog=$1 image=$2 cur=$3 want=$4 dir="" line name
    [[ -n $image && -f $image ]] || return 0
    [[ $cur == */* ]] && dir="${cur%/*}/"
    while IFS= read -r line; do
        if [[ $line == */ ]]; then
            name="${line%/}"
            name="${name%% *}/"
        else
            [[ $want == dirs ]] && continue
            name="${line%% *}"
        fi
        [[ "$dir$name" == "$cur"* ]] && COMPREPLY+=("$dir$name")
    done < <("$prog" --image "$image" ls "${dir:-/}" 2>/dev/null)
    # A directory goes on with its entries: no space after its slash.
    if [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

_quivet() {
    local cur=${COMP_WORDS[COMP_CWORD]} prog=${COMP_WORDS[0]}
    local i=1 word image="" command="" at=0
    COMPREPLY=()

    # The options end at the first word that does not begin with "--".
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command && $word == --* ]]; then
            if [[ $word == --device || $word == --image ]]; then
                if ((i + 1 == COMP_CWORD)); then
                    if [[ $word == --device ]]; then
                        _quivet_devices "$cur"
                    else
                        _quivet_files "$cur"
                    fi
                    return 0
                fi
                if [[ $word == --image ]]; then
                    image=${COMP_WORDS[i + 1]}
                else
                    image=""
                fi
                ((i += 2))
                continue
            fi
        elif [[ -z $command ]]; then
            command=$word
            at=$i
        fi
        ((i++))
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _quivet_words "$_quivet_options" "$cur"
        else
            _quivet_words "$_quivet_commands" "$cur"
        fi
        return 0
    fi

    # Which operand of the command is being typed, from 0.
    local n=$((COMP_CWORD - at - 1))
    image=${image/#\~/$HOME}
    case "$command:$n" in
        ls:0 | get:0 | put:1 | rm:0) _quivet_remote "$prog" "$image" "$cur" all ;;
        mkdir:0 | rmdir:0) _quivet_remote "$prog" "$image" "$cur" dirs ;;
        get:1 | put:0 | raw-read:0 | raw-write:0) _quivet_files "$cur" ;;
        format:0 | raw-read:1) _quivet_words "$_quivet_sizes" "$cur" ;;
    esac
    return 0
}

_quivet_bridge_sim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    COMPREPLY=()
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case "$prev" in
        --create) _quivet_words "$_quivet_sizes" "$cur"; return 0 ;;
        --link | --log | --stats | --swap) _quivet_files "$cur"; return 0 ;;
        --fault) _quivet_words "$_quivet_bridge_sim_faults" "$cur"; return 0 ;;
        --protocol | --max-transfer | --firmware | --capabilities | --controller-status | \
            --power-cut | --delay-us | --byte-rate) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        _quivet_words "$_quivet_bridge_sim_options" "$cur"
    else
        _quivet_files "$cur"
    fi
    return 0
}

_quivet_mount() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" list
    COMPREPLY=()
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case "$prev" in
        --device) _quivet_devices "$cur"; return 0 ;;
        --image) _quivet_files "$cur"; return 0 ;;
        -o)
            # Completes the last of a comma-separated list.
            list=""
            [[ $cur == *,* ]] && list="${cur%,*},"
            local w
            for w in $_quivet_mount_o; do
                [[ $w == "${cur##*,}"* ]] && COMPREPLY+=("$list$w")
            done
            compopt -o nospace 2>/dev/null
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        _quivet_words "$_quivet_mount_options" "$cur"
    else
        _quivet_files "$cur" -d
    fi
    return 0
}

# quivet-sync: options up to the word push or pull (or after "--"), then
# LOCAL_DIR, a local folder, and CART_DIR, a directory of the image on the
# line, listed with quivet; pull's first operand may be either.
_quivet_sync() {
    local cur=${COMP_WORDS[COMP_CWORD]} i=1 word image="" command="" at=0 ended=0
    COMPREPLY=()
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            if [[ $ended == 0 && ($word == --device || $word == --image) ]]; then
                if ((i + 1 == COMP_CWORD)); then
                    if [[ $word == --device ]]; then
                        _quivet_devices "$cur"
                    else
                        _quivet_files "$cur"
                    fi
                    return 0
                fi
                image=""
                [[ $word == --image ]] && image=${COMP_WORDS[i + 1]}
                ((i += 2))
                continue
            fi
            if [[ $ended == 0 && $word == -- ]]; then
                ended=1
            elif [[ $ended == 1 || $word != -* ]]; then
                command=$word
                at=$i
            fi
        fi
        ((i++))
    done

    if [[ -z $command ]]; then
        if [[ $ended == 0 && $cur == -* ]]; then
            _quivet_words "$_quivet_sync_options" "$cur"
        else
            _quivet_words "push pull" "$cur"
        fi
        return 0
    fi

    local n=$((COMP_CWORD - at - 1))
    image=${image/#\~/$HOME}
    case "$command:$n" in
        push:0 | pull:1) _quivet_files "$cur" -d ;;
        push:1) _quivet_remote quivet "$image" "$cur" dirs ;;
        pull:0)
            _quivet_remote quivet "$image" "$cur" dirs
            _quivet_files "$cur" -d
            ;;
    esac
    return 0
}

complete -F _quivet quivet
complete -F _quivet_sync quivet-sync
complete -F _quivet_mount quivet-mount
complete -F _quivet_bridge_sim quivet-bridge-sim
