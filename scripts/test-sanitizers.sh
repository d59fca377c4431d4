#!/usr/bin/env bash
# ASan+UBSan build of the unit tests and TSan build of the threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build build-asan -j "$(nproc)"
# The DAW test is left out: Ardour's own programs cannot load a bundle built with ASan.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'unit|integration' -LE 'realtime|daw'
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L threaded -LE realtime
