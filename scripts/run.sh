#!/usr/bin/env bash
# Installs the dependencies, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
if [ -x build/redavide-vevav ]; then
  exec build/redavide-vevav "$@"
fi
echo "built; the desktop window is not part of this build yet (build/invoke runs single commands)"
