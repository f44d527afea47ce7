#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test:
#   1. the release build: unit, plug-in, editor, tool, hosting, real-time
#      safety, bad-input and soak tests;
#   2. the engine's tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the plug-in's tests under the same sanitizers (clang), and each
#      libFuzzer target for a short run (scripts/fuzz.sh as the README runs it);
#   4. the cross-thread tests under ThreadSanitizer.
# Ends with one line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The headless tests must never reach an X server: with DISPLAY unset the
# framework opens ":0.0", which may be somebody's desktop or another test's
# virtual display. Tests that want a display start their own (xvfb-run).
export DISPLAY=none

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
# The hosted plug-ins' editors need a display: a virtual one.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir build --output-on-failure -R "EditorOpensAndCloses" > /tmp/quillmere-xvfb.log 2>&1 || true
cat /tmp/quillmere-xvfb.log
if grep -qE "100% tests passed" /tmp/quillmere-xvfb.log && ! grep -q "Skipped" /tmp/quillmere-xvfb.log; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# 2. The engine under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_ENGINE_ONLY=ON -DQUILLMERE_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs"
run_ctest build-asan

# 3. The plug-in side under the same sanitizers, built with clang so that the
#    same build also gives the fuzz targets.
sanitized_tests=(test_plugin test_library test_midi_learn test_editor test_bad_input)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DQUILLMERE_SANITIZE=address;undefined;fuzzer-no-link" -DQUILLMERE_BUILD_BENCH=OFF -DQUILLMERE_FUZZ=ON
cmake --build build-fuzz -j "$jobs" $(printf -- '--target %s ' "${sanitized_tests[@]}")
run_ctest build-fuzz -R "^(Processor|ProcessorState|LibraryTest|LearnFixture|EditorTest|BadInput|Targets)"

# As the README runs it (its default build folder is the one above).
fuzz_seconds=${QUILLMERE_FUZZ_SECONDS:-10}
set +e
QUILLMERE_FUZZ_JOBS="$jobs" scripts/fuzz.sh "$fuzz_seconds"
fuzz_status=$?
set -e
if [ "$fuzz_status" -eq 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED  scripts/fuzz.sh $fuzz_seconds (exit $fuzz_status)"
fi

# 4. The cross-thread tests under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_SANITIZE=thread -DQUILLMERE_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target test_engine test_thread_safety
TSAN_OPTIONS="halt_on_error=1" run_ctest build-tsan -R "^(EngineThreads|ThreadSafety)\."

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
