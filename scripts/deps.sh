#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian 12's packages, then the
# interface's npm packages. Safe to run again: apt-get and npm ci are idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  nlohmann-json3-dev libicu-dev libre2-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libimage-exiftool-perl mediainfo sndfile-programs
  zip unzip 7zip python3 curl strace
  xvfb xauth imagemagick x11-utils xdotool webkit2gtk-driver minisign
  desktop-file-utils dpkg-dev file lintian
  avahi-daemon avahi-utils dbus dbus-daemon
)
# Node.js comes with the machine image here (with its own npm); only a machine without it takes Debian's.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  # npm and node may already come from elsewhere (a newer Node.js); either works.
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
