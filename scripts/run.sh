#!/usr/bin/env bash
# Sets up a fresh machine, builds Quillmere, installs the VST3 and LV2
# plug-ins for the current user and renders a demo groove to out/demo.wav
# with its picture in out/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

# test.sh runs this install and the demo render below on a throw-away home
# (not this script, which installs into yours): keep them alike.
bash scripts/install-user.sh build

# The demo: the built-in groove with the factory sound, and its picture.
mkdir -p out
# Float, so that a preset played louder than full scale is not clipped.
render_args=(--rate 48000 --format float --plot out/demo.png)
[ -d presets ] && render_args+=(--preset-dir presets)
./build/tools/quillmere-render "${render_args[@]}" out/demo.wav
echo "Listen to out/demo.wav (picture: out/demo.png); the plug-ins are in ~/.vst3 and ~/.lv2."
case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "The Standalone (Quillmere) and the tools are in ~/.local/bin, not yet on your PATH:" \
          "export PATH=\"\$HOME/.local/bin:\$PATH\" (a user's ~/.profile from Debian adds it at the next login; root's does not)." ;;
esac
