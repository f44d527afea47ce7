#!/usr/bin/env bash
# Builds the benchmarks in Release and prints one table: every figure next to
# its target. Times are medians of repetitions (the machine may be busy);
# instruction counts come from callgrind and do not depend on the load.
#
#   scripts/bench.sh                 # everything
#   REPS=3 scripts/bench.sh          # fewer repetitions
#   BUILD_DIR=/tmp/qb scripts/bench.sh
#   SPREAD=30 scripts/bench.sh       # processes for the process-to-process spread (default 20; 0 skips it)
#   IDLE_RUNS=3 scripts/bench.sh     # runs of the idle-editor CPU measurement (default REPS; 0 skips it)
#   ONLY=KickMono/1000 REPS=1 scripts/bench.sh   # only the processBlock figures whose benchmark
#                                    # names match (a regex), nothing else: a quick look at one scene
#   scripts/bench.sh --against REF   # this tree beside git revision REF (below)
#   scripts/bench.sh --paths         # only the fast-path table (below)
#
# The fast-path table (also part of the full run): every optional fast path
# of the engine switched off and on in turns, in one process, on the kick,
# four voices in each mode, the worst case, the factory presets and a
# decaying tail; its gain is time off / time on. A path pays when it gains at
# least 10 % somewhere.
#
# BUILD_DIR may name a folder configured already (test.sh passes its release
# build): it keeps its options, the benchmarks are switched on.
#
# --against REF builds REF's benchmarks in a scratch git worktree
# ($BUILD_DIR/against-<commit>, kept and reused), builds this tree's, then
# measures every processBlock figure (the processor scenes, the preset tour,
# the resident size) in turns: this tree, REF, this tree, REF... for REPS
# rounds, each figure in a fresh process. The machine's speed drifts by up to
# 1.5x from one run to the next, so only figures taken side by side compare.
# It prints one table: both builds' medians and their ratio (speed now /
# speed of REF, above 1 is faster now). A figure REF's sources lack shows
# "n/a"; if REF's benchmarks do not build, it says so and exits non-zero.
# `git worktree remove --force $BUILD_DIR/against-<commit>/src` removes the
# scratch tree.
#
# Needs: cmake, ninja, libbenchmark-dev; optional: JUCE (the processor
# benchmark), libsoxr-dev (the resampler comparison), valgrind (instruction
# counts), python3 (the table), xvfb and xdotool (the idle editor's CPU).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-perf-bench}"
reps="${REPS:-5}"
spread="${SPREAD:-20}"
idle_runs="${IDLE_RUNS:-$reps}"
only="${ONLY:-}"
jobs="${JOBS:-4}"
out="$build/bench-results"
processor_filter='BM_(Idle|IdleAfterNotes|KickMono|FourVoicesPoly|WorstCase|PresetTour)/?'
if [ -n "$only" ]; then
  processor_filter="$only"
  spread=0
  idle_runs=0
fi

against=""
paths_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --paths) paths_only=1; shift ;;
    --against) [ $# -ge 2 ] || { echo "bench.sh: --against needs a git revision" >&2; exit 2; }
               against="$2"; shift 2 ;;
    --against=*) against="${1#--against=}"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

configure() { # source folder, build folder
  local tests=()
  [ -f "$2/CMakeCache.txt" ] || tests=(-DQUILLMERE_BUILD_TESTS=OFF)
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release "${tests[@]}" -DQUILLMERE_BUILD_BENCH=ON
}
build_failed() { # what, log
  echo "bench.sh: $1 do not build (bench_processor); from $2:" >&2
  grep -E 'error|FAILED|CMake Error|unknown target' "$2" | tail -n 10 >&2 || tail -n 5 "$2" >&2
  exit 1
}

