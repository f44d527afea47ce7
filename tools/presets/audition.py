#!/usr/bin/env python3
"""Measures the middle-C renders of the factory presets.

The factory preset test writes one 48 kHz float WAV per preset when
QUILLMERE_PRESET_AUDITION names a folder:

    QUILLMERE_PRESET_AUDITION=/tmp/presets-audition build/tests/plugin/test_factory_presets
    python3 tools/presets/audition.py /tmp/presets-audition

For each file: peak and RMS level (sox), length to 60 dB below the peak, the
pitch early in the sound and after the attack (autocorrelation; '-' where
there is no clear period, as in noise), and the spectral centroid of the first
150 ms. Needs sox on the path.
"""

import array
import math
import os
import subprocess
import sys

RATE = 48000


def mono_samples(path, rate=RATE):
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-c", "1", "-r", str(rate), "-"],
                         check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def stereo_samples(path):
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return samples


def sox_stats(path):
    out = subprocess.run(["sox", "-V1", path, "-n", "stats"], capture_output=True, text=True).stderr
    stats = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and line.startswith(("Pk lev dB", "RMS lev dB")):
            stats[" ".join(parts[:3])] = float(parts[3])
    return stats


def length_seconds(x, floor_db=-60.0):
    peak = max((abs(v) for v in x), default=0.0)
    if peak == 0.0:
        return 0.0, 0.0
    limit = peak * 10 ** (floor_db / 20.0)
    last = 0
    for i in range(len(x) - 1, -1, -1):
        if abs(x[i]) >= limit:
            last = i
            break
    return last / RATE, peak


def pitch(x, start_s, length_s, rate, low=20.0, high=4000.0):
    """Period by normalised autocorrelation; None without a clear one."""
    a = int(start_s * rate)
    n = int(length_s * rate)
    w = x[a:a + n]
    if len(w) < n:
        return None
    mean = sum(w) / n
    w = [v - mean for v in w]
    energy = sum(v * v for v in w)
    if energy <= 1e-12:
        return None
    min_lag = max(2, int(rate / high))
    max_lag = min(n // 2, int(rate / low))
    half = n - max_lag
    best, best_lag = 0.0, None
    corr = []
    for lag in range(min_lag, max_lag + 1):
        s = 0.0
        e1 = 0.0
        e2 = 0.0
        for i in range(0, half):
            p = w[i]
            q = w[i + lag]
            s += p * q
            e1 += p * p
            e2 += q * q
        c = s / math.sqrt(e1 * e2) if e1 > 0 and e2 > 0 else 0.0
        corr.append(c)
    # The first lag that comes close to the best avoids octave errors.
    top = max(corr)
    if top < 0.6:
        return None
    for k in range(1, len(corr) - 1):
        if corr[k] >= 0.9 * top and corr[k] >= corr[k - 1] and corr[k] >= corr[k + 1]:
            y0, y1, y2 = corr[k - 1], corr[k], corr[k + 1]
            d = y0 - 2 * y1 + y2
            shift = 0.5 * (y0 - y2) / d if d != 0 else 0.0
            return rate / (min_lag + k + shift)
    return None


def sweep_start(x, rate=RATE):
    """Pitch 3-15 ms in, from the zero crossings of a gently low-passed copy:
    shows where a swept drum starts before the autocorrelation can follow it."""
    a = 1.0 - math.exp(-2.0 * math.pi * 1000.0 / rate)
    s = 0.0
    crossings = []
    prev = 0.0
    for i in range(int(0.03 * rate)):
        s += a * (x[i] - s)
        if prev < 0.0 <= s and int(0.003 * rate) <= i <= int(0.015 * rate):
            crossings.append(i)
        prev = s
    if len(crossings) < 3:
        return None
    return rate * (len(crossings) - 1) / (crossings[-1] - crossings[0])


def centroid(path):
    out = subprocess.run(["sox", "-V1", path, "-n", "remix", "-", "trim", "0", "0.15", "stat", "-freq"],
                         capture_output=True, text=True).stderr
    num = den = 0.0
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                f, m = float(parts[0]), float(parts[1])
            except ValueError:
                continue
            num += f * m
            den += m
    return num / den if den > 0 else 0.0


def fmt(v, pattern):
    return "-" if v is None else format(v, pattern)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/presets-audition"
    names = sorted(f for f in os.listdir(folder) if f.endswith(".wav"))
    print(f"{'preset':48} {'peak':>6} {'rms':>6} {'len s':>6} {'zc 3-15':>8} {'f0 early':>8} {'f0 body':>8} {'centroid':>8}")
    for name in names:
        path = os.path.join(folder, name)
        stats = sox_stats(path)
        x = mono_samples(path)
        both = stereo_samples(path)
        peak = max((abs(v) for v in both), default=0.0)
        stats["Pk lev dB"] = 20.0 * math.log10(peak) if peak > 0 else -999.0
        length, _ = length_seconds(x)
        low = mono_samples(path, 12000)
        early = pitch(low, 0.004, 0.04, 12000, high=1500.0)
        body = pitch(low, 0.06, 0.08, 12000, high=1500.0)
        if body is None or body > 1200:
            hi = mono_samples(path, 48000)
            body = pitch(hi, 0.03, 0.02, 48000, low=400.0, high=6000.0) or body
        print(f"{name[:-4][:48]:48} {stats.get('Pk lev dB', 0):6.1f} {stats.get('RMS lev dB', 0):6.1f} "
              f"{length:6.2f} {fmt(sweep_start(x), '8.0f')} {fmt(early, '8.0f')} {fmt(body, '8.0f')} {centroid(path):8.0f}")


if __name__ == "__main__":
    main()
