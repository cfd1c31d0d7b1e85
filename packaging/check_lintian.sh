#!/usr/bin/env bash
# Runs lintian with every tag shown (-I -E --pedantic) on what
# dpkg-buildpackage made: the .changes file, and through it the source
# package (.dsc), both binary packages and their debug symbol packages. Fails
# on any tag: a tag that stays has an override in debian/ with its reason.
# Usage: check_lintian.sh OUT (as build_debs.sh left it)
set -uo pipefail
changes=("$1"/src/*.changes)
[[ ${#changes[@]} == 1 && -f ${changes[0]} ]] || { echo "FAIL: no .changes in $1/src (build_debs.sh)"; exit 1; }
changes=${changes[0]}
command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is not installed (scripts/deps lintian)"; exit 1; }

# What the .changes names: the checks below cover all of it.
files=$(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $NF }' "$changes")
for want in '\.dsc$' '^quivet_.*\.deb$' '^quivet-mount_.*\.deb$' '^quivet-dbgsym_.*\.deb$' \
    '^quivet-mount-dbgsym_.*\.deb$'; do
    grep -qE "$want" <<<"$files" || { echo "FAIL: $(basename "$changes") names no $want:"; echo "$files"; exit 1; }
done

# lintian exits 0 or 1 depending on the tags; anything above means it did not
# run through.
out=$(lintian -I -E --pedantic --show-overrides --fail-on none "$changes" 2>&1)
status=$?
if ((status > 1)); then
    echo "$out"
    echo "FAIL: lintian did not run (exit status $status)"
    exit 1
fi
tags=$(grep -E '^[EWIPXC]: ' <<<"$out")
if [[ -n $tags ]]; then
    echo "FAIL: lintian reports:"
    echo "$tags"
    exit 1
fi
grep "^O: " <<<"$out"
overridden=$(grep -c "^O: " <<<"$out")
echo "lintian $(lintian --version | awk '{print $2}'): no tag on $(tr '\n' ' ' <<<"$files")($overridden overridden in debian/)"