if [ -n "$against" ]; then
  sha="$(git -C "$root" rev-parse --verify --quiet "$against^{commit}")" \
    || { echo "bench.sh: '$against' is not a git revision" >&2; exit 2; }
  short="${sha:0:12}"
  ref_dir="$build/against-$short"
  ref_src="$ref_dir/src"
  ref_build="$ref_dir/build"
  mkdir -p "$ref_dir"
  if [ "$(git -C "$ref_src" rev-parse HEAD 2>/dev/null || true)" != "$sha" ]; then
    if [ -e "$ref_src" ]; then
      echo "bench.sh: $ref_src exists but is not a checkout of $short; remove it (git worktree remove --force)" >&2
      exit 1
    fi
    # --force: a scratch tree whose folder was deleted stays registered.
    git -C "$root" worktree add --force --detach "$ref_src" "$sha" >/dev/null 2>&1 \
      || { echo "bench.sh: cannot check out $against ($short) into $ref_src" >&2; exit 1; }
  fi
  echo "building $against ($short) in $ref_build..." >&2
  if ! { configure "$ref_src" "$ref_build" && ninja -C "$ref_build" -j "$jobs" bench_processor; } \
      >"$ref_dir/build.log" 2>&1; then
    build_failed "the benchmarks of $against ($short)" "$ref_dir/build.log"
  fi
  echo "building this tree in $build..." >&2
  mkdir -p "$build"
  if ! { configure "$root" "$build" && ninja -C "$build" -j "$jobs" bench_processor; } >"$build/build.log" 2>&1; then
    build_failed "this tree's benchmarks" "$build/build.log"
  fi

  results="$out/against-$short"
  rm -rf "$results"
  mkdir -p "$results"
  declare -A bin=([now]="$build/bench/bench_processor" [ref]="$ref_build/bench/bench_processor")
  for side in now ref; do # the names of each build's processBlock figures
    "${bin[$side]}" --benchmark_list_tests --benchmark_filter="$processor_filter" >"$results/$side.list" \
      2>/dev/null || true
  done
  # Every figure either build has, this tree's order first.
  cat "$results/now.list" "$results/ref.list" | awk '!seen[$0]++' >"$results/figures"
  total="$(wc -l <"$results/figures")"
  for round in $(seq 1 "$reps"); do
    echo "round $round of $reps: $total figures and the resident size, in turns..." >&2
    i=0
    while read -r figure; do
      i=$((i + 1))
      for side in now ref; do
        if grep -qxF "$figure" "$results/$side.list"; then
          "${bin[$side]}" --benchmark_filter="^$figure\$" --benchmark_format=json \
            >"$results/$side.$round.$i.json" 2>/dev/null </dev/null || true
        fi
      done
    done <"$results/figures"
    # Resident size in fresh processes, as in the plain table.
    for n in 1 8; do
      for side in now ref; do
        "${bin[$side]}" --benchmark_filter="BM_Memory/$n/" --benchmark_format=json \
          >"$results/$side.$round.memory$n.json" 2>/dev/null </dev/null || true
      done
    done
  done
  python3 "$root/bench/against_table.py" "$results" "$against ($short)"
  exit 0
fi

configure "$root" "$build" >/dev/null
targets=()
wanted=(bench_processor bench_engine bench_resampler_vs_soxr bench_instructions bench_idle_window Quillmere_Standalone)
[ -z "$only" ] || wanted=(bench_processor bench_engine)
for t in "${wanted[@]}"; do
  if ninja -C "$build" -t targets all 2>/dev/null | grep -q "^$t:"; then targets+=("$t"); fi
done
ninja -C "$build" -j "$jobs" "${targets[@]}" >/dev/null
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.txt

have() { [ -x "$build/bench/$1" ]; }
run_json() { # binary, output name, extra arguments...
  local bin="$1" name="$2"; shift 2
  "$build/bench/$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json "$@" >"$out/$name.json" 2>/dev/null
}

