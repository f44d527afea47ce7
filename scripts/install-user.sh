#!/usr/bin/env bash
# Installs Quillmere for the current user:
#   VST3 bundle      -> ~/.vst3/Quillmere.vst3
#   LV2 bundle       -> ~/.lv2/Quillmere.lv2
#   programs         -> PREFIX/bin (Standalone, quillmere-render, quillmere-vstpreset;
#                       PREFIX ~/.local)
#   factory presets  -> ~/.config/Pellowick/Quillmere/Presets (where the plug-in reads them),
#                       only where no file exists yet: a preset the user has
#                       changed (or made with the same name) is never replaced.
#   VST3 presets     -> ~/.vst3/presets/Pellowick/Quillmere/<group>/<name>.vstpreset
#                       (where VST3 hosts look), written by quillmere-vstpreset;
#                       a file is replaced only if an earlier install put it
#                       there and it is unchanged.
# Every file and folder it adds is recorded, with a checksum, in
# ${XDG_DATA_HOME:-~/.local/share}/Quillmere/installed-files, which
# uninstall-user.sh reads to remove exactly those (and only while unchanged).
#
# Usage:
#   install-user.sh [--prefix DIR] BUILD_DIR    from a build tree (scripts/run.sh)
#   install-user.sh [--prefix DIR]              from an unpacked release bundle
#   install-user.sh [--prefix DIR] --vst3 B --lv2 B --presets DIR --program F...
#                                               explicit sources (cmake --install)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
prefix="$HOME/.local"
vst3="" lv2="" presets="" build=""
programs=()

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --vst3) vst3=$2; shift 2 ;;
    --lv2) lv2=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "install-user.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done

