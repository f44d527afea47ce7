#!/usr/bin/python3
"""A kit exported by quillmere-render, played by the samplers it is for.

    kit_formats_check.py hydrogen  --render quillmere-render --presets presets
    kit_formats_check.py drumgizmo --render quillmere-render --presets presets
    kit_formats_check.py sfz       --render quillmere-render --presets presets

Each exports a kit of a few factory groups plus a group of awkwardly named
copies (an ampersand, an apostrophe, a comma, a non-ASCII letter) at 48 kHz
into a folder of its own, then:

  hydrogen   h2cli checks the kit folder against Hydrogen's schema, installs
             the .h2drumkit into a scratch HOME, and renders a song whose own
             instruments have no samples with -k, so that the installed kit
             plays it: every hit must sit on its tick and be its
             instrument's sample.
  drumgizmo  dgvalidator accepts the kit, and drumgizmo renders a MIDI file
             through it; every hit must be its note's sample, in order, near
             its time.
  sfz        the SFZ file is parsed: every region's sample exists, the keys
             run from 36 without gaps in manifest order, each region sits
             in a <group> labelled with its preset group, and plays one-shot.
             Then Polyphone imports it and writes an SF2: every sound must be
             in it as a stereo pair on its key, its audio the WAV's (to the
             SF2's 16 bits), and nothing must loop.

A missing program is a failure, never a skip. The samplers run headless:
env -i with a scratch HOME, no JACK server started, and Qt's offscreen
platform for Polyphone.
"""

import argparse
import csv
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

RATE = 48000
FIRST_NOTE = 36
GROUPS = ["Claps", "Kicks - Soft", "Toms"]
# Copies of factory presets under names that XML, tar and file names must
# carry through unchanged. The long ones take the two other forms of a path
# in the .h2drumkit: split into a prefix and a name, and a pax header. One
# has the name of a sound in Toms: the Hydrogen kit keeps its samples in one
# folder, where each of the two gets its group added.
ODD_GROUP = "Odd & Ends"
ODD_PRESETS = {"Rock 'n' Roll Kick": "Kicks - Hard/Warehouse Thump",
               "Café Snare": "Snares/Brush Snare",
               "Low, Soft Tom": "Toms/Low Floor Tom",
               "Split Path Rim " + "-" * 80: "Percussion/Rim Click",
               "Pax Path Clave " + "~" * 120: "Percussion/Clave",
               "Electro Tom": "Percussion/Cowbell"}
# A hit must leave less than this of its energy unexplained by its sample.
# A wrong sample leaves about 0 dB, and one sample of misplacement -44 dB or
# more for every factory sound (the deepest kick, Sub Thump, is the closest;
# one_sample_shift_db measures it); what the samplers add themselves is
# rounding: about -140 dB for Hydrogen's 24-bit output, nothing for
# DrumGizmo's float.
RESIDUAL_DB = -60.0


class Failure(Exception):
    pass


def need(program, package):
    path = shutil.which(program)
    if path is None:
        raise Failure("%s is not installed (the Debian package %s; scripts/setup.sh installs it)" % (program, package))
    return path


def headless_env(home):
    # As the platform notes say: nothing of the caller's environment, a
    # scratch HOME (Hydrogen always writes $HOME/.hydrogen) and no JACK
    # server started on demand.
    return {"PATH": "/usr/bin:/bin", "HOME": home, "JACK_NO_START_SERVER": "1"}


