#!/usr/bin/env bash
# Installs every Debian package (and the npm reference runtime) that the build, the tools
# and the tests need. Safe to run again; skips apt when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libarchive-dev libinih-dev libkissfft-dev libeigen3-dev
  libonnx-dev libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev openssl locales
  libcairo2-dev libfreetype-dev fonts-dejavu-core libx11-dev xvfb xauth
  libsndfile1-dev libsoxr-dev espeak-ng sox libsox-fmt-all libb2-dev ktuberling-data
  python3 python3-onnx python3-numpy
  clang libclang-rt-14-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A real DAW for the host smoke test (Ardour, run headless). It is large and not needed to build:
# when it cannot be installed the smoke test skips and says why.
if ! dpkg-query -W -f='${Status}' ardour 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends ardour ||
    { $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends ardour; } ||
    echo "install-deps: the ardour package could not be installed; the DAW smoke test will be skipped"
fi

# Node.js is needed only for the reference check of the network engine (onnxruntime).
if ! command -v node >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
if [ -f tests/nn/reference/package.json ] && [ ! -d tests/nn/reference/node_modules/onnxruntime-node ]; then
  (cd tests/nn/reference && npm install --ignore-scripts --no-audit --no-fund)
fi
