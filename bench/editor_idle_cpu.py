#!/usr/bin/python3
"""Process CPU of an open, idle editor, beside the framework's floor.

Each program is started alone on its own Xvfb display, left to settle, then
its process CPU time (utime + stime from /proc/PID/stat, all threads) is
read over a measuring window; the figure is that time as a percentage of one
core, the median over several runs (the machine may be shared). The per-thread
run times from schedstat (nanoseconds) are summed as a finer second figure.

Programs measured:
  window              bench_idle_window: one empty 1530 x 1050 window (the
                      editor's size at scale 1) on a 3000 x 1800 display
  window-timer        the same window with a 16 ms timer doing nothing
  small-window(-timer) the same at 900 x 620 on a 1920 x 1200 display
  standalone          the Standalone, its editor open (1530 x 1050 on the
                      3000 x 1800 display), no audio device
  small-standalone    the same on the 1920 x 1200 display (a smaller editor)
  (small-)baseline    the same for --baseline, another build of the Standalone

scripts/bench.sh asks for window, window-timer and standalone; the small and
baseline variants are for comparing by hand (a build before a change, a
smaller screen).

Usage:
  editor_idle_cpu.py [--runs N] [--seconds S] [--settle S] [--json FILE]
                     [--idle-window PATH] [--standalone PATH] [--baseline PATH]
                     [--only NAME,...]
Missing Xvfb or programs are reported and skipped (exit status 0).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "common"))
from helper_processes import start_xvfb, stop  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)


def run_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def window_size(display, pid):
    """The size of the program's largest mapped window, as text (for the report)."""
    try:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                             env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                             timeout=10).stdout.split()
        best = None
        for wid in ids:
            out = subprocess.run(["xdotool", "getwindowgeometry", wid], env=dict(os.environ, DISPLAY=display),
                                 capture_output=True, text=True, timeout=10).stdout
            for line in out.splitlines():
                if "Geometry:" in line:
                    w, h = (int(v) for v in line.split()[-1].split("x"))
                    if best is None or w * h > best[0] * best[1]:
                        best = (w, h)
        return f"{best[0]}x{best[1]}" if best else "?"
    except (OSError, subprocess.SubprocessError, ValueError):
        return "?"


def measure_once(args, env, settle, seconds, screen):
    xvfb, display = start_xvfb(screen)
    if xvfb is None:
        raise RuntimeError("no free X display for Xvfb")
    home = tempfile.mkdtemp(prefix="home-", dir=env["HOME"])  # no saved width or device from another run
    try:
        process = subprocess.Popen(args, env=dict(env, DISPLAY=display, HOME=home), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            time.sleep(settle)
            if process.poll() is not None:
                raise RuntimeError(f"{args[0]} exited with status {process.returncode}")
            size = window_size(display, process.pid) if shutil.which("xdotool") else "?"
            t0, n0, w0 = cpu_ticks(process.pid), run_ns(process.pid), time.monotonic()
            time.sleep(seconds)
            t1, n1, w1 = cpu_ticks(process.pid), run_ns(process.pid), time.monotonic()
            wall = w1 - w0
            return 100.0 * (t1 - t0) / TICKS / wall, 100.0 * (n1 - n0) / 1e9 / wall, size
        finally:
            stop(process)
    finally:
        stop(xvfb)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--idle-window", default=None, help="bench_idle_window")
    parser.add_argument("--standalone", default=None, help="the Standalone program")
    parser.add_argument("--baseline", default=None,
                        help="another build of the Standalone (e.g. before a change), measured alongside")
    parser.add_argument("--only", default="", help="comma-separated names of the programs to measure")
    parser.add_argument("--json", default=None)
    opts = parser.parse_args()

    if shutil.which("Xvfb") is None:
        print("editor_idle_cpu: Xvfb not found (Debian: xvfb): skipped", file=sys.stderr)
        return 0

    scratch = tempfile.mkdtemp(prefix="quillmere-idle-")
    # Every run gets a fresh home below this folder (no saved audio device or
    # window width), and a JACK server name nobody runs: the Standalone opens
    # no audio device, and does not start a JACK server.
    env = dict(os.environ, HOME=scratch, JACK_DEFAULT_SERVER=f"qm-idle-{os.getpid()}", JACK_NO_START_SERVER="1")
    env.pop("XDG_CONFIG_HOME", None)

    # The editor opens 1530 x 1050 on a display 2800 or more pixels wide, and
    # smaller on a 1920 x 1200 one; each floor window has the same size.
    large, small = "3000x1800x24", "1920x1200x24"
    programs = []
    if opts.idle_window and os.access(opts.idle_window, os.X_OK):
        programs += [("window", [opts.idle_window, "--size", "1530x1050"], large),
                     ("window-timer", [opts.idle_window, "--size", "1530x1050", "--timer-ms", "16"], large),
                     ("small-window", [opts.idle_window, "--size", "900x620"], small),
                     ("small-window-timer", [opts.idle_window, "--size", "900x620", "--timer-ms", "16"], small)]
    else:
        print("editor_idle_cpu: bench_idle_window not built: the floor is skipped", file=sys.stderr)
    if opts.standalone and os.access(opts.standalone, os.X_OK):
        programs += [("standalone", [opts.standalone], large), ("small-standalone", [opts.standalone], small)]
    else:
        print("editor_idle_cpu: the Standalone not built: skipped", file=sys.stderr)
    if opts.baseline and os.access(opts.baseline, os.X_OK):
        programs += [("baseline", [opts.baseline], large), ("small-baseline", [opts.baseline], small)]
    if opts.only:
        wanted = opts.only.split(",")
        programs = [p for p in programs if p[0] in wanted]

    results = {}
    try:
        # Interleaved, so that a burst of load elsewhere touches every program alike.
        runs = {name: [] for name, _, _ in programs}
        sizes = {}
        for _ in range(opts.runs):
            for name, args, screen in programs:
                try:
                    stat, sched, size = measure_once(args, env, opts.settle, opts.seconds, screen)
                except RuntimeError as error:
                    print(f"editor_idle_cpu: {name}: {error}", file=sys.stderr)
                    continue
                runs[name].append((stat, sched))
                sizes[name] = size
                print(f"  {name:18s} {stat:6.2f} %  (schedstat {sched:6.3f} %)  window {size}", file=sys.stderr)
        for name, values in runs.items():
            if values:
                results[name] = {
                    "runs": len(values),
                    "median_percent": statistics.median(v[0] for v in values),
                    "median_schedstat_percent": statistics.median(v[1] for v in values),
                    "min_percent": min(v[0] for v in values),
                    "max_percent": max(v[0] for v in values),
                    "window": sizes.get(name, "?"),
                }
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for name, r in results.items():
        print(f"{name:18s} median {r['median_percent']:.2f} % of a core (schedstat {r['median_schedstat_percent']:.3f} %), "
              f"{r['runs']} runs, min {r['min_percent']:.2f}, max {r['max_percent']:.2f}, window {r['window']}")
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump({"seconds": opts.seconds, "results": results}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
