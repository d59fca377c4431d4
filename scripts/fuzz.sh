#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (ASan+UBSan) in build-fuzz/ and runs
# every harness for SECONDS (default 60), all at once, each from its committed seeds plus what
# earlier runs found (build-fuzz/corpus/NAME). Fails when any harness finds a crash, a leak or
# undefined behaviour; the input that did it is left in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j "${FUZZ_BUILD_JOBS:-$(nproc)}"
mkdir -p "$build/artifacts" "$build/logs"

# Options per harness: the model archive is large, so it gets a larger input cap and more time
# per input.
options_for() {
  case "$1" in
    model_archive) echo "-max_len=262144 -timeout=60 -rss_limit_mb=4096" ;;
    *) echo "-max_len=4096 -timeout=30" ;;
  esac
}

pids=() names=()
for seeds in tests/fuzz/seeds/*/; do
  name=$(basename "$seeds")
  bin="$build/bin/fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz: no harness for seeds/$name" >&2; exit 1; }
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # The network fixtures of the tests are seeds of the archive harness too.
  [ "$name" = model_archive ] && cp -n tests/data/models/*.tar.gz "$corpus/" 2>/dev/null || true
  # -close_fd_mask=2: the libraries' own diagnostics for refused inputs would drown the log;
  # libFuzzer and the sanitizers still report on their own descriptor.
  # shellcheck disable=SC2046
  "$bin" $(options_for "$name") -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=2 \
    -artifact_prefix="$build/artifacts/$name-" "$corpus" "$seeds" >"$build/logs/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done

status=0
for k in "${!pids[@]}"; do
  name=${names[$k]}
  log="$build/logs/$name.log"
  if wait "${pids[$k]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || echo "cov: ?")
    corp=$(find "$build/corpus/$name" -type f | wc -l)
    echo "fuzz: $name clean: $runs inputs in ${seconds} s, $cov, corpus $corp"
  else
    status=1
    echo "fuzz: $name FAILED (log $log):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
  fi
done
exit $status
