#!/usr/bin/env bash
# Builds the Debian package of a build folder into OUT, afresh, and unpacks
# it into OUT/root for the checks that look at the installed files.
# Usage: build_deb.sh BUILD_DIR OUT
set -uo pipefail
build=$(realpath "$1")
out=$2
fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$out"
mkdir -p "$out" || fail "cannot make $out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; fail "cpack did not build the package"; }
debs=("$out"/cpack/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, found: ${debs[*]}"
mv "${debs[0]}" "$out/" || fail "cannot move the package"
dpkg -x "$out/$(basename "${debs[0]}")" "$out/root" || fail "dpkg -x failed"
echo "built $(basename "${debs[0]}")"
