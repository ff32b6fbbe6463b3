#!/usr/bin/env bash
# import_zip of a session ZIP of stored WAVs against `unzip -q` of the same archive, same run.
# Usage: bench/zip_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 1100)
# Targets: import <= 1.2 x unzip -q, peak RSS <= 64 MiB.
set -euo pipefail
build=${1:-build}
mib=${2:-1100}
invoke="$build/invoke"
[[ -x "$invoke" ]] || { echo "build the harness first: ninja -C $build invoke" >&2; exit 2; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A session: CSV, photos and eight WAVs (48 kHz stereo 16-bit noise) totalling $mib MiB.
mkdir -p "$work/src/Session/audio" "$work/src/Session/photos"
python3 - "$work/src/Session" "$mib" <<'PY'
import os, struct, sys
root, mib = sys.argv[1], int(sys.argv[2])
files = 8
per = (mib << 20) // files
block = os.urandom(1 << 20)
with open(os.path.join(root, "session.csv"), "w") as f:
    f.write("Filename,Category,FX Name\n")
    for i in range(files):
        f.write(f"take{i + 1}.wav,RAIN,Rain {i + 1}\n")
for i in range(files):
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
    with open(os.path.join(root, "audio", f"take{i + 1}.wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + per) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", per))
        left = per
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
for i in range(3):
    with open(os.path.join(root, "photos", f"IMG_{i}.jpg"), "wb") as f:
        f.write(os.urandom(300000))
PY
(cd "$work/src" && zip -q -0 -r "$work/Bench_Session_2024-01-31.zip" Session)
rm -rf "$work/src"
sync

runs=3
best() { sort -n | head -1; }
unzip_times=() import_times=() rss=0
mkdir -p "$work/tmp"
for i in $(seq "$runs"); do
    rm -rf "$work/unzipped" "$work/tmp"/*; sync
    t0=$(date +%s.%N); unzip -q "$work/Bench_Session_2024-01-31.zip" -d "$work/unzipped"; t1=$(date +%s.%N)
    unzip_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    rm -rf "$work/unzipped"; sync
    t0=$(date +%s.%N)
    out=$(TMPDIR="$work/tmp" /usr/bin/time -f "maxrss_kib %M" "$invoke" import_zip \
        "{\"zipPath\":\"$work/Bench_Session_2024-01-31.zip\"}" 2>&1)
    t1=$(date +%s.%N)
    import_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    r=$(echo "$out" | awk '/^maxrss_kib/ {print $2}')
    (( r > rss )) && rss=$r
    echo "$out" | grep -q '"wav_count":8' || { echo "import failed: $out" >&2; exit 1; }
done
echo "$out" | grep -v '^maxrss_kib'
printf 'archive         %d MiB stored WAVs\n' "$mib"
printf 'unzip -q        %.3f s (best of %d)\n' "$(printf '%s\n' "${unzip_times[@]}" | best)" "$runs"
printf 'import_zip      %.3f s (best of %d)\n' "$(printf '%s\n' "${import_times[@]}" | best)" "$runs"
printf 'ratio           %.3f (target <= 1.2)\n' "$(awk -v a="$(printf '%s\n' "${import_times[@]}" | best)" \
    -v b="$(printf '%s\n' "${unzip_times[@]}" | best)" 'BEGIN {print a / b}')"
printf 'peak RSS        %.1f MiB (target <= 64)\n' "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
