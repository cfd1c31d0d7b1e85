#!/usr/bin/env bash
# Loads the bash completion and checks what it offers for typical command
# lines: command words, options, sizes, local files, remote entries of an
# image, and the emulator's options.
# Usage: check_completion.sh COMPLETION QUIVET [QUIVET_BRIDGE_SIM [QUIVET_MOUNT]]
set -uo pipefail
completion=$(realpath "$1")
quivet=$(realpath "$2")
sim=${3:+$(realpath "$3")}
mount_prog=${4:+$(realpath "$4")}

# shellcheck source=/dev/null
. "$completion" || { echo "FAIL: $completion does not load"; exit 1; }

failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

# Completes the words given as arguments, the last one being the word under
# the cursor, and prints the offers sorted on one line.
offers() {
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$fn" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local what=$1 want=$2 got=$3
    if [[ $got != "$want" ]]; then
        echo "FAIL: $what"
        echo "  want: $want"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}

sorted() { tr ' ' '\n' <<<"$1" | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }

complete -p quivet >/dev/null 2>&1 || { echo "FAIL: no completion for quivet"; failures=$((failures + 1)); }
complete -p quivet-bridge-sim >/dev/null 2>&1 ||
    { echo "FAIL: no completion for quivet-bridge-sim"; failures=$((failures + 1)); }

# The command words are the ones the usage text lists.
usage_words=$("$quivet" --help | awk '/^  [a-z]/ && $1 != "quivet" {print $1}')
expect "command words match the usage text" "$(sorted "$usage_words")" \
    "$(offers _quivet "$quivet" "")"
expect "command words after options" "$(sorted "$usage_words")" \
    "$(offers _quivet "$quivet" --image x.kvd "")"
expect "command prefix r" "raw-read raw-write reset rm rmdir" "$(offers _quivet "$quivet" r)"
expect "options" "--device --help --image" "$(offers _quivet "$quivet" --)"
expect "option prefix --i" "--image" "$(offers _quivet "$quivet" --i)"
expect "format sizes" "10 16 32 64 8" "$(offers _quivet "$quivet" --image x.kvd format "")"
expect "raw-read size" "10 16" "$(offers _quivet "$quivet" raw-read out.kvd 1)"
expect "nothing after the last operand" "" "$(offers _quivet "$quivet" format 10 "")"

mkdir sub
: >alpha.qbf
: >sub/beta.qbf
expect "local file for put" "alpha.qbf sub" "$(offers _quivet "$quivet" put "")"
expect "local file inside a folder" "sub/beta.qbf" "$(offers _quivet "$quivet" raw-write sub/)"
expect "local file for get" "alpha.qbf" "$(offers _quivet "$quivet" get /x a)"
expect "image file" "alpha.qbf" "$(offers _quivet "$quivet" --image al)"
expect "device path outside /dev" "sub/beta.qbf" "$(offers _quivet "$quivet" --device sub/b)"

# Remote entries come from the image named on the line.
"$quivet" --image card.kvd format 8 >/dev/null &&
    "$quivet" --image card.kvd mkdir /basic >/dev/null &&
    "$quivet" --image card.kvd put alpha.qbf /basic/demo.qbf >/dev/null &&
    "$quivet" --image card.kvd put alpha.qbf /hello >/dev/null ||
    { echo "FAIL: cannot build the test image"; exit 1; }
expect "remote root entries" "basic/ hello" "$(offers _quivet "$quivet" --image card.kvd ls "")"
expect "remote entries in a directory" "basic/demo.qbf" \
    "$(offers _quivet "$quivet" --image card.kvd get basic/)"
expect "remote entries with a leading slash" "/basic/demo.qbf" \
    "$(offers _quivet "$quivet" --image card.kvd rm /basic/d)"
expect "remote directories only for mkdir" "basic/" "$(offers _quivet "$quivet" --image card.kvd mkdir "")"
expect "remote path of put" "basic/ hello" "$(offers _quivet "$quivet" --image card.kvd put alpha.qbf "")"
expect "a bridge is never asked" "" \
    "$(offers _quivet "$quivet" --image card.kvd --device /dev/null ls "")"

expect "emulator sizes" "10 16 32 64 8" "$(offers _quivet_bridge_sim quivet-bridge-sim --create "")"
expect "emulator fault kinds" "sequence short silent status status-payload" \
    "$(offers _quivet_bridge_sim quivet-bridge-sim --fault s)"
expect "emulator image file" "alpha.qbf" "$(offers _quivet_bridge_sim quivet-bridge-sim al)"
if [[ -n $sim ]]; then
    sim_options=$("$sim" --help | grep -o -- '^  --[a-z-]*' | tr -d ' ')
    expect "emulator options match its help" "$(sorted "$sim_options")" \
        "$(offers _quivet_bridge_sim "$sim" --)"
    # The fault kinds: the words before each description under "Fault kinds".
    sim_faults=$("$sim" --help | awk '/^Fault kinds/ { on = 1; next }
        on && /^$/ { exit }
        on && /^  [a-z]/ { sub(/^  /, ""); sub(/  .*/, ""); gsub(/\[=[A-Z]*\]|,/, ""); print }')
    expect "emulator fault kinds match its help" "$(sorted "$(echo $sim_faults)")" \
        "$(offers _quivet_bridge_sim "$sim" --fault "")"
fi

complete -p quivet-mount >/dev/null 2>&1 ||
    { echo "FAIL: no completion for quivet-mount"; failures=$((failures + 1)); }
expect "mount options" "--device --help --image --version" "$(offers _quivet_mount quivet-mount --)"
expect "mount point: directories only" "sub" "$(offers _quivet_mount quivet-mount "")"
expect "mount image file" "alpha.qbf" "$(offers _quivet_mount quivet-mount --image al)"
expect "mount -o list" "ro,allow_other ro,allow_root" "$(offers _quivet_mount quivet-mount -o ro,allow_)"
if [[ -n $mount_prog ]]; then
    mount_options=$("$mount_prog" --help | grep -o -- '^  --[a-z-]*' | tr -d ' ')
    expect "mount options match its help" "$(sorted "$mount_options")" \
        "$(offers _quivet_mount "$mount_prog" --)"
fi

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion checks passed"
