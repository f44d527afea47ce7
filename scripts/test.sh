#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test:
#   1. the release build: unit, plug-in, editor, tool, hosting, real-time
#      safety, bad-input and soak tests;
#   2. the README's other commands, each run briefly on that build;
#   3. the engine's tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. the plug-in's tests under the same sanitizers (clang), and each
#      libFuzzer target for a short run (scripts/fuzz.sh as the README runs it);
#   5. the cross-thread tests under ThreadSanitizer;
#   6. the engine's tests built for 64-bit Arm and run under qemu-user.
# Ends with one line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The headless tests must never reach an X server: with DISPLAY unset the
# framework opens ":0.0", which may be somebody's desktop or another test's
# virtual display. Tests that want a display start their own (xvfb-run).
export DISPLAY=none

jobs=$(nproc)
passed=0
failed=0

run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
  set -e
  local line
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "ctest in $dir produced no summary" >&2
    failed=$((failed + 1))
    return
  fi
  local total fails
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  fails=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

# 1. The release build: engine, plug-in formats, tools and all tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
run_ctest build
# The hosted plug-ins' editors need a display: a virtual one.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir build --output-on-failure -R "EditorOpensAndCloses" > /tmp/quillmere-xvfb.log 2>&1 || true
cat /tmp/quillmere-xvfb.log
if grep -qE "100% tests passed" /tmp/quillmere-xvfb.log && ! grep -q "Skipped" /tmp/quillmere-xvfb.log; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

# 2. The commands the README shows, briefly, on the build above, so that
#    none of them breaks unseen. Each is one pass or one fail. They work in a
#    scratch folder, with throw-away home folders: never the user's.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-commands.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$PWD
arch=$(uname -m)
factory_presets=$(find presets -name '*.xml' | wc -l)
mkdir -p "$scratch/render"
# The checks' output stays in the build folder, as the fuzzers' logs do.
logs=$root/build/readme-commands
rm -rf "$logs"
mkdir -p "$logs"

