#!/usr/bin/env bash
# Runs lintian with every tag shown (-I -E --pedantic) on the Debian package
# and fails on any error or warning, and on any other tag that is not
# explained below.
# Usage: check_lintian.sh OUT (as build_deb.sh left it)
set -uo pipefail
debs=("$1"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "FAIL: no package in $1 (build_deb.sh)"; exit 1; }
deb=${debs[0]}

# Tags that stay, each with the reason it cannot be mended. None today.
explained=()

command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is not installed (scripts/deps lintian)"; exit 1; }
# lintian exits 0 or 1 depending on the tags; anything above means it did not
# run through.
out=$(lintian -I -E --pedantic --fail-on none "$deb" 2>&1)
status=$?
if ((status > 1)); then
    echo "$out"
    echo "FAIL: lintian did not run (exit status $status)"
    exit 1
fi
tags=$(grep -E '^[EWIPXO]: ' <<<"$out")
bad=$(grep -E '^[EW]: ' <<<"$tags")
for tag in "${explained[@]}"; do
    tags=$(grep -vF -- " $tag" <<<"$tags")
done
unexplained=$(grep -vE '^[EW]: ' <<<"$tags")
if [[ -n $bad || -n $unexplained ]]; then
    echo "FAIL: lintian reports:"
    printf '%s\n' "$bad" "$unexplained" | grep .
    exit 1
fi
echo "lintian $(lintian --version | awk '{print $2}'): no error, no warning, no unexplained tag on $(basename "$deb")"
