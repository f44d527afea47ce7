#!/usr/bin/env python3
"""Finishes the LV2 bundle after JUCE's helper has written its TTL files.

    finish_lv2_bundle.py --bundle Quillmere.lv2 --presets presets --uri URI
                         [--labels LABELS]

1. Declares every factory preset (presets/<Group>/<Name>.xml) as an LV2
   preset: presets.ttl holds each preset's label, bank and state, and
   manifest.ttl lists each one with rdfs:seeAlso <presets.ttl>, so hosts
   find them without loading the plug-in.
2. Corrects what the LV2 schemas reject in the helper's output:
   - doap:maintainer and doap:release belong to a doap:Project, so they move
     to a project node that the plug-in names with lv2:project (lilv still
     finds the maintainer there);
   - ui:noUserResize is a feature, not extension data, and opts:interface is
     extension data, not a feature;
   - the helper's single "program" preset only selects program 0, which does
     nothing in this plug-in, and names an undeclared property: it goes.

3. Names the values that have names (--labels, written by
   quillmere-value-labels: "<ID>\t<value>\t<label>" per line): each such
   parameter gets an lv2:scalePoint per name at the value where the plug-in
   shows it. The parameters are LV2 properties, not ports, so the port
   properties lv2:enumeration and lv2:toggled do not apply to them (the
   schemas reject them there), and a Bool range would change the type of
   every value hosts have stored. Ranges and defaults stay as they are.

The helper rewrites its files on every link, and this script runs right
after it. It is also safe to run again on its own output: the presets part of
the manifest is replaced, never appended twice, and each correction only
changes text that is still wrong.

Only the standard library is used.
"""

import argparse
import os
import re
import struct
import sys

STATE_MAGIC = b"VC2!"
MARKER = "# Factory presets: written by tools/lv2/finish_lv2_bundle.py"

# The framework's own base64 flavour (MemoryBlock::toBase64Encoding): the
# byte count, a dot, then six bits per character, least significant first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    chars = [JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count)]
    return "%d.%s" % (len(data), "".join(chars))


def state_blob(xml_bytes):
    """The plug-in's state blob for a preset file: what loading it from the
    plug-in's own menu hands to the state restore."""
    return STATE_MAGIC + struct.pack("<I", len(xml_bytes)) + xml_bytes + b"\0"


