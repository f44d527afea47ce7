#!/usr/bin/env python3
"""The dragged sound dropped on a track in a real DAW: Ardour 7's editor.

On the display in DISPLAY (run it under xvfb-run) this opens an Ardour
session with one stereo audio track, on Ardour's dummy backend, beside the
Standalone. Through the X server's test extension it presses on the preset
name at the bottom of the Standalone's editor, drags over to the track in
Ardour's editor canvas and lets go there. Then:

  - the editor wrote the sound into its export folder;
  - Ardour copied it into the session (interchange/<session>/audiofiles), one
    file per channel, and after a save the track's playlist holds a region
    made of those files;
  - those files hold the dragged WAV's samples, exactly (the session runs at
    the rate the Standalone renders at, so Ardour does not resample).

Everything runs in a scratch folder: HOME and the XDG folders point there,
so neither the user's Ardour settings nor the plug-in's folders are touched.
Without a display it skips (exit code 77). A missing tool or a DAW that
does not take the drop is a failure with the reason; a screenshot of the
moment goes to ardour_drop_failure.png in the working folder.

Usage: ardour_drop_test.py <path of the Standalone executable> [--keep]
"""

import argparse
import ctypes
import ctypes.util
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

SKIP = 77
# The Standalone with no sound card renders at the rate its processor was
# prepared at; the session runs at the same rate.
RATE = 44100
SESSION = "drop"
TRACK = "Drop"
DESIGN_WIDTH, DESIGN_HEIGHT = 1530, 1050
PRESET_NAME_MIDDLE = (525 + 240, 994 + 20)  # in the editor's artwork
# Ardour 7.3 at 100 % scale opens the session's editor at the top left; the
# first track below the master bus has its row here in that window.
TRACK_ROW = (600, 362)
SHOT = os.path.abspath("ardour_drop_failure.png")


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------
# The X server: windows and a fake user (XTEST).

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


# A window may go between listing it and asking for its geometry: Xlib's
# default handler would end the script on that error.
ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
IGNORE_ERRORS = ErrorHandler(lambda display, event: 0)
x11.XSetErrorHandler.argtypes = [ErrorHandler]
x11.XSetErrorHandler(IGNORE_ERRORS)


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.POINTER(ctypes.c_ubyte)), ("encoding", ctypes.c_ulong),
                ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(TextProperty)]


class Screen:
    def __init__(self, display):
        self.display = display

    def top_level_windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(self.display, x11.XDefaultRootWindow(self.display), ctypes.byref(root),
                       ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x11.XFree(children)
        return windows

    def geometry(self, window):
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not x11.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return 0, 0, 0, 0  # gone
        return x.value, y.value, w.value, h.value

    def name_of(self, window):
        # The framework and GTK store titles as UTF8_STRING, which XFetchName skips.
        prop = TextProperty()
        if x11.XGetWMName(self.display, window, ctypes.byref(prop)) == 0 or not prop.value:
            return ""
        name = bytes(prop.value[:prop.nitems]).decode("utf-8", "replace")
        x11.XFree(prop.value)
        return name

    def window_named(self, predicate):
        # Both programs keep small hidden helper windows beside their real one.
        for window in self.top_level_windows():
            if self.geometry(window)[2] > 100 and predicate(self.name_of(window)):
                return window
        return None

    def window_at(self, x, y):
        """The topmost of the top-level windows (other than small helpers)
        that holds the point: the tree lists them bottom to top."""
        for window in reversed(self.top_level_windows()):
            wx, wy, w, h = self.geometry(window)
            if w > 100 and wx <= x < wx + w and wy <= y < wy + h:
                return window
        return None

    def size(self):
        return x11.XDisplayWidth(self.display, 0), x11.XDisplayHeight(self.display, 0)

    def move_window(self, window, x, y):
        x11.XMoveWindow(self.display, window, x, y)
        x11.XRaiseWindow(self.display, window)
        x11.XSync(self.display, 0)

    def pointer_to(self, x, y, pause=0.03):
        xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        x11.XSync(self.display, 0)
        time.sleep(pause)

    def button(self, down):
        xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        x11.XSync(self.display, 0)

    def key_with_control(self, window, name):
        # With no window manager the focus stays where the last program put
        # it (the Standalone takes it on a click): give it to `window`.
        x11.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        x11.XSync(self.display, 0)
        time.sleep(0.2)
        control = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(b"Control_L"))
        key = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(name.encode()))
        for code, down in ((control, 1), (key, 1), (key, 0), (control, 0)):
            xtst.XTestFakeKeyEvent(self.display, code, down, 0)
            x11.XSync(self.display, 0)
            time.sleep(0.03)


