#!/usr/bin/env bash
# Checks the udev rules example as far as a machine without a bridge allows.
# - Every line: `udevadm verify` where this udev has it, and in any case
#   udev_rules.awk (keys, operators, quoting, commas, substitutions, labels).
# - The names the rules give, worked out by udev itself: the rules, with
#   sample USB ids filled in as the README says, go to `udevadm test` for
#   sample devices that a made-up sysfs describes, in a mount namespace of
#   this script's own with its own /sys, /dev, /run and rules folders, so
#   that nothing outside it changes. For each device the links udev makes,
#   its tags, and the node's mode and group are compared with what the
#   comment at the top of the rules promises; udev's complaints about the
#   file fail the check too. One more run lays the rules among this
#   machine's own, as a user installs them.
# Run as root (the namespace).
# Usage: check_udev.sh RULES
#        check_udev.sh --inside RULES SYSTEM_RULES ACTION VENDOR PRODUCT [SERIAL]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
name=60-lx47-kvd.rules

# In the namespace: one device, made up, through udevadm test. Prints
#   links NAME...   the links made in /dev, sorted
#   devlinks ...    the DEVLINKS udev reports
#   tags ...        its TAGS
#   node MODE GROUP
#   mm VALUE        ID_MM_DEVICE_IGNORE
#   complaint ...   each line of udev's about the rules file
inside() {
    local rules=$1 system=$2 action=$3 vendor=$4 product=$5 serial=${6-}
    set -e
    mount -t tmpfs quivet-sys /sys
    mount -t tmpfs quivet-run /run
    mount -t tmpfs quivet-dev /dev
    mknod -m 666 /dev/null c 1 3
    mkdir -p /run/udev
    local d
    if [[ $system == no ]]; then
        for d in /usr/lib/udev/rules.d /lib/udev/rules.d /etc/udev/rules.d; do
            [[ -d $d ]] && mount -t tmpfs quivet-rules "$d"
        done
    fi
    cp "$rules" /etc/udev/rules.d/$name

    # A USB device with one CDC ACM interface and its tty, as the kernel
    # shows a bridge.
    mkdir -p /sys/bus/usb/drivers/usb /sys/bus/usb/drivers/cdc_acm /sys/class/tty /sys/dev/char
    local usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
    local intf=$usb/1-2:1.0
    local tty=$intf/tty/ttyACM0
    mkdir -p "$tty"
    printf 'MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\nPRODUCT=%s/%s/100\nTYPE=2/0/0\nBUSNUM=001\nDEVNUM=002\n' \
        "$vendor" "$product" >"$usb/uevent"
    ln -s /sys/bus/usb "$usb/subsystem"
    ln -s /sys/bus/usb/drivers/usb "$usb/driver"
    echo "$vendor" >"$usb/idVendor"
    echo "$product" >"$usb/idProduct"
    echo 0100 >"$usb/bcdDevice"
    echo Maker >"$usb/manufacturer"
    echo Bridge >"$usb/product"
    [[ -z $serial ]] || printf '%s\n' "$serial" >"$usb/serial"
    printf 'DEVTYPE=usb_interface\nINTERFACE=2/2/1\nPRODUCT=%s/%s/100\nTYPE=2/0/0\n' \
        "$vendor" "$product" >"$intf/uevent"
    ln -s /sys/bus/usb "$intf/subsystem"
    ln -s /sys/bus/usb/drivers/cdc_acm "$intf/driver"
    echo 02 >"$intf/bInterfaceClass"
    echo 02 >"$intf/bInterfaceSubClass"
    echo 01 >"$intf/bInterfaceProtocol"
    echo 00 >"$intf/bInterfaceNumber"
    printf 'MAJOR=166\nMINOR=0\nDEVNAME=ttyACM0\n' >"$tty/uevent"
    ln -s /sys/class/tty "$tty/subsystem"
    echo 166:0 >"$tty/dev"
    ln -s "$tty" /sys/class/tty/ttyACM0
    ln -s "$tty" /sys/dev/char/166:0
    mknod -m 600 /dev/ttyACM0 c 166 0
    set +e

    # A made-up sysfs is a tmpfs, which sd-device refuses unless told.
    local out
    out=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 SYSTEMD_LOG_LEVEL=debug udevadm test --action="$action" "$tty" 2>&1)
    echo "links $(cd /dev && find . -maxdepth 1 -type l -name 'lx47-kvd*' -printf '%f->%l\n' | LC_ALL=C sort | tr '\n' ' ')"
    echo "devlinks $(sed -n 's/^DEVLINKS=//p' <<<"$out" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')"
    echo "tags $(sed -n 's/^TAGS=//p' <<<"$out")"
    echo "node $(stat -c '%a %G' /dev/ttyACM0)"
    echo "mm $(sed -n 's/^ID_MM_DEVICE_IGNORE=//p' <<<"$out")"
    grep -F "/etc/udev/rules.d/$name:" <<<"$out" | grep -vE "^ttyACM0: " | sed 's/^/complaint /'
}

