#!/usr/bin/env bash
# Checks the packaged user unit quivet-mount@.service with systemd's own
# checker, `systemd-analyze --user verify`, as the packages install it: in a
# mount namespace of this script's own, the packages' /usr is laid over the
# machine's (overlayfs), so that the unit, the quivet-mount it starts and the
# manual page it names stand where dpkg would put them, and nothing outside
# the namespace changes. The template is checked, and instances for the
# bridges QV-0042 (a name that needs escaping) and .QV-7 (a name that begins
# with a dot, which is kept: the device unit keeps it). Any complaint fails:
# systemd only warns, and carries on, about an unknown key or a bad value.
# Then the documented `systemctl --user enable` (offline: no user manager
# runs here) must hang each instance on the device unit of
# /dev/lx47-kvd-NAME, as systemd names it, in a scratch home, and `disable`
# take it off again.
# Run as root (the namespace); systemd-analyze wants a runtime folder, so
# it is given a temporary one.
# Usage: check_unit.sh OUT (as build_debs.sh left it)
set -uo pipefail
out=$(realpath "$1")
root=$out/root
unit=/usr/lib/systemd/user/quivet-mount@.service
fail() {
    echo "FAIL: $*"
    exit 1
}

[[ -f $root$unit ]] || fail "the package holds no $unit"
command -v systemd-analyze >/dev/null 2>&1 || fail "systemd-analyze is not installed (scripts/deps systemd)"
[[ $(id -u) == 0 ]] || fail "needs root, for a mount namespace with the package laid over /usr"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/runtime" "$tmp/home" && chmod 700 "$tmp/runtime" || fail "cannot make $tmp"
# The instances as the documents have them enabled.
instances=("quivet-mount@$(systemd-escape QV-0042).service" "quivet-mount@.$(systemd-escape QV-7).service")
nodes=(/dev/lx47-kvd-QV-0042 /dev/lx47-kvd-.QV-7)
checked=()
for i in "${!instances[@]}"; do
    instance=${instances[i]}
    wants="$tmp/home/.config/systemd/user/$(systemd-escape --path --suffix=device "${nodes[i]}").wants"
    # The namespace's own mount of /usr: gone with the shell that made it.
    # shellcheck disable=SC2016
    report=$(env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" \
        LANG=C.UTF-8 unshare --mount --propagation private bash -c '
        mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr || { echo "cannot lay the packages over /usr"; exit 1; }
        systemd-analyze --user verify "$2" 2>&1 || echo "systemd-analyze verify $2 failed"
        systemd-analyze --user verify "$3" 2>&1 || echo "systemd-analyze verify $3 failed"
        systemctl --user enable "$3" >"$5/enable.log" 2>&1 || { cat "$5/enable.log"; echo "enable failed"; }
        [[ $(readlink "$4/$3") == "$2" ]] ||
            { cat "$5/enable.log"; echo "enable did not link $4/$3 to $2"; }
        systemctl --user disable "$3" >"$5/enable.log" 2>&1 || { cat "$5/enable.log"; echo "disable failed"; }
        [[ ! -e $4/$3 && ! -L $4/$3 ]] || echo "disable left $4/$3"
        ' - "$root" "$unit" "$instance" "$wants" "$tmp" 2>&1)
    [[ -z $report ]] || fail "$unit:"$'\n'"$report"
    checked+=("$instance on $(basename "$wants")")
done
echo "systemd-analyze $(systemd-analyze --version | awk 'NR == 1 { print $2 }') --user verify:" \
    "quivet-mount@.service and its instances pass as installed; enable hangs ${checked[*]}"
