#!/usr/bin/python3
"""The table of `scripts/bench.sh --against REF`: this tree's processBlock
figures beside REF's, both measured in turns, one process per figure.

Usage: against_table.py RESULTS_FOLDER "REF (commit)"

The folder holds now.ROUND.I.json and ref.ROUND.I.json (Google Benchmark's
JSON, one figure each), now/ref.ROUND.memoryN.json, and `figures`, the
names in the order to print. A figure one side lacks, or whose every run
failed, shows "n/a".
"""

import glob
import json
import os
import re
import statistics
import sys


def read_side(folder, side):
    """{figure: [(realtime, label), ...]} and {instances: [MB each, ...]}, over the rounds."""
    figures, memory, rounds = {}, {}, set()
    for path in sorted(glob.glob(os.path.join(folder, side + ".*.json"))):
        rounds.add(os.path.basename(path).split(".")[1])
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue  # the process crashed or matched nothing
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or b.get("run_type") == "aggregate":
                continue
            name = b.get("run_name", b["name"])
            if name.startswith("BM_Memory/"):
                if "per_instance_MB" in b:
                    memory.setdefault(int(name.split("/")[1]), []).append(b["per_instance_MB"])
            elif "realtime" in b:
                figures.setdefault(name, []).append((b["realtime"], b.get("label", "")))
    return figures, memory, len(rounds)


def describe(name):
    fixed = {
        "BM_Idle": "idle, nothing played yet, 48 kHz",
        "BM_IdleAfterNotes": "idle, 60 s after four notes, 48 kHz",
        "BM_KickMono/2000": "kick every 2 s, mono, 48 kHz",
        "BM_KickMono/1000": "one kick per second, mono, 48 kHz",
        "BM_KickMono/500": "kick every 500 ms, mono, 48 kHz",
    }
    if name in fixed:
        return fixed[name]
    m = re.fullmatch(r"BM_FourVoicesPoly/(\d)", name)
    if m:
        return "four voices poly, mode %s" % "ABCDEF"[int(m.group(1))]
    m = re.fullmatch(r"BM_WorstCase/(\d+)", name)
    if m:
        return "worst case, %s Hz" % m.group(1)
    return name


def ratio(now, ref):
    return "%.2f" % (now / ref) if now is not None and ref not in (None, 0) else "n/a"


def main():
    folder, ref_name = sys.argv[1], sys.argv[2]
    now_runs, now_memory, rounds = read_side(folder, "now")
    ref_runs, ref_memory, _ = read_side(folder, "ref")
    with open(os.path.join(folder, "figures")) as f:
        order = [line.strip() for line in f if line.strip()]

    rows = []

    def median_of(runs, name):
        values = [v for v, _ in runs.get(name, [])]
        if not values:
            return None, ""
        # A figure some of whose runs failed says how many it has.
        note = "" if len(values) == rounds else " (%d of %d runs)" % (len(values), rounds)
        return statistics.median(values), note

    for name in order:
        if name.startswith("BM_PresetTour/"):
            continue
        now, now_note = median_of(now_runs, name)
        ref, ref_note = median_of(ref_runs, name)
        rows.append((describe(name), "n/a" if now is None else "%.1f%s" % (now, now_note),
                     "n/a" if ref is None else "%.1f%s" % (ref, ref_note), ratio(now, ref), "x real time"))

    # The preset tour, each preset known by its name (the index may differ
    # between the two libraries): the median over the presets of each
    # preset's median over the rounds.
    def tour(runs):
        by_name = {}
        for name, values in runs.items():
            if name.startswith("BM_PresetTour/"):
                for value, label in values:
                    by_name.setdefault(label or name, []).append(value)
        return {label: statistics.median(values) for label, values in by_name.items()}

    now_tour, ref_tour = tour(now_runs), tour(ref_runs)
    figure = "factory presets, note / 500 ms, 10 s"
    now_med = statistics.median(now_tour.values()) if now_tour else None
    ref_med = statistics.median(ref_tour.values()) if ref_tour else None
    rows.append((figure + ": median", "n/a" if now_med is None else "%.1f of %d" % (now_med, len(now_tour)),
                 "n/a" if ref_med is None else "%.1f of %d" % (ref_med, len(ref_tour)), ratio(now_med, ref_med),
                 "x real time"))
    now_slow = min(((v, k) for k, v in now_tour.items()), default=None)
    ref_slow = min(((v, k) for k, v in ref_tour.items()), default=None)
    rows.append((figure + ": slowest", "n/a" if now_slow is None else "%.1f (%s)" % now_slow,
                 "n/a" if ref_slow is None else "%.1f (%s)" % ref_slow,
                 ratio(now_slow and now_slow[0], ref_slow and ref_slow[0]), "x real time"))
    both = sorted((now_tour[k] / ref_tour[k], k) for k in now_tour.keys() & ref_tour.keys() if ref_tour[k] > 0)
    if both:
        # Each preset beside itself: a change that slows a few sounds hides in the median.
        rows.append(("  each preset now / REF: median of %d" % len(both), "", "",
                     "%.2f" % statistics.median(r for r, _ in both), "speed now / REF"))
        rows.append(("  lowest: %s" % both[0][1], "", "", "%.2f" % both[0][0], "speed now / REF"))
        rows.append(("  highest: %s" % both[-1][1], "", "", "%.2f" % both[-1][0], "speed now / REF"))

    for n in (1, 8):
        now = statistics.median(now_memory[n]) if now_memory.get(n) else None
        ref = statistics.median(ref_memory[n]) if ref_memory.get(n) else None
        rows.append(("resident size, %d instance%s, nothing played" % (n, "" if n == 1 else "s"),
                     "n/a" if now is None else "%.2f" % now, "n/a" if ref is None else "%.2f" % ref,
                     ratio(now, ref), "MB each; ratio: size now / REF"))

    header = ("Figure", "This tree", ref_name, "Now / REF", "Unit")
    print("This tree against %s: medians of %d round%s, the two measured in turns, one process per figure;"
          % (ref_name, rounds, "" if rounds == 1 else "s"))
    print("the ratio is speed now / speed of REF (above 1: faster now); for the resident size, size now / size of REF.")
    print()
    w = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    fmt = "  ".join("%%-%ds" % x for x in w)
    print((fmt % header).rstrip())
    print(fmt % tuple("-" * x for x in w))
    for r in rows:
        print((fmt % tuple(str(c) for c in r)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
