#!/usr/bin/env bash
# execute_organize through build/invoke against `cp -r` of the same files into an empty folder
# followed by `sync`: 1,000 small WAVs (a few named after UCS, the rest filed by their embedded
# iXML or as UNSORTED) and one large WAV. An organize run flushes every copy, its folder and the
# history before it reports them, so the baseline ends with its bytes on disk too; `cp -r` alone
# is timed beside it to show what the flush costs. Each run starts from an empty library (removed
# and synced before the clock starts, for every command). Target: organize <= 1.2 x (cp -r +
# sync), peak RSS <= 64 MiB.
# Usage: bench/organize_bench.sh [BUILD_DIR] [SIZE_MIB] [N_FILES] [RUNS]   (defaults: build, 1024, 1000, 5)
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
nfiles=${3:-1000}
runs=${4:-5}
invoke="$build/invoke"
[[ -x "$invoke" ]] || { echo "build invoke first: ninja -C $build invoke" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/organize-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/lib"

python3 - "$work/src" "$mib" "$nfiles" "$(dirname "$0")" <<'PY'
import sys
sys.path.insert(0, sys.argv[4])
from run_all import organize_tree
organize_tree(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
PY
sync

settings="{\"settings\":{\"source_dir\":\"$work/src\",\"library_root\":\"$work/lib\"}}"
# Prints "seconds maxrss_kib" of one command; the clock is read around it with microseconds.
measure() {
    local t0=$EPOCHREALTIME k
    k=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1)
    awk -v a="$t0" -v b="$EPOCHREALTIME" -v k="$k" 'BEGIN {printf "%.4f %s\n", b - a, k}'
}
fresh() { rm -rf "$work/lib" "$work/cp"; mkdir "$work/lib"; sync; }

# invoke's own start-up (loading its libraries), which an organize run inside the application
# does not pay: timed with a command that does next to nothing, in the same pairs.
cp_t=() cps_t=() org_t=() up_t=() ratio=() net=() bare=() rss=0
for i in $(seq "$runs"); do
    fresh
    u=$(measure "$invoke" get_import_history "{\"libraryRoot\":\"$work/lib\"}"); u=${u% *}
    p=$(measure cp -r "$work/src" "$work/cp"); p=${p% *}
    fresh
    c=$(measure sh -c 'cp -r "$0" "$1" && sync' "$work/src" "$work/cp"); c=${c% *}
    fresh
    r=$(measure "$invoke" execute_organize "$settings")
    o=${r% *} k=${r##* }
    (( k > rss )) && rss=$k
    [[ -f "$work/lib/AMBIENCE-FOREST/LONG_TAKE.wav" ]] || { echo "execute_organize copied nothing" >&2; exit 1; }
    cp_t+=("$p") cps_t+=("$c") org_t+=("$o") up_t+=("$u")
    ratio+=("$(awk -v a="$o" -v b="$c" 'BEGIN {printf "%.3f", a / b}')")
    net+=("$(awk -v a="$o" -v u="$u" -v b="$c" 'BEGIN {printf "%.3f", (a - u) / b}')")
    bare+=("$(awk -v a="$o" -v b="$p" 'BEGIN {printf "%.3f", a / b}')")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "min %s  median %s  max %s\n", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
echo "cp -r              s: $(stats "${cp_t[@]}")"
echo "cp -r + sync       s: $(stats "${cps_t[@]}")"
echo "execute_organize   s: $(stats "${org_t[@]}")"
echo "invoke start-up    s: $(stats "${up_t[@]}")"
echo "ratio / cp -r + sync: $(stats "${ratio[@]}")   target <= 1.2"
echo "ratio less start-up : $(stats "${net[@]}")"
echo "ratio / cp -r alone : $(stats "${bare[@]}")   (what flushing costs)"
echo "peak RSS            : $((rss / 1024)) MiB   target <= 64 MiB"
