#!/usr/bin/env bash
# Installs the build by hand, as the README says, under three prefixes: the
# user's own ~/.local, /usr/local and /usr (each staged with DESTDIR), and
# checks that quivet-mount's user unit lands in a folder of the user
# manager's own search path (`systemd-analyze --user unit-paths`, for a
# scratch home) and starts the quivet-mount installed beside it.
# Usage: check_install.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
command -v systemd-analyze >/dev/null 2>&1 || fail "systemd-analyze is not installed (scripts/deps systemd)"

home=$tmp/home
mkdir -p "$home" "$tmp/runtime" && chmod 700 "$tmp/runtime" || fail "cannot make $tmp"
paths=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$tmp/runtime" \
    systemd-analyze --user unit-paths) || fail "systemd-analyze --user unit-paths failed"
n=0
for prefix in "$home/.local" /usr/local /usr; do
    n=$((n + 1))
    stage=$tmp/stage$n
    DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log"; fail "cmake --install --prefix $prefix failed"; }
    units=$(cd "$stage" && find . -name 'quivet-mount@.service' | sed 's|^\.||')
    [[ $(wc -l <<<"$units") == 1 && -n $units ]] || fail "--prefix $prefix installs the unit as: $units"
    dir=$(dirname "$units")
    grep -qxF "$dir" <<<"$paths" ||
        fail "--prefix $prefix puts the unit in $dir, where the user's systemd does not look"
    start=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$stage$units")
    [[ $start == "$prefix/bin/quivet-mount" && -x $stage$start ]] ||
        fail "--prefix $prefix: the unit starts $start, not the installed quivet-mount"
    echo "--prefix ${prefix/#"$home"/\~}: the unit in ${dir/#"$home"/\~}"
done
