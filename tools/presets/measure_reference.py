#!/usr/bin/env python3
"""Measures real drum samples the way the library check measures the
factory sounds: EBU R128 integrated loudness (libebur128), sample peak and
onset, each sample as a stereo file at 48 kHz (a mono sample in both
channels, as a sampler plays it in the centre).

    python3 tools/presets/measure_reference.py                 # Hydrogen's claps
    python3 tools/presets/measure_reference.py --instrument snare
    python3 tools/presets/measure_reference.py FILE...         # any files sox reads

Without files it reads the kits of Debian's hydrogen-drumkits and
hydrogen-data (/usr/share/hydrogen/data/drumkits): every instrument whose
name holds the word given with --instrument (default "clap"), played at full
velocity (the layer whose velocity range reaches 1). It prints one line per
sample and the median loudness; tests/plugin/LibraryLevelsTests.cpp holds
that median for the claps.

Needs sox and libebur128 (Debian's libebur128-1); the kits need
`apt-get install hydrogen-drumkits` (not installed by scripts/setup.sh: it is
143 MB and only this tool reads it).
"""

import argparse
import array
import ctypes
import ctypes.util
import math
import os
import statistics
import subprocess
import sys
import xml.etree.ElementTree as ET

RATE = 48000
KITS = "/usr/share/hydrogen/data/drumkits"
# The same rules as the library check (tests/plugin/LibraryLevelsTests.cpp).
ONSET_DB = -60.0
MIN_SECONDS = 0.4  # one gating block of 400 ms: shorter sounds are padded with silence

EBUR128_MODE_I = (1 << 2) | (1 << 0)


def load_ebur128():
    path = ctypes.util.find_library("ebur128") or "libebur128.so.1"
    lib = ctypes.CDLL(path)
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    return lib


def stereo_48k(path):
    """Interleaved float samples, two channels at 48 kHz."""
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-r", str(RATE), "-c", "2", "-"],
                         check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def integrated_lufs(lib, samples):
    frames = len(samples) // 2
    wanted = int(MIN_SECONDS * RATE)
    if frames < wanted:
        samples = samples + array.array("f", bytes(8 * (wanted - frames)))
        frames = wanted
    state = ctypes.c_void_p(lib.ebur128_init(2, RATE, EBUR128_MODE_I))
    buffer = (ctypes.c_float * len(samples)).from_buffer(samples)
    lib.ebur128_add_frames_float(state, buffer, frames)
    out = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(out))
    lib.ebur128_destroy(ctypes.byref(state))
    return out.value


def measure(lib, path):
    x = stereo_48k(path)
    peak = max((abs(v) for v in x), default=0.0)
    onset_ms = float("nan")
    if peak > 0.0:
        floor = peak * 10 ** (ONSET_DB / 20.0)
        first = next(i for i, v in enumerate(x) if abs(v) > floor)
        onset_ms = (first // 2) * 1000.0 / RATE
    return integrated_lufs(lib, x), 20.0 * math.log10(peak) if peak > 0 else -math.inf, onset_ms


def hydrogen_samples(word):
    """(label, file) for each instrument named with `word`, at full velocity."""
    found = []
    for kit in sorted(os.listdir(KITS)):
        xml_path = os.path.join(KITS, kit, "drumkit.xml")
        if not os.path.isfile(xml_path):
            continue
        root = ET.parse(xml_path).getroot()
        ns = root.tag.split("}")[0] + "}" if root.tag.startswith("{") else ""
        for instrument in root.iter(ns + "instrument"):
            name = instrument.findtext(ns + "name") or ""
            if word.lower() not in name.lower():
                continue
            files = [(float(layer.findtext(ns + "max") or 1.0), layer.findtext(ns + "filename"))
                     for layer in instrument.iter(ns + "layer")]
            if not files and instrument.findtext(ns + "filename"):
                files = [(1.0, instrument.findtext(ns + "filename"))]  # the kit format before layers
            if files:
                loudest = os.path.join(KITS, kit, max(files)[1])
                if os.path.isfile(loudest):  # a few kits name samples they do not ship
                    found.append((f"{kit} / {name}", loudest))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--instrument", default="clap", help="word in a Hydrogen instrument's name")
    args = parser.parse_args()

    if args.files:
        samples = [(os.path.basename(f), f) for f in args.files]
    else:
        if not os.path.isdir(KITS):
            sys.exit(f"{KITS} is missing: apt-get install hydrogen-drumkits")
        samples = hydrogen_samples(args.instrument)
        if not samples:
            sys.exit(f"no instrument named with '{args.instrument}' in {KITS}")

    lib = load_ebur128()
    loudness = []
    print(f"{'sample':60s} {'LUFS':>7s} {'peak dB':>8s} {'onset ms':>9s}")
    for label, path in samples:
        lufs, peak_db, onset_ms = measure(lib, path)
        loudness.append(lufs)
        print(f"{label[:60]:60s} {lufs:7.1f} {peak_db:8.1f} {onset_ms:9.2f}")
    print(f"{len(samples)} samples, median {statistics.median(loudness):.1f} LUFS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
