#!/usr/bin/env python3
"""Prints what each fast path buys: BM_FastPath's gains (time off / time on,
the median over half-second turns, with the quartiles) as one row per path
and one column per scene. A path stays only where it gains 10 % or more."""
import json
import sys

data = json.load(open(sys.argv[1]))
cells, scenes, paths = {}, [], []
for b in data.get("benchmarks", []):
    if b.get("error_occurred") or not b["name"].startswith("BM_FastPath/"):
        continue
    path, scene = b.get("label", "?").split(" | ", 1)
    if path not in paths:
        paths.append(path)
    if scene not in scenes:
        scenes.append(scene)
    cells[(path, scene)] = (b["gain"], b["gain_q1"], b["gain_q3"])
if not cells:
    sys.exit("no BM_FastPath results in " + sys.argv[1])
print("What each fast path buys: time with it off / time with it on, in turns in one process")
print("(median over 60 turns of 0.5 s of host audio at 48 kHz; in brackets the quartiles)")
print()
width = max(len(s) for s in scenes)
print("%-*s  %s" % (width, "scene", "  ".join("%-19s" % p for p in paths)))
for scene in scenes:
    row = []
    for path in paths:
        c = cells.get((path, scene))
        row.append("%-19s" % ("%.2f (%.2f-%.2f)" % c if c else "n/a"))
    print("%-*s  %s" % (width, scene, "  ".join(row)))
print()
for path in paths:
    best = max(cells[(path, s)][0] for s in scenes if (path, s) in cells)
    print("%-12s best gain %.2f: %s" % (path, best, "pays (>= 1.10)" if best >= 1.10 else "DOES NOT PAY (< 1.10)"))
