#!/usr/bin/python3
"""A real LV2 host applies the bundle's presets: jalv, on a JACK server of
its own with the dummy driver, is told `preset URI` on its console, plays a
note and its output is compared with the same preset rendered by the plug-in
itself after loading the preset file the way its preset menu does
(quillmere-render).

    jalv_preset_check.py --bundle-dir DIR --render quillmere-render \
        --presets presets "Group/Name" ...

The console is used as a person would: `presets` lists the bundle's presets
(and loads them: jalv 1.6 applies only presets it has listed), then
`preset URI` applies one. Each preset is applied in the same jalv session,
one after another, starting from a different sound, so a preset that was not
applied shows. The render and
the recording must agree in loudness over time and over frequency within a
few dB; the default sound must not.

Needs jackd2, jalv, python3-jack-client and python3-numpy. Runs in a scratch
HOME and on a JACK server with a name of its own, so it can run beside other
tests.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

import jack
import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lv2"))
import finish_lv2_bundle  # noqa: E402  (the preset URIs, exactly as the bundle spells them)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "common"))
import helper_processes  # noqa: E402

URI = "https://pellowick.com/plugins/quillmere"
RATE = 48000
NOTE_SECONDS = 0.5
RECORD_SECONDS = 2.0
DEFAULT_PRESET = "Kicks - Hard/Berlin Club Kick"


def preset_uri(group, name):
    return finish_lv2_bundle.preset_uri(URI, group, name)


def write_midi(path):
    """One note, middle C at full velocity, held NOTE_SECONDS at 120 bpm."""
    ticks = int(960 * NOTE_SECONDS / 0.5)
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)
    track = (b"\x00\xff\x51\x03\x07\xa1\x20" + b"\x00\x90\x3c\x7f" + vlq(ticks) + b"\x80\x3c\x00"
             + b"\x00\xff\x2f\x00")
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def read_wav(path):
    """32-bit float WAV (format 3), as quillmere-render --format float writes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError("%s is not a WAV file" % path)
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if fmt not in (3, 0xFFFE) or bits != 32:
                raise RuntimeError("%s is not 32-bit float" % path)
        elif tag == b"data":
            samples = numpy.frombuffer(body, dtype="<f4")
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise RuntimeError("%s has no format or data" % path)
    return samples.reshape(-1, channels).T.astype(numpy.float64)