if [ -z "$vst3" ]; then
  if [ -n "$build" ]; then
    # A build tree: JUCE's artefacts, the tools, and the repository's presets.
    artefacts="$build/Quillmere_artefacts/Release"
    [ -d "$artefacts" ] || artefacts="$build/Quillmere_artefacts"
    vst3="$artefacts/VST3/Quillmere.vst3"
    lv2="$artefacts/LV2/Quillmere.lv2"
    programs=("$artefacts/Standalone/Quillmere" "$build/tools/quillmere-render" "$build/tools/quillmere-vstpreset")
    presets="$here/../presets"
  elif [ -d "$here/lib/vst3/Quillmere.vst3" ]; then
    # An unpacked release bundle, with this script at its top.
    vst3="$here/lib/vst3/Quillmere.vst3"
    lv2="$here/lib/lv2/Quillmere.lv2"
    programs=("$here"/bin/*)
    presets="$here/share/Quillmere/presets"
  else
    echo "install-user.sh: give the build folder (e.g. build), or run the copy in a release bundle" >&2
    exit 2
  fi
fi

# Everything must be there before anything is touched.
for bundle in "$vst3" "$lv2"; do
  [ -d "$bundle" ] || { echo "install-user.sh: missing $bundle (build first)" >&2; exit 1; }
done
vstpreset_tool=""
for program in "${programs[@]}"; do
  [ -f "$program" ] && [ -x "$program" ] || { echo "install-user.sh: missing program $program" >&2; exit 1; }
  [ "$(basename "$program")" = quillmere-vstpreset ] && vstpreset_tool=$program
done
[ -n "$vstpreset_tool" ] || { echo "install-user.sh: no quillmere-vstpreset among the programs" >&2; exit 1; }

# The plug-in finds its folder under ~/.config whatever XDG_CONFIG_HOME says.
config_home=$HOME/.config
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
preset_root="$config_home/Pellowick/Quillmere/Presets"
vst3_preset_root="$HOME/.vst3/presets/Pellowick/Quillmere"
manifest="$data_home/Quillmere/installed-files"

# The record: "F<TAB>sha256<TAB>path" for a file, "D<TAB>-<TAB>path" for a
# folder the install created. Entries of earlier installs stay while they
# still describe what is on disk.
declare -A record=()
declare -a order=()
remember() {
  local kind=$1 sum=$2 path=$3
  [ -n "${record[$path]+x}" ] || order+=("$path")
  record[$path]="$kind"$'\t'"$sum"
}
checksum() { sha256sum "$1" | cut -d' ' -f1; }

if [ -f "$manifest" ]; then
  while IFS=$'\t' read -r kind sum path; do
    [ -n "$path" ] || continue
    if [ "$kind" = F ] && [ -f "$path" ] && [ "$(checksum "$path")" = "$sum" ]; then
      remember F "$sum" "$path"
    elif [ "$kind" = D ] && [ -d "$path" ]; then
      remember D - "$path"
    fi
  done < "$manifest"
fi

# mkdir -p that records each folder it creates.
make_dir() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do
    missing+=("$dir")
    dir=$(dirname "$dir")
  done
  local i
  for (( i=${#missing[@]}-1; i>=0; i-- )); do
    mkdir "${missing[$i]}"
    remember D - "${missing[$i]}"
  done
}

copy_file() {
  local source=$1 target=$2 mode=$3
  make_dir "$(dirname "$target")"
  install -m "$mode" "$source" "$target.installing"
  mv -f "$target.installing" "$target"
  remember F "$(checksum "$target")" "$target"
}

install_bundle() {
  local source=$1 target=$2
  make_dir "$(dirname "$target")"
  # A bundle is replaced whole, so no file of an older build lingers in it.
  rm -rf "$target"
  make_dir "$target"
  local file relative
  while IFS= read -r -d '' file; do
    relative=${file#"$source"/}
    if [ -d "$file" ]; then
      make_dir "$target/$relative"
    else
      local mode=644
      [ -x "$file" ] && mode=755
      copy_file "$file" "$target/$relative" "$mode"
    fi
  done < <(find -H "$source" -mindepth 1 -print0 | sort -z)
  echo "installed $target"
}

install_bundle "$vst3" "$HOME/.vst3/Quillmere.vst3"
install_bundle "$lv2" "$HOME/.lv2/Quillmere.lv2"

for program in "${programs[@]}"; do
  copy_file "$program" "$prefix/bin/$(basename "$program")" 755
  echo "installed $prefix/bin/$(basename "$program")"
done

added=0 kept=0
if [ -d "$presets" ]; then
  make_dir "$preset_root"
  while IFS= read -r -d '' file; do
    relative=${file#"$presets"/}
    target="$preset_root/$relative"
    if [ -e "$target" ]; then
      kept=$((kept + 1)) # the user's copy, changed or not, stays
    else
      copy_file "$file" "$target" 644
      added=$((added + 1))
    fi
  done < <(find -H "$presets" -type f -name '*.xml' -print0 | sort -z)
fi
echo "presets in $preset_root: $added added, $kept already there and left alone"

# The same sounds as VST3 preset files, made by the plug-in's own code.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
"$vstpreset_tool" "$staging" > /dev/null
added=0 kept=0
while IFS= read -r -d '' file; do
  relative=${file#"$staging"/}
  target="$vst3_preset_root/$relative"
  # Ours from an earlier install and unchanged since: brought up to date.
  # Anything else at that path is the user's and stays.
  if [ -e "$target" ] && [ "${record[$target]+x}" != x ]; then
    kept=$((kept + 1))
  else
    copy_file "$file" "$target" 644
    added=$((added + 1))
  fi
done < <(find "$staging" -type f -name '*.vstpreset' -print0 | sort -z)
echo "VST3 presets in $vst3_preset_root: $added written, $kept left alone"

make_dir "$(dirname "$manifest")"
{
  for path in "${order[@]}"; do
    [ -e "$path" ] || continue # a file of an older bundle, gone now
    printf '%s\t%s\n' "${record[$path]}" "$path"
  done
} > "$manifest.new"
mv -f "$manifest.new" "$manifest"
echo "recorded ${#order[@]} entries in $manifest (scripts/uninstall-user.sh removes them)"
