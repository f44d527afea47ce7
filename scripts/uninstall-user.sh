#!/usr/bin/env bash
# Removes what install-user.sh (or cmake --install) added for the current
# user, as recorded in ${XDG_DATA_HOME:-~/.local/share}/Quillmere/installed-files:
# each recorded file that is still as installed, then each recorded folder
# that is empty by then. A file changed since (an edited factory preset) and
# everything the user made stays.
set -euo pipefail

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
manifest="$data_home/Quillmere/installed-files"

if [ ! -f "$manifest" ]; then
  echo "nothing to remove: no record at $manifest"
  exit 0
fi

removed=0 kept=0
folders=()
while IFS=$'\t' read -r kind sum path; do
  [ -n "$path" ] || continue
  case $kind in
    F)
      [ -f "$path" ] || continue
      if [ "$(sha256sum "$path" | cut -d' ' -f1)" = "$sum" ]; then
        rm -f "$path"
        removed=$((removed + 1))
      else
        echo "kept $path (changed since it was installed)"
        kept=$((kept + 1))
      fi
      ;;
    D) folders+=("$path") ;;
  esac
done < "$manifest"
rm -f "$manifest"

# Deepest first, so a bundle's inner folders go before the bundle.
if [ ${#folders[@]} -gt 0 ]; then
  while IFS= read -r folder; do
    rmdir "$folder" 2>/dev/null || true
  done < <(printf '%s\n' "${folders[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
fi
rmdir "$(dirname "$manifest")" 2>/dev/null || true

echo "removed $removed files; kept $kept changed files"
