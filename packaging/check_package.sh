#!/usr/bin/env bash
# Checks what the Debian package holds, against the program list of the
# build: every program with its manual page and completion and nothing else
# in /usr/bin, quivet-mount's user unit, only the user's documents in the doc
# folder, no file twice;
# then runs the packaged programs: --help of each, the packaged manual pages
# through groff, a format/put/get round trip of quivet on an image, and the
# packaged completions of bash, zsh and fish on that image.
# Usage: check_package.sh OUT PROGRAM... (OUT as build_deb.sh left it)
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

debs=("$out"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "no package in $out (build_deb.sh)"
deb=${debs[0]}
[[ $(dpkg-deb -f "$deb" Package) == quivet ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libc6 <<<"$depends" || fail "Depends lacks libc6"
if printf '%s\n' "${programs[@]}" | grep -qx quivet-mount; then
    grep -qE '(^|, )fuse3($|,| )' <<<"$depends" || fail "Depends lacks fuse3: $depends"
    grep -q libfuse3 <<<"$depends" || fail "Depends lacks libfuse3: $depends"
    # sd-bus, for its desktop notifications.
    grep -qE '(^|, )libsystemd0($|,| )' <<<"$depends" || fail "Depends lacks libsystemd0: $depends"
fi

# Everything but directories, as /usr/... paths.
listing=$(cd "$root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
[[ -n $listing ]] || fail "the package is empty"

doc=/usr/share/doc/quivet
docs=(README.md format.md protocol.md troubleshooting.md copyright changelog.gz
    examples/60-lx47-kvd.rules)
expected=()
for p in "${programs[@]}"; do
    expected+=(/usr/bin/"$p" /usr/share/man/man1/"$p".1.gz /usr/share/bash-completion/completions/"$p"
        /usr/share/fish/vendor_completions.d/"$p".fish)
    [[ $p == quivet-bridge-sim ]] && docs+=(bridge-emulator.md)
    [[ $p == quivet-mount ]] && expected+=("/usr/lib/systemd/user/quivet-mount@.service")
done
expected+=("${docs[@]/#/$doc/}" /usr/share/zsh/vendor-completions/_quivet)
extra=$(comm -13 <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) - <<<"$listing")
missing=$(comm -23 <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) - <<<"$listing")
[[ -z $missing ]] || fail "the package lacks:"$'\n'"$missing"
[[ -z $extra ]] || fail "the package holds files it should not:"$'\n'"$extra"

# Each file once: no two regular files with the same bytes.
twice=$(cd "$root" && find . -type f -exec md5sum {} + | sort | uniq -w32 -D)
[[ -z $twice ]] || fail "the same file is installed twice:"$'\n'"$twice"
# A link (a completion shared by several programs) stays inside the package.
while IFS= read -r link; do
    [[ -e $root$link ]] || fail "$link points at nothing in the package"
    [[ $(realpath "$root$link") == "$root"/* ]] || fail "$link leaves the package"
done < <(cd "$root" && find . -type l | sed 's|^\.||')

# The installed documents' links lead to files installed beside them: the
# source's own folders, LICENSE and CHANGELOG.md are not there.
links=0
while IFS=$'\t' read -r file target; do
    links=$((links + 1))
    path=$(realpath -m "$(dirname "$file")/${target%%#*}")
    [[ $path == "$root$doc"/* && -f $path ]] ||
        fail "${file#"$root"} links to $target, which is not installed beside it"
done < <(awk '/^```/ { fenced = !fenced; next }
    !fenced { s = $0
        while (match(s, /\]\([^)]*\)/)) {
            t = substr(s, RSTART + 2, RLENGTH - 3)
            if (t !~ /^#/ && t !~ /^[a-z][a-z0-9+.-]*:/) print FILENAME "\t" t
            s = substr(s, RSTART + RLENGTH) } }' "$root$doc"/*.md)
grep -qF '[LICENSE](copyright)' "$root$doc/README.md" &&
    grep -qF '[troubleshooting.md](troubleshooting.md)' "$root$doc/README.md" ||
    fail "README.md does not link to the installed copyright and troubleshooting.md"
((links > 10)) || fail "found only $links links in the installed documents"

zcat "$root$doc/changelog.gz" | head -n 1 |
    grep -qxF "quivet ($(dpkg-deb -f "$deb" Version)) unstable; urgency=medium" ||
    fail "the changelog does not begin with this version"

version=$(dpkg-deb -f "$deb" Version)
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
q=$root/usr/bin/quivet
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
echo "package $(basename "$deb") holds exactly its ${#expected[@]} files; round trip passed"
