#!/usr/bin/env bash
# Renders a manual page with every warning enabled and fails on any warning;
# renders it at 80 and at 60 columns and fails on any line wider than that;
# checks that its SEE ALSO names the package's other pages; then checks that
# the page describes every command word or option that the program's own
# help text lists.
# Usage: check_man.sh PAGE PROGRAM
set -uo pipefail
page=$1
program=$2
failures=0

# The line with its tabs expanded to the next multiple of 8 columns.
expand_tabs() {
    local in=$1 out='' ch i
    for ((i = 0; i < ${#in}; i++)); do
        ch=${in:i:1}
        if [[ $ch == $'\t' ]]; then
            out+=' '
            while ((${#out} % 8 != 0)); do out+=' '; done
        else
            out+=$ch
        fi
    done
    printf '%s' "$out"
}

# Each line of standard input wider than $1 columns, with its width:
# characters are counted, not bytes (a quotation mark is three bytes).
wider_than() {
    local width=$1 line n=0
    while IFS= read -r line; do
        n=$((n + 1))
        [[ $line == *$'\t'* ]] && line=$(expand_tabs "$line")
        if ((${#line} > width)); then
            printf '  line %d, %d columns: %s\n' "$n" "${#line}" "$line"
        fi
    done
}

warnings=$(groff -man -ww -z "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    echo "FAIL: groff warns about $page:"
    echo "$warnings"
    failures=$((failures + 1))
fi
# A terminal of 80 columns, and a narrow one (a split window), where long
# paths can leave a line that cannot be broken or filled.
if command -v man >/dev/null 2>&1; then
    for width in 80 60; do
        warnings=$(MANWIDTH=$width man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        if [[ -n $warnings ]]; then
            echo "FAIL: man warns about $page at $width columns:"
            echo "$warnings"
            failures=$((failures + 1))
        fi
        # Backspaced bold and underline, should man leave them in, are
        # taken out first; the rendering is UTF-8 whatever the locale here.
        wide=$(export LC_ALL=C.UTF-8
            MANWIDTH=$width man -E UTF-8 -l "$page" 2>/dev/null | sed $'s/.\b//g' |
                wider_than "$width")
        if [[ -n $wide ]]; then
            echo "FAIL: $page renders lines wider than $width columns:"
            echo "$wide"
            failures=$((failures + 1))
        fi
    done
fi

# SEE ALSO names every other page of the package.
see_also=$(awk '/^\.SH/ { on = ($0 ~ /SEE ALSO/); next } on' "$page")
for other in "$(dirname "$page")"/*.1; do
    [[ $other -ef $page ]] && continue
    name=$(basename "$other" .1)
    if ! grep -qE "^\.BR ${name//-/\\\\-} \(1\)" <<<"$see_also"; then
        echo "FAIL: the SEE ALSO of $page does not name $name(1)"
        failures=$((failures + 1))
    fi
done

# The words to find: the first word of every indented line that begins with
# a letter (quivet's command words, the emulator's fault kinds, without
# their "[=VALUE]" part), every indented "--option", and the options of the
# synopsis lines at the top.
help=$("$program" --help)
words=$(awk '/^  [a-z]/ && $1 !~ /^quivet/ { w = $1; sub(/\[.*/, "", w); sub(/,$/, "", w); print w }' <<<"$help")
words+=$'\n'$(grep -o -- '^  --[a-z-]*' <<<"$help" | tr -d ' ')
words+=$'\n'$(grep -o -- '--[a-z-]*' <<<"$(head -n 3 <<<"$help")")
for word in $(sort -u <<<"$words"); do
    roff=${word//-/\\-}
    # Each appears as a bold item: ".B word", ".BR word ...", ".BI word ...".
    if ! grep -qE "^\.B[IR]? \"?$(sed 's/[\\.]/\\&/g' <<<"$roff")( |\"|$)" "$page"; then
        echo "FAIL: $page does not describe $word"
        failures=$((failures + 1))
    fi
done

if ((failures > 0)); then
    exit 1
fi
echo "$page renders cleanly and covers $(wc -w <<<"$(sort -u <<<"$words")") words"
