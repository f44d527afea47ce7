#!/usr/bin/env python3
"""Quillmere in a real DAW: Debian's Ardour 7, with no sound card or display.

For each format (LV2 by its URI, VST3 by name from a VST3 folder that Ardour
scans) this builds an Ardour session on the dummy backend with ardour7-lua,
one MIDI track per scenario with Quillmere as its instrument and the
parameters the scenario depends on set on the plug-in insert. Each track gets
a standard MIDI file in the session's MIDI folder, referenced by a MIDI region
in the session file. ardour7-export renders the session to a float WAV, which
is then measured:

  onsets    every note sounds once, within 1 ms of its MIDI time once the DAW
            has compensated the plug-in's latency;
  bend      a full pitch bend up moves the pitch by the bend range;
  cc123     All Notes Off (CC 123) stops a held arpeggio, while a held
            arpeggio without it keeps playing;
  params    parameters set in the session change the sound (Tune sets the
            pitch, Decay the length);
  reopen    the session opened and saved again by Ardour renders to the
            same samples, bit for bit, however many cycles Ardour ran
            before its export (see check_reopen).

Everything runs in a scratch folder: HOME, XDG_CONFIG_HOME and
XDG_CACHE_HOME point there, so neither the user's Ardour settings nor the
plug-in's preset folder are touched, and a new instance starts on the raw
parameter defaults (no preset folder). If the DAW cannot run, the test fails
with a message saying why; it never skips.

Usage: ardour_render_test.py --vst3 BUNDLE --lv2 BUNDLE --uri URI
       --parameters engine/Parameters.cpp [--formats LV2,VST3] [--keep]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
PPQ = 960                 # at Ardour's default 120 BPM one tick is 25 samples at 48 kHz
TICKS_PER_SECOND = 2 * PPQ
ARDOUR_TICKS_PER_BEAT = 1920
SUPERCLOCK_PER_SECOND = 282240000
SESSION_SECONDS = 16.0

HERE = os.path.dirname(os.path.abspath(__file__))
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ARDOUR_LIBS = "/usr/lib/ardour7"


class Failure(Exception):
    pass


class ExportHung(Exception):
    pass


class ExportCrashed(Exception):
    """ardour7-export died of a signal: Ardour 7.3's export tool aborts now
    and then in glibc's heap checks ("double free or corruption") while it
    tears its export graph down, under load about one render in ten, and as
    often with Ardour's own ACE Reasonable Synth as the instrument as with
    Quillmere."""
    def __init__(self, what, returncode, output):
        super().__init__(what)
        self.returncode = returncode
        self.last_line = (output.strip().splitlines() or [""])[-1][-160:]


# ---------------------------------------------------------------------------
# Scenarios. Every parameter a measurement depends on is set in the session;
# the rest stay at the raw defaults a new instance starts with here.

# A plain tone: mode A, no sweep, no LFO or sample-and-hold on the pitch, no
# effects, no delay, fixed velocity, one voice.
PLAIN_TONE = {
    "Mode": 0.0, "SweepRange": 0.0, "LfoDepth": 0.0, "SampleAndHold": 0.0,
    "MatrixShPitch": 0.0, "MatrixShFilter": 0.0, "MatrixShDecay": 0.0,
    "MatrixLfoFilter": 0.0, "MatrixLfoDecay": 0.0, "NotePitch": 0.0,
    "NoteVelocity": 0.0, "Velocity": 1.0, "Output": 0.82, "NoiseMix": 0.0,
    "FxFold": 0.0, "FxDistort": 0.0, "FxRedux": 1.0, "FxHiPass": 0.0,
    "FxLow": 0.5, "FxHigh": 0.5, "DelayMix": 0.0, "PolyMode": 0.0,
    "Width": 0.5, "PitchBend": 0.5,
}


def tune_pitch(tune):
    """The note number a voice plays for a Tune value with everything else off."""
    return (tune * 0.8 + 0.2) * 123.0


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def seconds_to_tick(seconds):
    return int(round(seconds * TICKS_PER_SECOND))


def tick_to_sample(tick):
    return tick * RATE // TICKS_PER_SECOND


def note_on(key, velocity=100):
    return bytes([0x90, key, velocity])


def note_off(key):
    return bytes([0x80, key, 0])


BEND_CENTRE = bytes([0xE0, 0x00, 0x40])
BEND_FULL_UP = bytes([0xE0, 0x7F, 0x7F])
ALL_NOTES_OFF = bytes([0xB0, 123, 0])

# Onsets: short hard-attack notes 250 ms apart, each a few ticks off the beat
# grid so that they fall anywhere inside the DAW's process blocks.
ONSET_TICKS = [seconds_to_tick(0.5 + 0.25 * k) + 3 * k for k in range(10)]
ONSETS = {
    "name": "Onsets",
    "params": dict(PLAIN_TONE, Tune=0.45, Decay=0.0, ClickMode=1.0, ArpActive=0.0),
    "events": [e for k, t in enumerate(ONSET_TICKS)
               for e in ((t, note_on(48 + k)), (t + seconds_to_tick(0.1), note_off(48 + k)))],
}

# Bend: the same note before and after a full bend up; the bend range is 12
# semitones (PitchBend 0.5), so the pitch should double.
BEND_TUNE = 0.40
BEND_PLAIN_TICK = seconds_to_tick(4.2)
BEND_BENT_TICK = seconds_to_tick(5.4)
BEND = {
    "name": "Bend",
    "params": dict(PLAIN_TONE, Tune=BEND_TUNE, Decay=0.5, ClickMode=0.0, ArpActive=0.0),
    "events": [
        (seconds_to_tick(4.0), BEND_CENTRE),
        (BEND_PLAIN_TICK, note_on(60)), (BEND_PLAIN_TICK + seconds_to_tick(0.5), note_off(60)),
        (seconds_to_tick(5.2), BEND_FULL_UP),
        (BEND_BENT_TICK, note_on(60)), (BEND_BENT_TICK + seconds_to_tick(0.5), note_off(60)),
        (seconds_to_tick(6.8), BEND_CENTRE),
    ],
}

# Arpeggio: a held key steps every 157 ms (free-running ArpSpeed 0.3, one
# repeat, one octave). CC 123 at 9 s must stop it although the key is only
# released at 12 s; a second held key without CC 123 keeps stepping until
# its release at 14 s.
ARP_SPEED = 0.3
ARP_STEP_SECONDS = int(RATE * 4 * ((10 ** ARP_SPEED - 1) * 0.11111111 * 970 + 50) * 0.001) / (4 * RATE)
ARP_START, ARP_CC123, ARP_RELEASE = 8.0, 9.0, 12.0
ARP2_START, ARP2_RELEASE = 12.5, 14.0
ARP = {
    "name": "Arp",
    "params": dict(PLAIN_TONE, Tune=0.35, Decay=0.0, ClickMode=1.0, ArpActive=1.0,
                   ArpSync=0.0, ArpSpeed=ARP_SPEED, ArpRepeat=0.0, ArpOct=0.0),
    "events": [
        (seconds_to_tick(ARP_START), note_on(60)),
        (seconds_to_tick(ARP_CC123), ALL_NOTES_OFF),
        (seconds_to_tick(ARP_RELEASE), note_off(60)),
        (seconds_to_tick(ARP2_START), note_on(62)),
        (seconds_to_tick(ARP2_RELEASE), note_off(62)),
    ],
}

TRACKS = [ONSETS, BEND, ARP]

ONSET_TOLERANCE = RATE // 1000          # 1 ms
SILENCE_DBFS = -80.0


# ---------------------------------------------------------------------------
# Files


def read_parameter_ids(path):
    """The parameter IDs in index order, from the engine's parameter table."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"ParameterIds\[kNumParameters\]\s*=\s*\{(.*?)\};", text, re.S)
    if not match:
        raise Failure(f"no ParameterIds table in {path}")
    ids = re.findall(r'"([A-Za-z0-9]+)"', match.group(1))
    if len(ids) != 51:
        raise Failure(f"{path}: expected 51 parameter IDs, found {len(ids)}")
    return ids


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_smf(path, events):
    """A format-0 standard MIDI file with the given (tick, message) events."""
    body = bytearray()
    last = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        body += variable_length(tick - last) + message
        last = tick
    body += variable_length(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(body)) + body)


