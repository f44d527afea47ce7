#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on everything) and runs each for a while.
#
#   scripts/fuzz.sh [seconds per target, default 20] [target ...]
#
# Targets: state_blob preset_file settings_file engine_midi processor_blocks.
# Seeds come from fuzz/corpus/<target> (fuzz/regressions/ is replayed by
# test_bad_input, not here, so that a known, unmended crash does not stop the
# fuzzer at its first input); new
# corpus entries go to <build>/corpus/<target> (never into the repository).
# A crash leaves its input in <build>/artifacts/<target>/ and fails the run:
# copy it into fuzz/regressions/<target>/ once understood.
# Environment: QUILLMERE_FUZZ_BUILD (default build-fuzz), QUILLMERE_FUZZ_JOBS (4).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(state_blob preset_file settings_file engine_midi processor_blocks)
build=${QUILLMERE_FUZZ_BUILD:-build-fuzz}
jobs=${QUILLMERE_FUZZ_JOBS:-4}

if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "libFuzzer runtime missing: apt-get install -y libclang-rt-14-dev" >&2
  exit 2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DQUILLMERE_SANITIZE=address;undefined;fuzzer-no-link" -DQUILLMERE_BUILD_BENCH=OFF \
  -DQUILLMERE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" $(printf -- '--target fuzz_%s ' "${targets[@]}")

declare -A maxlen=([state_blob]=16384 [preset_file]=16384 [settings_file]=4096 [engine_midi]=4096 [processor_blocks]=4096)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
summary=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$build/fuzz_$target.log"
  echo "== fuzz_$target for ${seconds}s"
  set +e
  "$build/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len="${maxlen[$target]:-4096}" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
  status=$?
  set -e
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1 || true)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -n 1 | grep -Eo '[0-9]+' || true)
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    summary+=("fuzz_$target: FAILED (exit $status), ${runs:-?} executions; see $log and $artifacts/")
    grep -E 'ERROR|invariant|SUMMARY|Test unit written' "$log" | head -n 5 || true
  else
    summary+=("fuzz_$target: ok, ${runs:-?} executions in ${seconds}s, coverage ${cov:-?}")
  fi
done

echo
printf '%s\n' "${summary[@]}"
[ "$failed" -eq 0 ]
