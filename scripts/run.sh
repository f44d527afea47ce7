#!/usr/bin/env bash
# Sets up a fresh machine, builds Quillmere, installs the VST3 and LV2
# plug-ins for the current user and renders a demo groove to out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

bash scripts/install-user.sh build

mkdir -p out
./build/tools/quillmere-render --rate 48000 out/demo.wav
echo "Listen to out/demo.wav; the plug-ins are in ~/.vst3 and ~/.lv2."