def render_reference(render, home, preset, scratch):
    midi = os.path.join(scratch, "note.mid")
    if not os.path.exists(midi):
        write_midi(midi)
    out = os.path.join(scratch, preset.replace("/", "_") + ".wav")
    env = dict(os.environ, HOME=home)
    subprocess.run([render, "--midi", midi, "--preset", preset, "--rate", str(RATE), "--format", "float",
                    "--seconds", str(RECORD_SECONDS), out], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return read_wav(out)


class JackSession:
    def __init__(self, server, home, bundle_dir, scratch):
        self.env = dict(os.environ, HOME=home, JACK_DEFAULT_SERVER=server,
                        LV2_PATH=bundle_dir + ":/usr/lib/lv2")
        # No display: the plug-in must not depend on one (nor on whichever
        # X server another test left running).
        self.env["DISPLAY"] = "none"  # the framework in the plug-in would open ":0.0"
        self.server = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", str(RATE),
                                        "-p", "256"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=open(os.path.join(scratch, "jackd.log"), "w"))
        self.host = None
        self.client = None
        self.output = []
        self.lock = threading.Lock()
        os.environ["JACK_DEFAULT_SERVER"] = server
        os.environ["JACK_NO_START_SERVER"] = "1"

    def start(self):
        deadline = time.time() + 15
        while True:
            try:
                self.client = jack.Client("qm-check", servername=self.env["JACK_DEFAULT_SERVER"])
                break
            except jack.JackOpenError:
                if time.time() > deadline or self.server.poll() is not None:
                    raise RuntimeError("the JACK server did not start")
                time.sleep(0.2)
        # Line-buffered, so that each reply arrives when it is printed.
        self.host = subprocess.Popen(["stdbuf", "-oL", "jalv", "-n", "qm", "-x", URI], env=self.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        threading.Thread(target=self._read_host, daemon=True).start()

        self.midi_out = self.client.midi_outports.register("notes")
        self.audio_in = [self.client.inports.register("in_1"), self.client.inports.register("in_2")]
        self.events = []          # (absolute frame, bytes)
        self.frame = 0
        self.recording = None

        @self.client.set_process_callback
        def process(frames):
            self.midi_out.clear_buffer()
            while self.events and self.events[0][0] < self.frame + frames:
                when, data = self.events.pop(0)
                self.midi_out.write_midi_event(max(0, when - self.frame), data)
            if self.recording is not None:
                self.recording.append(numpy.array([self.audio_in[0].get_array(), self.audio_in[1].get_array()]))
            self.frame += frames

        self.client.activate()
        deadline = time.time() + 20
        while time.time() < deadline:
            ports = self.client.get_ports("qm:")
            if len(ports) >= 3:
                break
            time.sleep(0.2)
        midi_in = [p for p in ports if p.is_midi and p.is_input]
        audio_out = [p for p in ports if p.is_audio and p.is_output]
        if not midi_in or len(audio_out) < 2:
            raise RuntimeError("jalv did not expose the plug-in's MIDI input and stereo output: %s\n%s"
                               % ([p.name for p in ports], self.host_text()))
        self.client.connect(self.midi_out, midi_in[0])
        self.client.connect(audio_out[0], self.audio_in[0])
        self.client.connect(audio_out[1], self.audio_in[1])

    def _read_host(self):
        for line in self.host.stdout:
            with self.lock:
                self.output.append(line.rstrip("\n"))

    def host_text(self):
        with self.lock:
            return "\n".join(self.output)

    def command(self, text):
        self.host.stdin.write(text + "\n")
        self.host.stdin.flush()

    def list_presets(self):
        """{uri: label} from the console's `presets` command."""
        with self.lock:
            start = len(self.output)
        self.command("presets")
        self.command("controls")  # its reply, after the list, marks the list's end
        deadline = time.time() + 20
        while time.time() < deadline:
            with self.lock:
                lines = self.output[start:]
            if any(line.lstrip("> ").startswith("quillmere_") for line in lines):
                break
            time.sleep(0.1)
        listed = {}
        for line in lines:
            line = line.lstrip("> ").strip()
            if line.startswith(URI + "/") and line.endswith(")") and " (" in line:
                uri, label = line[:-1].split(" (", 1)
                listed[uri] = label
        return listed

    def play_note(self):
        """Records RECORD_SECONDS from a note-on; the note is held NOTE_SECONDS."""
        self.recording = []
        start = self.frame + 2048
        held = int(NOTE_SECONDS * RATE)
        self.events = [(start, bytes([0x90, 60, 127])), (start + held, bytes([0x80, 60, 0]))]
        while self.frame < start + int((RECORD_SECONDS + 0.5) * RATE):
            time.sleep(0.05)
        audio = numpy.concatenate(self.recording, axis=1)
        self.recording = None
        return audio.astype(numpy.float64)

    def close(self):
        if self.client is not None:
            self.client.deactivate()
            self.client.close()
        if self.host is not None:
            if self.host.poll() is None:
                self.host.stdin.close()
            helper_processes.stop(self.host)
        helper_processes.stop(self.server)


def features(audio):
    """Loudness over time and over frequency from the note's onset: the RMS
    of ten 50 ms windows and the energy of octave bands over the first 200 ms,
    in dB. Both survive what differs from one note to the next in a running
    host (free-running noise and phases, where in the block the note falls)."""
    onset = int(numpy.argmax(numpy.max(numpy.abs(audio), axis=0) > 1e-4))
    sound = audio[:, onset:]
    window = RATE // 20
    envelope = [numpy.sqrt(numpy.mean(sound[:, i * window:(i + 1) * window] ** 2)) for i in range(10)]
    head = sound[:, :RATE // 5]
    spectrum = numpy.sum(numpy.abs(numpy.fft.rfft(head, axis=1)) ** 2, axis=0)
    freqs = numpy.fft.rfftfreq(head.shape[1], 1.0 / RATE)
    edges = 31.25 * 2.0 ** numpy.arange(11)  # 31 Hz to 32 kHz
    bands = [spectrum[(freqs >= lo) & (freqs < hi)].sum() for lo, hi in zip(edges[:-1], edges[1:])]
    db = lambda v: 10.0 * numpy.log10(numpy.maximum(numpy.array(v, dtype=numpy.float64), 1e-20))
    return db(numpy.square(envelope)), db(bands) - db([sum(bands)])[0]


def distance(recorded, reference):
    """The largest difference in dB, over the windows and bands that hold
    sound in the reference: windows within 30 dB of its loudest, bands within
    20 dB of its strongest (weaker ones are mostly noise that differs from note
    to note)."""
    env_a, bands_a = features(recorded)
    env_b, bands_b = features(reference)
    loud = env_b > env_b.max() - 30.0
    strong = bands_b > bands_b.max() - 20.0
    return max(float(numpy.max(numpy.abs(env_a - env_b)[loud])), float(numpy.max(numpy.abs(bands_a - bands_b)[strong])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True, help="folder holding Quillmere.lv2")
    parser.add_argument("--render", required=True, help="quillmere-render")
    parser.add_argument("--presets", required=True, help="the factory presets folder")
    parser.add_argument("--tolerance", type=float, default=3.0,
                        help="largest difference of loudness in a window or band, dB")
    parser.add_argument("wanted", nargs="+", help="Group/Name")
    args = parser.parse_args()

    for tool in ("jackd", "jalv"):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (scripts/setup.sh installs it)" % tool)
            return 1

    scratch = tempfile.mkdtemp(prefix="quillmere-jalv-")
    home = os.path.join(scratch, "home")
    shutil.copytree(args.presets, os.path.join(home, ".config", "Pellowick", "Quillmere", "Presets"))
    server = "quillmere-%d" % os.getpid()
    session = JackSession(server, home, os.path.abspath(args.bundle_dir), scratch)
    failures = 0
    try:
        session.start()
        listed = session.list_presets()
        expected = {preset_uri(group, os.path.splitext(name)[0]): "%s / %s" % (group, os.path.splitext(name)[0])
                    for group in os.listdir(args.presets) if os.path.isdir(os.path.join(args.presets, group))
                    for name in os.listdir(os.path.join(args.presets, group)) if name.endswith(".xml")}
        if listed != expected:
            missing = sorted(set(expected.items()) - set(listed.items()))
            extra = sorted(set(listed.items()) - set(expected.items()))
            print("FAIL: jalv's preset list differs from presets/: missing %s, unexpected %s" % (missing, extra))
            failures += 1
        else:
            print("ok   jalv lists all %d presets with their labels" % len(listed))
        default_reference = render_reference(args.render, home, DEFAULT_PRESET, scratch)
        for wanted in args.wanted:
            group, name = wanted.split("/", 1)
            reference = render_reference(args.render, home, wanted, scratch)
            if distance(default_reference, reference) < 2 * args.tolerance:
                print("FAIL: %s sounds too much like the default preset to prove anything here" % wanted)
                failures += 1
                continue
            session.command("preset " + preset_uri(group, name))
            time.sleep(0.5)
            # The oscillators and noise run freely, so one note of a noisy
            # preset can land a little further from the render than the next;
            # a preset that was not applied misses on every note (the default
            # sound lies at least twice the tolerance away).
            errors = []
            while len(errors) < 3 and (not errors or min(errors) > args.tolerance):
                errors.append(distance(session.play_note(), reference))
            error = min(errors)
            ok = error <= args.tolerance
            print("%s %s: jalv's note differs from the plug-in's render by %.2f dB at most"
                  " (notes played: %s dB; the default sound differs by %.2f dB)"
                  % ("ok  " if ok else "FAIL", wanted, error, ", ".join("%.2f" % e for e in errors),
                     distance(default_reference, reference)))
            failures += 0 if ok else 1
    except Exception as e:  # the test reports, then fails
        print("FAIL: %s" % e)
        failures += 1
    finally:
        session.close()
        text = session.host_text()
        if failures:
            print("jalv said:\n" + text)
        shutil.rmtree(scratch, ignore_errors=True)
    print("jalv applied %d of %d presets as the plug-in's menu does" % (len(args.wanted) - min(failures, len(args.wanted)), len(args.wanted)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
