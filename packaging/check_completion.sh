#!/usr/bin/env bash
# Loads the bash, zsh and fish completions of completion/ the way each shell
# finds them where they are installed, and checks what each offers for the
# same command lines: command words, options, sizes, fault kinds, local files,
# remote entries of an image. The word lists are held against the programs'
# own help texts, so that no shell's list drifts from the programs; so are
# the descriptions zsh and fish give the emulator's fault kinds.
# Usage: check_completion.sh COMPLETION_DIR QUIVET [QUIVET_BRIDGE_SIM [QUIVET_MOUNT [QUIVET_SYNC]]]
# (zsh and fish are checked when they are installed; scripts/test installs them.)
set -uo pipefail
dir=$(realpath "$1")
quivet=$(realpath "$2")
sim=${3:+$(realpath "$3")}
mount_prog=${4:+$(realpath "$4")}
sync_prog=${5:+$(realpath "$5")}
here=$(dirname "$(realpath "$0")")
# The programs are run by name, as a user runs them: fish loads a completion
# only for a program it finds on the PATH, and the completions list a
# cartridge with the quivet they find there.
for p in "$quivet" "$sim" "$mount_prog" "$sync_prog"; do
    [[ -n $p ]] && PATH=$(dirname "$p"):$PATH
done
export PATH

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" && cd "$tmp/work" || exit 1

