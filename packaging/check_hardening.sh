#!/usr/bin/env bash
# Checks every ELF file the Debian packages install: built as a
# position-independent executable with the stack protector, fortified buffer
# functions, read-only relocations and immediate binding, and stripped of its
# symbols and of the compilers' .comment notes. Then reads, from the debug
# symbol packages, the options every compile unit of every program was
# compiled with: the flags the stripped binaries cannot show.
# Usage: check_hardening.sh OUT (as build_debs.sh left it)
set -uo pipefail
root=$1/root
debug=$1/dbgsym/usr/lib/debug
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if command -v hardening-check >/dev/null 2>&1; then
    have_hardening_check=1
else
    have_hardening_check=0
    echo "hardening-check (devscripts) is missing; checking with readelf alone"
fi

# The libc functions that have a checked variant, named by those variants.
libc=$(ldconfig -p | awk '$1 == "libc.so.6" { print $NF; exit }')
fortifiable=$(readelf --dyn-syms -W "$libc" 2>/dev/null |
    grep -oE '__[a-z0-9_]+_chk(@|$)' | sed 's/@$//' | grep -vx __stack_chk_fail | sort -u)
[[ -n $fortifiable ]] || fail "cannot read the checked functions of the C library"

elves=()
while IFS= read -r -d '' f; do
    readelf -h "$f" >/dev/null 2>&1 && elves+=("$f")
done < <(find "$root" -type f -print0 | sort -z)
((${#elves[@]} > 0)) || fail "the package holds no ELF file"

for f in "${elves[@]}"; do
    name=${f#"$root"}
    if ((have_hardening_check)); then
        # Control flow protection is not asked for: on this toolchain no
        # program gets the mark, as the C start files lack it. Stack clash
        # protection has no "no" answer: hardening-check finds only the
        # probing loops of run-time sized frames, and there are none here;
        # the compile options below show it.
        report=$(hardening-check --nocfprotection "$f" 2>&1) ||
            fail "hardening-check on $name:"$'\n'"$report"
    fi
    header=$(readelf -h "$f")
    dynamic=$(readelf -d "$f")
    segments=$(readelf -lW "$f")
    sections=$(readelf -SW "$f")
    symbols=$(readelf --dyn-syms -W "$f")
    grep -q 'Type: *DYN' <<<"$header" && grep -q 'Flags:.*PIE' <<<"$dynamic" ||
        fail "$name is not a position-independent executable"
    grep -q GNU_RELRO <<<"$segments" || fail "$name has no GNU_RELRO segment"
    grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name is not bound immediately"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    # As lintian has it: a program that calls a libc function with a checked
    # variant must call at least one checked variant.
    imported=$(awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' <<<"$symbols" | sort -u)
    checked=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imported" | grep -vx __stack_chk_fail)
    plain=$(grep -xF -f <(sed -E 's/^__(.*)_chk$/\1/' <<<"$fortifiable") <<<"$imported")
    [[ -z $plain || -n $checked ]] || fail "$name calls no fortified function, only $(tr "\n" " " <<<"$plain")"
    grep -q ' \.comment ' <<<"$sections" && fail "$name keeps a .comment section"
    grep -q ' \.symtab ' <<<"$sections" && fail "$name is not stripped"
done

# GCC records each unit's options in DW_AT_producer; dwz moves the strings
# that several programs share to a common file (named from each program's
# .gnu_debugaltlink), where they are looked up by their offset.
# Fortification needs an optimising build as well as the macro, which is
# not recorded.
producers() { # DEBUG_FILE: one line per compile unit
    local alt
    alt=$(readelf --string-dump=.gnu_debugaltlink "$1" 2>/dev/null | awk '/\[ *0\]/ { print $3; exit }')
    awk 'FILENAME == ARGV[1] { if (match($0, /^ *\[ *[0-9a-f]+\]  /)) {
                key = $0; sub(/^ *\[ */, "", key); sub(/\].*/, "", key)
                shared[key] = substr($0, RLENGTH + 1) }
            next }
        /DW_AT_producer/ {
            if (match($0, /alt indirect string, offset: 0x[0-9a-f]+/)) {
                key = substr($0, RSTART + 31, RLENGTH - 31); sub(/^0+/, "", key)
                print (key in shared ? shared[key] : "(not found in the shared file)")
            } else { sub(/.*\): /, ""); print } }' \
        <(if [[ -n $alt ]]; then readelf -z --string-dump=.debug_str "$debug${alt#/usr/lib/debug}"; fi 2>/dev/null) \
        <(readelf --debug-dump=info "$1" 2>/dev/null)
}
units=0
programs=0
while IFS= read -r -d '' f; do
    producers=$(producers "$f")
    [[ -n $producers ]] || { fail "${f#"$debug"/} has no compile units"; continue; }
    programs=$((programs + 1))
    count=$(wc -l <<<"$producers")
    units=$((units + count))
    for option in -fstack-protector-strong -fstack-clash-protection -fPIE '-O[1-3s]'; do
        without=$(grep -cvE -e " $option( |$)" <<<"$producers")
        ((without == 0)) || fail "${f#"$debug"/}: $without of $count compile units built without $option"
    done
done < <(find "$debug/.build-id" -name '*.debug' -print0 2>/dev/null | sort -z)
((programs == ${#elves[@]})) ||
    fail "the debug symbol packages hold $programs programs' debug information, not ${#elves[@]}"

if ((failures > 0)); then
    echo "$failures hardening check(s) failed"
    exit 1
fi
echo "${#elves[@]} programs hardened and stripped: ${elves[*]#"$root"};" \
    "$units compile units of their $programs debug files built hardened"
