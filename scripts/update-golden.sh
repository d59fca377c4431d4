#!/usr/bin/env bash
# Rewrites the golden render digests (tests/golden/*.golden) and the listen references
# (tests/golden/listen/*.flac) from the current code, after a change that alters the sound on
# purpose. The renders land in build/golden/*.wav to listen to.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 6 --target test_golden_render OrvaneIntegratedPOC
cmake --build build -j 6 --target test_golden_listen
ORVANE_UPDATE_GOLDEN=1 build/bin/test_golden_render
ORVANE_UPDATE_GOLDEN=1 build/bin/test_golden_listen
git status --short tests/golden