sorted() { tr ' ' '\n' <<<"$1" | grep -v '^$' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'; }

# shellcheck source=/dev/null
. "$dir/quivet.bash" || fail "$dir/quivet.bash does not load"
for p in quivet quivet-mount quivet-sync quivet-bridge-sim; do
    complete -p "$p" >/dev/null 2>&1 || fail "bash has no completion for $p"
done
shells=(bash)
if command -v zsh >/dev/null 2>&1; then
    shells+=(zsh)
    out=$(zsh -n "$dir/_quivet" 2>&1) || fail "$dir/_quivet does not parse: $out"
else
    echo "zsh is not installed: its completion is not checked"
fi
# fish makes its folders under HOME: here they go with the scratch folder.
fish_alone=(env HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_DATA_HOME="$tmp/.local/share"
    XDG_CACHE_HOME="$tmp/.cache")
if command -v fish >/dev/null 2>&1; then
    shells+=(fish)
    for f in "$dir"/*.fish; do
        out=$("${fish_alone[@]}" fish --no-config -c "source '$f'" 2>&1)
        [[ -z $out ]] || fail "$f does not load: $out"
    done
else
    echo "fish is not installed: its completion is not checked"
fi

# The cases: what is checked, the offers wanted, the command line up to the
# cursor (the word under it last, "" after a space), and fish's offers where
# they differ (fish shows a local folder with its slash).
whats=()
wants=()
fish_wants=()
lines=()
expect() {
    whats+=("$1")
    wants+=("$(sorted "$2")")
    fish_wants+=("$(sorted "${4-$2}")")
    lines+=("$3")
}

# The lists the programs give: quivet's command words from its usage text;
# the other programs' options, and the emulator's fault kinds, from --help.
usage_words=$(quivet --help | awk '/^  [a-z]/ && $1 != "quivet" {print $1}')
expect "command words match the usage text" "$usage_words" "quivet "
expect "command words after options" "$usage_words" "quivet --image x.kvd "
expect "command prefix r" "raw-read raw-write reset rm rmdir" "quivet r"
expect "options" "--device --help --image" "quivet --"
expect "option prefix --i" "--image" "quivet --i"
expect "format sizes" "10 16 32 64 8" "quivet --image x.kvd format "
expect "raw-read size" "10 16" "quivet raw-read out.kvd 1"
expect "nothing after the last operand" "" "quivet format 10 "

mkdir sub
: >alpha.qbf
: >sub/beta.qbf
expect "local file for put" "alpha.qbf sub" "quivet put " "alpha.qbf sub/"
expect "local file inside a folder" "sub/beta.qbf" "quivet raw-write sub/"
expect "local file for get" "alpha.qbf" "quivet get /x a"
expect "image file" "alpha.qbf" "quivet --image al"
expect "device path outside /dev" "sub/beta.qbf" "quivet --device sub/b"

# Remote entries come from the image named on the line, kept out of the
# folder whose files are offered.
card=../card.kvd
quivet --image $card format 8 >/dev/null &&
    quivet --image $card mkdir /basic >/dev/null &&
    quivet --image $card put alpha.qbf /basic/demo.qbf >/dev/null &&
    quivet --image $card put alpha.qbf /hello >/dev/null ||
    { echo "FAIL: cannot build the test image"; exit 1; }
expect "remote root entries" "basic/ hello" "quivet --image $card ls "
expect "remote entries in a directory" "basic/demo.qbf" "quivet --image $card get basic/"
expect "remote entries with a leading slash" "/basic/demo.qbf" "quivet --image $card rm /basic/d"
expect "remote directories only for mkdir" "basic/" "quivet --image $card mkdir "
expect "remote path of put" "basic/ hello" "quivet --image $card put alpha.qbf "
expect "a bridge is never asked" "" "quivet --image $card --device /dev/null ls "

if [[ -n $sim ]]; then
    expect "emulator sizes" "10 16 32 64 8" "quivet-bridge-sim --create "
    expect "emulator fault kinds" "sequence short silent status status-payload" \
        "quivet-bridge-sim --fault s"
    expect "emulator image file" "alpha.qbf" "quivet-bridge-sim al"
    expect "nothing for an emulator number" "" "quivet-bridge-sim --delay-us "
    sim_help=$(quivet-bridge-sim --help)
    sim_options=$(grep -o -- '^  --[a-z-]*' <<<"$sim_help" | tr -d ' ')
    expect "emulator options match its help" "$sim_options" "quivet-bridge-sim --"
    # The "Fault kinds" list as "KIND<tab>DESCRIPTION" lines: each kind of
    # an entry (several may share one, "magic, version, ...") without its
    # "[=VALUE]", and the entry's text, its lines joined, after that
    # "[=VALUE]" when it has one.
    fault_table=$(awk '
        function flush(   n, k, i, name, value) {
            n = split(spec, k, /, /)
            for (i = 1; i <= n; i++) {
                name = k[i]; sub(/\[.*/, "", name); value = substr(k[i], length(name) + 1)
                print name "\t" (value != "" ? value " " : "") text
            }
            spec = ""; text = ""
        }
        /^Fault kinds/ { on = 1; next }
        on && /^$/ { flush(); exit }
        on && /^  [a-z]/ { flush(); spec = substr($0, 3); sub(/  .*/, "", spec)
            text = substr($0, 3 + length(spec)); sub(/^ +/, "", text); next }
        on && /^   / { t = $0; sub(/^ +/, "", t); text = (text == "" ? t : text " " t) }
        END { if (on) flush() }' <<<"$sim_help")
    fault_kinds=$(cut -f1 <<<"$fault_table")
    [[ $(wc -l <<<"$fault_table") -ge 12 ]] || fail "found too few fault kinds in the emulator's help"
    expect "emulator fault kinds match its help" "$fault_kinds" "quivet-bridge-sim --fault "
fi

if [[ -n $mount_prog ]]; then
    mount_help=$(quivet-mount --help)
    mount_options=$(grep -o -- '^  --[a-z-]*' <<<"$mount_help" | tr -d ' ')
    expect "mount options match its help" "$mount_options" "quivet-mount --"
    # The short ones: an option line's first word, or one after a comma
    # ("--help, -h").
    mount_short=$(grep -oE -- '^  -[a-z]\b|^  --[a-z-]*, -[a-z]\b' <<<"$mount_help" | grep -oE -- '-[a-z]$')
    expect "mount short and long options match its help" "$mount_options $mount_short" \
        "quivet-mount -"
    expect "mount point: directories only" "sub" "quivet-mount " "sub/"
    expect "mount image file" "alpha.qbf" "quivet-mount --image al"
    expect "mount -o list" "ro,allow_other ro,allow_root" "quivet-mount -o ro,allow_"
    expect "mount -o nonotify" "ro,nonotify" "quivet-mount -o ro,no"
fi

