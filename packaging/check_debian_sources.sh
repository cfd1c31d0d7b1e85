#!/usr/bin/env bash
# Keeps the tree to one version, and debian/ to the files it is made from:
# - debian/changelog is what changelog.awk makes of CHANGELOG.md, signed by
#   the Maintainer of debian/control; its newest entry, so the packages',
#   is the version of CMakeLists.txt (changelog.awk fails on another);
# - debian/copyright is what copyright.awk makes of LICENSE;
# - every manual page names that version, and every program says it: quivet
#   in its usage text, the others with --version.
# Usage: check_debian_sources.sh SOURCE_DIR VERSION PROGRAM...
set -uo pipefail
src=$(realpath "$1")
version=$2
shift 2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
[[ -n $maintainer ]] || fail "debian/control names no Maintainer"
regenerate="awk -v package=quivet -v version=$version -v 'maintainer=$maintainer' -f packaging/changelog.awk CHANGELOG.md >debian/changelog"
if awk -v package=quivet -v version="$version" -v maintainer="$maintainer" \
    -f "$src/packaging/changelog.awk" "$src/CHANGELOG.md" >"$tmp/changelog"; then
    if ! cmp -s "$tmp/changelog" "$src/debian/changelog"; then
        fail "debian/changelog is not made from CHANGELOG.md; make it again: $regenerate"
        diff -u "$src/debian/changelog" "$tmp/changelog" | head -n 20
    fi
else
    fail "CHANGELOG.md has no release $version first (CMakeLists.txt's version)"
fi
awk -f "$src/packaging/copyright.awk" "$src/LICENSE" >"$tmp/copyright" ||
    fail "copyright.awk cannot read LICENSE"
cmp -s "$tmp/copyright" "$src/debian/copyright" ||
    fail "debian/copyright is not made from LICENSE; make it again:" \
        "awk -f packaging/copyright.awk LICENSE >debian/copyright"

for page in "$src"/man/*.1; do
    th=$(grep -m 1 '^\.TH ' "$page")
    [[ $th == *" \"quivet $version\" "* ]] || fail "$(basename "$page") names another version: $th"
done
for program in "$@"; do
    name=$(basename "$program")
    if [[ $name == quivet ]]; then
        said=$("$program" --help | head -n 1)
        [[ $said == "LX47 KVD utility $version" ]] || fail "quivet --help begins: $said"
    else
        said=$("$program" --version)
        [[ $said == "$name $version" || $said == "$name $version "* ]] || fail "$name --version says: $said"
    fi
done

if ((failures > 0)); then
    exit 1
fi
echo "version $version in CMakeLists.txt, CHANGELOG.md, debian/changelog, $# programs and" \
    "$(ls "$src"/man/*.1 | wc -l) manual pages; debian/changelog and debian/copyright as made"
