#!/usr/bin/env bash
# Makes the bundle icons in config/icons/ from the interface's application icon (1024 px):
# the three PNG sizes the Linux package installs, and the .icns and .ico files of the list.
# Run by hand when the icon changes; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
src=ui/src/assets/icon.png
out=config/icons
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { convert "$src" -resize "$1x$1" -strip "PNG32:$2"; }
png 32 "$out/32x32.png"
png 128 "$out/128x128.png"
png 256 "$out/128x128@2x.png"
for s in 16 32 48 64 256 512; do png "$s" "$tmp/$s.png"; done

convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/256.png" "$out/icon.ico"

# icns: "icns" + total length, then one PNG entry per size (type, entry length, data).
python3 - "$tmp" "$out/icon.icns" <<'PY'
import struct, sys
tmp, dest = sys.argv[1], sys.argv[2]
entries = [(b"ic11", 32), (b"ic12", 64), (b"ic08", 256), (b"ic09", 512)]
body = b""
for kind, size in entries:
    data = open(f"{tmp}/{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open(dest, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
ls -l "$out"
