#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the unit
# and plug-in tests, the engine's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
passed=0
failed=0

run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
  set -e
  local line
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "ctest in $dir produced no summary" >&2
    failed=$((failed + 1))
    return
  fi
  local total fails
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

# 1. The release build: engine, plug-in formats, tools and all tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
run_ctest build

# 2. The engine under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_ENGINE_ONLY=ON -DQUILLMERE_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs"
run_ctest build-asan

# 3. The cross-thread tests under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_ENGINE_ONLY=ON -DQUILLMERE_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target test_engine
TSAN_OPTIONS="halt_on_error=1" run_ctest build-tsan -R "EngineThreads"

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
