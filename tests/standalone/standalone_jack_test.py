#!/usr/bin/python3
"""The Standalone on a JACK system, headless.

1. With a JACK server running (the dummy backend, under a server name of its
   own) the Standalone, told by its settings file to use JACK, appears as a
   JACK client with two audio outputs and one MIDI input, which probe clients
   can patch and read: a steady stream of finite, silent blocks while nothing
   plays. Its window shows the audio running: the LFO lamp moves between
   screenshots (the editor's read-outs follow the window's frames). Notes
   sent to its MIDI input over JACK (at different offsets in their periods)
   come out as sound: silent up to the note's frame, loud within a few
   milliseconds of it. SIGINT ends it with status 0.
2. With no JACK server at all, the same settings still start it: it stays up
   for five seconds and SIGTERM ends it promptly (by that signal, not by a
   crash).

Usage: standalone_jack_test.py <path of the Standalone executable>
Never skips: a missing tool or module is a failure with the reason.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

CLIENT = "Quillmere"  # the JACK client name is the product name
RATE = 48000
PERIOD = 512


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "common"))
import helper_processes  # noqa: E402

try:
    import jack
    import numpy
except ImportError as error:
    fail(f"{error}: install python3-jack-client and python3-numpy (scripts/setup.sh)")

for tool, package in (("jackd", "jackd2"), ("Xvfb", "xvfb"), ("import", "imagemagick")):
    if shutil.which(tool) is None:
        fail(f"{tool} not found: install {package} (scripts/setup.sh)")


class Processes:
    """Starts helper processes and stops every one of them on the way out."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            helper_processes.stop(process)


def start_xvfb(processes):
    """An Xvfb on a free display, stopped with the other processes; returns
    the DISPLAY value."""
    _, display = helper_processes.start_xvfb("1280x800x24", processes.start)
    if display is None:
        fail("no free X display for Xvfb in 50 tries")
    return display