def turtle_string(text):
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20:
            out.append("\\u%04X" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def uri_part(text):
    """A group or preset name as one URI path segment: lower case, with each
    run of characters other than letters, digits, '_' and '.' as one '-'.
    Plain characters only, because hosts' command lines (jalv's console)
    accept nothing else in a preset URI, not even %-escapes."""
    slug = re.sub(r"[^a-z0-9_.]+", "-", text.lower()).strip("-")
    return slug or "-"


def read_presets(root):
    """[(group, name, xml bytes)] sorted by group, then name."""
    presets = []
    for group in sorted(os.listdir(root)):
        folder = os.path.join(root, group)
        if not os.path.isdir(folder):
            continue
        for file_name in sorted(os.listdir(folder)):
            path = os.path.join(folder, file_name)
            if file_name.endswith(".xml") and os.path.isfile(path):
                with open(path, "rb") as f:
                    presets.append((group, file_name[:-4], f.read()))
    return presets


def find_clashes(presets):
    """Groups, or presets, whose different names give the same URI."""
    owners = {}
    for group, name, _ in presets:
        owners.setdefault((uri_part(group),), set()).add(group)
        owners.setdefault((uri_part(group), uri_part(name)), set()).add(group + "/" + name)
    return [" and ".join(sorted(names)) for names in owners.values() if len(names) > 1]


def bank_uri(uri, group):
    return "%s/presets/%s" % (uri, uri_part(group))


def preset_uri(uri, group, name):
    return "%s/presets/%s/%s" % (uri, uri_part(group), uri_part(name))


def state_property(uri):
    # The key under which the framework's LV2 wrapper stores and reads back
    # the whole state (JucePluginLV2UriState), as an atom:String.
    return "%s:StateString" % uri


def presets_ttl(uri, presets):
    lines = [
        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .",
        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .",
        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .",
        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .",
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .",
        "",
        "<%s>" % state_property(uri),
        "\ta rdf:Property ;",
        '\trdfs:label "Quillmere state" ;',
        '\trdfs:comment "The whole plug-in state, as the plug-in saves it for a host." .',
        "",
    ]
    for group in sorted({p[0] for p in presets}):
        lines += ["<%s>" % bank_uri(uri, group),
                  "\ta pset:Bank ;",
                  "\trdfs:label %s ." % turtle_string(group),
                  ""]
    for group, name, xml in presets:
        lines += ["<%s>" % preset_uri(uri, group, name),
                  "\ta pset:Preset ;",
                  "\tlv2:appliesTo <%s> ;" % uri,
                  "\trdfs:label %s ;" % turtle_string("%s / %s" % (group, name)),
                  "\tpset:bank <%s> ;" % bank_uri(uri, group),
                  "\tstate:state [",
                  "\t\t<%s> %s" % (state_property(uri), turtle_string(juce_base64(state_blob(xml)))),
                  "\t] .",
                  ""]
    return "\n".join(lines)


def manifest_entries(uri, presets):
    lines = [MARKER, ""]
    for group, name, _ in presets:
        lines += ["<%s>" % preset_uri(uri, group, name),
                  "\ta pset:Preset ;",
                  "\tlv2:appliesTo <%s> ;" % uri,
                  "\trdfs:seeAlso <presets.ttl> .",
                  ""]
    return "\n".join(lines)


# --------------------------------------------------------------------------
# Corrections of the helper's output. Each works on the helper's fixed
# layout and leaves text it does not recognise alone; lv2_validate in the
# tests says whether anything is still wrong.

PROGRAM_PRESET = re.compile(r"<[^>\s]*:preset\d+>\n\ta pset:Preset ;\n.*?:Program> [^\n]*\] \.\n\n?", re.S)


def fix_manifest(text, uri, presets):
    text = text.split(MARKER, 1)[0]
    text = PROGRAM_PRESET.sub("", text)
    text = text.rstrip("\n") + "\n\n"
    return text + manifest_entries(uri, presets)


def drop_objects(text, predicate, unwanted):
    """Removes objects from the comma-separated object list of `predicate`
    (written one object per line); the predicate goes if none remain."""
    pattern = re.compile(r"(\t%s\n)((?:\t\t[^\n]*\n)+?)(?=\t[^\t]|\n|$)" % re.escape(predicate))

    def edit(match):
        items = [line.strip().rstrip(",;").strip() for line in match.group(2).splitlines()]
        ending = match.group(2).rstrip("\n")[-1]
        kept = [item for item in items if item not in unwanted]
        if not kept:
            return ""
        body = " ,\n".join("\t\t" + item for item in kept)
        return match.group(1) + body + " " + ending + "\n"

    return pattern.sub(edit, text)


def fix_ui(text):
    text = drop_objects(text, "lv2:extensionData", {"ui:noUserResize"})
    return drop_objects(text, "lv2:optionalFeature", {"opts:interface"})


DOAP_BLOCK = re.compile(r"\tdoap:(maintainer|release) \[\n.*?\n\t\] ;\n", re.S)


def fix_dsp(text, uri):
    project = "%s#project" % uri
    first = DOAP_BLOCK.search(text)
    if first is None or "\tlv2:project <" in text:
        return text
    blocks = [m.group(0) for m in DOAP_BLOCK.finditer(text)]
    # The plug-in names its project where the first block was.
    text = text[:first.start()] + "\tlv2:project <%s> ;\n" % project + DOAP_BLOCK.sub("", text[first.start():])
    # An empty e-mail address would be written as <>, the file's own URI.
    blocks = [b.replace("\t\tfoaf:mbox <> ;\n", "") for b in blocks]
    name = re.search(r'\tdoap:name ("[^"\n]*") ;', text)
    project_block = ["<%s>" % project, "\ta doap:Project ;"]
    if name:
        project_block.append("\tdoap:name %s ;" % name.group(1))
    project_block += [b.rstrip("\n") for b in blocks]
    project_block[-1] = project_block[-1][:-1].rstrip() + " ."
    return text.rstrip("\n") + "\n\n" + "\n".join(project_block) + "\n"


def read_labels(path):
    """{ID: [(value, label), ...]} in the file's order."""
    labels = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            pid, value, label = line.rstrip("\n").split("\t")
            labels.setdefault(pid, []).append((value, label))
    return labels


def float_literal(value):
    """A Turtle decimal ("1.0", not the integer "1"), as hosts read a float."""
    return value if any(c in value for c in ".eE") else value + ".0"


def add_scale_points(text, labels):
    """Adds each labelled parameter's scale points to its block in dsp.ttl:
    "plug:<ID>\n\ta lv2:Parameter ;" up to the block's closing " .". A
    block that has scale points already is left alone."""
    for pid, points in labels.items():
        block = re.search(r"(?m)^plug:%s\n\ta lv2:Parameter ;\n.*?(?= \.\n)" % re.escape(pid), text, re.S)
        if block is None:
            raise ValueError("dsp.ttl has no parameter %s" % pid)
        if "lv2:scalePoint" in block.group(0):
            continue
        extra = [" ;", "\tlv2:scalePoint"]
        extra.append(" ,\n".join("\t\t[ rdfs:label %s ; rdf:value %s ]" % (turtle_string(label), float_literal(value))
                                  for value, label in points))
        text = text[:block.end()] + "\n".join(extra) + text[block.end():]
    return text


def rewrite(path, transform):
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    new = transform(old)
    if new != old:
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(new)
        os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bundle", required=True, help="the .lv2 folder")
    parser.add_argument("--presets", required=True, help="the factory presets folder")
    parser.add_argument("--uri", required=True, help="the plug-in's URI")
    parser.add_argument("--labels", help="the named values (quillmere-value-labels' output)")
    args = parser.parse_args()

    presets = read_presets(args.presets)
    if not presets:
        print("finish_lv2_bundle: no presets in %s" % args.presets, file=sys.stderr)
        return 1
    clashes = find_clashes(presets)
    if clashes:
        print("finish_lv2_bundle: these would share an LV2 preset URI; rename one of each: %s"
              % "; ".join(clashes), file=sys.stderr)
        return 1
    for name in ("manifest.ttl", "dsp.ttl", "ui.ttl"):
        if not os.path.isfile(os.path.join(args.bundle, name)):
            print("finish_lv2_bundle: %s has no %s" % (args.bundle, name), file=sys.stderr)
            return 1

    rewrite(os.path.join(args.bundle, "presets.ttl"), lambda _: presets_ttl(args.uri, presets))
    rewrite(os.path.join(args.bundle, "manifest.ttl"), lambda t: fix_manifest(t, args.uri, presets))
    labels = read_labels(args.labels) if args.labels else {}
    rewrite(os.path.join(args.bundle, "dsp.ttl"), lambda t: add_scale_points(fix_dsp(t, args.uri), labels))
    rewrite(os.path.join(args.bundle, "ui.ttl"), fix_ui)
    return 0


if __name__ == "__main__":
    sys.exit(main())