def steady(screen, window, seconds=1.0):
    """True once the window's geometry has stayed the same for `seconds`."""
    first = screen.geometry(window)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.1)
        if screen.geometry(window) != first:
            return False
    return True


def settled_window(screen, predicate):
    """The window whose name satisfies `predicate` once it has kept its
    geometry for a second, and is still the one of that name; else None."""
    window = screen.window_named(predicate)
    if window is None or not steady(screen, window) or screen.window_named(predicate) != window:
        return None
    return window


def wait_for(predicate, seconds, step=0.1):
    end = time.monotonic() + seconds
    while True:
        result = predicate()
        if result or time.monotonic() > end:
            return result
        time.sleep(step)


# ---------------------------------------------------------------------------
# Files.

def read_wav(path):
    """A 24-bit PCM or 32-bit float WAV as float64 samples of shape
    (frames, channels), and its rate. 24-bit values become value / 2^23, as
    every reader (Ardour's included) converts them, exactly."""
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
    if tag in (3, 0xFFFE) and bits == 32:
        audio = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif tag in (1, 0xFFFE) and bits == 24:
        raw = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        values = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        values = np.where(values >= 1 << 23, values - (1 << 24), values)
        audio = values.astype(np.float64) / float(1 << 23)
    else:
        raise Failure(f"{path}: format {tag} with {bits} bits is neither 24-bit PCM nor 32-bit float")
    return audio.reshape(-1, channels), rate


def files_in(pattern):
    return sorted(glob.glob(pattern))


def sizes_settled(paths, previous):
    """The files' sizes, or None while any is empty or still growing."""
    sizes = [os.path.getsize(p) for p in paths]
    if not paths or 0 in sizes or sizes != previous[0]:
        previous[0] = sizes
        return None
    return sizes


# ---------------------------------------------------------------------------
# Ardour.

ARDOUR_CONFIG = f"""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="{RATE}" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence"
               lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""

MAKE_SESSION = f"""
local dir, name = arg[1], arg[2]
if not create_session(dir, name, {RATE}) then print("QM FAIL no session in " .. dir); os.exit(1) end
local tracks = Session:new_audio_track(2, 2, nil, 1, "{TRACK}", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
if tracks:size() ~= 1 then print("QM FAIL no track"); os.exit(1) end
Session:save_state("", false, false, false, false, false)
print("QM SAVED")
close_session()
"""


def ardour_home(scratch):
    """A scratch HOME where Ardour starts straight into a session: the
    first-run wizard marked as done (the file ".a7"), and the engine
    dialog's choice, the dummy backend at RATE, remembered and started."""
    home = os.path.join(scratch, "home")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        # The Standalone finds no JACK server here and must not start one.
        "JACK_NO_START_SERVER": "1",
    })
    for name in ("ARDOUR_BACKEND", "JACK_DEFAULT_SERVER"):
        env.pop(name, None)
    config = os.path.join(env["XDG_CONFIG_HOME"], "ardour7")
    os.makedirs(config)
    os.makedirs(env["XDG_CACHE_HOME"])
    os.makedirs(env["XDG_DATA_HOME"])
    open(os.path.join(config, ".a7"), "w").close()
    with open(os.path.join(config, "config"), "w", encoding="utf-8") as f:
        f.write(ARDOUR_CONFIG)
    return env


