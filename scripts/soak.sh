#!/usr/bin/env bash
# Soak: random playing, automation, resets and rate changes for a length of
# audio, then the checks only a long run shows (finite output, no memory
# growth, silence after the last note, denormals flushed).
#
#   scripts/soak.sh [minutes of audio at 44100 Hz, default 30] [seed]
#
# Builds quillmere-soak in QUILLMERE_SOAK_BUILD (default build-soak), release
# flags, no sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-30}
seed=${2:-${QUILLMERE_TEST_SEED:-20240611}}
build=${QUILLMERE_SOAK_BUILD:-build-soak}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${QUILLMERE_SOAK_JOBS:-4}" --target quillmere-soak

start=$(date +%s)
"$build/quillmere-soak" --minutes "$minutes" --seed "$seed"
status=$?
echo "wall clock $(( $(date +%s) - start )) s"
exit $status
