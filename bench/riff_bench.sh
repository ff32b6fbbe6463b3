#!/usr/bin/env bash
# read_riff + write_riff of a large WAV against `cp` of the same file, in the same run.
# Usage: bench/riff_bench.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build, 1024)
# Targets: round trip <= 1.15 x cp, peak RSS <= 64 MiB.
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
driver="$build/bench/riff_roundtrip"
[[ -x "$driver" ]] || { echo "build the driver first: ninja -C $build riff_roundtrip" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/riff-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A WAV header (48 kHz stereo 16-bit) followed by $mib MiB of noise as the data chunk.
python3 - "$work/src.wav" "$mib" <<'PY'
import os, struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
data = mib << 20
with open(path, "wb") as f:
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", data))
    block = os.urandom(1 << 20)
    for _ in range(mib):
        f.write(block)
PY
sync

runs=3
best() { sort -n | head -1; }
cp_times=() rt_times=() rss=0
for i in $(seq "$runs"); do
    rm -f "$work/cp.wav" "$work/rt.wav"; sync
    t0=$(date +%s.%N); cp "$work/src.wav" "$work/cp.wav"; t1=$(date +%s.%N)
    cp_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
    rm -f "$work/cp.wav"; sync
    out=$(/usr/bin/time -f "maxrss_kib %M" "$driver" "$work/src.wav" "$work/rt.wav" 2>&1)
    rt_times+=("$(echo "$out" | awk '/^seconds/ {print $2}')")
    r=$(echo "$out" | awk '/^maxrss_kib/ {print $2}')
    (( r > rss )) && rss=$r
    cmp -s "$work/src.wav" "$work/rt.wav" || { echo "round trip differs from the source" >&2; exit 1; }
done
cp_best=$(printf '%s\n' "${cp_times[@]}" | best)
rt_best=$(printf '%s\n' "${rt_times[@]}" | best)
ratio=$(awk -v a="$rt_best" -v b="$cp_best" 'BEGIN {print a / b}')
printf 'file            %d MiB\n' "$mib"
printf 'cp              %.3f s (best of %d)\n' "$cp_best" "$runs"
printf 'read+write_riff %.3f s (best of %d)\n' "$rt_best" "$runs"
printf 'ratio           %.3f (target <= 1.15)\n' "$ratio"
printf 'peak RSS        %.1f MiB (target <= 64)\n' "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
