#!/usr/bin/env bash
# Soak: random playing, automation, resets and rate changes for a length of
# audio, then the checks only a long run shows (finite output, no memory
# growth, silence after the last note, denormals flushed).
#
#   scripts/soak.sh [minutes of audio at 44100 Hz, default 30; 0.1 is 6 s] [seed]
#
# Builds quillmere-soak in QUILLMERE_SOAK_BUILD (default build-soak), release
# flags, no sanitizers. A folder that is configured already (test.sh passes
# its release build) is built as it is: its options stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-30}
seed=${2:-${QUILLMERE_TEST_SEED:-20240611}}
build=${QUILLMERE_SOAK_BUILD:-build-soak}

# The program reads the length with atof: anything else would soak nothing.
if ! [[ $minutes =~ ^([0-9]+(\.[0-9]*)?|\.[0-9]+)$ ]] || [[ $minutes =~ ^[0.]*$ ]]; then
  echo "soak.sh: minutes must be a positive number, not '$minutes'" >&2
  exit 2
fi

# Where the program lands is CMake's business: ask it through its file API
# rather than assume a folder. Once the query is there, every configure
# answers it.
query="$build/.cmake/api/v1/query/codemodel-v2"
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$(dirname "$query")" && touch "$query"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_BENCH=OFF >/dev/null
elif [ ! -f "$query" ]; then
  mkdir -p "$(dirname "$query")" && touch "$query"
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" -j "${QUILLMERE_SOAK_JOBS:-4}" --target quillmere-soak

program=$(python3 - "$build" quillmere-soak <<'EOF'
import glob, json, os, sys
build, name = sys.argv[1], sys.argv[2]
reply = os.path.join(build, ".cmake", "api", "v1", "reply")
index = max(glob.glob(os.path.join(reply, "index-*.json")))
codemodel = next(r for r in json.load(open(index))["objects"] if r["kind"] == "codemodel")
model = json.load(open(os.path.join(reply, codemodel["jsonFile"])))
for configuration in model["configurations"]:
    for target in configuration["targets"]:
        if target["name"] == name:
            artifact = json.load(open(os.path.join(reply, target["jsonFile"])))["artifacts"][0]["path"]
            print(os.path.join(build, artifact) if not os.path.isabs(artifact) else artifact)
            sys.exit(0)
sys.exit("no target %s in %s" % (name, build))
EOF
)
[ -x "$program" ] || { echo "soak.sh: $program was not built" >&2; exit 1; }

start=$(date +%s)
status=0
"$program" --minutes "$minutes" --seed "$seed" || status=$?
echo "wall clock $(( $(date +%s) - start )) s"
exit $status
