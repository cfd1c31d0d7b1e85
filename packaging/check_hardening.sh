#!/usr/bin/env bash
# Checks every ELF file the package installs: built as a position-independent
# executable with the stack protector, fortified buffer functions, read-only
# relocations and immediate binding, and stripped of its symbols and of the
# compilers' .comment notes. Then reads, from the debug information of the
# programs as built (when the build has it), the options every compile unit
# was compiled with: the flags the stripped binaries cannot show.
# Usage: check_hardening.sh OUT [BUILT_PROGRAM...] (OUT as build_deb.sh left it)
set -uo pipefail
root=$1/root
shift
built=("$@")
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

# GCC records each unit's options in DW_AT_producer. Fortification needs an
# optimising build as well as the macro, which is not recorded.
units=0
for f in "${built[@]}"; do
    producers=$(readelf --debug-dump=info "$f" 2>/dev/null | grep 'DW_AT_producer' | sed 's/.*): //')
    if [[ -z $producers ]]; then
        echo "$(basename "$f") has no debug information: its compile options are not read"
        continue
    fi
    count=$(wc -l <<<"$producers")
    units=$((units + count))
    for option in -fstack-protector-strong -fstack-clash-protection -fPIE '-O[1-3s]'; do
        without=$(grep -cvE -e " $option( |$)" <<<"$producers")
        ((without == 0)) || fail "$(basename "$f"): $without of $count compile units built without $option"
    done
done

if ((failures > 0)); then
    echo "$failures hardening check(s) failed"
    exit 1
fi
echo "${#elves[@]} programs hardened and stripped: ${elves[*]#"$root"};" \
    "$units compile units built hardened"