def make_session(scratch, env):
    script = os.path.join(scratch, "make_session.lua")
    with open(script, "w", encoding="utf-8") as f:
        f.write(MAKE_SESSION)
    session_dir = os.path.join(scratch, "session")
    # The session script needs no display.
    result = subprocess.run(["ardour7-lua", script, session_dir, SESSION], env=dict(env, DISPLAY="none"),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if result.returncode != 0 or "QM SAVED" not in result.stdout:
        raise Failure(f"ardour7-lua could not make the session (exit {result.returncode})\n{result.stdout}")
    return session_dir


def region_sources_on_track(state_path):
    """The source file names of each region in TRACK's playlist, from the
    saved session file."""
    root = ET.parse(state_path).getroot()
    route = next((r for r in root.iter("Route") if r.get("name") == TRACK), None)
    if route is None:
        raise Failure(f"no track {TRACK} in {state_path}")
    playlist_id = route.get("audio-playlist")
    playlist = next((p for p in root.find("Playlists").iter("Playlist") if p.get("id") == playlist_id), None)
    if playlist is None:
        raise Failure(f"track {TRACK} has no playlist {playlist_id} in {state_path}")
    names = {s.get("id"): s.get("name") for s in root.find("Sources").iter("Source")}
    regions = []
    for region in playlist.iter("Region"):
        count = int(region.get("channels", "0"))
        regions.append([names.get(region.get(f"source-{i}")) for i in range(count)])
    return regions


# ---------------------------------------------------------------------------

class Processes:
    """Starts programs, each in a process group of its own, and ends every
    one of them (with whatever it started) on the way out."""

    def __init__(self):
        self.started = []

    def start(self, args, log, env):
        process = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            else:
                try:  # helpers it left behind
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def drag(screen, start, end):
    """Press, move a few pixels (the editor's drag starts after five), then
    over to `end` in small steps, pausing there so that the target answers
    the positions, and let go."""
    screen.pointer_to(*start, pause=0.3)
    screen.button(True)
    time.sleep(0.1)
    for dy in (3, 8, 15):
        screen.pointer_to(start[0], start[1] - dy, pause=0.05)
    first = (start[0], start[1] - 15)
    steps = 30
    for i in range(1, steps + 1):
        screen.pointer_to(first[0] + (end[0] - first[0]) * i // steps,
                          first[1] + (end[1] - first[1]) * i // steps)
    screen.pointer_to(end[0] + 1, end[1], pause=0.3)
    # Not a multiple of 100 ms after the last move: the framework asks the
    # X server for the pointer every 100 ms from the last mouse event, and a
    # release that arrives during that round trip waits unseen in the
    # editor's X queue (see wake_standalone).
    screen.pointer_to(*end, pause=0.35)
    screen.button(False)


def wake_standalone(screen, window):
    """An X event for the Standalone's window (a property change). The
    framework reads its X connection only when the socket has data, so an
    event that Xlib queued during another call's round trip waits until the
    next one arrives; this one lets it through."""
    x11.XChangeProperty(screen.display, window, x11.XInternAtom(screen.display, b"QUILLMERE_TEST_WAKE", 0),
                        31, 8, 0, b"1", 1)  # XA_STRING, PropModeReplace
    x11.XSync(screen.display, 0)


def run(args, scratch, processes):
    display = x11.XOpenDisplay(None)
    if not display:
        print("SKIP: no X display (run under xvfb-run)")
        sys.exit(SKIP)
    screen = Screen(display)
    for tool in ("ardour", "ardour7-lua"):
        if shutil.which(tool) is None:
            raise Failure(f"{tool} not found: install Debian's package 'ardour' (scripts/setup.sh)")

    env = ardour_home(scratch)
    session_dir = make_session(scratch, env)
    state_path = os.path.join(session_dir, SESSION + ".ardour")
    audio_dir = os.path.join(session_dir, "interchange", os.path.basename(session_dir), "audiofiles")
    exports = os.path.join(env["HOME"], ".config", "Pellowick", "Quillmere", "Exports")

    started = time.monotonic()
    ardour_log = open(os.path.join(scratch, "ardour.log"), "w")
    ardour = processes.start(["ardour", "--no-announcements", "--no-splash", state_path], ardour_log, env)
    editor = wait_for(lambda: settled_window(screen, lambda n: n == f"{SESSION} - Ardour"), 60)
    if editor is None:
        raise Failure("Ardour's editor window never appeared or kept changing"
                      + ("" if ardour.poll() is None else f" (Ardour exited with {ardour.returncode})"))
    standalone_log = open(os.path.join(scratch, "standalone.log"), "w")
    processes.start([os.path.abspath(args.standalone)], standalone_log, env)
    # The framework maps a small window, then sizes and centres it (now and
    # then on a new window): moved before that, it would go back.
    window = wait_for(lambda: settled_window(screen, lambda n: n == "Quillmere"), 30)
    if window is None:
        raise Failure("the Standalone's window never appeared or kept changing")
    # Side by side: the Standalone in the screen's bottom right corner, above
    # Ardour's window, whose track rows stay in sight at the top left.
    width, height = screen.size()
    ww, wh = screen.geometry(window)[2:]
    screen.move_window(window, width - ww, height - wh)
    if not wait_for(lambda: steady(screen, window), 15) or screen.geometry(window)[:2] != (width - ww, height - wh):
        raise Failure(f"the Standalone's window did not stay where it was moved: {screen.geometry(window)}")
    print(f"Ardour and the Standalone are up after {time.monotonic() - started:.1f} s", flush=True)

    wx, wy, ww, wh = screen.geometry(window)
    scale = ww / DESIGN_WIDTH
    editor_top = wy + wh - round(DESIGN_HEIGHT * scale)  # the editor fills the window below its title bar
    name = (wx + round(PRESET_NAME_MIDDLE[0] * scale), editor_top + round(PRESET_NAME_MIDDLE[1] * scale))
    ax, ay = screen.geometry(editor)[:2]
    track = (ax + TRACK_ROW[0], ay + TRACK_ROW[1])
    for point, window_there, what in ((name, window, "the preset name"), (track, editor, "the track")):
        if screen.window_at(*point) != window_there:
            raise Failure(f"{what} at {point} is hidden: Ardour's window is at {screen.geometry(editor)}, "
                          f"the Standalone's at {screen.geometry(window)}")
    drag(screen, name, track)

    exported = wait_for(lambda: files_in(os.path.join(exports, "*.wav")), 10)
    if len(exported) != 1:
        raise Failure(f"the editor's export folder holds {exported or 'nothing'} after the drag")
    if not wait_for(lambda: files_in(os.path.join(audio_dir, "*.wav")), 8):
        # Now and then the editor's process holds the button release or
        # Ardour's request for the file list in its X queue (wake_standalone)
        # until its next X event, such as a user's move over its window; here
        # the test sends one, and says so.
        wake_standalone(screen, window)
        if not wait_for(lambda: files_in(os.path.join(audio_dir, "*.wav")), 10):
            raise Failure(f"Ardour copied nothing into {audio_dir}")
        print("note: the drop went through only once another X event reached the Standalone", flush=True)
    previous = [None]
    imported = wait_for(lambda: sizes_settled(files_in(os.path.join(audio_dir, "*.wav")), previous), 20, 0.3)
    copies = files_in(os.path.join(audio_dir, "*.wav"))
    if not imported:
        raise Failure(f"Ardour's copies in {audio_dir} stay empty or keep growing: {copies}")
    print(f"dropped {os.path.basename(exported[0])} ({os.path.getsize(exported[0])} bytes); Ardour wrote "
          + ", ".join(f"{os.path.basename(p)} ({os.path.getsize(p)} bytes)" for p in copies), flush=True)

    # Save (Ctrl+S in Ardour's editor), and read which region the track's
    # playlist holds.
    saved_before = os.path.getmtime(state_path)
    screen.pointer_to(track[0], track[1] + 200, pause=0.3)
    screen.key_with_control(editor, "s")
    if not wait_for(lambda: os.path.getmtime(state_path) != saved_before, 15):
        raise Failure("Ardour did not save the session on Ctrl+S")
    time.sleep(0.5)
    regions = region_sources_on_track(state_path)
    names = sorted(os.path.basename(p) for p in copies)
    if [sorted(r) for r in regions] != [names]:
        raise Failure(f"track {TRACK} holds the regions {regions}; expected one made of {names}")

    sound, rate = read_wav(exported[0])
    if rate != RATE:
        raise Failure(f"the dragged WAV is at {rate} Hz, the session at {RATE} Hz")
    # Ardour names a stereo file's channels <name>%L and <name>%R.
    for channel, suffix in enumerate(("%L.wav", "%R.wav")):
        copy = next((p for p in copies if p.endswith(suffix)), None)
        if copy is None:
            raise Failure(f"no {suffix} file among {names}")
        samples, copy_rate = read_wav(copy)
        if copy_rate != rate or samples.shape != (sound.shape[0], 1):
            raise Failure(f"{os.path.basename(copy)}: {samples.shape[0]} frames x {samples.shape[1]} at "
                          f"{copy_rate} Hz; the dragged WAV has {sound.shape[0]} frames at {rate} Hz")
        differ = np.flatnonzero(samples[:, 0] != sound[:, channel])
        if differ.size:
            raise Failure(f"{os.path.basename(copy)} differs from the dragged WAV's channel {channel} at "
                          f"{differ.size} of {sound.shape[0]} frames (first at {differ[0]})")
    print(f"both channels equal the dragged WAV ({sound.shape[0]} frames at {rate} Hz, peak "
          f"{np.abs(sound).max():.3f}); one region on track {TRACK}; {time.monotonic() - started:.1f} s")
    x11.XCloseDisplay(display)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("standalone")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and say where it is")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quillmere-ardour-drop-")
    processes = Processes()
    try:
        run(args, scratch, processes)
        status = 0
    except Failure as failure:
        subprocess.run(["import", "-window", "root", SHOT], check=False)
        print(f"FAIL: {failure}\n(screenshot: {SHOT})")
        status = 1
    finally:
        processes.stop_all()
        if args.keep:
            print(f"scratch folder kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
