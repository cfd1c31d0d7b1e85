#!/usr/bin/env bash
# Keeps the documentation true to the program:
# - every message the sources can print is explained in docs/troubleshooting.md;
# - the hex dumps in docs/format.md are what quivet writes;
# - every frame in docs/protocol.md has the right length and CRC-32 fields;
# - every link of the Markdown documents to a file leads to one.
# Usage: check_docs.sh SOURCE_DIR QUIVET
set -uo pipefail
src=$(realpath "$1")
quivet=$(realpath "$2")
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Messages: the string literals that begin with a program name and a colon,
# as written in the sources (conversions such as %s included).
trouble=$src/docs/troubleshooting.md
dirs=()
for d in backend cli volume common sim mount; do
    [[ -d $src/$d ]] && dirs+=("$src/$d")
done
# The backend's begin with the name of the program that runs it, "%s", which
# is quivet's unless another program names itself: they are listed as quivet's.
messages=$( (grep -rhoE --include='*.cpp' '"quivet(-bridge-sim|-mount)?: ([^"\\]|\\.)*"' "${dirs[@]}"
    grep -rhoE --include='*.cpp' '"%s: ([^"\\]|\\.)*"' "$src/backend" | sed -e 's/^"%s: /"quivet: /') |
    sed -e 's/^"//' -e 's/"$//' -e 's/\\n$//' | sort -u)
[[ -n $messages ]] || fail "found no messages in the sources"
while IFS= read -r m; do
    text=$(printf '%s' "$m" | sed -e "s/\\\\'/'/g" -e 's/\\"/"/g')
    grep -qF -- "$text" "$trouble" || fail "docs/troubleshooting.md does not explain: $text"
done <<<"$messages"

# Links: every link of the source's Markdown to a file leads to one (the
# installed copies are checked with the package).
while IFS=$'\t' read -r file target; do
    [[ -e $(dirname "$file")/${target%%#*} ]] || fail "${file#"$src"/} links to $target, which does not exist"
done < <(awk '/^```/ { fenced = !fenced; next }
    !fenced { s = $0
        while (match(s, /\]\([^)]*\)/)) {
            t = substr(s, RSTART + 2, RLENGTH - 3)
            if (t !~ /^#/ && t !~ /^[a-z][a-z0-9+.-]*:/) print FILENAME "\t" t
            s = substr(s, RSTART + RLENGTH) } }' "$src"/*.md "$src"/docs/*.md)

# Hex dumps: the text block after a "checked: NAME" marker, against od of
# the image that NAME stands for.
cd "$tmp" || exit 1
printf 'hello, KVD\n' >hello.txt
"$quivet" --image fresh.kvd format 8 >/dev/null || fail "format 8"
cp fresh.kvd put.kvd
"$quivet" --image put.kvd put hello.txt /hello.txt >/dev/null || fail "put"
block_after() { # FILE MARKER: the fenced block that follows the marker line
    awk -v m="$2" 'index($0, m) { on = 1; next }
        on && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$1"
}
for pair in fresh-8k:fresh.kvd after-put:put.kvd; do
    name=${pair%%:*}
    image=${pair#*:}
    documented=$(block_after "$src/docs/format.md" "<!-- checked: $name -->")
    actual=$(od -A x -t x1z "$image")
    [[ -n $documented ]] || fail "docs/format.md has no dump marked $name"
    [[ $documented == "$actual" ]] ||
        fail "the dump marked $name in docs/format.md is not what quivet writes:"$'\n'"$actual"
done

# Frames: every block after a "frame" marker.
crc32() { gzip -c | tail -c 8 | head -c 4 | od -A n -t x1 | tr -d ' \n'; }
le32() { od -A n -t x1 -j "$1" -N 4 | tr -d ' \n'; }
frames=0
while IFS= read -r marker; do
    frames=$((frames + 1))
    hex=$(awk -v n="$frames" '/<!-- frame/ { seen++; if (seen == n) { on = 1 }; next }
        on && /^```/ { if (inside) exit; inside = 1; next }
        on && inside { print }' "$src/docs/protocol.md" | tr -d ' \n')
    printf "$(sed -E 's/([0-9a-f]{2})/\\x\1/g' <<<"$hex")" >frame.bin
    size=$(stat -c %s frame.bin)
    what="frame $frames of docs/protocol.md"
    if ((size < 28)); then
        fail "$what is shorter than a header"
        continue
    fi
    magic=$(head -c 4 frame.bin)
    length=$((16#$(le32 20 <frame.bin | sed -E 's/(..)(..)(..)(..)/\4\3\2\1/')))
    crc=$(le32 24 <frame.bin)
    command=$(od -A n -t x1 -j 5 -N 1 frame.bin | tr -d ' ')
    tail -c +29 frame.bin >payload.bin
    payload=$((size - 28))
    [[ $magic == KVDQ || $magic == KVDR ]] || fail "$what: magic $magic"
    [[ $(od -A n -t u1 -j 4 -N 1 frame.bin | tr -d ' ') == 1 ]] || fail "$what: version"
    if [[ $magic == KVDQ && $command == 10 ]]; then
        ((payload == 0)) || fail "$what: a read request carries no payload"
        [[ $crc == 00000000 ]] || fail "$what: a read request has crc 0"
    else
        ((payload == length)) || fail "$what: length $length, payload $payload bytes"
        want=00000000
        ((payload == 0)) || want=$(crc32 <payload.bin)
        [[ $crc == "$want" ]] || fail "$what: crc bytes $crc, CRC-32 of the payload is $want"
    fi
    if [[ $marker =~ fresh-8k@([0-9]+) ]]; then
        tail -c +$((BASH_REMATCH[1] + 1)) fresh.kvd | head -c "$payload" >expected.bin
        cmp -s payload.bin expected.bin || fail "$what: payload is not the fresh image's bytes"
    fi
done < <(grep -o '<!-- frame[^>]*-->' "$src/docs/protocol.md")
((frames > 0)) || fail "docs/protocol.md has no frames"

if ((failures > 0)); then
    echo "$failures documentation check(s) failed"
    exit 1
fi
echo "docs: $(wc -l <<<"$messages") messages explained, dumps and $frames frames match"
