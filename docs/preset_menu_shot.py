#!/usr/bin/env python3
"""Pictures the preset menu, which ends with "Export Sound as WAV...".

Starts the Standalone on the display in DISPLAY (run it under xvfb-run),
with a scratch home so that it shows the factory library, clicks the preset
name through the X server's test extension and saves the window with its
menu as a PNG (on a 1024-line screen the menu opens upwards, inside the
window):

    xvfb-run -a -s "-screen 0 1280x1024x24" \\
        python3 docs/preset_menu_shot.py build/Quillmere_artefacts/Release/Standalone/Quillmere docs/preset-menu.png

Needs ImageMagick (import, convert); libX11 and libXtst come with the build's
packages.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

DESIGN_WIDTH = 1530
PRESET_NAME_MIDDLE = (525 + 240, 994 + 20)  # in the editor's artwork

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                             ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.POINTER(ctypes.c_ubyte)), ("encoding", ctypes.c_ulong),
                ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(TextProperty)]


def top_level_windows(display):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                   ctypes.byref(children), ctypes.byref(count))
    windows = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return windows


def geometry(display, window):
    root = ctypes.c_ulong()
    x, y = ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y), ctypes.byref(w),
                     ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
    return x.value, y.value, w.value, h.value


def name_of(display, window):
    # The framework stores titles as UTF8_STRING, which XFetchName skips.
    prop = TextProperty()
    if x11.XGetWMName(display, window, ctypes.byref(prop)) == 0 or not prop.value:
        return ""
    name = bytes(prop.value[:prop.nitems]).decode("utf-8", "replace")
    x11.XFree(prop.value)
    return name


def shown(display, windows):
    # The framework's hidden helper windows are 1 x 1.
    return [w for w in windows if geometry(display, w)[2] > 10]


def wait_for(predicate, seconds=15.0):
    end = time.time() + seconds
    while time.time() < end:
        result = predicate()
        if result:
            return result
        time.sleep(0.05)
    return None


def move(display, x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XSync(display, 0)
    time.sleep(0.15)


def click(display):
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    x11.XSync(display, 0)
    time.sleep(0.06)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display (run under xvfb-run)")

    home = tempfile.mkdtemp(prefix="quillmere-shot-")
    app = subprocess.Popen([program], env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        window = wait_for(lambda: next((w for w in shown(display, top_level_windows(display))
                                        if name_of(display, w) == "Quillmere"), None))
        if window is None:
            sys.exit("the Standalone's window never appeared")
        time.sleep(1.5)  # its layout and first frames
        wx, wy, ww, wh = geometry(display, window)
        # The editor fills the window's width below the title bar.
        scale = ww / DESIGN_WIDTH
        editor_top = wy + wh - round(1050 * scale)
        name_x = wx + round(PRESET_NAME_MIDDLE[0] * scale)
        name_y = editor_top + round(PRESET_NAME_MIDDLE[1] * scale)

        before = set(top_level_windows(display))
        move(display, name_x, name_y)
        click(display)
        menu = wait_for(lambda: next((w for w in shown(display, top_level_windows(display)) if w not in before),
                                     None))
        if menu is None:
            sys.exit("no menu opened")
        time.sleep(0.4)
        mx, my, mw, mh = geometry(display, menu)
        move(display, wx + ww - 200, wy + 8)  # over the title bar: nothing highlighted
        time.sleep(0.5)

        left, top = min(wx, mx), min(wy, my)
        right, bottom = max(wx + ww, mx + mw), max(wy + wh, my + mh)
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", output], check=True)
        print(f"wrote {output} ({right - left} x {bottom - top})")
    finally:
        app.terminate()
        app.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