if [[ ${1-} == --inside ]]; then
    shift
    inside "$@"
    exit
fi

rules=$(realpath "$1")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every line.
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rules" >"$tmp/verify" 2>&1 || fail "udevadm verify: $(cat "$tmp/verify")"
    verified="udevadm verify and udev_rules.awk"
else
    verified="udev_rules.awk (this udevadm has no verify)"
fi
awk -f "$here/udev_rules.awk" "$rules" >"$tmp/lines" || fail "$(cat "$tmp/lines")"

[[ $(id -u) == 0 ]] || { echo "FAIL: needs root, for a mount namespace of its own"; exit 1; }
command -v udevadm >/dev/null 2>&1 || { echo "FAIL: udevadm is not installed (scripts/deps udev)"; exit 1; }
# The ids filled in as the README's set-up does.
sed -e 's/VVVV/1234/' -e 's/PPPP/abcd/' "$rules" >"$tmp/$name"
grep -q 'VVVV\|PPPP' "$tmp/$name" && fail "the ids are not filled in"

# The samples: what they are, the rules, whether the machine's own rules are
# there too, the event, the USB ids and serial number; then the links and
# whether the device is the bridge (tags, mode, group, ModemManager's mark).
# A serial number's spaces and slashes become "_" in the name.
bridge="lx47-kvd->ttyACM0"
samples=(
    "a bridge with a serial number|filled|no|add|1234|abcd|QV-0042|$bridge lx47-kvd-QV-0042->ttyACM0|yes"
    "the same, at a change event|filled|no|change|1234|abcd|QV-0042|$bridge lx47-kvd-QV-0042->ttyACM0|yes"
    "a bridge without a serial number|filled|no|add|1234|abcd||$bridge|yes"
    "a serial number with a space and a slash|filled|no|add|1234|abcd|QV 7/B|$bridge lx47-kvd-QV_7_B->ttyACM0|yes"
    "another device of the same maker|filled|no|add|1234|abce|QV-0042||no"
    "another maker's device|filled|no|add|1235|abcd|QV-0042||no"
    "a bridge, the ids not filled in|example|no|add|1234|abcd|QV-0042||no"
    "a bridge, among this machine's rules|filled|yes|add|1234|abcd|QV-0042|$bridge lx47-kvd-QV-0042->ttyACM0|yes"
)
for sample in "${samples[@]}"; do
    IFS='|' read -r what which system action vendor product serial links is_bridge <<<"$sample"
    file=$tmp/$name
    [[ $which == example ]] && file=$rules
    got=$(unshare --mount --propagation private bash "$0" --inside "$file" "$system" "$action" \
        "$vendor" "$product" "$serial" 2>&1)
    want_links=$(tr ' ' '\n' <<<"$links" | grep . | LC_ALL=C sort | tr '\n' ' ')
    got_links=$(sed -n 's/^links //p' <<<"$got")
    [[ $got_links == "$want_links" ]] ||
        fail "$what: the links in /dev are '$got_links', not '$want_links'"$'\n'"$got"
    # udev's own list agrees with /dev (the machine's rules add their own names).
    devlinks=$(sed -n 's/^devlinks //p' <<<"$got" | tr ' ' '\n' | grep '^/dev/lx47-kvd' |
        sed 's|^/dev/||' | tr '\n' ' ')
    [[ $devlinks == "$(sed 's/->ttyACM0//g' <<<"$want_links")" ]] ||
        fail "$what: udev reports DEVLINKS '$devlinks'"
    tags=$(sed -n 's/^tags //p' <<<"$got")
    node=$(sed -n 's/^node //p' <<<"$got")
    mm=$(sed -n 's/^mm //p' <<<"$got")
    if [[ $is_bridge == yes ]]; then
        [[ $tags == *:systemd:* && $tags == *:uaccess:* ]] || fail "$what: tags '$tags'"
        [[ $node == "660 dialout" ]] || fail "$what: the node is '$node', not 660 dialout"
        [[ $mm == 1 ]] || fail "$what: ModemManager is not told to leave it alone"
    else
        [[ $tags != *:systemd:* && $node != *dialout && -z $mm ]] ||
            fail "$what: treated as a bridge: tags '$tags', node '$node', mm '$mm'"
    fi
    complaints=$(grep '^complaint ' <<<"$got")
    [[ -z $complaints ]] || fail "$what: udev complains about the rules:"$'\n'"$complaints"
    grep -qE '^(links|devlinks|tags|node|mm) ' <<<"$got" || fail "$what: no result: $got"
done
((failures == 0)) || exit 1
echo "udev rules: every line checked by $verified; udevadm $(udevadm --version) test gives the" \
    "promised names, tags and modes for ${#samples[@]} sample devices"
