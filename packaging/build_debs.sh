#!/usr/bin/env bash
# Builds the Debian source and binary packages of the tree SOURCE into OUT,
# afresh, as `dpkg-buildpackage -us -uc` does in a clone: a copy of the tree
# goes to OUT/src/quivet-VERSION (dpkg-buildpackage writes its artefacts
# into the folder above the tree, here OUT/src), with the files git tracks
# or would track when SOURCE is a git checkout, and everything but build
# folders otherwise. The binary packages are then unpacked for the checks:
# each into OUT/pkg/NAME, quivet and quivet-mount together into OUT/root as
# both installed, and the debug symbol packages into OUT/dbgsym.
# Usage: build_debs.sh SOURCE OUT [JOBS]
set -uo pipefail
src=$(realpath "$1")
out=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
fail() {
    echo "FAIL: $*"
    exit 1
}

command -v dpkg-buildpackage >/dev/null 2>&1 || fail "dpkg-buildpackage is missing (scripts/deps dpkg-dev)"
command -v dh >/dev/null 2>&1 || fail "debhelper is missing (scripts/deps debhelper)"
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) || fail "cannot read debian/changelog"
rm -rf "$out"
tree=$out/src/quivet-$version
mkdir -p "$tree" || fail "cannot make $tree"
out=$(realpath "$out")
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
        xargs -0 -r cp -P --parents -t "$tree") || fail "cannot copy the tree"
else
    tar -C "$src" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . |
        tar -C "$tree" -xf - || fail "cannot copy the tree"
fi

cd "$tree" || exit 1
dpkg-checkbuilddeps >"$out/build.log" 2>&1 ||
    { cat "$out/build.log"; fail "the build dependencies are missing (scripts/deps debhelper)"; }
start=$SECONDS
DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc >>"$out/build.log" 2>&1 ||
    { tail -n 50 "$out/build.log"; fail "dpkg-buildpackage failed (the whole log: $out/build.log)"; }

cd "$out/src" || exit 1
mkdir -p "$out/pkg" "$out/root" "$out/dbgsym" || fail "cannot make the unpack folders"
for name in quivet quivet-mount; do
    deb=${name}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
    [[ -f $deb ]] || fail "dpkg-buildpackage made no $deb: $(ls)"
    dpkg-deb -x "$deb" "$out/pkg/$name" || fail "dpkg-deb -x $deb failed"
    dpkg-deb -x "$deb" "$out/root" || fail "dpkg-deb -x $deb failed"
    dbgsym=${name}-dbgsym_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
    [[ -f $dbgsym ]] || fail "dpkg-buildpackage made no $dbgsym"
    dpkg-deb -x "$dbgsym" "$out/dbgsym" || fail "dpkg-deb -x $dbgsym failed"
done
echo "built in $((SECONDS - start)) s with parallel=$jobs:" *.dsc *.deb
