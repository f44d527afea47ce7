#!/usr/bin/python3
"""Checks the built bundles with the tools hosts and packagers use.

    check_bundle.py lv2-presets  --lv2 Quillmere.lv2 --presets presets
    check_bundle.py lv2-validate --lv2 Quillmere.lv2
    check_bundle.py vst3-snapshots --vst3 Quillmere.vst3
    check_bundle.py lv2-value-names --lv2 Quillmere.lv2

A missing tool is a failure, never a skip.
"""

import argparse
import ctypes
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

URI = "https://pellowick.com/plugins/quillmere"


def need(tool):
    if shutil.which(tool) is None:
        raise SystemExit("FAIL: %s is not installed (scripts/setup.sh installs it)" % tool)


def lv2_env(bundle):
    env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)) + ":/usr/lib/lv2")
    env["DISPLAY"] = "none"  # the framework in the plug-in would open ":0.0"
    return env


def lv2_presets(args):
    """lv2info lists every factory preset, labelled "Group / Name", and
    nothing else."""
    need("lv2info")
    out = subprocess.run(["lv2info", URI], env=lv2_env(args.lv2), capture_output=True, text=True, check=True).stdout
    section = out.split("\tPresets:", 1)
    if len(section) < 2:
        print("FAIL: lv2info lists no presets\n" + out)
        return 1
    # One label a line, indented with a tab and spaces, up to the next section.
    listed = []
    for line in section[1].splitlines()[1:]:
        if not line.startswith("\t "):
            break
        listed.append(line.strip())
    expected = sorted("%s / %s" % (group, name[:-4])
                      for group in os.listdir(args.presets) if os.path.isdir(os.path.join(args.presets, group))
                      for name in os.listdir(os.path.join(args.presets, group)) if name.endswith(".xml"))
    if sorted(listed) != expected:
        print("FAIL: lv2info's presets differ from presets/:\n  missing %s\n  unexpected %s"
              % (sorted(set(expected) - set(listed)), sorted(set(listed) - set(expected))))
        return 1
    print("ok: lv2info lists all %d presets" % len(listed))
    return 0


def lv2_validate(args):
    """lv2_validate (Debian's lv2-dev, with sord_validate) finds no error."""
    need("lv2_validate")
    need("sord_validate")
    files = sorted(os.path.join(args.lv2, f) for f in os.listdir(args.lv2) if f.endswith(".ttl"))
    result = subprocess.run(["lv2_validate"] + files, capture_output=True, text=True)
    text = result.stdout + result.stderr
    summary = re.search(r"Found (\d+) errors? among (\d+) files", text)
    if result.returncode != 0 or summary is None or summary.group(1) != "0" or "error:" in text:
        print("FAIL: lv2_validate on %s:\n%s" % (", ".join(os.path.basename(f) for f in files), text))
        return 1
    print("ok: " + summary.group(0))
    return 0


def vst3_class_id(binary):
    """The processor's class ID, read from the plug-in's own factory as a host
    reads it (GetPluginFactory, then getClassInfo for "Audio Module Class")."""
    lib = ctypes.CDLL(binary)
    if hasattr(lib, "ModuleEntry"):
        lib.ModuleEntry.argtypes = [ctypes.c_void_p]
        lib.ModuleEntry.restype = ctypes.c_bool
        if not lib.ModuleEntry(ctypes.c_void_p(lib._handle)):
            raise RuntimeError("ModuleEntry failed")
    lib.GetPluginFactory.restype = ctypes.c_void_p
    factory = lib.GetPluginFactory()
    if not factory:
        raise RuntimeError("GetPluginFactory returned nothing")

    class ClassInfo(ctypes.Structure):
        _fields_ = [("cid", ctypes.c_ubyte * 16), ("cardinality", ctypes.c_int32),
                    ("category", ctypes.c_char * 32), ("name", ctypes.c_char * 64)]

    vtable = ctypes.cast(ctypes.c_void_p.from_address(factory).value, ctypes.POINTER(ctypes.c_void_p))
    # FUnknown (queryInterface, addRef, release), then IPluginFactory's
    # getFactoryInfo, countClasses, getClassInfo.
    count = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)(vtable[4])
    info = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ClassInfo))(vtable[5])
    release = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(vtable[2])
    found = None
    for i in range(count(factory)):
        entry = ClassInfo()
        if info(factory, i, ctypes.byref(entry)) == 0 and entry.category == b"Audio Module Class":
            found = "".join("%02X" % b for b in entry.cid)
    release(factory)
    if hasattr(lib, "ModuleExit"):
        lib.ModuleExit()
    if found is None:
        raise RuntimeError("the factory lists no Audio Module Class")
    return found


