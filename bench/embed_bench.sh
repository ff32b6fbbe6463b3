#!/usr/bin/env bash
# The embed commands through build/invoke, each against its anchor in the same run:
#   embed_all of one large take      vs  cp of that file        (target <= 1.12 x, peak RSS <= 16 MiB)
#   get_waveform of the same file    vs  cat file > /dev/null   (target <= 1.2 x; from disk <= 1.1 x)
#   scan_and_match of N small WAVs   vs  find listing the tree  (target <= 1.5 x)
# Usage: bench/embed_bench.sh [BUILD_DIR] [SIZE_MIB] [N_FILES]   (defaults: build, 1024, 10000)
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
nfiles=${3:-10000}
invoke="$build/invoke"
[[ -x "$invoke" ]] || { echo "build invoke first: ninja -C $build invoke" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/embed-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/wavs" "$work/photos" "$work/tree"

python3 - "$work" "$mib" "$nfiles" "$(dirname "$0")" <<'PY'
import os, sys
work, mib, nfiles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
from run_all import wav
# One take: 48 kHz stereo 24-bit noise, with a row carrying markers and a photo.
wav(os.path.join(work, "wavs", "take1.wav"), mib)
with open(os.path.join(work, "photos", "cover.jpg"), "wb") as f:
    f.write(b"\xff\xd8" + os.urandom(200 << 10))
header = "filename,category,subcategory,catid,fxname,recordist,markers,photo\n"
with open(os.path.join(work, "session.csv"), "w") as f:
    f.write(header + "take1.wav,AMBIENCE,FOREST,AMBForst,Birds,JD,A@00:00:01:00;B@00:10:00:00[late],cover.jpg\n")
# The tree: 100 folders of small WAV files (the walk opens none), one CSV row per file.
rows = []
for i in range(nfiles):
    d = os.path.join(work, "tree", f"day{i % 100:03d}")
    os.makedirs(d, exist_ok=True)
    name = f"T{i:05d}.wav"
    open(os.path.join(d, name), "wb").close()
    rows.append(f"{name},AMBIENCE,FOREST,AMBForst,Take {i},JD,,\n")
with open(os.path.join(work, "tree.csv"), "w") as f:
    f.write(header + "".join(rows))
PY
sync

runs=3
best() { sort -n | head -1; }
# Prints "seconds maxrss_kib" of one command.
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }

src="$work/wavs/take1.wav"
settings() {
    printf '{"settings":{"csv_path":"%s","wav_folder":"%s","output_folder":"%s","fps":25,"metadata_strategy":"Merge"}}' \
        "$work/session.csv" "$work/wavs" "$1"
}

cp_t=() embed_t=() rss=0 cat_t=() wave_t=() cold_cat_t=() cold_wave_t=() find_t=() scan_t=() cloud_t=()
for i in $(seq "$runs"); do
    rm -rf "$work/cp.wav" "$work/out"; sync
    t0=$(now); cp "$src" "$work/cp.wav"; t1=$(now)
    cp_t+=("$(elapsed "$t0" "$t1")")
    rm -f "$work/cp.wav"; sync
    t0=$(now); r=$(measure "$invoke" embed_all "$(settings "$work/out")"); t1=$(now)
    embed_t+=("$(elapsed "$t0" "$t1")")
    k=${r##* }; (( k > rss )) && rss=$k
    [[ -f "$work/out/take1.wav" ]] || { echo "embed_all wrote nothing" >&2; exit 1; }

    t0=$(now); cat "$src" > /dev/null; t1=$(now)
    cat_t+=("$(elapsed "$t0" "$t1")")
    t0=$(now); "$invoke" get_waveform "{\"wavPath\":\"$src\"}" > /dev/null; t1=$(now)
    wave_t+=("$(elapsed "$t0" "$t1")")

    # The same pair from disk, when this user may drop the page cache (root): how a user's
    # multi-GiB takes usually meet the waveform.
    if [[ -w /proc/sys/vm/drop_caches ]]; then
        sync; echo 3 > /proc/sys/vm/drop_caches
        t0=$(now); cat "$src" > /dev/null; t1=$(now)
        cold_cat_t+=("$(elapsed "$t0" "$t1")")
        sync; echo 3 > /proc/sys/vm/drop_caches
        t0=$(now); "$invoke" get_waveform "{\"wavPath\":\"$src\"}" > /dev/null; t1=$(now)
        cold_wave_t+=("$(elapsed "$t0" "$t1")")
    fi

    t0=$(now); find "$work/tree" > /dev/null; t1=$(now)
    find_t+=("$(elapsed "$t0" "$t1")")
    t0=$(now); "$invoke" scan_and_match "{\"csvPath\":\"$work/tree.csv\",\"wavFolder\":\"$work/tree\"}" > /dev/null; t1=$(now)
    scan_t+=("$(elapsed "$t0" "$t1")")
    t0=$(now); "$invoke" scan_and_match "{\"csvPath\":\"__cloud__\",\"wavFolder\":\"$work/tree\"}" > /dev/null; t1=$(now)
    cloud_t+=("$(elapsed "$t0" "$t1")")
done
b() { printf '%s\n' "$@" | best; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
cp_b=$(b "${cp_t[@]}") embed_b=$(b "${embed_t[@]}") cat_b=$(b "${cat_t[@]}") wave_b=$(b "${wave_t[@]}")
find_b=$(b "${find_t[@]}") scan_b=$(b "${scan_t[@]}") cloud_b=$(b "${cloud_t[@]}")
printf 'take            %d MiB, best of %d runs\n' "$mib" "$runs"
printf 'cp              %.3f s\n' "$cp_b"
printf 'embed_all       %.3f s   ratio %s (target <= 1.12)   peak RSS %.1f MiB (target <= 16)\n' \
    "$embed_b" "$(ratio "$embed_b" "$cp_b")" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
printf 'cat > /dev/null %.3f s\n' "$cat_b"
printf 'get_waveform    %.3f s   ratio %s (target <= 1.2)\n' "$wave_b" "$(ratio "$wave_b" "$cat_b")"
if (( ${#cold_cat_t[@]} )); then
    cc=$(b "${cold_cat_t[@]}") cw=$(b "${cold_wave_t[@]}")
    printf 'from disk: cat %.3f s, get_waveform %.3f s   ratio %s (target <= 1.1)\n' "$cc" "$cw" "$(ratio "$cw" "$cc")"
fi
printf 'find (%d WAVs) %.3f s\n' "$nfiles" "$find_b"
printf 'scan_and_match  %.3f s   ratio %s (target <= 1.5; with a %d-row CSV)\n' "$scan_b" "$(ratio "$scan_b" "$find_b")" "$nfiles"
printf '  "__cloud__"   %.3f s   ratio %s (no CSV)\n' "$cloud_b" "$(ratio "$cloud_b" "$find_b")"