def open_probe(server, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return jack.Client(f"probe-{uuid.uuid4().hex[:6]}", no_start_server=True, servername=server)
        except jack.JackError:
            if time.monotonic() > deadline:
                fail(f"JACK server '{server}' did not come up")
            time.sleep(0.1)


def write_settings(home):
    """The Standalone's own settings file, choosing JACK as a user would in its
    audio settings ("system" is the dummy backend's playback client)."""
    folder = os.path.join(home, ".config")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Quillmere.settings"), "w") as f:
        f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="{RATE}" audioDeviceBufferSize="{PERIOD}"/>
  </VALUE>
</PROPERTIES>
""")


def start_standalone(processes, executable, home, display, server, log):
    env = dict(os.environ, HOME=home, DISPLAY=display, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")
    env.pop("XDG_CONFIG_HOME", None)
    return processes.start([executable], env=env, stdout=log, stderr=subprocess.STDOUT)


def screenshot(display):
    """The whole screen as raw RGB bytes."""
    result = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "rgb:-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    if result.returncode != 0 or not result.stdout:
        fail(f"import could not take a screenshot: {result.stderr.decode(errors='replace')}")
    return result.stdout


def log_text(log):
    log.flush()
    log.seek(0)
    return log.read().decode(errors="replace")


def end_with(process, sig, expected_code, log, what):
    process.send_signal(sig)
    try:
        code = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail(f"{what}: still running 10 s after {signal.Signals(sig).name}\n{log_text(log)}")
    if code != expected_code:
        fail(f"{what}: ended with status {code} after {signal.Signals(sig).name}, expected {expected_code}\n{log_text(log)}")


def with_server(executable, scratch, processes):
    server = f"qm-test-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    jackd_log = open(os.path.join(scratch, "jackd.log"), "w+b")
    processes.start(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                    stdout=jackd_log, stderr=subprocess.STDOUT)
    probe = open_probe(server)

    home = os.path.join(scratch, "home-jack")
    write_settings(home)
    log = open(os.path.join(scratch, "standalone-jack.log"), "w+b")
    display = start_xvfb(processes)
    standalone = start_standalone(processes, executable, home, display, server, log)

    deadline = time.monotonic() + 20
    while not probe.get_ports(f"{CLIENT}:.*"):
        if standalone.poll() is not None:
            fail(f"the Standalone exited ({standalone.returncode}) before joining JACK\n{log_text(log)}")
        if time.monotonic() > deadline:
            fail(f"no '{CLIENT}' client appeared on the JACK server within 20 s\n{log_text(log)}")
        time.sleep(0.1)
    time.sleep(0.5)  # all its ports are registered before it activates, but be generous

    ports = probe.get_ports(f"{CLIENT}:.*")
    print("the Standalone's JACK ports:", ", ".join(
        f"{p.name} ({'midi' if p.is_midi else 'audio'} {'in' if p.is_input else 'out'})" for p in ports))
    audio_out = [p for p in ports if p.is_audio and p.is_output]
    audio_in = [p for p in ports if p.is_audio and p.is_input]
    midi_in = [p for p in ports if p.is_midi and p.is_input]
    midi_out = [p for p in ports if p.is_midi and p.is_output]
    if len(audio_out) != 2:
        fail(f"expected 2 audio outputs, found {[p.name for p in audio_out]}")
    if audio_in:
        fail(f"an instrument has no audio inputs, found {[p.name for p in audio_in]}")
    if len(midi_in) != 1 or midi_out:
        fail(f"expected one MIDI input and no MIDI output, found {[p.name for p in midi_in + midi_out]}")
    # The JACK device connects its outputs to the chosen device.
    for port, playback in zip(sorted(p.name for p in audio_out), ("system:playback_1", "system:playback_2")):
        if playback not in [c.name for c in probe.get_all_connections(port)]:
            fail(f"{port} is not connected to {playback}")

    # Patch the outputs to the probe and record from now on: each block with
    # the frame time of its period.
    inputs = [probe.inports.register(f"in_{i + 1}") for i in range(2)]
    blocks = []
    max_blocks = 30 * RATE // PERIOD

    @probe.set_process_callback
    def process(frames):
        if len(blocks) < max_blocks:
            blocks.append((probe.last_frame_time, numpy.stack([numpy.array(p.get_array(), copy=True) for p in inputs])))

    probe.activate()
    for source, sink in zip(sorted(p.name for p in audio_out), inputs):
        probe.connect(source, sink)

    def wait_for_blocks(count, what):
        deadline = time.monotonic() + 10 + count * PERIOD / RATE
        while len(blocks) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        if len(blocks) < count:
            fail(f"only {len(blocks)} of {count} blocks arrived from the Standalone's outputs {what}")

    one_second = RATE // PERIOD + 1
    wait_for_blocks(one_second, "in the first second")
    audio = numpy.concatenate([b for _, b in blocks[:one_second]], axis=1)
    if not numpy.all(numpy.isfinite(audio)):
        fail("the Standalone's outputs carry non-finite samples")
    peak = float(numpy.max(numpy.abs(audio)))
    if peak > 1e-6:
        fail(f"the Standalone's outputs are not silent with nothing playing (peak {peak})")
    print(f"read {audio.shape[1]} frames from both outputs: finite, silent (peak {peak})")
    # With audio running the voice's LFO runs, and its lamp is the one thing
    # on screen that moves.
    shots = []
    for _ in range(20):
        shots.append(screenshot(display))
        time.sleep(0.1)
    distinct = len(set(shots))
    if distinct < 2:
        fail("the Standalone's window did not change in 2 s of audio: its lamps do not follow the engine")
    print(f"{distinct} different pictures of the window in 20 screenshots")

    play_notes_over_jack(server, midi_in[0].name, blocks, wait_for_blocks)
    probe.deactivate()
    probe.close()

    if standalone.poll() is not None:
        fail(f"the Standalone exited ({standalone.returncode}) while patched\n{log_text(log)}")
    end_with(standalone, signal.SIGINT, 0, log, "the Standalone on JACK")
    print("with a JACK server: ok")


# Notes sent over JACK MIDI: (key, velocity, offset of the note-on in its
# period). Offsets at the start, middle and end of a period show that an
# event keeps its place in the block rather than moving to a block edge.
NOTES = ((48, 127, 0), (60, 100, PERIOD // 2), (67, 80, PERIOD - 1))
HOLD_SECONDS = 0.4  # a note sounds this long, then the next waits for silence
ONSET_LEVEL = 1e-3  # the first sample this loud is where the note is heard
MAX_ONSET_MS = 15.0  # a period at 48 kHz is 10.7 ms: the note must not slip a period
MIN_PEAK = 0.01
QUIET_BLOCKS = 10  # silent periods (about 0.1 s) between notes, and checked before each
# The framework's MIDI collector, which the JACK device feeds, places an event
# in its block by the wall-clock time of the period, so a note may land a few
# frames off its own frame; a period early or late would be a fault.
EARLY_FRAMES = 16


def play_notes_over_jack(server, midi_port, blocks, wait_for_blocks):
    """A second probe plays NOTES into the Standalone's MIDI input; each must
    be silent before its frame and loud within MAX_ONSET_MS of it."""
    sender = open_probe(server)
    out = sender.midi_outports.register("out")
    queue = []  # (bytes, offset) waiting for the next period
    sent = []  # frame time of each note-on as written

    @sender.set_process_callback
    def process(frames):
        out.clear_buffer()
        if queue:
            data, offset = queue.pop(0)
            out.write_midi_event(offset, data)
            if data[0] & 0xF0 == 0x90:
                sent.append(sender.last_frame_time + offset)

    sender.activate()
    sender.connect(out, midi_port)
    time.sleep(0.2)

    def send(data, offset):
        queue.append((bytes(data), offset))
        deadline = time.monotonic() + 5
        while queue and time.monotonic() < deadline:
            time.sleep(0.005)
        if queue:
            fail("the MIDI probe's process callback did not run")

    def recorded():
        """The level of every recorded frame, with its frame time: periods the
        probe missed (an xrun on a busy machine) leave gaps, not shifts."""
        snapshot = list(blocks)  # the probe's callback goes on appending
        frames = numpy.concatenate([numpy.arange(t, t + b.shape[1]) for t, b in snapshot])
        level = numpy.max(numpy.abs(numpy.concatenate([b for _, b in snapshot], axis=1)), axis=0)
        return frames, level

    results = []
    for key, velocity, offset in NOTES:
        send((0x90, key, velocity), offset)
        note_frame = sent[-1]
        wait_for_blocks(len(blocks) + int(HOLD_SECONDS * RATE / PERIOD), f"while note {key} played")
        send((0x80, key, 0), 0)
        frames, level = recorded()
        heard_from = note_frame - EARLY_FRAMES
        quiet = (frames >= note_frame - QUIET_BLOCKS * PERIOD) & (frames < heard_from)
        playing = (frames >= heard_from) & (frames < note_frame + int(HOLD_SECONDS * RATE))
        if not quiet.any() or not playing.any():
            fail(f"note {key} at frame {note_frame} lies outside the recording ({frames[0]}..{frames[-1]})")
        before = float(numpy.max(level[quiet]))
        if before > 1e-6:
            fail(f"the outputs were not silent up to {EARLY_FRAMES} frames before note {key} (peak {before}): "
                 "it was heard early")
        window = level[playing]
        peak = float(numpy.max(window))
        if peak < MIN_PEAK:
            fail(f"note {key} sent over JACK MIDI gave no sound (peak {peak} in {HOLD_SECONDS} s)")
        onset = int(frames[playing][numpy.argmax(window > ONSET_LEVEL)] - note_frame)
        onset_ms = onset * 1000.0 / RATE
        print(f"note {key} (velocity {velocity}, offset {offset} in its period): sound after "
              f"{onset} frames ({onset_ms:.2f} ms), peak {peak:.3f}")
        if onset_ms > MAX_ONSET_MS:
            fail(f"note {key} was heard {onset_ms:.1f} ms after it was sent (at most {MAX_ONSET_MS} ms)")
        results.append(onset)

        # Wait for the release to end, so the next note starts from silence.
        deadline = time.monotonic() + 10
        while True:
            wait_for_blocks(len(blocks) + 1, f"after note {key} ended")
            if all(float(numpy.max(numpy.abs(b))) <= 1e-6 for _, b in list(blocks)[-QUIET_BLOCKS:]):
                break
            if time.monotonic() > deadline:
                fail(f"note {key} still sounds 10 s after its note-off")

    sender.deactivate()
    sender.close()
    print(f"notes over JACK MIDI: sound {min(results)}..{max(results)} frames after the note-on")


def without_server(executable, scratch, processes):
    home = os.path.join(scratch, "home-nojack")
    write_settings(home)
    log = open(os.path.join(scratch, "standalone-nojack.log"), "w+b")
    absent = f"qm-absent-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    standalone = start_standalone(processes, executable, home, start_xvfb(processes), absent, log)
    time.sleep(5)
    if standalone.poll() is not None:
        fail(f"with no JACK server the Standalone exited ({standalone.returncode}) within 5 s\n{log_text(log)}")
    end_with(standalone, signal.SIGTERM, -signal.SIGTERM, log, "the Standalone without JACK")
    print("without a JACK server: stayed up 5 s, SIGTERM ended it")


def main():
    if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
        fail("usage: standalone_jack_test.py <Standalone executable>")
    executable = os.path.abspath(sys.argv[1])
    processes = Processes()
    with tempfile.TemporaryDirectory(prefix="qm-standalone-") as scratch:
        try:
            with_server(executable, scratch, processes)
            without_server(executable, scratch, processes)
        finally:
            processes.stop_all()
    print("PASS")


if __name__ == "__main__":
    main()
