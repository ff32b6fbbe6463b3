#!/usr/bin/env bash
# Builds the Debian package of the application: a release build (no tests, so no test program)
# in build-package/, then CPack. Prints the path of the .deb, e.g.
#   build-package/redavide-vevav_1.6.0_amd64.deb
# Install it with: sudo apt install ./build-package/redavide-vevav_1.6.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_TESTS=OFF "$@"
cmake --build build-package -j "$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb
