#!/usr/bin/env bash
# Checks the two Debian binary packages, quivet and quivet-mount, against the
# program list of the build (quivet-mount in its own package, every other
# program in quivet):
# - their fields: quivet depends on nothing of FUSE or systemd; quivet-mount
#   on fuse3, its libraries and quivet of its own version, and it takes its
#   files over from the single quivet package of before (Breaks/Replaces);
# - what each holds: every program with its manual page and completions and
#   nothing else in /usr/bin, the user unit and the udev rule example in
#   quivet-mount, the user's documents once, in quivet, compressed, with
#   links that lead to installed files; no file twice;
# - quivet installed with dpkg into a scratch root whose package database
#   lacks FUSE and systemd, where quivet-mount is refused for their lack, and
#   its programs, which load no library of theirs, run from there;
# - the upgrade from the single quivet package of 0.2.2, in another;
# - the packaged programs: --help and --version, the manual pages through
#   groff, a format/put/get round trip of quivet on an image, and the
#   packaged completions of bash, zsh and fish on that image.
# Usage: check_package.sh OUT PROGRAM... (OUT as build_debs.sh left it)
set -uo pipefail
out=$(realpath "$1")
shift
programs=("$@")
root=$out/root
here=$(dirname "$(realpath "$0")")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes=("$out"/src/*.changes)
[[ ${#changes[@]} == 1 && -f ${changes[0]} ]] || fail "no .changes in $out/src (build_debs.sh)"
version=$(awk '$1 == "Version:" { print $2 }' "${changes[0]}")
deb_quivet=$out/src/quivet_${version}_$arch.deb
deb_mount=$out/src/quivet-mount_${version}_$arch.deb
[[ -f $deb_quivet && -f $deb_mount ]] || fail "no packages of version $version in $out/src"
field() { dpkg-deb -f "$1" "$2"; }

# Fields.
for deb in "$deb_quivet" "$deb_mount"; do
    grep -q libc6 <<<"$(field "$deb" Depends)" || fail "$(basename "$deb"): Depends lacks libc6"
done
needs=$(dpkg-deb -f "$deb_quivet" Pre-Depends Depends Recommends)
grep -qiE 'fuse|systemd' <<<"$needs" && fail "quivet needs FUSE or systemd: $needs"
depends=$(field "$deb_mount" Depends)
for want in fuse3 libfuse3-3 libsystemd0 "quivet (= $version)"; do
    grep -qE "(^|, )${want//[()]/.}( |,|$)" <<<"$depends" ||
        fail "quivet-mount: Depends lacks $want: $depends"
done
# Breaks and Replaces: quivet from before the split (0.2.2, the last single
# package, held the folder) up to this version.
for key in Breaks Replaces; do
    value=$(field "$deb_mount" "$key")
    [[ $value =~ ^quivet\ \(\<\<\ ([^\)]+)\)$ ]] || fail "quivet-mount: $key is \"$value\""
    dpkg --compare-versions "${BASH_REMATCH[1]}" gt 0.2.2 &&
        dpkg --compare-versions "${BASH_REMATCH[1]}" le "$version" ||
        fail "quivet-mount: $key quivet (<< ${BASH_REMATCH[1]}) misses the single package 0.2.2"
done

# Contents: everything but directories, as /usr/... paths.
listing() { (cd "$1" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort); }
doc=/usr/share/doc/quivet
expected_quivet=(/usr/share/zsh/vendor-completions/_quivet "$doc/copyright" "$doc/changelog.gz")
for name in README.md format.md protocol.md troubleshooting.md bridge-emulator.md; do
    expected_quivet+=("$doc/$name.gz")
done
expected_mount=(/usr/lib/systemd/user/quivet-mount@.service "$doc/examples/60-lx47-kvd.rules"
    /usr/share/doc/quivet-mount)
for p in "${programs[@]}"; do
    files=(/usr/bin/"$p" /usr/share/man/man1/"$p".1.gz /usr/share/bash-completion/completions/"$p"
        /usr/share/fish/vendor_completions.d/"$p".fish)
    if [[ $p == quivet-mount ]]; then
        expected_mount+=("${files[@]}")
    else
        expected_quivet+=("${files[@]}")
    fi
done
for name in quivet quivet-mount; do
    if [[ $name == quivet ]]; then
        expected=("${expected_quivet[@]}")
    else
        expected=("${expected_mount[@]}")
    fi
    have=$(listing "$out/pkg/$name")
    [[ -n $have ]] || fail "the package $name is empty"
    extra=$(comm -13 <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) - <<<"$have")
    missing=$(comm -23 <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) - <<<"$have")
    [[ -z $missing ]] || fail "the package $name lacks:"$'\n'"$missing"
    [[ -z $extra ]] || fail "the package $name holds files it should not:"$'\n'"$extra"
done
[[ $(readlink "$root/usr/share/doc/quivet-mount") == quivet ]] ||
    fail "quivet-mount's doc folder is not a link to quivet's"

# Each file once: no two regular files with the same bytes, in either package.
twice=$(cd "$root" && find . -type f -exec md5sum {} + | sort | uniq -w32 -D)
[[ -z $twice ]] || fail "the same file is installed twice:"$'\n'"$twice"
# A link (a completion shared by several programs, the doc folder) leads to
# a file of the two packages installed together.
while IFS= read -r link; do
    [[ -e $root$link ]] || fail "$link points at nothing in the packages"
    [[ $(realpath "$root$link") == "$root"/* ]] || fail "$link leaves the packages"
done < <(cd "$root" && find . -type l | sed 's|^\.||')

# The installed documents' links lead to files installed beside them, by
# the names they have once compressed: the source's own folders, LICENSE
# and CHANGELOG.md are not there.
links=0
for gz in "$root$doc"/*.md.gz; do
    zcat "$gz" >"$tmp/doc.md" || fail "${gz#"$root"} is not gzip"
    while IFS= read -r target; do
        links=$((links + 1))
        path=$(realpath -m "$root$doc/${target%%#*}")
        [[ $path == "$root$doc"/* && -f $path ]] ||
            fail "${gz#"$root"} links to $target, which is not installed beside it"
    done < <(awk '/^```/ { fenced = !fenced; next }
        !fenced { s = $0
            while (match(s, /\]\([^)]*\)/)) {
                t = substr(s, RSTART + 2, RLENGTH - 3)
                if (t !~ /^#/ && t !~ /^[a-z][a-z0-9+.-]*:/) print t
                s = substr(s, RSTART + RLENGTH) } }' "$tmp/doc.md")
done
zcat "$root$doc/README.md.gz" | grep -qF '[LICENSE](copyright)' &&
    zcat "$root$doc/README.md.gz" | grep -qF '[troubleshooting.md](troubleshooting.md.gz)' ||
    fail "README.md does not link to the installed copyright and troubleshooting.md.gz"
((links > 10)) || fail "found only $links links in the installed documents"
zcat "$root$doc/changelog.gz" | head -n 1 |
    grep -qxF "quivet ($version) unstable; urgency=medium" ||
    fail "the changelog does not begin with this version"

# quivet on a machine without FUSE or systemd: a scratch package database
# that is this machine's but for those, in which dpkg installs quivet and
# refuses quivet-mount for their lack.
scratch=$tmp/scratch
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/triggers"
touch "$scratch/var/lib/dpkg/available"
absent='fuse|fuse3|libfuse2|libfuse3-3|libsystemd0|systemd'
awk -v RS= -v ORS='\n\n' -v absent="^Package: ($absent)\n" '$0 !~ absent' /var/lib/dpkg/status \
    >"$scratch/var/lib/dpkg/status" || fail "cannot read the package database"
scratch_dpkg() {
    dpkg --root="$scratch" --force-not-root --log=/dev/null -i "$1" 2>&1 |
        grep -v 'files list file for package'
    return "${PIPESTATUS[0]}"
}
report=$(scratch_dpkg "$deb_quivet") ||
    fail "quivet does not install without FUSE and systemd:"$'\n'"$report"
report=$(scratch_dpkg "$deb_mount") && fail "quivet-mount installed without FUSE: the scratch root has it"
grep -q 'depends on fuse3' <<<"$report" || fail "quivet-mount refused for another reason:"$'\n'"$report"
for p in "${programs[@]}"; do
    [[ $p == quivet-mount ]] && continue
    libs=$(ldd "$scratch/usr/bin/$p") || fail "ldd $p"
    grep -qE 'libfuse|libsystemd' <<<"$libs" && fail "$p loads FUSE or systemd:"$'\n'"$libs"
    "$scratch/usr/bin/$p" --help >/dev/null 2>&1 || fail "$p --help from the scratch root failed"
done

# The upgrade from the single package: a quivet 0.2.2 that holds every file
# of both, installed in a scratch root with this machine's packages; then
# quivet-mount unpacked before quivet, as apt may order it, takes its files
# over (Replaces), having quivet deconfigured meanwhile (Breaks).
upgrade=$tmp/upgrade
mkdir -p "$tmp/single/DEBIAN" "$upgrade/var/lib/dpkg/info" "$upgrade/var/lib/dpkg/updates" \
    "$upgrade/var/lib/dpkg/triggers"
touch "$upgrade/var/lib/dpkg/available"
cp /var/lib/dpkg/status "$upgrade/var/lib/dpkg/status" || fail "cannot read the package database"
cp -a "$root/." "$tmp/single/" && rm "$tmp/single/usr/share/doc/quivet-mount" || fail "cannot copy $root"
printf '%s\n' "Package: quivet" "Version: 0.2.2" "Architecture: $arch" \
    "Maintainer: $(field "$deb_quivet" Maintainer)" "Description: the single package of 0.2.2" \
    >"$tmp/single/DEBIAN/control"
dpkg-deb --root-owner-group -b "$tmp/single" "$tmp/quivet_0.2.2.deb" >/dev/null || fail "cannot build quivet 0.2.2"
upgrade_dpkg() {
    dpkg --root="$upgrade" --force-not-root --log=/dev/null --auto-deconfigure -i "$@" 2>&1 |
        grep -v 'files list file for package'
    return "${PIPESTATUS[0]}"
}
report=$(upgrade_dpkg "$tmp/quivet_0.2.2.deb") || fail "the single quivet 0.2.2 does not install:"$'\n'"$report"
report=$(upgrade_dpkg "$deb_mount" "$deb_quivet") ||
    fail "the upgrade from the single quivet 0.2.2 fails:"$'\n'"$report"
owner=$(dpkg --root="$upgrade" -S /usr/bin/quivet-mount 2>/dev/null)
[[ $owner == "quivet-mount: /usr/bin/quivet-mount" ]] || fail "after the upgrade, $owner"

# The packaged programs.
for p in "${programs[@]}"; do
    "$root/usr/bin/$p" --help >"$tmp/help" 2>&1 || fail "$p --help from the package failed"
    if [[ $p != quivet ]]; then
        v=$("$root/usr/bin/$p" --version) || fail "$p --version from the package failed"
        [[ $v == "$p $version" || $v == "$p $version "* ]] || fail "$p --version says $v"
    fi
done
for page in "$root"/usr/share/man/man*/*; do
    zcat "$page" | groff -man -ww -z 2>"$tmp/man.err"
    [[ ! -s $tmp/man.err ]] || fail "the packaged ${page#"$root"} warns: $(cat "$tmp/man.err")"
done
q=$scratch/usr/bin/quivet
head -n 1 <<<"$("$q" --help)" | grep -qxF "LX47 KVD utility $version" || fail "quivet --help text"

cd "$tmp" || exit 1
head -c 3000 /dev/urandom >data.bin
got=$("$q" --image card.kvd format 8) || fail "format: $got"
[[ $got == "formatted FTV2: 8 KiB" ]] || fail "format said: $got"
[[ $(stat -c %s card.kvd) == 8192 ]] || fail "the image is not 8192 bytes long"
got=$("$q" --image card.kvd put data.bin /data.bin) || fail "put: $got"
[[ $got == "wrote 3000 bytes: data.bin -> /data.bin" ]] || fail "put said: $got"
got=$("$q" --image card.kvd get /data.bin back.bin) || fail "get: $got"
[[ $got == "read 3000 bytes: /data.bin -> back.bin" ]] || fail "get said: $got"
cmp -s data.bin back.bin || fail "the file read back differs from the one written"
"$q" --image card.kvd verify >/dev/null 2>&1 || fail "verify after the round trip"

# The packaged completions, loaded from where each shell looks for them, with
# the packaged programs on the PATH: a command word and an entry of the image.
PATH=$root/usr/bin:$PATH
lines=("quivet ra" "quivet --image card.kvd get d")
want="raw-read raw-write|data.bin|"
got=$(bash -c '. "$1"; shift
    for line in "$@"; do
        read -ra COMP_WORDS <<<"$line"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
        _quivet; echo "${COMPREPLY[*]}"
    done' - "$root/usr/share/bash-completion/completions/quivet" "${lines[@]}" 2>&1 | tr '\n' '|')
[[ $got == "$want" ]] || fail "the packaged bash completion offers $got, not $want"
if command -v zsh >/dev/null 2>&1; then
    got=$(zsh -f "$here/zsh_offers.zsh" "$root/usr/share/zsh/vendor-completions" "${lines[@]}" 2>&1 |
        tr '\n' '|')
    [[ $got == "$want" ]] || fail "the packaged zsh completion offers $got, not $want"
fi
if command -v fish >/dev/null 2>&1; then
    got=$(env HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_DATA_HOME="$tmp/.local/share" \
        XDG_CACHE_HOME="$tmp/.cache" fish --no-config -c 'set -p fish_complete_path $argv[1]
        for line in $argv[2..]; echo (complete -C"$line" | string replace -r "\t.*" ""); end' \
        "$root/usr/share/fish/vendor_completions.d" "${lines[@]}" 2>&1 | tr '\n' '|')
    [[ $got == "$want" ]] || fail "the packaged fish completion offers $got, not $want"
fi
echo "quivet $version holds its ${#expected_quivet[@]} files and installs without FUSE or systemd;" \
    "quivet-mount holds its ${#expected_mount[@]}; round trip passed"
