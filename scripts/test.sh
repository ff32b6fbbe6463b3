#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: the CTest suite
# (unit, interop, e2e), then the unit tests once more under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON

cmake -S . -B build -G Ninja -DVV_WERROR=$WERROR
cmake --build build -j "$JOBS"
# A virtual display for the window tests when none is there.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build --output-on-failure -j "$JOBS"
else
  ctest --test-dir build --output-on-failure -j "$JOBS"
fi

cmake -S . -B build-asan -G Ninja -DVV_SANITIZE=ON -DVV_WITH_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug -DVV_WERROR=$WERROR
cmake --build build-asan -j "$JOBS" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan -L unit --output-on-failure -j "$JOBS"