def read_float_wav(path):
    """A 32-bit float WAV as an array of shape (frames, channels), and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path} is not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Failure(f"{path} has no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise Failure(f"{path} is not 32-bit float (format {tag}, {bits} bits)")
    audio = np.frombuffer(samples, dtype="<f4")
    return audio.reshape(-1, channels).astype(np.float64), rate


# ---------------------------------------------------------------------------
# Running Ardour


def run(command, env, timeout, what):
    try:
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=timeout, text=True, errors="replace")
    except FileNotFoundError:
        raise Failure(f"{what}: {command[0]} is not installed (Debian package 'ardour')")
    except subprocess.TimeoutExpired as e:
        output = e.stdout if isinstance(e.stdout, str) else (e.stdout or b"").decode(errors="replace")
        if command[0] == "ardour7-export":
            raise ExportHung(what)
        raise Failure(f"{what}: timed out after {timeout} s\n{output}")
    failed = [line for line in result.stdout.splitlines() if line.startswith("QM FAIL")]
    if command[0] == "ardour7-export" and result.returncode < 0:
        raise ExportCrashed(what, result.returncode, result.stdout)
    if result.returncode != 0 or failed:
        raise Failure(f"{what}: exit code {result.returncode}\n{result.stdout}")
    return result.stdout


def scratch_environment(scratch):
    home = os.path.join(scratch, "home")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "LV2_PATH": os.path.join(home, ".lv2"),
        "VST3_PATH": os.path.join(home, ".vst3"),
    })
    # No display and no sound card: the dummy backend needs neither. With no
    # DISPLAY the framework inside the plug-in tries ":0.0", which may be an
    # X server that some other process runs here and that can go away in the
    # middle of a render; a name that no X library can parse keeps it off
    # every server.
    for name in ("WAYLAND_DISPLAY", "JACK_DEFAULT_SERVER", "ARDOUR_BACKEND"):
        env.pop(name, None)
    env["DISPLAY"] = "none"
    for path in (env["XDG_CONFIG_HOME"], env["XDG_CACHE_HOME"], env["XDG_DATA_HOME"]):
        os.makedirs(path, exist_ok=True)
    return env


def install_bundles(args, env):
    """The bundles in the scratch HOME's plug-in folders, or with --installed
    where they are (a system install: /usr/lib/lv2, /usr/lib/vst3); Ardour's
    own scanner writes the VST3 cache that ardour7-lua (which only reads the
    cache) needs."""
    if args.installed:
        env["LV2_PATH"] = os.path.dirname(os.path.abspath(args.lv2))
        env["VST3_PATH"] = os.path.dirname(os.path.abspath(args.vst3))
        vst3 = args.vst3
    else:
        shutil.copytree(args.lv2, os.path.join(env["LV2_PATH"], os.path.basename(args.lv2)))
        vst3 = os.path.join(env["VST3_PATH"], os.path.basename(args.vst3))
        shutil.copytree(args.vst3, vst3)
    if not os.path.exists(VST3_SCANNER):
        raise Failure(f"Ardour's VST3 scanner {VST3_SCANNER} is missing (Debian package 'ardour')")
    scan_env = dict(env, LD_LIBRARY_PATH=ARDOUR_LIBS)
    output = run([VST3_SCANNER, "-f", vst3], scan_env, 120, "ardour-vst3-scanner")
    if "Found Plugin: Quillmere" not in output:
        raise Failure(f"ardour-vst3-scanner did not find Quillmere in {vst3}\n{output}")


def lua_value(value):
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, dict):
        return "{" + ", ".join(f"[{lua_value(k)}] = {lua_value(v)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "{" + ", ".join(lua_value(v) for v in value) + "}"
    return repr(float(value))


def make_session(fmt, args, ids, env, workdir):
    session_dir = os.path.join(workdir, "session")
    config = {
        "plugin": args.uri if fmt == "LV2" else "Quillmere",
        "format": fmt,
        "ids": ids,
        "tracks": [{"name": t["name"], "params": t["params"]} for t in TRACKS],
    }
    config_path = os.path.join(workdir, "config.lua")
    with open(config_path, "w", encoding="utf-8") as f:
        f.write("return " + lua_value(config) + "\n")
    output = run(["ardour7-lua", os.path.join(HERE, "make_session.lua"), session_dir, "quillmere",
                  config_path], env, 180, f"{fmt}: ardour7-lua creating the session")
    if "QM SAVED" not in output:
        raise Failure(f"{fmt}: the session script did not finish\n{output}")
    latencies = [int(m) for m in re.findall(r"^QM TRACK .* latency=(\d+)$", output, re.M)]
    return session_dir, latencies


def add_midi_regions(session_dir, fmt):
    """Each track's events as a standard MIDI file in the session's MIDI
    folder, a MIDI region using it in the track's playlist, and the session
    range that the export renders."""
    state_path = os.path.join(session_dir, "quillmere.ardour")
    tree = ET.parse(state_path)
    root = tree.getroot()
    midi_dirs = [os.path.join(d, "midifiles") for d in
                 (os.path.join(session_dir, "interchange", n) for n in
                  os.listdir(os.path.join(session_dir, "interchange")))
                 if os.path.isdir(os.path.join(d, "midifiles"))]
    if len(midi_dirs) != 1:
        raise Failure(f"{fmt}: expected one MIDI folder in {session_dir}/interchange, found {midi_dirs}")
    next_id = int(root.get("id-counter")) + 1

    routes = {r.get("name"): r for r in root.iter("Route")}
    playlists = {p.get("id"): p for p in root.find("Playlists").iter("Playlist")}
    sources, regions = root.find("Sources"), root.find("Regions")
    end_ticks = seconds_to_tick(SESSION_SECONDS) * ARDOUR_TICKS_PER_BEAT // PPQ
    length = f"b{end_ticks}@b0"
    for track in TRACKS:
        route = routes.get(track["name"])
        if route is None or route.get("midi-playlist") not in playlists:
            raise Failure(f"{fmt}: the session has no MIDI track {track['name']} with a playlist")
        file_name = f"{track['name']}.mid"
        write_smf(os.path.join(midi_dirs[0], file_name), track["events"])
        source_id, whole_id, region_id = next_id, next_id + 1, next_id + 2
        next_id += 3
        source = ET.SubElement(sources, "Source", {"name": file_name, "type": "midi", "flags": "",
                                                   "id": str(source_id), "origin": ""})
        # Ardour plays a region's pitch bend as a line between the file's
        # bend events unless told otherwise; the test wants the events as
        # written (steps).
        ET.SubElement(source, "InterpolationStyle", {"parameter": "midi-pitch-bender-0",
                                                     "style": "Discrete"})
        common = {"muted": "0", "opaque": "1", "locked": "0", "layering-index": "0",
                  "start": "b0", "length": length, "type": "midi", "first-edit": "nothing",
                  "source-0": str(source_id), "master-source-0": str(source_id)}
        ET.SubElement(regions, "Region", dict(common, name=track["name"], id=str(whole_id),
                                              **{"whole-file": "1"}))
        ET.SubElement(playlists[route.get("midi-playlist")], "Region",
                      dict(common, name=f"{track['name']}.1", id=str(region_id),
                           **{"whole-file": "0"}))
    locations = root.find("Locations")
    ET.SubElement(locations, "Location", {
        "id": str(next_id), "name": "session", "start": "a0",
        "end": f"a{int(SESSION_SECONDS * SUPERCLOCK_PER_SECOND)}", "flags": "IsSessionRange",
        "locked": "0", "timestamp": str(int(time.time())), "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(state_path, encoding="UTF-8", xml_declaration=True)


def export_once(fmt, session_dir, env, wav, what):
    if os.path.exists(wav):
        os.remove(wav)
    try:
        run(["ardour7-export", "-b", "float", "-s", str(RATE), "-o", wav, session_dir, "quillmere"],
            env, EXPORT_TIMEOUT, f"{fmt}: ardour7-export ({what})")
    except ExportHung:
        return None, f"hung for {EXPORT_TIMEOUT} s"
    except ExportCrashed as e:
        return None, f"died of signal {-e.returncode} ({e.last_line})"
    if not os.path.exists(wav):
        raise Failure(f"{fmt}: ardour7-export wrote no {wav}")
    audio, rate = read_float_wav(wav)
    if rate != RATE:
        raise Failure(f"{fmt}: the export is at {rate} Hz, not {RATE}")
    if audio.shape[1] != 2:
        raise Failure(f"{fmt}: the export has {audio.shape[1]} channels, not 2")
    return audio, None


EXPORT_ATTEMPTS = 4
EXPORT_TIMEOUT = 120      # a render takes seconds; on a loaded machine Ardour 7.3 has hung at its start


def export(fmt, session_dir, env, wav, what, report):
    """Ardour 7.3 renders a MIDI playlist for playback in its butler thread,
    and a process cycle that finds that render under way plays no MIDI (the
    reader only tries the lock). A freewheeling export runs so many cycles
    in the time a render takes that, now and then, the first seconds of the
    session's notes go missing in every track at once; the export tool has
    no way to wait for the render. Such a render (no sound at the session's
    first note), or an export that hangs or crashes, is made again, at most
    EXPORT_ATTEMPTS times in all; every check then runs on a render that
    has the first note."""
    first_note = tick_to_sample(ONSET_TICKS[0])
    for _ in range(EXPORT_ATTEMPTS):
        audio, problem = export_once(fmt, session_dir, env, wav, what)
        if problem:
            report.info(f"{fmt}: ardour7-export ({what}) {problem}; rendering again")
            continue
        onsets, _ = find_onsets(audio.mean(axis=1), first_note - RATE // 5, first_note + RATE // 10)
        if any(abs(o - first_note) <= ONSET_TOLERANCE for o in onsets):
            return audio
        report.info(f"{fmt}: the {what} lacked the session's first notes "
                    "(Ardour's MIDI render race); rendering again")
    raise Failure(f"{fmt}: {EXPORT_ATTEMPTS} renders ({what}) in a row hung, crashed or have no sound at "
                  f"the session's first note (sample {first_note})")


def reopen(fmt, session_dir, env):
    output = run(["ardour7-lua", os.path.join(HERE, "reopen_session.lua"), session_dir, "quillmere"],
                 env, 180, f"{fmt}: ardour7-lua reopening the session")
    if f"QM INSTRUMENTS {len(TRACKS)}" not in output or "QM SAVED" not in output:
        raise Failure(f"{fmt}: the reopened session lacks its instruments\n{output}")


# ---------------------------------------------------------------------------
# Measurements


def dbfs(x):
    return 20.0 * np.log10(max(float(x), 1e-12))


def frame_levels(x, frame):
    n = len(x) // frame
    return np.sqrt(np.mean(x[:n * frame].reshape(n, frame) ** 2, axis=1))


def find_onsets(x, start, end):
    """Sample positions in [start, end) where sound starts after a quiet gap:
    the first sample above -30 dB re the window's peak after at least 20 ms
    below -50 dB."""
    window = x[start:end]
    peak = np.max(np.abs(window))
    if peak <= 0.0:
        return [], peak
    frame = RATE // 1000
    levels = frame_levels(window, frame)
    quiet_needed, quiet = 20, 20
    onsets = []
    loud = 10 ** (-30 / 20) * peak
    soft = 10 ** (-50 / 20) * peak
    for i, level in enumerate(levels):
        if quiet >= quiet_needed and np.max(np.abs(window[i * frame:(i + 1) * frame])) > loud:
            # back up to the first loud sample, looking one frame earlier too
            lo = max(0, (i - 1) * frame)
            hits = np.nonzero(np.abs(window[lo:(i + 1) * frame]) > loud)[0]
            onsets.append(start + lo + int(hits[0]))
            quiet = 0
        elif level < soft:
            quiet += 1
        else:
            quiet = 0
    return onsets, peak


def pitch_hz(x, start, length):
    """The fundamental of a steady tone: the strongest spectral peak (Hann
    window, zero-padded, parabolic interpolation), moved down to a
    subharmonic if that carries most of the peak's energy."""
    segment = x[start:start + length] * np.hanning(length)
    size = 1 << 20
    spectrum = np.abs(np.fft.rfft(segment, size))
    lo, hi = int(40 * size / RATE), int(8000 * size / RATE)
    k = lo + int(np.argmax(spectrum[lo:hi]))
    for divisor in (3, 2):
        sub = int(round(k / divisor))
        region = spectrum[max(sub - 8, 1):sub + 9]
        if region.size and np.max(region) > 0.3 * spectrum[k] and sub > lo:
            k = max(sub - 8, 1) + int(np.argmax(region))
            break
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * RATE / size


