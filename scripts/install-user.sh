#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into the current user's plug-in
# folders, where hosts look for them. Usage: install-user.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
artefacts="$build/Quillmere_artefacts/Release"
[ -d "$artefacts" ] || artefacts="$build/Quillmere_artefacts"

install_bundle() {
  local source=$1 target_dir=$2
  if [ ! -d "$source" ]; then
    echo "missing $source: build first" >&2
    exit 1
  fi
  mkdir -p "$target_dir"
  rm -rf "$target_dir/$(basename "$source")"
  cp -R "$source" "$target_dir/"
  echo "installed $target_dir/$(basename "$source")"
}

install_bundle "$artefacts/VST3/Quillmere.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Quillmere.lv2" "$HOME/.lv2"