if [ -n "$paths_only" ]; then
  have bench_processor || { echo "bench.sh: --paths needs bench_processor (JUCE)" >&2; exit 1; }
  echo "fast paths, on and off in turns..." >&2
  "$build/bench/bench_processor" --benchmark_filter='BM_FastPath/' --benchmark_format=json >"$out/paths.json" 2>/dev/null
  python3 "$root/bench/fast_path_table.py" "$out/paths.json"
  exit 0
fi

if [ -n "$only" ]; then
  only_bin=bench_engine
  have bench_processor && only_bin=bench_processor
  if [ -z "$("$build/bench/$only_bin" --benchmark_list_tests --benchmark_filter="$only" 2>/dev/null)" ]; then
    echo "bench.sh: ONLY=$only matches no benchmark of $only_bin (--benchmark_list_tests lists them)" >&2
    exit 2
  fi
fi

if have bench_processor; then
  echo "processor benchmarks ($reps repetitions)..." >&2
  run_json bench_processor processor --benchmark_filter="$processor_filter"
  # Resident size in fresh processes: an allocator that already holds freed
  # memory would hide the instances' own.
  for n in $([ -n "$only" ] || echo 1 8); do
    "$build/bench/bench_processor" --benchmark_filter="BM_Memory/$n/" --benchmark_format=json \
      >"$out/memory$n.json" 2>/dev/null
  done
  if [ -z "$only" ]; then
    echo "fast paths, on and off in turns..." >&2
    "$build/bench/bench_processor" --benchmark_filter='BM_FastPath/' --benchmark_format=json \
      >"$out/paths.json" 2>/dev/null || true
  fi
  # The same scene costs differently from one process to the next (where the
  # lines, tables and voices land): one instance per process, 60 s of audio.
  if [ "$spread" -gt 0 ]; then
    echo "process-to-process spread ($spread processes)..." >&2
    for i in $(seq 1 "$spread"); do
      "$build/bench/bench_processor" --benchmark_filter='BM_SpreadScene' --benchmark_format=json \
        >"$out/spread$i.json" 2>/dev/null || true
    done
  fi
else
  echo "bench_processor not built (no JUCE?): using the engine benchmark" >&2
  run_json bench_engine engine --benchmark_filter="${only:-.}"
fi

if [ -z "$only" ] && have bench_resampler_vs_soxr; then
  echo "resampler against libsoxr..." >&2
  run_json bench_resampler_vs_soxr soxr
fi

if [ -z "$only" ] && have bench_instructions && command -v valgrind >/dev/null; then
  echo "instruction counts (callgrind)..." >&2
  for scene in "worst 48000" "kick 48000" "idle 48000"; do
    set -- $scene
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/cg.$1.$2" \
      "$build/bench/bench_instructions" "$1" "$2" 1 >"$out/cg.$1.$2.txt" 2>/dev/null || true
  done
fi

# The Standalone with its editor open and nothing playing, beside an empty
# window of the same size (the framework's floor), each alone under Xvfb.
standalone="$build/Quillmere_artefacts/Release/Standalone/Quillmere"
if [ "$idle_runs" -gt 0 ] && command -v Xvfb >/dev/null && [ -x "$standalone" ] && have bench_idle_window; then
  echo "idle editor CPU under Xvfb ($idle_runs runs)..." >&2
  python3 "$root/bench/editor_idle_cpu.py" --runs "$idle_runs" --idle-window "$build/bench/bench_idle_window" \
    --standalone "$standalone" --only window,window-timer,standalone --json "$out/idle.json" >/dev/null 2>&1 || true
elif [ "$idle_runs" -gt 0 ]; then
  echo "idle editor CPU skipped (needs Xvfb, the Standalone and bench_idle_window)" >&2
fi

python3 - "$out" "$only" <<'EOF'
import glob, json, os, statistics, sys

out = sys.argv[1]
only = sys.argv[2]  # then a figure not measured is left out, not shown as n/a