if [[ -n $sync_prog ]]; then
    sync_help=$(quivet-sync --help)
    # Every option of its list: "--long", "-s, --long", and "--" itself.
    sync_options=$(grep -oE -- '^  (-[a-z], )?--[a-z-]*' <<<"$sync_help" | grep -oE -- '--?[a-z-]*')
    expect "sync options match its help" "$sync_options" "quivet-sync -"
    sync_words=$(awk '/^  [a-z]/ {print $1}' <<<"$sync_help")
    expect "sync words match its help" "$sync_words" "quivet-sync "
    expect "sync words after options" "pull push" "quivet-sync -n --delete pu"
    expect "sync words after --" "pull push" "quivet-sync -- "
    expect "sync push LOCAL_DIR: folders only" "sub" "quivet-sync --image $card push " "sub/"
    expect "sync push CART_DIR: the image's directories" "basic/" \
        "quivet-sync --image $card push sub "
    expect "sync pull: the image's directories or a folder" "basic/ sub" \
        "quivet-sync --image $card pull " "basic/ sub/"
    expect "sync pull LOCAL_DIR after CART_DIR" "sub" "quivet-sync --image $card pull basic/ " "sub/"
fi

# What bash offers for one line: the words go to the function that
# `complete` names for the program.
bash_offers() {
    local line=$1 fn
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    fn=$(complete -p "$(basename "${COMP_WORDS[0]}")" 2>/dev/null |
        awk '{ for (i = 1; i < NF; i++) if ($i == "-F") print $(i + 1) }')
    COMPREPLY=()
    [[ -n $fn ]] && "$fn" 2>/dev/null
    printf '%s ' "${COMPREPLY[@]}"
}

for shell in "${shells[@]}"; do
    offered=()
    case $shell in
        bash)
            for line in "${lines[@]}"; do offered+=("$(bash_offers "$line")"); done
            ;;
        zsh)
            mapfile -t offered < <(timeout 120 zsh -f "$here/zsh_offers.zsh" "$dir" "${lines[@]}" 2>&1)
            ;;
        fish)
            # fish loads a completion by the program's name from its path. printf, not
            # echo: an offer such as "-n" would be taken for an option of echo.
            mapfile -t offered < <(timeout 120 "${fish_alone[@]}" fish --no-config -c '
                set -p fish_complete_path $argv[1]
                for line in $argv[2..]
                    printf "%s\n" (string join " " -- (complete -C"$line" | string replace -r "\t.*" ""))
                end' "$dir" "${lines[@]}" 2>&1)
            ;;
    esac
    ((${#offered[@]} == ${#lines[@]})) ||
        fail "$shell answered ${#offered[@]} of ${#lines[@]} lines: ${offered[*]}"
    for i in "${!lines[@]}"; do
        want=${wants[i]}
        [[ $shell == fish ]] && want=${fish_wants[i]}
        got=$(sorted "${offered[i]-}")
        if [[ $got != "$want" ]]; then
            fail "$shell: ${whats[i]} (${lines[i]})"
            echo "  want: $want"
            echo "  got:  $got"
        fi
    done
done

# Every fault kind has the description its entry of the help gives: fish
# shows what complete -C prints after the tab, zsh what its completion hands
# to _describe as "KIND:DESCRIPTION".
if [[ -n $sim ]]; then
    want=$(LC_ALL=C sort <<<"$fault_table")
    for shell in "${shells[@]}"; do
        case $shell in
            bash) continue ;;
            zsh)
                got=$(timeout 120 zsh -f "$here/zsh_offers.zsh" --describe "$dir" \
                    "quivet-bridge-sim --fault " 2>&1 | tr '\t' '\n' | sed 's/:/\t/' | LC_ALL=C sort)
                ;;
            fish)
                got=$(timeout 120 "${fish_alone[@]}" fish --no-config -c '
                    set -p fish_complete_path $argv[1]
                    complete -C"quivet-bridge-sim --fault "' "$dir" 2>&1 | LC_ALL=C sort)
                ;;
        esac
        if [[ $got != "$want" ]]; then
            fail "$shell: the fault kinds' descriptions differ from quivet-bridge-sim --help"
            diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p'
        fi
    done
fi

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion checks passed: ${#lines[@]} lines in ${shells[*]}"
