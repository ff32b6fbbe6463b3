#!/usr/bin/env bash
# Numbered output names: a batch embed of N takes that all get the same UCS file name, into a
# fresh output folder and then a second time into the same folder (where every name up to
# _N is taken already). The time per take must stay flat as N grows (linear in N).
# Usage: bench/dedup_bench.sh [BUILD_DIR] [N ...]   (defaults: build, 1000 2000 5000)
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 2000 5000)
invoke="$build/invoke"
[[ -x "$invoke" ]] || { echo "build invoke first: ninja -C $build invoke" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
printf "%8s %12s %14s %12s %14s\n" takes "run 1 (s)" "run 1 us/take" "run 2 (s)" "run 2 us/take"
for n in "${sizes[@]}"; do
  rm -rf "$work/s"
  mkdir -p "$work/s/wavs"
  python3 - "$work/s" "$n" <<'PY'
import os, struct, sys
root, n = sys.argv[1], int(sys.argv[2])
fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
wav = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + 2) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 2) + b"\0\0"
rows = ["filename,catid,fxname\n"]
for i in range(n):
    name = f"T{i:05d}.wav"
    with open(os.path.join(root, "wavs", name), "wb") as f:
        f.write(wav)
    rows.append(f"{name},AMBForst,Birds\n")  # every take is named AMBForst_Birds.wav
with open(os.path.join(root, "session.csv"), "w") as f:
    f.write("".join(rows))
PY
  args=$(printf '{"settings":{"csv_path":"%s","wav_folder":"%s","output_folder":"%s","photos_dir":null,"fps":25,"session_name":null,"metadata_strategy":"Replace","rename_files":true}}' \
    "$work/s/session.csv" "$work/s/wavs" "$work/s/out")
  times=()
  for run in 1 2; do
    t0=$(now)
    "$invoke" embed_all "$args" >/dev/null
    t1=$(now)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')")
  done
  written=$(find "$work/s/out" -name 'AMBForst_Birds*.wav' | wc -l)
  [ "$written" -eq $((2 * n)) ] || { echo "expected $((2 * n)) files, found $written" >&2; exit 1; }
  printf "%8d %12s %14.1f %12s %14.1f\n" "$n" "${times[0]}" "$(awk -v t="${times[0]}" -v n="$n" 'BEGIN {print t * 1e6 / n}')" \
    "${times[1]}" "$(awk -v t="${times[1]}" -v n="$n" 'BEGIN {print t * 1e6 / n}')"
done