def png_size(path):
    """(width, height) of a PNG whose pixel data inflates to exactly what its
    header promises (8-bit RGB or RGBA, not interlaced), else None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, header, pixels = 8, None, b""
    while pos + 8 <= len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(tag + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            return None
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            pixels += body
        elif tag == b"IEND":
            break
        pos += 12 + length
    if header is None:
        return None
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        return None
    if len(zlib.decompress(pixels)) != height * (1 + width * channels):
        return None
    return width, height
def vst3_snapshots(args):
    """Contents/Resources/Snapshots/<class ID>_snapshot.png at the editor's
    design size and _snapshot_2.0x.png at twice that, as valid PNGs."""
    binary = os.path.join(args.vst3, "Contents", "x86_64-linux", "Quillmere.so")
    class_id = vst3_class_id(binary)
    folder = os.path.join(args.vst3, "Contents", "Resources", "Snapshots")
    failures = 0
    for suffix, size in (("_snapshot.png", (1530, 1050)), ("_snapshot_2.0x.png", (3060, 2100))):
        path = os.path.join(folder, class_id + suffix)
        got = png_size(path) if os.path.isfile(path) else None
        ok = got == size
        print("%s %s: %s" % ("ok:" if ok else "FAIL:", os.path.relpath(path, args.vst3),
                             "%d x %d" % got if got else "missing or not a PNG"))
        failures += 0 if ok else 1
    others = sorted(set(os.listdir(folder)) - {class_id + "_snapshot.png", class_id + "_snapshot_2.0x.png"}) \
        if os.path.isdir(folder) else []
    if others:
        print("FAIL: snapshots for another class ID: %s" % others)
        failures += 1
    return 1 if failures else 0


# The names a host should offer for each parameter's values, lowest value
# first, spread evenly over 0..1.
VALUE_NAMES = {
    "Mode": ["A", "B", "C", "D", "E", "F"],
    "SweepDirection": ["Up", "Down"],
    "LfoWaveform": ["Square", "Triangle"],
    "SampleAndHold": ["Off", "On"],
    "Lfo10x": ["Off", "On"],
    "ArpSync": ["Off", "On"],
    "ArpActive": ["Off", "On"],
    "DelaySync": ["Off", "On"],
    "PolyMode": ["Mono", "Poly"],
    "RetriggerLfo": ["Free", "Sync"],
    "ClickMode": ["Soft", "Click"],
}


def lv2_value_names(args):
    """The bundle's RDF, as sordi reads it, gives exactly the parameters of
    VALUE_NAMES scale points: each name once, at its value."""
    need("sordi")
    dsp = os.path.join(os.path.abspath(args.lv2), "dsp.ttl")
    triples = subprocess.run(["sordi", "-o", "ntriples", dsp, "file://" + dsp], capture_output=True, text=True,
                             check=True).stdout
    term = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'
    statement = re.compile(r"^%s %s %s \.$" % (term, term, term))
    facts = [statement.match(line).groups() for line in triples.splitlines() if line.strip()]
    scale_point = "<http://lv2plug.in/ns/lv2core#scalePoint>"
    label = "<http://www.w3.org/2000/01/rdf-schema#label>"
    value = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>"
    about = {}
    for subject, predicate, obj in facts:
        about.setdefault(subject, {}).setdefault(predicate, []).append(obj)
    found = {}
    for subject, predicate, obj in facts:
        if predicate != scale_point:
            continue
        if not subject.startswith("<%s:" % URI):
            print("FAIL: a scale point on %s" % subject)
            return 1
        pid = subject[len(URI) + 2:-1]
        point = about.get(obj, {})
        if len(point.get(label, [])) != 1 or len(point.get(value, [])) != 1:
            print("FAIL: %s has a scale point without one label and one value: %s" % (pid, point))
            return 1
        text = re.match(r'"([^"]*)"', point[label][0]).group(1)
        number = float(re.match(r'"([^"]*)"', point[value][0]).group(1))
        found.setdefault(pid, []).append((number, text))
    problems = []
    for pid in sorted(set(found) | set(VALUE_NAMES)):
        want = VALUE_NAMES.get(pid, [])
        expected = [(k / (len(want) - 1), name) for k, name in enumerate(want)]
        got = sorted(found.get(pid, []))
        if [n for _, n in got] != [n for _, n in expected] or any(
                abs(a - b) > 1e-6 for (a, _), (b, _) in zip(got, expected)):
            problems.append("%s: %s, expected %s" % (pid, got, expected))
    if problems:
        print("FAIL: scale points differ:\n  " + "\n  ".join(problems))
        return 1
    print("ok: %d parameters name their values (%d names)" % (len(found), sum(len(v) for v in found.values())))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["lv2-presets", "lv2-validate", "vst3-snapshots", "lv2-value-names"])
    parser.add_argument("--lv2")
    parser.add_argument("--vst3")
    parser.add_argument("--presets")
    args = parser.parse_args()
    return {"lv2-presets": lv2_presets, "lv2-validate": lv2_validate, "vst3-snapshots": vst3_snapshots,
            "lv2-value-names": lv2_value_names}[args.check](args)


if __name__ == "__main__":
    sys.exit(main())
