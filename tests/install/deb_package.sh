#!/usr/bin/env bash
# The Debian package, from the build tree:
#  1. cpack makes it; lintian finds no error (warnings are printed);
#  2. it holds the system tree under /usr and nothing of the per-user install;
#  3. dpkg installs it into a scratch root and removes it without a trace;
#  4. with --system (root, on a machine where no Quillmere package or system
#     bundle is installed): dpkg installs it for real, lv2ls lists it from
#     /usr/lib/lv2, the hosted tests and headless Ardour load the VST3 and the
#     LV2 from /usr/lib, then dpkg -r and -P leave no file of it behind.
#
# Usage: deb_package.sh BUILD_DIR SOURCE_DIR LV2_URI [--system HOSTING_TEST_BINARY]
# PYTHON names the python3 that has numpy (default: python3).
set -euo pipefail

build=$1 source_dir=$2 uri=$3
system=0 hosting=""
if [ "${4:-}" = "--system" ]; then system=1 hosting=$5; fi

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
installed_here=0
cleanup() {
  if [ "$installed_here" = 1 ]; then dpkg -P quillmere > /dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# 1. The package, and lintian.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/out/quillmere_*.deb)
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KB)"
if command -v lintian > /dev/null; then
  # lintian warns when run as root; the verdict is in its tags.
  lintian --pedantic "$deb" > "$work/lintian.log" 2>&1 || true
  grep -E '^[WIP]: ' "$work/lintian.log" || true
  if grep -qE '^E: ' "$work/lintian.log"; then
    grep -E '^E: ' "$work/lintian.log"
    fail "lintian reports errors"
  fi
  echo "lintian: no errors"
else
  fail "lintian is not installed (Debian package 'lintian')"
fi

# 2. What it holds.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort > "$work/contents"
for path in /usr/lib/vst3/Quillmere.vst3/Contents/$(uname -m)-linux/Quillmere.so \
            /usr/lib/lv2/Quillmere.lv2/manifest.ttl /usr/lib/lv2/Quillmere.lv2/dsp.ttl \
            /usr/lib/lv2/Quillmere.lv2/libQuillmere.so /usr/bin/Quillmere /usr/bin/quillmere-render \
            /usr/bin/quillmere-vstpreset /usr/share/applications/quillmere.desktop \
            /usr/share/icons/hicolor/256x256/apps/quillmere.png /usr/share/man/man1/quillmere-render.1.gz \
            /usr/share/doc/quillmere/copyright /usr/share/doc/quillmere/changelog.gz; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
if grep -v '^/usr' "$work/contents" | grep -q .; then fail "files outside /usr: $(grep -v '^/usr' "$work/contents")"; fi
if grep -qE 'install-user|uninstall-user|/presets/' "$work/contents"; then
  fail "the package carries the per-user installer or the preset files: $(grep -E 'install-user|presets/' "$work/contents" | head -3)"
fi
for field in Depends Recommends; do echo "$field: $(dpkg-deb -f "$deb" "$field")"; done
case "$(dpkg-deb -f "$deb" Depends)" in *libc6*) ;; *) fail "no dependencies computed from the binaries" ;; esac
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/quillmere.desktop" || fail "the desktop entry is not valid"

# 3. Into a scratch root and out again.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i into a scratch root failed"; }
(cd "$root" && find usr -type f | sed 's|^|/|' | sort) > "$work/unpacked-files"
if grep -vxFf "$work/contents" "$work/unpacked-files" | grep -q .; then fail "dpkg installed files the package does not list"; fi
dpkg --root="$root" -r quillmere > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
dpkg --root="$root" -P quillmere > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/lib' -not -path './var')
[ -z "$left" ] || fail "dpkg -r and -P left: $left"
echo "scratch root: installed $(wc -l < "$work/unpacked-files") files; removed and purged, nothing left"

[ "$system" = 1 ] || exit 0

# 4. The real thing.
if [ "$(id -u)" -ne 0 ]; then echo "system install skipped: not root"; exit 0; fi
if dpkg-query -W -f='${Status}' quillmere 2>/dev/null | grep -q "installed" ||
   [ -e /usr/lib/vst3/Quillmere.vst3 ] || [ -e /usr/lib/lv2/Quillmere.lv2 ]; then
  echo "system install skipped: a Quillmere is installed on this machine already"
  exit 0
fi
installed_here=1
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
# lilv reads ~/.lv2 before the system folders, so a copy installed for the
# user (run.sh installs one) would answer in place of the package's: look in
# /usr/lib/lv2 alone, from an empty home.
# (Into files first: grep -q ends a pipe early, which pipefail counts as a failure.)
mkdir -p "$work/home"
HOME="$work/home" LV2_PATH=/usr/lib/lv2 lv2ls > "$work/lv2ls" 2>&1
grep -qxF "$uri" "$work/lv2ls" || fail "lv2ls does not list $uri"
HOME="$work/home" LV2_PATH=/usr/lib/lv2 lv2info "$uri" > "$work/lv2info" 2>&1
grep -q 'Bundle: *file:///usr/lib/lv2/Quillmere.lv2/' "$work/lv2info" || fail "lv2info does not find $uri in /usr/lib/lv2"
echo "lv2ls lists $uri from /usr/lib/lv2"

QUILLMERE_HOSTED_VST3=/usr/lib/vst3/Quillmere.vst3 QUILLMERE_HOSTED_LV2=/usr/lib/lv2/Quillmere.lv2 DISPLAY=none \
  "$hosting" --gtest_filter='HostedVst3.*:HostedLv2.*:Formats/HostedMidi.*:Formats/HostedFormats.*:-*Editor*' > "$work/hosting.log" 2>&1 ||
  { tail -n 40 "$work/hosting.log"; fail "the hosted tests failed on the installed bundles"; }
grep -E '^\[  (PASSED|FAILED) ' "$work/hosting.log"
"${PYTHON:-python3}" "$source_dir/tests/hosting/ardour/ardour_render_test.py" --installed \
  --vst3 /usr/lib/vst3/Quillmere.vst3 --lv2 /usr/lib/lv2/Quillmere.lv2 --uri "$uri" \
  --parameters "$source_dir/engine/Parameters.cpp" > "$work/ardour.log" 2>&1 ||
  { cat "$work/ardour.log"; fail "headless Ardour failed on the installed bundles"; }
grep -E '^(LV2|VST3): [0-9.]+ s$' "$work/ardour.log" || true

dpkg -L quillmere | sort > "$work/listed"
dpkg -r quillmere > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
while read -r path; do
  if [ -f "$path" ]; then fail "dpkg -r left $path"; fi
done < "$work/listed"
for dir in /usr/lib/vst3/Quillmere.vst3 /usr/lib/lv2/Quillmere.lv2; do
  if [ -e "$dir" ]; then fail "dpkg -r left $dir"; fi
done
dpkg -P quillmere > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
if dpkg-query -W -f='${Status}' quillmere 2>/dev/null | grep -q "installed"; then fail "still installed after dpkg -P"; fi
installed_here=0
echo "system: installed, loaded by the hosted tests and Ardour from /usr/lib, removed and purged without a trace"
