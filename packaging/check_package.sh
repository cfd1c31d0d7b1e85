#!/usr/bin/env bash
# Builds the Debian package from a build folder, checks that it holds the
# expected files, unpacks it and runs the quivet inside: --help, then a
# format/put/get round trip on an image.
# Usage: check_package.sh BUILD_DIR PROGRAM...
set -uo pipefail
build=$(realpath "$1")
shift
programs=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack did not build the package"; }
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|') || fail "dpkg-deb -c failed"
expected=(
    /usr/share/doc/quivet/examples/60-lx47-kvd.rules
    /usr/share/doc/quivet/format.md
    /usr/share/doc/quivet/protocol.md
    /usr/share/doc/quivet/troubleshooting.md
    /usr/share/doc/quivet/README.md
    /usr/share/doc/quivet/ARCHITECTURE.md
)
for p in "${programs[@]}"; do
    expected+=(/usr/bin/"$p" /usr/share/man/man1/"$p".1.gz /usr/share/bash-completion/completions/"$p")
    [[ $p == quivet-bridge-sim ]] && expected+=(/usr/share/doc/quivet/bridge-emulator.md)
done
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$listing" || fail "the package lacks $f"
done
for f in $(grep '^/usr/bin/.' <<<"$listing"); do
    printf '%s\n' "${programs[@]}" | grep -qxF "${f#/usr/bin/}" || fail "unexpected program $f"
done
[[ $(dpkg-deb -f "$deb" Package) == quivet ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libc6 <<<"$depends" || fail "Depends lacks libc6"
if printf '%s\n' "${programs[@]}" | grep -qx quivet-mount; then
    grep -qE '(^|, )fuse3($|,| )' <<<"$depends" || fail "Depends lacks fuse3: $depends"
    grep -q libfuse3 <<<"$depends" || fail "Depends lacks libfuse3: $depends"
fi

root=$tmp/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
q=$root/usr/bin/quivet
[[ -x $q ]] || fail "no quivet in the unpacked package"
for p in "${programs[@]}"; do
    "$root/usr/bin/$p" --help >"$tmp/help" 2>&1 || fail "$p --help from the package failed"
    zcat "$root/usr/share/man/man1/$p.1.gz" | groff -man -ww -z 2>"$tmp/man.err"
    [[ ! -s $tmp/man.err ]] || fail "the packaged $p.1.gz warns: $(cat "$tmp/man.err")"
done
head -n 1 <<<"$("$q" --help)" | grep -qx 'LX47 KVD utility [0-9.]*' || fail "quivet --help text"

cd "$tmp" || exit 1
head -c 3000 /dev/urandom >data.bin
out=$("$q" --image card.kvd format 8) || fail "format: $out"
[[ $out == "formatted FTV2: 8 KiB" ]] || fail "format said: $out"
[[ $(stat -c %s card.kvd) == 8192 ]] || fail "the image is not 8192 bytes long"
out=$("$q" --image card.kvd put data.bin /data.bin) || fail "put: $out"
[[ $out == "wrote 3000 bytes: data.bin -> /data.bin" ]] || fail "put said: $out"
out=$("$q" --image card.kvd get /data.bin back.bin) || fail "get: $out"
[[ $out == "read 3000 bytes: /data.bin -> back.bin" ]] || fail "get said: $out"
cmp -s data.bin back.bin || fail "the file read back differs from the one written"
"$q" --image card.kvd verify >/dev/null 2>&1 || fail "verify after the round trip"
echo "package $(basename "$deb") holds ${#expected[@]} expected files; round trip passed"