# Runs one check in a subshell with its output in a log: "ok" with its time,
# or "FAILED" with the log's end.
readme_check() { # description, function
  local what=$1 status=0 start=$SECONDS
  # Global, so that a check can read its own output.
  log="$logs/$2.log"
  set +e
  (set -e; "$2") >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok      $what ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "FAILED  $what (exit $status; $log ends:)"
    tail -n 25 "$log" | sed 's/^/        /'
  fi
}
fail() { echo "$*" >&2; exit 1; }
# A home folder no one uses: the plug-in, the tools and the installers
# write under $HOME, and the README's lv2ls finds ~/.lv2 through it.
fresh_home() {
  export HOME=$scratch/home-$1
  mkdir -p "$HOME"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME LV2_PATH
}
home_is_empty() { [ -z "$(find "$HOME" -mindepth 1 -print -quit)" ]; }
# A WAV's rate, channels, bits, encoding and peak, as sox reads them.
wav_is() { # file, rate, bits, encoding (Signed or Floating)
  [ -s "$1" ] || fail "$1 missing"
  local rate bits encoding peak
  rate=$(soxi -r "$1") bits=$(soxi -b "$1") encoding=$(soxi -e "$1")
  [ "$rate" = "$2" ] && [ "$bits" = "$3" ] && [ "$(soxi -c "$1")" = 2 ] && [[ $encoding == "$4"* ]] \
    || fail "$1: $rate Hz, $bits bits, $encoding, $(soxi -c "$1") channels; expected $2 Hz, $3 bits, $4, stereo"
  peak=$(sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
  awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "$1 is silent (peak $peak)"
}
png_width() { python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); assert d[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"; print(struct.unpack(">I", d[16:20])[0])' "$1"; }
# The factory presets of the given groups (all without one) as
# <dir>/<Group>/<Name>.<extension>, and no other file of that kind there.
one_file_per_preset() { # dir, extension, group...
  local dir=$1 extension=$2 expected found
  shift 2
  [ $# -gt 0 ] || set -- .
  expected=$(cd "$root/presets" && find "$@" -name '*.xml' | sed -E 's|^\./||; s|\.xml$||' | sort)
  found=$(cd "$dir" && find . -mindepth 2 -maxdepth 2 -type f -name "*.$extension" | sed -E "s|^\./||; s|\.$extension\$||" | sort)
  [ "$found" = "$expected" ] || { diff <(echo "$expected") <(echo "$found") | head; fail "$dir: not one .$extension per preset (diff above)"; }
  [ -n "$found" ] || fail "$dir: no .$extension files"
}
# What an install for the user must have put in place (install-user.sh's
# list), with the programs under the given prefix.
installed_for_user() { # prefix
  local program
  [ -f "$HOME/.vst3/Quillmere.vst3/Contents/$arch-linux/Quillmere.so" ] || fail "no VST3 bundle in ~/.vst3"
  [ -f "$HOME/.lv2/Quillmere.lv2/manifest.ttl" ] || fail "no LV2 bundle in ~/.lv2"
  for program in Quillmere quillmere-render quillmere-vstpreset; do
    [ -x "$1/bin/$program" ] || fail "no $1/bin/$program"
  done
  one_file_per_preset "$HOME/.config/Pellowick/Quillmere/Presets" xml
  one_file_per_preset "$HOME/.vst3/presets/Pellowick/Quillmere" vstpreset
  [ -s "$HOME/.local/share/Quillmere/installed-files" ] || fail "nothing recorded for uninstalling"
  "$1/bin/quillmere-render" --help >"$HOME/render-help.txt" || fail "the installed quillmere-render does not run"
  grep -q "^usage: quillmere-render" "$HOME/render-help.txt" || fail "the installed quillmere-render prints no usage"
  rm "$HOME/render-help.txt"
}

check_soak() {
  QUILLMERE_SOAK_BUILD=build scripts/soak.sh 0.1
  grep -q "^soak passed" "$log" || fail "no 'soak passed'"
}
check_realtime_seed() {
  fresh_home realtime
  QUILLMERE_TEST_SEED=7 build/tests/reliability/test_realtime_safety
  grep -q "^QUILLMERE_TEST_SEED=7$" "$log" || fail "the run did not take seed 7"
}
check_bench() {
  ONLY=KickMono/1000 REPS=1 BUILD_DIR=build scripts/bench.sh
  grep -Eq "^one kick per second, mono, 48 kHz +[0-9.]+ +x real time" "$log" || fail "no figure for the kick scene"
}
check_cmake_install() {
  fresh_home cmake-install
  cmake --install build --prefix "$scratch/prefix"
  installed_for_user "$scratch/prefix"
}
check_cpack() {
  fresh_home cpack
  mkdir -p "$scratch/package"
  local name tarball listing entry
  name=$(sed -nE 's/^project\(Quillmere VERSION ([0-9.]+).*/Quillmere-\1-Linux-'"$arch"'/p' CMakeLists.txt)
  tarball="build/package/$name.tar.gz"
  rm -f "$tarball"
  cpack --config build/CPackConfig.cmake
  [ -f "$tarball" ] || fail "no $tarball; build/package holds: $(ls build/package)"
  [ ! -e _CPack_Packages ] || fail "cpack left _CPack_Packages in the folder it ran in"
  listing=$(tar tzf "$tarball")
  for entry in bin/Quillmere bin/quillmere-render bin/quillmere-vstpreset install-user.sh uninstall-user.sh \
      lib/vst3/Quillmere.vst3/Contents/$arch-linux/Quillmere.so lib/lv2/Quillmere.lv2/manifest.ttl \
      lib/lv2/Quillmere.lv2/presets.ttl "share/Quillmere/presets/Kicks - Hard/Berlin Club Kick.xml"; do
    grep -qxF "$name/$entry" <<<"$listing" || fail "$name.tar.gz lacks $entry"
  done
  [ "$(grep -c "^$name/share/Quillmere/presets/.*\.xml$" <<<"$listing")" -eq "$factory_presets" ] \
    || fail "$name.tar.gz does not hold the $factory_presets factory presets"
  home_is_empty || fail "cpack wrote into the home folder"
  # The bundle's own installer, as a user runs it from the unpacked folder.
  tar xzf "$tarball" -C "$scratch/package"
  "$scratch/package/$name/install-user.sh"
  installed_for_user "$HOME/.local"
}
# run.sh's steps after the build: the install from the build tree and the
# demo render (run.sh itself installs into the real home folder).
check_cpack_deb() {
  fresh_home cpack-deb
  rm -f build/package/quillmere_*.deb
  cpack -G DEB --config build/CPackConfig.cmake
  local version deb
  version=$(sed -nE 's/^project\(Quillmere VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
  deb=build/package/quillmere_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $deb; build/package holds: $(ls build/package)"
  [ "$(dpkg-deb -f "$deb" Package)" = quillmere ] || fail "$deb is not the quillmere package"
  [ ! -e _CPack_Packages ] || fail "cpack left _CPack_Packages in the folder it ran in"
  home_is_empty || fail "cpack wrote into the home folder"
}
check_run_install() {
  fresh_home run
  scripts/install-user.sh build
  installed_for_user "$HOME/.local"
  find "$HOME" -type f >"$scratch/run-installed.txt"
  [ -x build/Quillmere_artefacts/Release/Standalone/Quillmere ] || fail "no Standalone where the README says"
}
check_run_demo() {
  fresh_home demo
  mkdir -p "$scratch/demo"
  build/tools/quillmere-render --rate 48000 --format float --plot "$scratch/demo/demo.png" \
    --preset-dir presets "$scratch/demo/demo.wav"
  wav_is "$scratch/demo/demo.wav" 48000 32 Floating
  png_width "$scratch/demo/demo.png"
}
check_lv2_tools() { # in the home run.sh's install filled
  fresh_home run
  lv2ls | grep -x https://pellowick.com/plugins/quillmere || fail "lv2ls does not list Quillmere"
  lv2info https://pellowick.com/plugins/quillmere >"$scratch/lv2info.txt" || fail "lv2info failed"
  cat "$scratch/lv2info.txt"
  grep -Eq "^[[:space:]]*Name:[[:space:]]+Quillmere$" "$scratch/lv2info.txt" || fail "lv2info names no Quillmere"
  grep -Fq "file://$HOME/.lv2/Quillmere.lv2/" "$scratch/lv2info.txt" || fail "lv2info finds another bundle than the installed one"
}
check_jalv() {
  fresh_home run
  # A JACK server of its own name, so that no other one is touched.
  JACK_DEFAULT_SERVER=quillmere-check-$$ JACK_NO_START_SERVER=1 timeout 120 tools/hostcheck/jalv_check.py
}
# Every file the install put there goes; what the plug-in wrote itself under
# jalv (its settings) stays, as the README says.
check_run_uninstall() {
  fresh_home run
  scripts/uninstall-user.sh
  local file
  while IFS= read -r file; do
    [ ! -e "$file" ] || fail "uninstall-user.sh left $file"
  done <"$scratch/run-installed.txt"
}
# The "Rendering without a DAW" examples, in a folder of their own, with
# quillmere-render on the PATH as after an install.
in_render_folder() {
  fresh_home render
  cd "$scratch/render"
  mkdir -p out # run.sh has made it by then; the renderer makes no folders
}
render() {
  in_render_folder
  PATH=$root/build/tools:$PATH quillmere-render "$@"
}
check_render_groove() {
  render out/groove.wav
  wav_is out/groove.wav 48000 24 Signed
}
# The README's song.mid: a type-1 file, a tempo track (100 BPM) and four
# quarter notes on another (36, 38, 36, 42: the kit's first sounds).
make_song() {
  [ ! -f "$scratch/render/song.mid" ] || return 0
  python3 - "$scratch/render/song.mid" <<'EOF'
import struct, sys
def chunk(kind, data): return kind + struct.pack(">I", len(data)) + data
tempo = b"\x00\xff\x51\x03" + (600000).to_bytes(3, "big") + b"\x00\xff\x2f\x00"
notes = b"".join(b"\x00\x90" + bytes([n, 110]) + b"\x83\x60\x80" + bytes([n, 0]) for n in (36, 38, 36, 42))
notes += b"\x00\xff\x2f\x00"
open(sys.argv[1], "wb").write(chunk(b"MThd", struct.pack(">HHH", 1, 2, 480)) + chunk(b"MTrk", tempo) + chunk(b"MTrk", notes))
EOF
}
check_render_midi() {
  make_song
  render --midi song.mid --rate 44100 --format 16 out/song.wav
  wav_is out/song.wav 44100 16 Signed
  # Four notes of 0.6 s each at 100 BPM, then the tail.
  awk -v s="$(soxi -D out/song.wav)" 'BEGIN { exit !(s >= 2.4) }' || fail "out/song.wav is shorter than the song"
}
check_render_plot() {
  render --preset "Snares/Fat Analog Snare" --plot out/snare.png out/snare.wav
  wav_is out/snare.wav 48000 24 Signed
  png_width out/snare.png
}
check_render_set() {
  render --preset "Kicks - Hard/Berlin Club Kick" --set Decay=0.8 --set FxDistort=0.3 out/kick.wav
  wav_is out/kick.wav 48000 24 Signed
  render --preset "Kicks - Hard/Berlin Club Kick" out/kick-as-saved.wav
  ! cmp -s out/kick.wav out/kick-as-saved.wav || fail "--set changed nothing"
}
check_render_state() {
  # A saved state is a preset's text behind a magic word and its length; not
  # the default sound, so that a state left unread shows.
  python3 - "$root/presets/Snares/Fat Analog Snare.xml" "$scratch/render/saved.bin" <<'EOF'
import struct, sys
text = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(struct.pack("<II", 0x21324356, len(text)) + text + b"\0")
EOF
  render --state saved.bin --tempo 128 out/from-state.wav
  wav_is out/from-state.wav 48000 24 Signed
  render --preset "Snares/Fat Analog Snare" --tempo 128 out/from-preset.wav
  cmp out/from-state.wav out/from-preset.wav || fail "the state does not sound as the preset it holds"
}
kit_has() { # kit folder, files or folders it must hold
  local kit=$1 entry
  shift
  for entry in "$@"; do
    [ -e "$kit/$entry" ] || fail "$kit lacks $entry"
  done
}
kit_lacks() { # kit folder, files or folders it must not hold
  local kit=$1 entry
  shift
  for entry in "$@"; do
    [ ! -e "$kit/$entry" ] || fail "$kit holds $entry"
  done
}
check_render_kit() {
  render --export-kit out/kit
  one_file_per_preset out/kit wav
  [ "$(($(wc -l < out/kit/manifest.csv) - 1))" -eq "$factory_presets" ] || fail "manifest.csv lists $(($(wc -l < out/kit/manifest.csv) - 1)) sounds"
  kit_has out/kit Quillmere.sfz hydrogen/Quillmere/drumkit.xml hydrogen/Quillmere.h2drumkit \
    drumgizmo/drumkit.xml drumgizmo/midimap.xml
}
# "Using them": the samplers' commands on the kit above, as the README writes
# them (JACK_NO_START_SERVER=1 keeps h2cli from trying to start JACK for
# seconds); song.mid stands for the user's own MIDI file.
check_sampler_kits() {
  in_render_folder
  make_song
  mkdir -p out/sf2
  rm -f out/sf2/Quillmere.sf2
  QT_QPA_PLATFORM=offscreen polyphone -1 -i out/kit/Quillmere.sfz -d out/sf2 -o Quillmere
  [ "$(head -c 4 out/sf2/Quillmere.sf2)$(head -c 12 out/sf2/Quillmere.sf2 | tail -c 4)" = RIFFsfbk ] \
    || fail "polyphone wrote no SF2 into out/sf2/Quillmere.sf2"
  JACK_NO_START_SERVER=1 h2cli -c out/kit/hydrogen/Quillmere
  grep -q "is valid" "$log" || fail "h2cli -c does not call the kit valid"
  [ -z "$(find out/kit/hydrogen -name '*.bak')" ] || fail "h2cli -c upgraded the kit in place"
  JACK_NO_START_SERVER=1 h2cli -x out/kit/hydrogen/Quillmere.h2drumkit
  [ -f "$HOME/.hydrogen/data/drumkits/Quillmere/drumkit.xml" ] || fail "h2cli -x installed no kit into ~/.hydrogen"
  rm -f out/hydrogen-demo.wav
  local before
  before=$(wc -l <"$log")
  JACK_NO_START_SERVER=1 h2cli -s /usr/share/hydrogen/data/demo_songs/GM_kit_demo1.h2song -k Quillmere \
      -o out/hydrogen-demo.wav -r 48000 -b 24
  ! awk -v from="$before" 'NR > from && /Unable to read/ { found = 1 } END { exit !found }' "$log" \
    || fail "h2cli did not find the installed kit's samples"
  wav_is out/hydrogen-demo.wav 48000 24 Signed
  dgvalidator out/kit/drumgizmo/drumkit.xml
  rm -f out/song?*.wav
  drumgizmo -i midifile -I file=song.mid,midimap=out/kit/drumgizmo/midimap.xml,speed=2 \
            -o wavfile -O file=out/song,srate=48000 out/kit/drumgizmo/drumkit.xml
  local channel peak
  for channel in out/songLeft-0.wav out/songRight-1.wav; do
    [ -f "$channel" ] || fail "drumgizmo wrote no $channel (it wrote: $(ls out))"
    peak=$(sox "$channel" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
    awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "drumgizmo played silence into $channel (peak $peak)"
  done
}
check_render_kit_groups() {
  render --export-kit out/kicks --group "Kicks - Soft" --group "Kicks - Hard" --format 24
  one_file_per_preset out/kicks wav "Kicks - Soft" "Kicks - Hard"
  wav_is "out/kicks/Kicks - Soft/$(ls "out/kicks/Kicks - Soft" | head -n 1)" 48000 24 Signed
}
check_render_kit_formats() { # over the kit of the first export
  render --export-kit out/kit --kit-formats wav,sfz
  one_file_per_preset out/kit wav
  kit_has out/kit Quillmere.sfz manifest.csv
  kit_lacks out/kit hydrogen drumgizmo
}
check_render_kit_named() {
  render --export-kit out/drums --kit-name "Quillmere Drums" --group Snares --group Toms --kit-formats hydrogen,drumgizmo
  one_file_per_preset out/drums wav Snares Toms
  kit_has out/drums "hydrogen/Quillmere Drums/drumkit.xml" "hydrogen/Quillmere Drums.h2drumkit" \
    drumgizmo/drumkit.xml drumgizmo/midimap.xml
  kit_lacks out/drums Quillmere.sfz "Quillmere Drums.sfz"
}
check_vstpreset() {
  fresh_home vstpreset
  build/tools/quillmere-vstpreset "$scratch/vstpresets"
  one_file_per_preset "$scratch/vstpresets" vstpreset
  local magic
  while IFS= read -r -d '' file; do
    IFS= read -r -n 4 magic <"$file" || true
    [ "$magic" = VST3 ] || fail "$file is not a VST3 preset file"
  done < <(find "$scratch/vstpresets" -name '*.vstpreset' -print0)
}
check_snapshot() {
  fresh_home snapshot
  build/quillmere-snapshot --width 1020 "$scratch/editor.png"
  [ "$(png_width "$scratch/editor.png")" = 1020 ] || fail "the picture is not 1020 pixels wide"
}
check_menu_picture() {
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" python3 docs/preset_menu_shot.py \
    build/Quillmere_artefacts/Release/Standalone/Quillmere "$scratch/preset-menu.png"
  png_width "$scratch/preset-menu.png"
}

readme_check "scripts/soak.sh 0.1 (six seconds of audio, on the release build)" check_soak
readme_check "QUILLMERE_TEST_SEED=7 build/tests/reliability/test_realtime_safety" check_realtime_seed
readme_check "ONLY=KickMono/1000 REPS=1 scripts/bench.sh (on the release build)" check_bench
readme_check "cmake --install build --prefix DIR (throw-away home)" check_cmake_install
readme_check "cpack --config build/CPackConfig.cmake, and the bundle's install-user.sh" check_cpack
readme_check "cpack -G DEB --config build/CPackConfig.cmake" check_cpack_deb
readme_check "run.sh's install: scripts/install-user.sh build (throw-away home)" check_run_install
readme_check "run.sh's demo render" check_run_demo
readme_check "lv2ls | grep quillmere; lv2info URI (after that install)" check_lv2_tools
readme_check "tools/hostcheck/jalv_check.py (after that install)" check_jalv
readme_check "scripts/uninstall-user.sh (after that install)" check_run_uninstall
readme_check "quillmere-render out/groove.wav" check_render_groove
readme_check "quillmere-render --midi song.mid --rate 44100 --format 16" check_render_midi
readme_check "quillmere-render --preset ... --plot out/snare.png" check_render_plot
readme_check "quillmere-render --preset ... --set Decay=0.8 --set FxDistort=0.3" check_render_set
readme_check "quillmere-render --state saved.bin --tempo 128" check_render_state
readme_check "quillmere-render --export-kit out/kit" check_render_kit
readme_check "polyphone, h2cli -c, -x and -s, dgvalidator and drumgizmo on that kit" check_sampler_kits
readme_check "quillmere-render --export-kit out/kicks --group ... --group ... --format 24" check_render_kit_groups
readme_check "quillmere-render --export-kit out/kit --kit-formats wav,sfz" check_render_kit_formats
readme_check "quillmere-render --export-kit out/drums --kit-name ... --kit-formats hydrogen,drumgizmo" check_render_kit_named
readme_check "quillmere-vstpreset DIR" check_vstpreset
readme_check "quillmere-snapshot --width 1020" check_snapshot
readme_check "docs/preset_menu_shot.py under xvfb-run" check_menu_picture

# 3. The engine under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_ENGINE_ONLY=ON -DQUILLMERE_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs"
run_ctest build-asan

# 4. The plug-in side under the same sanitizers, built with clang so that the
#    same build also gives the fuzz targets.
sanitized_tests=(test_plugin test_library test_midi_learn test_editor test_bad_input)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DQUILLMERE_SANITIZE=address;undefined;fuzzer-no-link" -DQUILLMERE_BUILD_BENCH=OFF -DQUILLMERE_FUZZ=ON
cmake --build build-fuzz -j "$jobs" $(printf -- '--target %s ' "${sanitized_tests[@]}")
run_ctest build-fuzz -R "^(Processor|ProcessorState|LibraryTest|LearnFixture|EditorTest|BadInput|Targets)"

# As the README runs it (its default build folder is the one above).
fuzz_seconds=${QUILLMERE_FUZZ_SECONDS:-10}
set +e
QUILLMERE_FUZZ_JOBS="$jobs" scripts/fuzz.sh "$fuzz_seconds"
fuzz_status=$?
set -e
if [ "$fuzz_status" -eq 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED  scripts/fuzz.sh $fuzz_seconds (exit $fuzz_status)"
fi

# 5. The cross-thread tests under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_SANITIZE=thread -DQUILLMERE_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target test_engine test_thread_safety
TSAN_OPTIONS="halt_on_error=1" run_ctest build-tsan -R "^(EngineThreads|ThreadSafety)\."

# 6. The engine and its tests for aarch64 (Raspberry Pi boards), with
#    Debian's cross compiler, run through qemu-aarch64 (the toolchain file
#    names it; no binfmt registration needed). The golden renders compare
#    against the same files as above, so the Arm build must give the same bits.
arm_start=$SECONDS
cmake -S . -B build-aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DQUILLMERE_ENGINE_ONLY=ON -DQUILLMERE_BUILD_BENCH=OFF
cmake --build build-aarch64 -j "$jobs"
run_ctest build-aarch64
echo "aarch64 build and tests under qemu: $((SECONDS - arm_start)) s"

echo
echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
