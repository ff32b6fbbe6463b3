#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts its window (under a virtual
# display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  echo "no display: starting the window under xvfb-run" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/redavide-vevav "$@"
fi
exec build/redavide-vevav "$@"
