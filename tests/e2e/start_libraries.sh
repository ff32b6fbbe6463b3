#!/usr/bin/env bash
# A command starts with only the libraries every command needs: ICU, GIO (and with it GObject
# and GLib), libcurl, OpenSSL and the compression libraries are loaded by the first command that
# uses them, and then work.
set -euo pipefail
invoke="$VV_BINARY_DIR/invoke"
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e-libs.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
lazy='lib(icu|gio-|gobject-|glib-|curl|ssl|crypto|z\.|bz2|lzma|zstd)'

needed=$(readelf -d "$invoke" | grep NEEDED || true)
echo "$needed" | grep -Eq "$lazy" && fail "linked at start: $(echo "$needed" | grep -E "$lazy")"

# Loaded by nothing that a command needs no text case of, nor a desktop, nor the network ...
printf 'filename\ntake1.WAV\n' >"$work/ascii.csv"
mkdir "$work/wavs"
: >"$work/wavs/take1.wav"
loaded=$(LD_DEBUG=files "$invoke" scan_and_match "{\"csvPath\":\"$work/ascii.csv\",\"wavFolder\":\"$work/wavs\"}" 2>&1 >/dev/null |
    grep -Eo "file=$lazy[^ ]*" | sort -u || true)
[ -z "$loaded" ] || fail "an ASCII scan loaded: $loaded"

# ... and ICU by the first name whose case is not ASCII, which it lower-cases by its own rules.
printf 'filename\nÉTÉ_ΣΑΣ_1.WAV\n' >"$work/greek.csv"
: >"$work/wavs/été_σας_1.wav"
args="{\"csvPath\":\"$work/greek.csv\",\"wavFolder\":\"$work/wavs\"}"
trace=$(LD_DEBUG=files "$invoke" scan_and_match "$args" 2>&1 >/dev/null)
grep -q "file=libicuuc" <<<"$trace" || fail "ICU was not loaded"
answer=$("$invoke" scan_and_match "$args")
grep -qF '"csv_key":"été_σας_1.wav"' <<<"$answer" || fail "the key is not the Unicode lower case: $answer"
# ... and the compression libraries by the ZIP entries that need them, which then decode.
python3 - "$work/session.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, method in (("deflate", zipfile.ZIP_DEFLATED), ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        z.writestr(zipfile.ZipInfo(f"S/{name}.csv"), "Filename,Category\nT01.wav,BIRDS\n" * 50, compress_type=method)
PY
mkdir "$work/tmp"
trace=$(TMPDIR="$work/tmp" LD_DEBUG=files "$invoke" import_zip "{\"zipPath\":\"$work/session.zip\"}" 2>&1 >/dev/null)
for lib in libz.so libbz2 liblzma; do grep -q "file=$lib" <<<"$trace" || fail "$lib was not loaded by a ZIP import"; done
for name in deflate bzip2 lzma; do
    [ "$(cat "$work"/tmp/velquora_import_*/S/$name.csv)" = "$(python3 -c 'print("Filename,Category\nT01.wav,BIRDS\n" * 50, end="")')" ] ||
        fail "$name entry not decoded"
done
echo "start libraries ok"