def level_at(x, at, span=RATE // 100):
    return float(np.sqrt(np.mean(x[at:at + span] ** 2)))


def check_onsets(report, fmt, mono):
    expected = [tick_to_sample(t) for t in ONSET_TICKS]
    onsets, peak = find_onsets(mono, int(0.3 * RATE), int(3.5 * RATE))
    errors = []
    unmatched = list(onsets)
    for e in expected:
        near = [o for o in unmatched if abs(o - e) <= ONSET_TOLERANCE]
        if len(near) != 1:
            report.fail(f"{fmt} onsets: the note at sample {e} has {len(near)} onsets within 1 ms "
                        f"(onsets found: {onsets})")
            continue
        errors.append(near[0] - e)
        unmatched.remove(near[0])
    if unmatched:
        report.fail(f"{fmt} onsets: sounds with no note at samples {unmatched}")
    if len(onsets) != len(expected):
        report.fail(f"{fmt} onsets: {len(onsets)} onsets for {len(expected)} notes")
    report.info(f"{fmt} onsets: {len(onsets)} onsets for {len(expected)} notes, errors in samples "
                f"{errors} (tolerance +-{ONSET_TOLERANCE}), peak {dbfs(peak):.1f} dBFS")
    return errors


def check_bend(report, fmt, mono):
    plain_at, bent_at = tick_to_sample(BEND_PLAIN_TICK), tick_to_sample(BEND_BENT_TICK)
    span = int(0.3 * RATE)
    plain = pitch_hz(mono, plain_at + RATE // 20, span)
    bent = pitch_hz(mono, bent_at + RATE // 20, span)
    expected_plain = note_hz(tune_pitch(BEND_TUNE))
    cents_plain = 1200 * np.log2(plain / expected_plain)
    cents_bend = 1200 * np.log2(bent / plain)
    report.info(f"{fmt} bend: {plain:.2f} Hz unbent (Tune {BEND_TUNE} predicts {expected_plain:.2f} Hz, "
                f"{cents_plain:+.1f} cents), {bent:.2f} Hz after a full bend up "
                f"({cents_bend:+.1f} cents; range 12 semitones = +1200)")
    if abs(cents_bend - 1200) > 20:
        report.fail(f"{fmt} bend: a full bend up moved the pitch by {cents_bend:+.1f} cents, not +1200")
    return plain, bent, cents_plain


def check_parameters(report, fmt, mono, cents_plain):
    # Tune: the unbent note plays the pitch that the session's Tune predicts,
    # not the default's.
    default_hz = note_hz(tune_pitch(0.5))
    if abs(cents_plain) > 20:
        report.fail(f"{fmt} params: the Tune set in the session is off by {cents_plain:+.1f} cents "
                    f"(the default Tune would play {default_hz:.1f} Hz)")
    # Decay: 0 gives a 70 ms decay (to -60 dB), 0.5 about 800 ms.
    short = [tick_to_sample(t) for t in ONSET_TICKS][0]
    long_ = tick_to_sample(BEND_PLAIN_TICK)
    short_drop = dbfs(level_at(mono, short + int(0.15 * RATE))) - dbfs(level_at(mono, short + RATE // 50))
    long_drop = dbfs(level_at(mono, long_ + int(0.15 * RATE))) - dbfs(level_at(mono, long_ + RATE // 50))
    report.info(f"{fmt} params: level 150 ms after the attack vs 20 ms: {short_drop:.1f} dB "
                f"with Decay 0, {long_drop:.1f} dB with Decay 0.5")
    if short_drop > -40.0:
        report.fail(f"{fmt} params: with Decay 0 the note fell only {short_drop:.1f} dB in 130 ms")
    if long_drop < -20.0:
        report.fail(f"{fmt} params: with Decay 0.5 the note fell {long_drop:.1f} dB in 130 ms")


def check_all_notes_off(report, fmt, mono):
    start, cc123 = int(ARP_START * RATE), int(ARP_CC123 * RATE)
    steps, _ = find_onsets(mono, start - RATE // 10, cc123)
    expected_steps = int((ARP_CC123 - ARP_START) / ARP_STEP_SECONDS - 1e-9) + 1
    quiet_from = cc123 + int(0.35 * RATE)       # the last step's 70 ms decay is long over
    quiet_to = int(ARP_RELEASE * RATE)
    after = float(np.max(np.abs(mono[quiet_from:quiet_to])))
    control_from = int((ARP2_RELEASE - 0.5) * RATE)
    control_steps, _ = find_onsets(mono, int(ARP2_START * RATE) - RATE // 10, int(ARP2_RELEASE * RATE))
    control = float(np.max(np.abs(mono[control_from:int(ARP2_RELEASE * RATE)])))
    report.info(f"{fmt} cc123: {len(steps)} arpeggio steps before CC 123 (expected {expected_steps}), "
                f"peak {dbfs(after):.1f} dBFS from 350 ms after CC 123 until the key's release; "
                f"without CC 123 a held key made {len(control_steps)} steps in 1.5 s, "
                f"peak {dbfs(control):.1f} dBFS in its last 0.5 s")
    if len(steps) != expected_steps:
        report.fail(f"{fmt} cc123: the held arpeggio made {len(steps)} steps, not {expected_steps}")
    if dbfs(after) > SILENCE_DBFS:
        report.fail(f"{fmt} cc123: after CC 123 (All Notes Off) the held arpeggio went on playing "
                    f"(peak {dbfs(after):.1f} dBFS, limit {SILENCE_DBFS} dBFS)")
    if dbfs(control) < -40.0:
        report.fail(f"{fmt} cc123: a held arpeggio without CC 123 stopped by itself")


def check_reopen(report, fmt, first, second):
    """The reopened session renders to the same samples. Ardour processes a
    number of real-time cycles before its export begins that depends on the
    machine's load; a voice that has not sounded yet (or has died away)
    sleeps, its oscillators and noise holding still, so those cycles change
    nothing. When the samples differ, the onsets, levels and pitches say
    how."""
    if first.shape != second.shape:
        report.fail(f"{fmt} reopen: the renders differ in length ({first.shape} vs {second.shape})")
        return
    diff = float(np.max(np.abs(first - second)))
    differing = int(np.count_nonzero(first != second))
    a, b = first.mean(axis=1), second.mean(axis=1)
    onsets_a, _ = find_onsets(a, 0, len(a))
    onsets_b, _ = find_onsets(b, 0, len(b))
    shifts = [y - x for x, y in zip(onsets_a, onsets_b)]
    frame = RATE // 20
    levels_a = 20 * np.log10(np.maximum(frame_levels(a, frame), 1e-12))
    levels_b = 20 * np.log10(np.maximum(frame_levels(b, frame), 1e-12))
    sounding = (levels_a > -60) | (levels_b > -60)
    level_diff = float(np.max(np.abs(levels_a - levels_b)[sounding])) if sounding.any() else 0.0
    cents = [1200 * np.log2(pitch_hz(b, at, int(0.3 * RATE)) / pitch_hz(a, at, int(0.3 * RATE)))
             for at in (tick_to_sample(BEND_PLAIN_TICK) + RATE // 20,
                        tick_to_sample(BEND_BENT_TICK) + RATE // 20)]
    report.info(f"{fmt} reopen: {differing} of {first.size} samples differ (largest difference "
                f"{diff:.3g}); onsets {len(onsets_a)} vs {len(onsets_b)}, largest shift "
                f"{max((abs(x) for x in shifts), default=0)} samples; 50 ms levels above -60 dBFS "
                f"within {level_diff:.2f} dB; pitch changes {cents[0]:+.3f} / {cents[1]:+.3f} cents")
    if differing != 0:
        report.fail(f"{fmt} reopen: the reopened session renders other samples "
                    f"({differing} of {first.size} differ, by up to {diff:.3g})")
    if len(onsets_a) != len(onsets_b) or any(abs(x) > ONSET_TOLERANCE for x in shifts):
        report.fail(f"{fmt} reopen: the reopened session plays other notes "
                    f"({onsets_a} vs {onsets_b})")
    if level_diff > 2.0:
        report.fail(f"{fmt} reopen: the reopened session plays at other levels "
                    f"(50 ms levels differ by up to {level_diff:.2f} dB)")
    if max(abs(c) for c in cents) > 1.0:
        report.fail(f"{fmt} reopen: the reopened session plays other pitches ({cents} cents)")


class Report:
    """What one format measured, printed in one piece when it is done."""

    def __init__(self):
        self.lines = []
        self.failures = []

    def info(self, text):
        self.lines.append(text)

    def fail(self, text):
        self.lines.append("FAIL: " + text)
        self.failures.append(text)


def test_format(fmt, args, ids, scratch, report):
    """One format in its own scratch HOME, so that the two formats' Ardour
    processes never write the same settings files."""
    workdir = os.path.join(scratch, fmt.lower())
    os.makedirs(workdir)
    began = time.monotonic()
    env = scratch_environment(workdir)
    install_bundles(args, env)
    session_dir, latencies = make_session(fmt, args, ids, env, workdir)
    report.info(f"{fmt}: plug-in latency reported to Ardour: {latencies} samples")
    add_midi_regions(session_dir, fmt)
    first = export(fmt, session_dir, env, os.path.join(workdir, "first.wav"), "first render", report)
    reopen(fmt, session_dir, env)
    second = export(fmt, session_dir, env, os.path.join(workdir, "reopened.wav"), "render after reopening", report)
    mono = first.mean(axis=1)
    if float(np.max(np.abs(mono))) == 0.0:
        raise Failure(f"{fmt}: the render is silent")
    check_onsets(report, fmt, mono)
    _, _, cents_plain = check_bend(report, fmt, mono)
    check_parameters(report, fmt, mono, cents_plain)
    check_all_notes_off(report, fmt, mono)
    check_reopen(report, fmt, first, second)
    report.info(f"{fmt}: {time.monotonic() - began:.1f} s")


def run_format(fmt, args, ids, scratch):
    report = Report()
    try:
        test_format(fmt, args, ids, scratch, report)
    except Failure as e:
        report.fail(str(e))
    except Exception as e:  # a crash of the test itself is a failure too
        report.fail(f"{fmt}: {type(e).__name__}: {e}")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--parameters", required=True)
    parser.add_argument("--formats", default="LV2,VST3")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("--installed", action="store_true",
                        help="load the bundles from their folders instead of copies in a scratch HOME")
    args = parser.parse_args()

    failures = []
    scratch = tempfile.mkdtemp(prefix="quillmere-ardour-")
    try:
        for bundle in (args.vst3, args.lv2):
            if not os.path.isdir(bundle):
                raise Failure(f"no plug-in bundle at {bundle}: build Quillmere_VST3 and Quillmere_LV2")
        for tool in ("ardour7-lua", "ardour7-export"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is not installed: the Debian package 'ardour' provides it")
        ids = read_parameter_ids(args.parameters)
        formats = args.formats.split(",")
        with concurrent.futures.ThreadPoolExecutor(len(formats)) as pool:
            reports = list(pool.map(lambda fmt: run_format(fmt, args, ids, scratch), formats))
        for report in reports:
            for line in report.lines:
                print(line)
            failures += report.failures
    except Failure as e:
        print("FAIL: " + str(e))
        failures.append(str(e))
    finally:
        if args.keep or failures:
            print(f"scratch folder kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
