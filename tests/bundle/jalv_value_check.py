#!/usr/bin/python3
"""A real LV2 host is told every parameter value: jalv.gtk3 with its generic
controls (-g), on a virtual display and a JACK server of its own, once
after loading the plug-in, once with an LV2 preset from the bundle
(--preset) and once restoring a saved state (-l). jalv's -d prints each
message the plug-in sends; its controls show the last patch:Set of each
property, so after each start all 51 must have been told, each with the value
of the sound the plug-in plays.

    jalv_value_check.py --bundle-dir DIR --presets presets

Needs jalv, jackd2 and xvfb. Runs in a scratch HOME.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "lv2"))
import finish_lv2_bundle  # noqa: E402  (preset URIs and state blobs, as the bundle has them)
sys.path.insert(0, os.path.join(HERE, os.pardir, "common"))
import helper_processes  # noqa: E402

URI = "https://pellowick.com/plugins/quillmere"
DEFAULT_PRESET = "Kicks - Hard/Berlin Club Kick"
LV2_PRESET = "Snares/Fat Analog Snare"
SAVED_STATE = "Percussion/Cowbell"
TOLD = re.compile(r"a patch:Set ;\s*patch:property <" + re.escape(URI) + r":(\w+)> ;\s*"
                  r"patch:value \"([^\"]+)\"\^\^xsd:float")


def preset_xml(presets, wanted):
    with open(os.path.join(presets, wanted + ".xml"), "rb") as f:
        return f.read()


def preset_values(xml):
    return {m.group(1).decode(): float(m.group(2))
            for m in re.finditer(rb'<PARAM id="(\w+)" value="([-+0-9.eE]+)"/>', xml)}


def write_saved_state(folder, xml):
    """A state folder as jalv saves one: state.ttl holding the plug-in's
    state under the key the framework's wrapper stores it."""
    os.makedirs(folder)
    text = finish_lv2_bundle.turtle_string(finish_lv2_bundle.juce_base64(finish_lv2_bundle.state_blob(xml)))
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tstate:state [\n\t\t<%s> %s\n\t] .\n"
                % (URI, finish_lv2_bundle.state_property(URI), text))


def told_values(dump):
    """The last value the plug-in sent for each property, from jalv's -d
    output (only what went from the plug-in to the UI)."""
    values = {}
    for block in dump.split("\n## ")[1:]:
        if block.startswith("Plugin => UI"):
            for m in TOLD.finditer(block):
                values[m.group(1)] = float(m.group(2))
    return values


def run_jalv(env, arguments, expected, scratch, name):
    """Starts jalv.gtk3, waits until it has been told every expected value
    (or 20 s), stops it; returns what it was told and its output."""
    log = os.path.join(scratch, name + ".log")
    with open(log, "w") as errors:
        jalv = subprocess.Popen(["stdbuf", "-oL", "jalv.gtk3", "-g", "-d"] + arguments + [URI], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(jalv.stdout), daemon=True)
    reader.start()
    deadline = time.time() + 20
    while time.time() < deadline and jalv.poll() is None:
        time.sleep(0.5)
        if set(told_values("".join(list(lines)))) >= set(expected):
            time.sleep(0.5)  # anything still on its way
            break
    helper_processes.stop(jalv)
    reader.join(timeout=5)
    with open(log) as f:
        return told_values("".join(lines)), f.read()[-2000:]


def compare(told, expected):
    problems = []
    for key, want in sorted(expected.items()):
        if key not in told:
            problems.append("%s never told (the sound has %.4f)" % (key, want))
        elif abs(told[key] - want) > 1e-6:
            problems.append("%s told %.6f, the sound has %.6f" % (key, told[key], want))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True, help="folder holding Quillmere.lv2")
    parser.add_argument("--presets", required=True, help="the factory presets folder")
    args = parser.parse_args()

    for tool in ("jackd", "jalv.gtk3", "Xvfb"):
        if shutil.which(tool) is None:
            print("FAIL: %s is not installed (scripts/setup.sh installs it)" % tool)
            return 1

    scratch = tempfile.mkdtemp(prefix="quillmere-jalv-values-")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    state_folder = os.path.join(scratch, "saved")
    write_saved_state(state_folder, preset_xml(args.presets, SAVED_STATE))
    group, name = LV2_PRESET.split("/", 1)
    cases = [
        ("loaded", [], DEFAULT_PRESET),
        ("LV2 preset %s" % LV2_PRESET, ["--preset", finish_lv2_bundle.preset_uri(URI, group, name)], LV2_PRESET),
        ("saved state (%s)" % SAVED_STATE, ["-l", state_folder], SAVED_STATE),
    ]

    server = "quillmere-values-%d" % os.getpid()
    xvfb, display = helper_processes.start_xvfb("1280x1024x24")
    env = dict(os.environ, HOME=home, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1",
               LV2_PATH=os.path.abspath(args.bundle_dir) + ":/usr/lib/lv2", DISPLAY=display or "none")
    jackd = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = 0
    try:
        if xvfb is None:
            raise RuntimeError("no virtual display could be started")
        time.sleep(1.0)
        if jackd.poll() is not None:
            raise RuntimeError("the JACK server did not start")
        for label, arguments, sound in cases:
            expected = preset_values(preset_xml(args.presets, sound))
            told, output = run_jalv(env, arguments, expected, scratch, re.sub(r"\W+", "-", label))
            problems = compare(told, expected)
            if problems:
                failures += 1
                print("FAIL %s: jalv was told %d of the %d values of %s:\n  %s\njalv's messages (end):\n%s"
                      % (label, len(set(told) & set(expected)), len(expected), sound, "\n  ".join(problems),
                         output))
            else:
                print("ok   %s: jalv was told all %d values of %s" % (label, len(expected), sound))
    except Exception as e:  # the test reports, then fails
        print("FAIL: %s" % e)
        failures += 1
    finally:
        helper_processes.stop(jackd)
        if xvfb is not None:
            helper_processes.stop(xvfb)
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