def run(command, env=None, expect=0):
    try:
        result = subprocess.run(command, env=env, capture_output=True, text=True, errors="replace", timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise Failure("cannot run %s: %s" % (" ".join(command), error))
    if expect is not None and result.returncode != expect:
        raise Failure("%s exited with %d (expected %d)\n--- stdout\n%s\n--- stderr\n%s"
                      % (" ".join(command), result.returncode, expect, result.stdout[-4000:], result.stderr[-4000:]))
    return result


# --- WAV ---------------------------------------------------------------------

def read_wav(path):
    """(rate, float array [frames, channels]) of a PCM 16/24/32 or float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("%s is not a WAV file" % path)
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            if fmt is None:
                raise Failure("%s: data before fmt" % path)
            tag, channels, rate, bits = fmt
            if tag == 3 and bits == 32:
                x = np.frombuffer(body, dtype="<f4").astype(np.float64)
            elif tag == 1 and bits == 16:
                x = np.frombuffer(body, dtype="<i2") / 32768.0
            elif tag == 1 and bits == 24:
                b = np.frombuffer(body[:len(body) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
                v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
                x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
            elif tag == 1 and bits == 32:
                x = np.frombuffer(body, dtype="<i4") / 2147483648.0
            else:
                raise Failure("%s: unsupported WAV format %s" % (path, fmt))
            return rate, x[:len(x) // channels * channels].reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise Failure("%s has no data chunk" % path)


def db(ratio):
    return 10.0 * np.log10(max(ratio, 1e-30))


def residual_db(segment, sample):
    """Energy of segment - sample relative to the sample's, in dB."""
    return db(np.sum((segment - sample) ** 2) / np.sum(sample ** 2))


def one_sample_shift_db(sample):
    shifted = np.vstack([np.zeros((1, sample.shape[1])), sample[:-1]])
    return residual_db(shifted, sample)


# --- The kit -----------------------------------------------------------------

class Kit:
    """A kit exported into a scratch folder of its own."""

    def __init__(self, render, presets, scratch, formats):
        self.scratch = scratch
        self.folder = os.path.join(scratch, "kit")
        root = os.path.join(scratch, "presets")
        for group in GROUPS:
            shutil.copytree(os.path.join(presets, group), os.path.join(root, group))
        os.makedirs(os.path.join(root, ODD_GROUP))
        for name, source in ODD_PRESETS.items():
            shutil.copyfile(os.path.join(presets, source + ".xml"), os.path.join(root, ODD_GROUP, name + ".xml"))

        # Two workers: ctest runs this beside other tests.
        command = [render, "--export-kit", self.folder, "--preset-dir", root, "--rate", str(RATE), "--jobs", "2"]
        for group in GROUPS + [ODD_GROUP]:
            command += ["--group", group]
        if formats:
            command += ["--kit-formats", formats]
        # quillmere-render keeps its settings and presets in HOME as well.
        home = os.path.join(scratch, "render-home")
        os.makedirs(home)
        result = run(command, env=dict(os.environ, HOME=home))
        print(result.stdout.strip())

        self.sounds = []  # (group, name, relative path, frames) in manifest order
        with open(os.path.join(self.folder, "manifest.csv"), encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        if rows[0] != ["group", "name", "file", "samples", "seconds", "peak_dbfs"]:
            raise Failure("unexpected manifest header %s" % rows[0])
        for group, name, path, frames, _, _ in rows[1:]:
            self.sounds.append((group, name, path, int(frames)))
        expected_groups = sorted(GROUPS + [ODD_GROUP], key=lambda g: (g.lower(), g))
        groups_in_order = list(dict.fromkeys(s[0] for s in self.sounds))
        if groups_in_order != expected_groups:
            raise Failure("manifest groups %s, expected %s" % (groups_in_order, expected_groups))
        self.samples = {}

    def sample(self, path):
        if path not in self.samples:
            rate, audio = read_wav(os.path.join(self.folder, path))
            if rate != RATE:
                raise Failure("%s is at %d Hz, not %d" % (path, rate, RATE))
            self.samples[path] = audio
        return self.samples[path]

    def pick(self, count, longest_seconds):
        """Up to `count` sounds, from as many groups as possible, each shorter
        than `longest_seconds`, with the odd names first."""
        short = [s for s in self.sounds if s[3] < longest_seconds * RATE]
        chosen = [s for s in short if s[0] == ODD_GROUP]
        for group in dict.fromkeys(s[0] for s in short):
            if len(chosen) >= count:
                break
            if group != ODD_GROUP:
                chosen.append(next(s for s in short if s[0] == group))
        return chosen[:count]

    def files(self):
        found = []
        for dirpath, _, names in os.walk(self.folder):
            found += [os.path.relpath(os.path.join(dirpath, n), self.folder) for n in names]
        return sorted(found)


def check_only_formats(kit, present, absent):
    files = kit.files()
    for path in present:
        if path not in files:
            raise Failure("%s was not written; the kit holds %s" % (path, files))
    for prefix in absent:
        if any(f.startswith(prefix) for f in files):
            raise Failure("%s was written though its format was not chosen" % prefix)


def check_hits(render, hits, kit, search, label):
    """`hits`: (expected frame, sound) in time order. Each hit is looked for
    within `search` = (before, after) frames of its expected frame, in what is
    left of the render after the hits found so far are taken out. Then each
    must be its sound's sample, and the whole render the sum of the hits."""
    left = render.copy()
    model = np.zeros_like(render)
    found = []
    for expected, sound in hits:
        sample = kit.sample(sound[2])
        n = len(sample)
        lo, hi = max(0, expected - search[0]), expected + search[1]
        if hi + n > len(left):
            raise Failure("%s: the render (%d frames) ends before %s at frame %d is over"
                          % (label, len(left), sound[1], expected))
        # The lag where the render best matches the sample: cross-correlation
        # over both channels, normalised by the window's energy.
        window = left[lo:hi + n]
        corr = sum(np.correlate(window[:, c], sample[:, c], "valid") for c in range(sample.shape[1]))
        power = np.convolve(np.sum(window ** 2, axis=1), np.ones(n), "valid")
        score = corr / np.sqrt(np.maximum(power, 1e-30) * np.sum(sample ** 2))
        at = lo + int(np.argmax(score))
        if found and at <= found[-1][0]:
            raise Failure("%s: %s comes before the hit played ahead of it" % (label, sound[1]))
        found.append((at, float(np.max(score))))
        left[at:at + n] -= sample
        model[at:at + n] += sample
    for (expected, sound), (at, score) in zip(hits, found):
        sample = kit.sample(sound[2])
        segment = render[at:at + len(sample)] - (model[at:at + len(sample)] - sample)
        gain = np.sum(segment * sample) / np.sum(sample ** 2)
        residual = residual_db(segment, sample)
        print("  %-40s expected at %7d, found at %7d (%+5d), correlation %.6f, gain %+.3f dB, residual %.1f dB"
              % (sound[0] + "/" + sound[1], expected, at, at - expected, score, 20 * np.log10(max(gain, 1e-9)),
                 residual))
        if residual > RESIDUAL_DB:
            raise Failure("%s: %s does not match its sample: %.1f dB of it unexplained (at most %.0f dB; "
                          "one sample of misplacement alone leaves %.1f dB)"
                          % (label, sound[0] + "/" + sound[1], residual, RESIDUAL_DB, one_sample_shift_db(sample)))
    rest = residual_db(render, model)
    print("  the render less its hits: %.1f dB of the hits' energy" % rest)
    if rest > RESIDUAL_DB:
        loud = np.argmax(np.max(np.abs(render - model), axis=1))
        raise Failure("%s: the render holds more than its hits (%.1f dB; loudest difference at frame %d)"
                      % (label, rest, loud))
    return [at for at, _ in found]


# --- Hydrogen ----------------------------------------------------------------

TICKS_PER_QUARTER = 48
BPM = 60
FRAMES_PER_TICK = RATE * 60 // BPM // TICKS_PER_QUARTER  # 1000
PATTERN_TICKS = 4 * TICKS_PER_QUARTER  # one 4/4 bar, 4 s


def hydrogen_sample(sound, sounds):
    """The file name of a sound's copy in the Hydrogen kit folder: its name,
    with its group added where another sound of the kit has that name
    (ignoring case)."""
    shared = sum(1 for s in sounds if s[1].lower() == sound[1].lower()) > 1
    return "%s (%s).wav" % (sound[1], sound[0]) if shared else sound[1] + ".wav"


def h2song(instrument_count, hits):
    """A song of `instrument_count` instruments whose one sample exists
    nowhere, so that only a kit loaded over it (-k) can sound, and one bar
    per hit, (tick, instrument id), at that tick."""
    instruments = ["""<instrument><id>%d</id><name>slot %d</name><instrumentComponent><component_id>0</component_id>
<gain>1</gain><layer><filename>no such sample.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch>
</layer></instrumentComponent></instrument>""" % (k, k) for k in range(instrument_count)]
    patterns, sequence = [], []
    for bar, (tick, instrument_id) in enumerate(hits):
        patterns.append("""<pattern><name>bar%d</name><category></category><size>%d</size><denominator>4</denominator>
<info></info><noteList><note><position>%d</position><leadlag>0</leadlag><velocity>1</velocity><pan>0</pan>
<pitch>0</pitch><probability>1</probability><key>C0</key><length>-1</length><instrument>%d</instrument>
<note_off>false</note_off></note></noteList></pattern>""" % (bar, PATTERN_TICKS, tick, instrument_id))
        sequence.append("<group><patternID>bar%d</patternID></group>" % bar)
    return """<?xml version="1.0" encoding="UTF-8"?>
<song><version>1.2.0</version><bpm>%d</bpm><volume>1</volume><metronomeVolume>0</metronomeVolume>
<name>kit check</name><author></author><notes></notes><license></license><loopEnabled>false</loopEnabled>
<patternModeMode>true</patternModeMode><mode>song</mode><humanize_time>0</humanize_time>
<humanize_velocity>0</humanize_velocity><swing_factor>0</swing_factor>
<componentList><drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent></componentList>
<instrumentList>%s</instrumentList>
<patternList>%s</patternList>
<patternSequence>%s</patternSequence>
</song>
""" % (BPM, "\n".join(instruments), "\n".join(patterns), "\n".join(sequence))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def check_hydrogen(args, scratch):
    h2cli = need("h2cli", "hydrogen")
    kit = Kit(args.render, args.presets, scratch, "hydrogen")
    name = "Quillmere"
    folder = os.path.join(kit.folder, "hydrogen", name)
    package = os.path.join(kit.folder, "hydrogen", name + ".h2drumkit")
    check_only_formats(kit, ["hydrogen/%s/drumkit.xml" % name, "hydrogen/%s.h2drumkit" % name],
                       ["Quillmere.sfz", "drumgizmo"])
    home = os.path.join(scratch, "h2home")
    os.makedirs(home)
    env = headless_env(home)

    # The schema check (h2cli exits 255 on a kit that fails it); it does not
    # look at the samples, so they are compared here.
    result = run([h2cli, "-c", folder], env=env)
    if "is valid" not in result.stdout + result.stderr:
        raise Failure("h2cli -c did not report the kit valid:\n" + result.stdout[-2000:])
    if any(f.endswith(".bak") for f in os.listdir(folder)):
        raise Failure("h2cli upgraded the kit in place (a .bak file appeared)")
    ns = "{http://www.hydrogen-music.org/drumkit}"
    root = ET.parse(os.path.join(folder, "drumkit.xml")).getroot()
    instruments = root.find(ns + "instrumentList")
    listed = [(i.findtext(ns + "name"), i.find(ns + "instrumentComponent/" + ns + "layer").findtext(ns + "filename"),
               int(i.findtext(ns + "midiOutNote"))) for i in instruments]
    samples = [hydrogen_sample(s, kit.sounds) for s in kit.sounds]
    expected = [(s[1], sample, FIRST_NOTE + k) for k, (s, sample) in enumerate(zip(kit.sounds, samples))]
    if listed != expected:
        raise Failure("drumkit.xml's instruments (name, sample, note) are %s, expected %s" % (listed, expected))
    # Hydrogen reads an installed kit's samples from the kit folder itself.
    if files_under(folder) != sorted(["drumkit.xml"] + samples):
        raise Failure("the Hydrogen kit folder holds %s, expected drumkit.xml and %s" % (files_under(folder), samples))
    for sound, sample in zip(kit.sounds, samples):
        if not same_bytes(os.path.join(folder, sample), os.path.join(kit.folder, sound[2])):
            raise Failure("the Hydrogen kit's %s differs from the kit's %s" % (sample, sound[2]))
    print("ok: h2cli -c accepts %s; its %d instruments play copies of the kit's WAVs beside drumkit.xml on notes "
          "%d to %d" % (folder, len(listed), FIRST_NOTE, FIRST_NOTE + len(listed) - 1))

    # The package: a tar.gz of the kit folder, the folder first, installed
    # by h2cli into the scratch HOME.
    with tarfile.open(package, "r:gz") as tar:
        members = [(m.name, m.isdir()) for m in tar.getmembers()]
    packed = [(name, True), (name + "/drumkit.xml", False)] + [(name + "/" + sample, False) for sample in samples]
    if members != packed:
        raise Failure("the package holds %s, expected %s" % (members, packed))
    run([h2cli, "-x", package], env=env)
    installed = os.path.join(home, ".hydrogen", "data", "drumkits", name)
    if not os.path.isdir(installed) or files_under(installed) != files_under(folder):
        raise Failure("h2cli -x installed %s, expected %s"
                      % (files_under(installed) if os.path.isdir(installed) else "nothing", files_under(folder)))
    for relative in files_under(folder):
        if not same_bytes(os.path.join(installed, relative), os.path.join(folder, relative)):
            raise Failure("the installed kit's %s differs from the exported one" % relative)
    print("ok: h2cli -x installed %s into %s" % (os.path.basename(package), installed))

    # A song: one bar per hit, the hit at a different tick of each bar and
    # over before the bar ends (at most 2.5 s + 1.4 s of 4 s). Its own
    # instruments have no samples: -k loads the installed kit by name over
    # them, as a user plays the kit with a song of theirs.
    ids = {s[2]: k for k, s in enumerate(kit.sounds)}
    played = kit.pick(10, longest_seconds=1.4)
    shared = [s for s in played if s[1] == "Electro Tom"]
    if len(played) < 9 or len(shared) != 2:
        raise Failure("the kit's short sounds do not include the nine to play, both Electro Toms among them: %s"
                      % played)
    offsets = [0, 12, 48, 30, 96, 7, 120, 3]
    hits = [(offsets[k % len(offsets)], ids[s[2]]) for k, s in enumerate(played)]
    song = os.path.join(scratch, "check.h2song")
    with open(song, "w", encoding="utf-8") as f:
        f.write(h2song(len(kit.sounds), hits))
    out = os.path.join(scratch, "song.wav")
    # h2cli exits 0 whatever happened: its log and the audio decide.
    result = run([h2cli, "-s", song, "-k", name, "-o", out, "-r", str(RATE), "-b", "24"], env=env)
    log = result.stdout + result.stderr
    for complaint in ("Unable to read", "No sample found"):
        lines = [line for line in log.splitlines() if complaint in line]
        if lines:
            raise Failure("h2cli could not load the installed kit's samples (%d times %r):\n%s"
                          % (len(lines), complaint, "\n".join(lines[:5])))
    if not os.path.exists(out):
        raise Failure("h2cli wrote no %s" % out)
    rate, audio = read_wav(out)
    if rate != RATE:
        raise Failure("h2cli rendered at %d Hz" % rate)
    if np.max(np.abs(audio)) == 0.0:
        raise Failure("h2cli rendered silence: it did not play the installed kit")
    # Hydrogen plays a note on its tick exactly (no latency offline), so the
    # search allows one frame either way.
    expected = [((bar * PATTERN_TICKS + tick) * FRAMES_PER_TICK, played[bar]) for bar, (tick, _) in enumerate(hits)]
    print("h2cli rendered %d frames; hits:" % len(audio))
    found = check_hits(audio, expected, kit, (1, 1), "h2cli")
    if [f - e for f, (e, _) in zip(found, expected)] != [0] * len(found):
        raise Failure("h2cli's hits are not on their ticks")
    print("ok: Hydrogen played %d instruments of the installed kit, each on its tick and each its own sample"
          % len(found))


# --- DrumGizmo ---------------------------------------------------------------

def midi_file(path, notes, end_seconds):
    """Type 0, 120 BPM, 480 ticks a quarter: (seconds, note) at velocity 127."""
    ppq, tempo = 480, 500000

    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.append(0x80 | (n & 0x7F))
            n >>= 7
        return bytes(reversed(out))

    to_ticks = lambda s: int(round(s * ppq * 1e6 / tempo))
    events = []
    for seconds, note in notes:
        events.append((to_ticks(seconds), bytes([0x90, note, 127])))
        events.append((to_ticks(seconds) + ppq // 8, bytes([0x80, note, 0])))
    events.sort(key=lambda e: e[0])
    track, last = vlq(0) + b"\xff\x51\x03" + tempo.to_bytes(3, "big"), 0
    for tick, message in events:
        track += vlq(tick - last) + message
        last = tick
    # drumgizmo stops at the file's last channel event (reached early, as
    # its note times are), whatever the end of the track says: a note-off on
    # an unmapped key well after the end holds it open until -e stops it.
    track += vlq(max(0, to_ticks(2 * end_seconds) - last)) + bytes([0x80, 0, 0]) + vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(track)) + track)


def check_drumgizmo(args, scratch):
    dgvalidator = need("dgvalidator", "drumgizmo")
    drumgizmo = need("drumgizmo", "drumgizmo")
    kit = Kit(args.render, args.presets, scratch, "wav,drumgizmo")
    check_only_formats(kit, ["drumgizmo/drumkit.xml", "drumgizmo/midimap.xml"], ["Quillmere.sfz", "hydrogen"])
    drumkit = os.path.join(kit.folder, "drumgizmo", "drumkit.xml")
    midimap = os.path.join(kit.folder, "drumgizmo", "midimap.xml")
    env = headless_env(os.path.join(scratch, "dghome"))
    os.makedirs(env["HOME"])

    result = run([dgvalidator, drumkit], env=env)
    if result.stdout.strip() or result.stderr.strip():
        raise Failure("dgvalidator reported:\n" + result.stdout + result.stderr)
    root = ET.parse(drumkit).getroot()
    if root.get("samplerate") != str(RATE):
        raise Failure("<drumkit samplerate=%r>, the kit is at %d Hz" % (root.get("samplerate"), RATE))
    names = [i.get("name") for i in root.find("instruments")]
    mapped = [(int(m.get("note")), m.get("instr")) for m in ET.parse(midimap).getroot()]
    expected = [(FIRST_NOTE + k, s[0] + "/" + s[1]) for k, s in enumerate(kit.sounds)]
    if mapped != expected or names != [e[1] for e in expected]:
        raise Failure("midimap %s and instruments %s do not follow the manifest %s" % (mapped, names, expected))
    print("ok: dgvalidator accepts %s (samplerate %s); the MIDI map puts its %d instruments on notes %d to %d"
          % (drumkit, root.get("samplerate"), len(names), FIRST_NOTE, FIRST_NOTE + len(names) - 1))

    # Hits one after another with a gap, each its own note; speed=2 undoes
    # the MIDI-file input's doubling of note times.
    played = kit.pick(8, longest_seconds=1.4)
    if len(played) < 8:
        raise Failure("too few short sounds in the kit to play: %s" % played)
    notes, at = [], 0.5  # a hit at time 0 would lose its start
    note_of = {s[2]: FIRST_NOTE + k for k, s in enumerate(kit.sounds)}
    for sound in played:
        notes.append((at, note_of[sound[2]]))
        at += sound[3] / RATE + 0.25
    song = os.path.join(scratch, "check.mid")
    midi_file(song, notes, at + 1.0)
    out = os.path.join(scratch, "dg-out")
    os.makedirs(out)
    run([drumgizmo, "-i", "midifile", "-I", "file=%s,midimap=%s,speed=2" % (song, midimap),
         "-o", "wavfile", "-O", "file=%s,srate=%d" % (os.path.join(out, "dg"), RATE),
         "-e", str(int((at + 1.0) * RATE)), drumkit], env=env)
    channels = []
    for channel in ("Left", "Right"):
        matches = [f for f in os.listdir(out) if f.startswith("dg" + channel)]
        if len(matches) != 1:
            raise Failure("drumgizmo wrote %s, not one file for the %s channel" % (os.listdir(out), channel))
        rate, audio = read_wav(os.path.join(out, matches[0]))
        if rate != RATE:
            raise Failure("drumgizmo wrote %s at %d Hz" % (matches[0], rate))
        channels.append(audio[:, 0])
    length = min(len(c) for c in channels)
    audio = np.stack([c[:length] for c in channels], axis=1)
    if np.max(np.abs(audio)) == 0.0:
        raise Failure("drumgizmo rendered silence")
    # Its MIDI-file input hands notes over once per 1024-frame block, so a
    # note may start up to a block early (measured: 150 to 880 frames early
    # at 48 kHz), and 143 frames of latency late. The hits are further apart
    # than that, so the window cannot pick the wrong one.
    expected = [(int(round(seconds * RATE)), sound) for (seconds, _), sound in zip(notes, played)]
    print("drumgizmo rendered %d frames; hits:" % length)
    found = check_hits(audio, expected, kit, (1024 + 200, 143 + 200), "drumgizmo")
    print("ok: DrumGizmo played %d notes in order, each its own sample" % len(found))


# --- SFZ ---------------------------------------------------------------------

HEADER = re.compile(r"<(\w+)>")
OPCODE = re.compile(r"(\w+)=")


def parse_sfz(text):
    """[(header, {opcode: value})] in file order. A value runs to the next
    opcode, header or the end of the line, so it may hold spaces."""
    sections = []
    for line in text.splitlines():
        line = line.split("//", 1)[0]
        pos = 0
        while pos < len(line):
            rest = line[pos:]
            if not rest.strip():
                break
            stripped = len(rest) - len(rest.lstrip())
            pos += stripped
            header = HEADER.match(line, pos)
            if header:
                sections.append((header.group(1), {}))
                pos = header.end()
                continue
            opcode = OPCODE.match(line, pos)
            if not opcode or not sections:
                raise Failure("cannot parse SFZ line %r at %r" % (line, line[pos:]))
            # The value ends where whitespace is followed by the next opcode
            # or header.
            end = len(line)
            following = re.search(r"\s+(\w+=|<\w+>)", line[opcode.end():])
            if following:
                end = opcode.end() + following.start()
            sections[-1][1][opcode.group(1)] = line[opcode.end():end].strip()
            pos = end
    return sections


def check_sfz(args, scratch):
    kit = Kit(args.render, args.presets, scratch, None)  # the default: every format
    check_only_formats(kit, ["Quillmere.sfz", "hydrogen/Quillmere.h2drumkit", "drumgizmo/drumkit.xml"], [])
    sfz = os.path.join(kit.folder, "Quillmere.sfz")
    with open(sfz, encoding="utf-8") as f:
        sections = parse_sfz(f.read())

    # Regions inherit from the <global> and <group> above them.
    regions, scope = [], {"global": {}, "group": {}}
    for header, opcodes in sections:
        if header in ("control", "global"):
            scope = {"global": dict(opcodes) if header == "global" else scope["global"], "group": {}}
        elif header == "group":
            scope["group"] = dict(opcodes)
        elif header == "region":
            merged = dict(scope["global"])
            merged.update(scope["group"])
            merged.update(opcodes)
            regions.append(merged)
        else:
            raise Failure("unexpected SFZ header <%s>" % header)

    if len(regions) != len(kit.sounds):
        raise Failure("%d regions for %d sounds" % (len(regions), len(kit.sounds)))
    keys = []
    for k, (region, sound) in enumerate(zip(regions, kit.sounds)):
        where = "region %d (%s/%s)" % (k, sound[0], sound[1])
        if "key" in region:
            lo = hi = center = int(region["key"])
        else:
            lo, hi = int(region.get("lokey", -1)), int(region.get("hikey", -1))
            center = int(region.get("pitch_keycenter", lo))
        if lo != hi or center != lo:
            raise Failure("%s spans keys %d to %d (centre %d), not one key" % (where, lo, hi, center))
        keys.append(lo)
        path = os.path.join(os.path.dirname(sfz), region.get("default_path", ""), region["sample"].replace("\\", "/"))
        if not os.path.isfile(path):
            raise Failure("%s: the sample %r does not exist next to the SFZ file" % (where, region["sample"]))
        if os.path.relpath(path, kit.folder) != sound[2]:
            raise Failure("%s plays %r, the manifest's sound is %r" % (where, region["sample"], sound[2]))
        if len(kit.sample(sound[2])) != sound[3]:
            raise Failure("%s: the sample has %d frames, the manifest says %d"
                          % (where, len(kit.sample(sound[2])), sound[3]))
        if region.get("group_label") != sound[0]:
            raise Failure("%s is in the group labelled %r" % (where, region.get("group_label")))
        if region.get("loop_mode") != "one_shot":
            raise Failure("%s plays with loop_mode=%r" % (where, region.get("loop_mode")))
    if keys != list(range(FIRST_NOTE, FIRST_NOTE + len(keys))):
        raise Failure("the keys are %s, not %d upward without gaps" % (keys, FIRST_NOTE))
    labels = [opcodes.get("group_label") for header, opcodes in sections if header == "group"]
    if labels != list(dict.fromkeys(s[0] for s in kit.sounds)):
        raise Failure("the <group> headers are %s, one per preset group expected" % labels)
    print("ok: %s: %d one-shot regions on keys %d to %d in %d groups, every sample present"
          % (sfz, len(regions), keys[0], keys[-1], len(labels)))
    check_polyphone(kit, sfz, scratch)


# --- SF2, as Polyphone writes it from the SFZ file -----------------------------

# SF2 generators (SoundFont 2.04, 8.1.3).
GEN_INSTRUMENT, GEN_KEY_RANGE, GEN_SAMPLE_ID, GEN_SAMPLE_MODES = 41, 43, 53, 54
LEFT_SAMPLE, RIGHT_SAMPLE = 4, 2


def riff_chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield kind, pos + 8, size
        pos += 8 + size + (size & 1)


def records(chunk, fmt):
    size = struct.calcsize(fmt)
    return [struct.unpack(fmt, chunk[k:k + size]) for k in range(0, len(chunk) - size + 1, size)]


def zones(bags, generators, first, end):
    """The generator dicts of bags first..end-1. A first zone without its
    terminal generator (instrument or sample) is global: the others take its
    values unless they set their own."""
    terminal = {GEN_INSTRUMENT, GEN_SAMPLE_ID}
    found, common = [], {}
    for bag in range(first, end):
        gens = dict(generators[bags[bag][0]:bags[bag + 1][0]])
        if bag == first and not terminal & gens.keys():
            common = gens
            continue
        merged = dict(common)
        merged.update(gens)
        found.append(merged)
    return found


def key_range(gens):
    value = gens.get(GEN_KEY_RANGE, 127 << 8)
    return value & 0xFF, value >> 8


def read_sf2(path):
    """(sample headers, playable zones): each header a dict of name, type,
    link, rate and audio (floats, -1 to 1); each zone (lowest key, highest
    key, sample header index, sample modes), over every preset's
    instruments, the preset zone's key range applied."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise Failure("%s is not a SoundFont 2 file" % path)
    lists = {}
    for kind, pos, size in riff_chunks(data, 12, len(data)):
        if kind == b"LIST":
            lists[data[pos:pos + 4]] = {k: data[p:p + n] for k, p, n in riff_chunks(data, pos + 4, pos + size)}
    try:
        sdta, pdta = lists[b"sdta"], lists[b"pdta"]
        audio = np.frombuffer(sdta[b"smpl"], dtype="<i2").astype(np.int64)
        scale = 32768.0
        if b"sm24" in sdta:  # the low byte of 24-bit samples
            audio = audio * 256 + np.frombuffer(sdta[b"sm24"], dtype=np.uint8)[:len(audio)]
            scale *= 256
        headers = []
        for name, start, end, _, _, rate, _, _, link, kind in records(pdta[b"shdr"], "<20sIIIIIbbHH")[:-1]:
            headers.append({"name": name.split(b"\0")[0].decode("latin-1"), "type": kind, "link": link,
                            "rate": rate, "audio": audio[start:end] / scale})
        inst = records(pdta[b"inst"], "<20sH")
        ibag, igen = records(pdta[b"ibag"], "<HH"), records(pdta[b"igen"], "<HH")
        phdr = records(pdta[b"phdr"], "<20sHHHIII")
        pbag, pgen = records(pdta[b"pbag"], "<HH"), records(pdta[b"pgen"], "<HH")
    except KeyError as missing:
        raise Failure("%s lacks the chunk %s" % (path, missing))
    playable = []
    for p in range(len(phdr) - 1):
        for preset_zone in zones(pbag, pgen, phdr[p][3], phdr[p + 1][3]):
            if GEN_INSTRUMENT not in preset_zone:
                continue
            lo, hi = key_range(preset_zone)
            i = preset_zone[GEN_INSTRUMENT]
            for zone in zones(ibag, igen, inst[i][1], inst[i + 1][1]):
                zlo, zhi = key_range(zone)
                if GEN_SAMPLE_ID in zone and max(lo, zlo) <= min(hi, zhi):
                    playable.append((max(lo, zlo), min(hi, zhi), zone[GEN_SAMPLE_ID], zone.get(GEN_SAMPLE_MODES, 0)))
    return headers, playable


def check_polyphone(kit, sfz, scratch):
    polyphone = need("polyphone", "polyphone")
    out = os.path.join(scratch, "sf2")
    os.makedirs(out)  # Polyphone writes only into a folder that exists
    env = headless_env(os.path.join(scratch, "polyphone-home"))
    os.makedirs(env["HOME"])
    # Without a display Qt aborts unless told to draw off screen.
    env["QT_QPA_PLATFORM"] = "offscreen"
    result = run([polyphone, "-1", "-i", sfz, "-d", out, "-o", "Quillmere"], env=env)
    sf2 = os.path.join(out, "Quillmere.sf2")
    if not os.path.isfile(sf2):
        raise Failure("polyphone wrote no %s:\n%s" % (sf2, (result.stdout + result.stderr)[-2000:]))
    headers, playable = read_sf2(sf2)
    # The SF2 holds 16-bit samples: Polyphone cuts the WAV's 24 bits to 16,
    # so each sample is within one 16-bit step of the WAV's.
    tolerance = 1.0 / 32768 + 1e-9
    used = set()
    for k, sound in enumerate(kit.sounds):
        key, where = FIRST_NOTE + k, "%s/%s on key %d" % (sound[0], sound[1], FIRST_NOTE + k)
        ids = sorted(z[2] for z in playable if z[0] <= key <= z[1])
        kinds = sorted(headers[i]["type"] for i in ids if i < len(headers))
        if len(ids) != 2 or kinds != [RIGHT_SAMPLE, LEFT_SAMPLE]:
            raise Failure("%s plays %s, not one stereo pair" % (where, [headers[i]["name"] for i in ids]))
        left_id, right_id = sorted(ids, key=lambda i: headers[i]["type"] != LEFT_SAMPLE)
        left, right = headers[left_id], headers[right_id]
        if left["link"] != right_id or right["link"] != left_id:
            raise Failure("%s: the samples %s and %s are not linked as a pair" % (where, left["name"], right["name"]))
        wav = kit.sample(sound[2])
        for header, channel in ((left, 0), (right, 1)):
            if header["rate"] != RATE or len(header["audio"]) != len(wav):
                raise Failure("%s: the SF2 sample %s has %d frames at %d Hz, the WAV %d at %d Hz"
                              % (where, header["name"], len(header["audio"]), header["rate"], len(wav), RATE))
            error = np.max(np.abs(header["audio"] - wav[:, channel]))
            if error > tolerance:
                raise Failure("%s: the SF2 sample %s differs from the WAV's channel %d by up to %.2g"
                              % (where, header["name"], channel + 1, error))
        if any(z[3] in (1, 3) for z in playable if z[0] <= key <= z[1]):
            raise Failure("%s loops" % where)
        used.update(ids)
        print("  key %d: %-24s %-24s = %s" % (key, left["name"], right["name"], sound[2]))
    last = FIRST_NOTE + len(kit.sounds) - 1
    stray = sorted(z for z in playable if z[1] < FIRST_NOTE or z[0] > last)
    if stray or len(used) != len(headers):
        raise Failure("the SF2 holds more than the kit: zones %s, samples %s"
                      % (stray, [h["name"] for i, h in enumerate(headers) if i not in used]))
    print("ok: polyphone imported %s as %s: %d stereo samples, each on its key, each the kit's WAV to 16 bits"
          % (os.path.basename(sfz), sf2, len(kit.sounds)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["hydrogen", "drumgizmo", "sfz"])
    parser.add_argument("--render", required=True, help="quillmere-render")
    parser.add_argument("--presets", required=True, help="the factory presets folder")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quillmere-kit-%s-" % args.check)
    try:
        {"hydrogen": check_hydrogen, "drumgizmo": check_drumgizmo, "sfz": check_sfz}[args.check](args, scratch)
    except Failure as failure:
        print("FAIL: %s" % failure)
        print("(files kept in %s)" % scratch)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
