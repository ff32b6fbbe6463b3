#!/usr/bin/env bash
# Builds every tests/fuzz/*_fuzz.cpp as a libFuzzer binary (clang, ASan + UBSan, the back
# end instrumented too) and runs each for a bounded time, seeded from tests/fuzz/corpus/NAME/.
#
#   tests/fuzz/run.sh [SECONDS_PER_TARGET [NAME...]]      (default 60 s, every target)
#
# New inputs go to $BUILD/fuzz/corpus/NAME, findings to $BUILD/fuzz/artifacts/ (BUILD is
# $VV_FUZZ_BUILD, default build-fuzz). Copy a finding into tests/fuzz/corpus/NAME/ once
# it is fixed, so every later run replays it. Exit status 1 when any target found something.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VV_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVV_WITH_SHELL=OFF -DVV_TESTS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
ninja -C "$build" vv_lib
# The floors' archives, top floor first, and their include roots.
archives=()
includes=()
for floor in lib embed organizer intake engine support; do
  archives+=("$build/libvv_$floor.a")
  includes+=("-I$build/include-roots/$floor")
done

libs="$(pkg-config --libs icu-uc icu-i18n re2 liblzma libzstd libbrotlienc libbrotlidec zlib libssl libcrypto gio-2.0) -lbz2 -lpthread -ldl"
mkdir -p "$build/fuzz/artifacts"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/tests/fuzz/*_fuzz.cpp; do
    n="$(basename "$src" .cpp)"
    names+=("${n%_fuzz}")
  done
fi

failed=()
for name in "${names[@]}"; do
  src="$root/tests/fuzz/${name}_fuzz.cpp"
  bin="$build/fuzz/${name}_fuzz"
  echo "== $name: building"
  # shellcheck disable=SC2086
  clang++ -std=c++20 $flags -fsanitize=fuzzer "${includes[@]}" -I"$build/generated" \
    "$src" -o "$bin" "${archives[@]}" $libs
  mkdir -p "$build/fuzz/corpus/$name" "$root/tests/fuzz/corpus/$name"
  echo "== $name: fuzzing for ${seconds}s"
  if ! "$bin" "$build/fuzz/corpus/$name" "$root/tests/fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/artifacts/$name-" -print_final_stats=1; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (see $build/fuzz/artifacts/)" >&2
  exit 1
fi
echo "no findings"
