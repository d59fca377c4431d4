#!/usr/bin/env bash
# ASan+UBSan build of the unit tests and TSan build of the threaded tests.
# Usage: test-sanitizers.sh [asan|tsan]   (both when none is named)
# Line tables only (-g1): stack traces keep file and line, the build stays a few hundred MB.
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-both}"
if [[ $which == asan || $which == both ]]; then
  cmake --preset asan >/dev/null
  cmake --build build-asan -j "$(nproc)"
  # The DAW test is left out: Ardour's own programs cannot load a bundle built with ASan.
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'unit|integration' -LE 'realtime|daw'
fi
if [[ $which == tsan || $which == both ]]; then
  cmake --preset tsan >/dev/null
  cmake --build build-tsan -j "$(nproc)"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L threaded -LE realtime
fi
