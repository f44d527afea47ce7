"""Helper processes for the scripts that run the Standalone headless: a
private Xvfb, and stopping a process politely, then firmly."""

import os
import random
import subprocess
import time


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_xvfb(screen, popen=subprocess.Popen):
    """An Xvfb on a free display numbered 100 or above; returns the process
    and the DISPLAY value, or (None, None) when 50 tries found none. Never :0:
    the framework connects to :0 when DISPLAY is unset, so a server there
    would draw in (and, when it stops, end) headless tests running beside
    this one. `popen` starts the process, so a caller can keep track of it."""
    rng = random.Random(os.getpid() ^ time.monotonic_ns())
    for _ in range(50):
        number = rng.randrange(100, 30000)
        read_end, write_end = os.pipe()
        xvfb = popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                     pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            ready = pipe.read()  # Xvfb writes the number when it is ready, or exits
        if ready.strip() == str(number).encode() and xvfb.poll() is None:
            return xvfb, f":{number}"
        xvfb.wait()
    return None, None
