#!/usr/bin/env bash
# Installs for a user with an empty home folder and a few files of their own,
# checks what arrived (bundles, presets, VST3 presets), installs again, then
# uninstalls and checks that the home folder is exactly as before.
#
# Usage: install_uninstall.sh SOURCE_DIR VST3_BUNDLE LV2_BUNDLE PROGRAM...
set -euo pipefail

source_dir=$1 vst3=$2 lv2=$3
shift 3
program_args=()
for program in "$@"; do program_args+=(--program "$program"); done

home=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$home" "$log"' EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME

fail() { echo "FAIL: $*" >&2; exit 1; }
snapshot() { (cd "$HOME" && find . -mindepth 1 \( -type f -printf '%p %s ' -exec sha256sum {} \; -o -type d -printf '%p/\n' \) | sort); }

vst3_presets="$HOME/.vst3/presets/Pellowick/Quillmere"
user_presets="$HOME/.config/Pellowick/Quillmere/Presets"

# The user's own: a VST3 preset of their own, one with a factory preset's
# name, and a preset of the plug-in's.
mkdir -p "$vst3_presets/Snares" "$vst3_presets/Kicks - Hard" "$user_presets/Mine"
echo "mine" > "$vst3_presets/Snares/My Snare.vstpreset"
echo "saved over the factory one" > "$vst3_presets/Kicks - Hard/Berlin Club Kick.vstpreset"
echo "<Quillmere/>" > "$user_presets/Mine/Own.xml"
before=$(snapshot)

install_once() {
  bash "$source_dir/scripts/install-user.sh" --prefix "$HOME/.local" --vst3 "$vst3" --lv2 "$lv2" \
    --presets "$source_dir/presets" "${program_args[@]}" > "$log" 2>&1 \
    || { cat "$log" >&2; fail "install-user.sh failed"; }
}
install_once

factory_count=$(find "$source_dir/presets" -name '*.xml' | wc -l)
[ "$factory_count" -gt 0 ] || fail "no factory presets in $source_dir/presets"
written=$(find "$vst3_presets" -name '*.vstpreset' | wc -l)
[ "$written" -eq $((factory_count + 1)) ] || fail "expected $((factory_count + 1)) .vstpreset files, found $written"
while IFS= read -r -d '' xml; do
  relative=${xml#"$source_dir/presets/"}
  vstpreset="$vst3_presets/${relative%.xml}.vstpreset"
  [ -f "$vstpreset" ] || fail "missing $vstpreset"
  [ -f "$user_presets/$relative" ] || fail "missing $user_presets/$relative"
  [ "$relative" = "Kicks - Hard/Berlin Club Kick.xml" ] && continue
  [ "$(head -c 4 "$vstpreset")" = VST3 ] || fail "$vstpreset is not a VST3 preset file"
done < <(find "$source_dir/presets" -name '*.xml' -print0)
[ "$(cat "$vst3_presets/Kicks - Hard/Berlin Club Kick.vstpreset")" = "saved over the factory one" ] \
  || fail "the user's file was replaced"
[ -d "$HOME/.vst3/Quillmere.vst3" ] && [ -d "$HOME/.lv2/Quillmere.lv2" ] || fail "bundles missing"

# Again over the first install: the same files, nothing recorded twice.
first=$(snapshot)
install_once
[ "$(snapshot | grep -v installed-files)" = "$(echo "$first" | grep -v installed-files)" ] \
  || fail "a second install changed the files"

bash "$source_dir/scripts/uninstall-user.sh" > /dev/null
after=$(snapshot)
if [ "$after" != "$before" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "uninstall did not restore the home folder"
fi
echo "installed $written VST3 presets and $factory_count presets; uninstall left the home folder as it was"
