#!/usr/bin/env bash
# The Debian package: built by CPack from this build tree, unpacked into a scratch root with
# dpkg -x, and checked there: program, desktop entry (desktop-file-validate), hicolor icons,
# copyright file and changelog, control fields and declared dependencies; then lintian, which
# must find no error.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$VV_BINARY_DIR/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; exit 1; }
deb="$work/out/redavide-vevav_1.6.0_amd64.deb"
[ -f "$deb" ] || { echo "no package at $deb"; ls "$work/out"; exit 1; }

root="$work/root"
dpkg -x "$deb" "$root"
fail() { echo "FAIL: $*"; exit 1; }

[ -x "$root/usr/bin/redavide-vevav" ] || fail "program missing"
file -b "$root/usr/bin/redavide-vevav" | grep -q "ELF 64-bit" || fail "program is not an ELF executable"
# The packaged program is the application, not the test program with its switches.
grep -qa -e "VV_TEST_" -e "--automation" "$root/usr/bin/redavide-vevav" && fail "the program reads test switches"
# Nothing the program needs is missing on this system (the package's dependencies bring them).
ldd "$root/usr/bin/redavide-vevav" | grep -q "not found" && fail "unresolved libraries"

entry="$root/usr/share/applications/did.ezezuzaz.oruza.desktop"
[ -f "$entry" ] || fail "desktop entry missing"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx "Name=Redavide Vevav" "$entry" || fail "entry name"
grep -qx "Icon=did.ezezuzaz.oruza" "$entry" || fail "entry icon"
grep -qx "Exec=redavide-vevav" "$entry" || fail "entry command"

python3 - "$root/usr/share/icons/hicolor" <<'PY'
import struct, sys
base = sys.argv[1]
for d, size in [("32x32", 32), ("128x128", 128), ("128x128@2", 256), ("256x256", 256)]:
    data = open(f"{base}/{d}/apps/did.ezezuzaz.oruza.png", "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", d
    assert struct.unpack(">II", data[16:24]) == (size, size), (d, struct.unpack(">II", data[16:24]))
PY

doc="$root/usr/share/doc/redavide-vevav"
grep -qx "Upstream-Contact: Velquora <packages@velquora.com>" "$doc/copyright" || fail "copyright file"
gzip -dc "$doc/changelog.gz" | head -1 | grep -qx "redavide-vevav (1.6.0) unstable; urgency=medium" || fail "changelog"

# Only the program, the entry, the icons and the two files of the documentation folder: no
# build-tree or test files.
extra=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/redavide-vevav$' \
    -e '^./usr/share/applications/did.ezezuzaz.oruza.desktop$' -e '^./usr/share/icons/hicolor/' \
    -e '^./usr/share/doc/redavide-vevav/copyright$' -e '^./usr/share/doc/redavide-vevav/changelog.gz$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "redavide-vevav" ] || fail "Package"
[ "$(field Version)" = "1.6.0" ] || fail "Version"
[ "$(field Architecture)" = "amd64" ] || fail "Architecture"
deps=$(field Depends)
for d in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 "libicu[0-9]" libglib2.0-0 zlib1g libbz2-1.0 liblzma5 libzstd1 \
    ca-certificates xdg-utils; do
    echo "$deps" | grep -q "$d" || fail "Depends lacks $d: $deps"
done
field Recommends | grep -q pkexec || fail "Recommends lacks pkexec"
# Debian Policy 5.6.2: "Name <address>" (the build setting's default here).
[ "$(field Maintainer)" = "Velquora <packages@velquora.com>" ] || fail "Maintainer: $(field Maintainer)"
# The summary, then the long description: it does not repeat the summary, and each of its
# lines begins with one blank (two would make package tools show it as preformatted text).
summary="Embed Velquora CSV metadata and markers into WAV files"
field Description >"$work/description"
[ "$(head -1 "$work/description")" = "$summary" ] || fail "Description summary: $(head -1 "$work/description")"
tail -n +2 "$work/description" >"$work/long"
[ -s "$work/long" ] || fail "no long description"
grep -qv '^ [^ ]' "$work/long" && fail "long description lines must begin with one blank: $(cat -A "$work/long")"
grep -qiF "$summary" "$work/long" && fail "the long description repeats the summary"

# lintian, Debian's own package check: errors fail, warnings are shown.
lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian found errors"; }
grep -v "root privileges" "$work/lintian.log" || true
echo "package ok: $(du -h "$deb" | cut -f1) $deps"