def medians(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    data = json.load(open(path))
    result = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if b.get("aggregate_name", "median") != "median":
            continue
        key = b["run_name"] if "run_name" in b else b["name"]
        result[key] = b
    return result

rows = []
def row(figure, value, unit, target, ok):
    if only and not value:
        return
    mark = "-" if ok is None else ("yes" if ok else "NO")
    rows.append((figure, value if value is not None else "n/a", unit, target, mark))

proc = medians("processor") or medians("engine")
source = "processBlock" if medians("processor") else "engine"
def rt(key):
    b = proc.get(key)
    return b.get("realtime") if b else None

v = rt("BM_Idle"); row("idle, nothing played yet, 48 kHz (%s)" % source, v and "%.1f" % v, "x real time", ">= 2000x", None if v is None else v >= 2000)
v = rt("BM_IdleAfterNotes"); row("idle, 60 s after four notes, 48 kHz", v and "%.1f" % v, "x real time", ">= 2000x", None if v is None else v >= 2000)
v = rt("BM_KickMono/2000"); row("kick every 2 s, mono, 48 kHz", v and "%.1f" % v, "x real time", ">= 300x", None if v is None else v >= 300)
v = rt("BM_KickMono/1000") or rt("BM_KickMono") or rt("BM_OneVoiceMono")
row("one kick per second, mono, 48 kHz", v and "%.1f" % v, "x real time", ">= 100x", None if v is None else v >= 100)
v = rt("BM_KickMono/500"); row("kick every 500 ms, mono, 48 kHz", v and "%.1f" % v, "x real time", ">= 150x", None if v is None else v >= 150)
for m in range(6):
    v = rt("BM_FourVoicesPoly/%d" % m)
    row("four voices poly, mode %s" % "ABCDEF"[m], v and "%.1f" % v, "x real time", "", None)
for rate in (44100, 48000, 96000, 192000):
    v = rt("BM_WorstCase/%d" % rate)
    target = ">= 40x (<= 2.5 % core)" if rate == 48000 else "~ same as 48 kHz"
    ok = None if v is None or rate != 48000 else v >= 40
    row("worst case, %d Hz" % rate, v and "%.1f (%.1f %% core)" % (v, 100.0 / v), "x real time", target, ok)

# Every factory preset, one note every 500 ms for 10 s: the middle one and
# the slowest, by name.
tour = sorted((b["realtime"], b.get("label", k)) for k, b in proc.items()
              if k.startswith("BM_PresetTour/") and "realtime" in b)
row("factory presets, note / 500 ms, 10 s",
    tour and "median %.1f of %d, slowest %.1f (%s)" % (statistics.median(v for v, _ in tour), len(tour), *tour[0]),
    "x real time", "", None)

soxr = medians("soxr")
for rate in (44100, 48000, 96000):
    b = next((b for k, b in soxr.items() if k.startswith("BM_ResamplerVsSoxr/%d/" % rate)), None)
    if b is None:
        row("resampler vs libsoxr, %d Hz" % rate, None, "", "", None)
        continue
    ratio = b["soxr_over_ours"]
    target = ">= 1 (as fast as soxr)" if rate in (44100, 48000) else ""
    row("resampler vs libsoxr, %d Hz" % rate,
        "%.2f (ours %.2f ms, soxr %.2f ms per s)" % (ratio, b["ours_ms"], b["soxr_ms"]),
        "soxr time / ours", target, ratio >= 1.0 if rate in (44100, 48000) else None)
    row("  alias rejection, %d Hz" % rate,
        "ours %.1f, soxr %.1f" % (b["ours_alias_db"], b["soxr_alias_db"]), "dB", "~100 dB",
        b["ours_alias_db"] >= 99.0)

for n in (1, 8):
    path = os.path.join(out, "memory%d.json" % n)
    if os.path.exists(path):
        b = json.load(open(path))["benchmarks"][0]
        row("resident size, %d instance%s, nothing played" % (n, "" if n == 1 else "s"),
            "%.1f (%.1f each)" % (b["resident_MB"], b["per_instance_MB"]), "MB", "<= 8 MB each",
            b["per_instance_MB"] <= 8.0)

spreads = []
window_ratios = []
for path in sorted(glob.glob(os.path.join(out, "spread*.json"))):
    try:
        b = json.load(open(path))["benchmarks"][0]
        spreads.append(b["cpu_time"] / 1000.0)  # ms -> s
        if b.get("window_min_s", 0) > 0:
            window_ratios.append(b["window_max_s"] / b["window_min_s"])
    except Exception:
        pass
if spreads:
    spreads.sort()
    med = spreads[len(spreads) // 2]
    row("CPU per 60 s, defaults, note / 500 ms, %d processes" % len(spreads),
        "min %.3f, median %.3f, max %.3f (max / min %.2f)" % (spreads[0], med, spreads[-1], spreads[-1] / spreads[0]),
        "s", "", None)
if window_ratios:
    # The same instance's slowest 5 s window against its fastest: the part
    # of the spread that no memory placement of the process can explain.
    window_ratios.sort()
    row("slowest / fastest 5 s window within one process, %d processes" % len(window_ratios),
        "min %.2f, median %.2f, max %.2f" % (window_ratios[0], window_ratios[len(window_ratios) // 2],
                                             window_ratios[-1]), "ratio", "", None)

for scene in ("worst", "kick", "idle"):
    cg = os.path.join(out, "cg.%s.48000" % scene)
    txt = cg + ".txt"
    if not (os.path.exists(cg) and os.path.exists(txt)):
        continue
    total = None
    for line in open(cg):
        if line.startswith("totals:") or line.startswith("summary:"):
            n = int(line.split()[1])
            total = n if total is None or n > total else total
    samples = None
    for line in open(txt):
        if line.startswith("host_samples"):
            samples = int(line.split()[1])
    if total and samples:
        row("instructions per host sample, %s, 48 kHz" % scene, "%.0f" % (total / samples), "Ir (engine)", "", None)

idle_path = os.path.join(out, "idle.json")
if os.path.exists(idle_path):
    idle = json.load(open(idle_path)).get("results", {})
    target = "within 0.3 points of the empty window"
    def idle_row(key, figure, target=""):
        r = idle.get(key)
        v = r and "%.2f (median of %d)" % (r["median_percent"], r["runs"])
        row(figure, v, "% of a core", target, None)
    # The editor against the empty window of the same size: what the editor
    # itself adds to the framework's own cost of an open window.
    editor, window = idle.get("standalone"), idle.get("window")
    if editor and window:
        difference = editor["median_percent"] - window["median_percent"]
        row("Standalone, editor open 1530x1050, idle, Xvfb",
            "%.2f, empty window %.2f: %+.2f points (medians of %d, %d)"
            % (editor["median_percent"], window["median_percent"], difference, editor["runs"], window["runs"]),
            "% of a core", target, abs(difference) <= 0.3)
    else:  # one of the two is missing: nothing to judge
        idle_row("standalone", "Standalone, editor open 1530x1050, idle, Xvfb", target)
    idle_row("window", "  floor: empty framework window, same size")
    idle_row("window-timer", "  floor: the same with a 16 ms timer")

if only and not rows:
    sys.exit("bench.sh: ONLY=%s measured no figure of the table" % only)
w = [max(len(str(r[i])) for r in rows + [("Figure", "Measured", "Unit", "Target", "Met")]) for i in range(5)]
fmt = "  ".join("%%-%ds" % x for x in w)
print(fmt % ("Figure", "Measured", "Unit", "Target", "Met"))
print(fmt % tuple("-" * x for x in w))
for r in rows:
    print(fmt % tuple(str(c) for c in r))
EOF

if [ -s "$out/paths.json" ]; then
  echo
  python3 "$root/bench/fast_path_table.py" "$out/paths.json" || true
fi
