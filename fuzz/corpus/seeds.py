#!/usr/bin/env python3
"""Writes the hand-made seeds of the four fuzz corpora.

    python3 fuzz/corpus/seeds.py

Each seed is a case a host really produces, or one the module must survive,
in the input format its fuzzer decodes (see the comment at the top of each
*_fuzzer.cpp). The files named by a SHA-1 beside them were kept from longer
fuzzing runs for the code they reach that the seeds do not, so that a short
run starts from there; a crash input found by fuzzing would join them as a
regression case, named crash-<SHA-1>. Neither kind is written here.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RATIO, DEPTH, GATE = 0x578B9161, 0x3B057B10, 0x179BE1CB


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(bytes(data))


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


# --- state: six header bytes (per-call limit, total limit, answer; twice),
# then the stream. 0 / 255 / 0 is a stream without limits that answers ok.
UNLIMITED = bytes([0, 255, 0, 0, 255, 0])
state_seeds = {
    "defaults": UNLIMITED + f32(100.0, 16.0, 0.0),
    "preset": UNLIMITED + f32(25.0, 8.0, 0.05),
    "betweenSteps": UNLIMITED + f32(0.5, 8.5, -0.2),
    "outOfRange": UNLIMITED + f32(150.0, 20.0, 2.0),
    "nonFinite": UNLIMITED + f32(math.nan, math.inf, -math.inf),
    "huge": UNLIMITED + f32(3.4e38, -3.4e38, 1e-45),
    "longer": UNLIMITED + f32(50.0, 4.0, 0.5, 99.0),
    "eightBytes": UNLIMITED + f32(10.0, 2.0),
    "fourBytes": UNLIMITED + f32(10.0),
    "empty": UNLIMITED,
    # 3 bytes per read, then 7 bytes in total, then an error code with a
    # full count.
    "threeBytesPerRead": bytes([4, 255, 0, 4, 255, 0]) + f32(25.0, 8.0, 0.05),
    "sevenBytesInAll": bytes([0, 7, 0, 0, 7, 0]) + f32(25.0, 8.0, 0.05),
    "errorCodeFullCount": bytes([0, 255, 1, 0, 255, 2]) + f32(25.0, 8.0, 0.05),
}
for name, data in state_seeds.items():
    write("state", name, data)


# --- process: operations, one opcode byte each (see sessionStep).
def mono_bus():
    # one bus, one channel, a channel array; an input adds "no hostile values"
    return [2, 0, 2, 0, 0]


def block(size, changes=None, in_place=False, fp_mode=0):
    out = [0]
    out += [size] if size < 128 else [0x80, size & 0xFF, size >> 8]
    out += mono_bus() + [0]  # input: the sweep alone
    out += mono_bus()
    flags = (1 if in_place else 0) | (0 if changes is not None else 2) | fp_mode
    out += [flags]
    if changes is not None:
        out += [len(changes)]
        for pick, points in changes:
            out += [pick, 1, len(points)]
            for where, value_pick in points:
                out += [where, value_pick]
        out += [1]  # the count is the number of queues
    return out


def normalized(v):
    # hostileDouble: picks 16..127 give (pick - 16) / 96
    return 16 + round(v * 96)


automation = [
    (0, [(0, normalized(0.5)), (17, normalized(0.25))]),
    (1, [(0, normalized(0.5)), (40, normalized(0.2))]),
    (2, [(0, normalized(0.05))]),
]
hostile = [
    (0, [(0, 0), (0, 2)]),  # NaN, +inf
    (1, [(0, 4), (255, 5)]),  # 1e300 at offset 0, -1e300 at a huge offset
    (3, [(0, normalized(0.5))]),  # an id that is not ours
    (2, [(0, 3), (5, 12)]),  # -inf, then 2147483647.5
]
process_seeds = {
    "passThrough": block(64),
    "automated": block(64, automation) + block(300, automation, in_place=True),
    "hostileValues": block(32, hostile) + block(0, hostile) + block(16),
    "flushWithoutSamples": block(0, automation) + block(8),
    "callerFtzDaz": block(40, automation, fp_mode=4 | 8),
    "reactivation": block(64, automation) + [3, 0, 3, 1] + block(64)
    + [4, 0, 0, 0, 0, 3, 1] + block(64) + [4, 0, 0, 0, 1, 3, 1] + block(64),
    "restoredState": [7, 64 + 16, 64 + 48, 64 + 5, 1] + block(128)
    + [7, 0, 2, 1, 8, 5] + block(128),  # then NaN, -inf, inf cut to 5 bytes
    "largeBlock": block(4096, automation),
    # two input buses of two channels, the second channel null, three
    # output buses of which one has no channel array and one no channels
    "strayBuses": [0, 64, 3, 0, 3, 0, 4, 0, 3, 0, 0, 0, 0,
                   4, 0, 2, 0, 0, 3, 0, 1, 1, 0, 0, 2],
    "setupAndArrangements": [5, 0, 0, 0, 2, 4, 1] + [6, 0] + [6, 1 | 4 | 16, 3, 0, 0, 0, 0, 0, 0, 0]
    + block(64),
}
for name, data in process_seeds.items():
    write("process", name, data)


# --- text: id pick, 8 value bytes, 2 filler bytes, UTF-16 units.
def text_seed(pick, value, text, filler="\0"):
    out = bytes([pick]) + struct.pack("<d", value) + filler.encode("utf-16-le")
    return out + text.encode("utf-16-le")


text_seeds = {
    "ratioHundred": text_seed(0, 1.0, "100"),
    "depthEightAndAHalf": text_seed(1, 0.5, "8.5"),
    "gateHalf": text_seed(2, 0.3, "0.5"),
    "negative": text_seed(2, -0.1, "-0.5"),
    "loneMinus": text_seed(1, 0.0, "-"),
    "pointFirst": text_seed(2, 0.99, ".5"),
    "secondPoint": text_seed(2, 0.7, "1.2.3"),
    "trailingLetters": text_seed(2, 0.05, "12abc"),
    "exponent": text_seed(2, 0.01, "1e3"),
    "leadingBlank": text_seed(2, 0.5, " 5"),
    "emptyRatio": text_seed(0, 0.0, ""),
    "nanValue": text_seed(0, math.nan, "5"),
    "infValue": text_seed(2, math.inf, "5"),
    "minusInfValue": text_seed(1, -math.inf, "5"),
    "hugeValue": text_seed(2, 1e300, "5"),
    "hugeRatio": text_seed(0, 1e3, "5"),
    "noTerminator": text_seed(2, 0.5, "9" * 20, filler="9"),
    "unknownId": bytes([3]) + struct.pack("<I", 12345) + text_seed(0, 0.5, "5")[1:],
}
for name, data in text_seeds.items():
    write("text", name, data)


# --- files: one byte that picks the reader (0: preset, 1: JSON5), then the file.
def preset_file(class_id, chunks, repeat_last_offset=False):
    """repeat_last_offset: every empty chunk after the first two names the
    second chunk's bytes again, as a damaged list can."""
    body = b"".join(data for _, data in chunks)
    at, entries = 48, b""
    for i, (chunk_id, data) in enumerate(chunks):
        if repeat_last_offset and i >= 2:
            second = chunks[1][1]
            entries += chunk_id + struct.pack("<qq", 48 + len(chunks[0][1]), len(second))
            continue
        entries += chunk_id + struct.pack("<qq", at, len(data))
        at += len(data)
    header = b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", 48 + len(body))
    return header + body + b"List" + struct.pack("<i", len(chunks)) + entries


PROCESSOR = b"2F4DDF20E28446B7807A61A2A9530316"
MODULEINFO = b"""{
  "Name": "tb_demo_grit", "Version": "1.1.0.1",
  "Factory Info": {"Vendor": "Kestwick", "URL": "https://www.kestwick.com",
                   "E-Mail": "info@kestwick.com",
                   "Flags": {"Unicode": true, "Classes Discardable": false}},
  "Compatibility": [],
  "Classes": [{"CID": "2F4DDF20E28446B7807A61A2A9530316", "Category": "Audio Module Class",
               "Sub Categories": ["Fx", "Distortion"], "Class Flags": 1,
               "Cardinality": 2147483647, "Snapshots": []}]
}
"""
files_seeds = {
    "presetDefaults": b"\0" + preset_file(PROCESSOR, [(b"Comp", f32(100.0, 16.0, 0.0))]),
    "presetWithController": b"\0" + preset_file(
        PROCESSOR, [(b"Comp", f32(25.0, 8.0, 0.05)), (b"Cont", b"\1\2\3\4"),
                    (b"Info", b"<MetaInfo/>")]),
    "presetShortState": b"\0" + preset_file(PROCESSOR, [(b"Comp", f32(50.0, 4.0))]),
    "presetOneByte": b"\0V",
    # a 64-byte 'Info' chunk named by 80 entries: more bytes than the file holds
    "presetChunkNamedOverAndOver": b"\0" + preset_file(
        PROCESSOR, [(b"Comp", f32(25.0, 8.0, 0.05)), (b"Info", b"i" * 64)]
        + [(b"Info", b"")] * 80, repeat_last_offset=True),
    "moduleinfo": b"\1" + MODULEINFO,
    "json5MostNegativeHex": b"\1-0x8000000000000000",
    "json5HexOutOfRange": b"\1[0xFFFFFFFFFFFFFFFFF, -0x8000000000000001, 0x7FFFFFFFFFFFFFFF]",
    "json5OneKeyOverAndOver": b"\1{" + b'"Name": "tb_demo_grit", ' * 60 + b"}",
    "json5ValuesCloselyPacked": b"\1[" + b"0," * 700 + b"0]",
    "json5": b"\1" + b"// a comment\n{ key: 'single', hex: 0x1F, list: [1, +2.5, .5, Infinity,],"
             b" 'esc': \"\\u00e9\\x41\\\n\", /* done */ }\n",
}
for name, data in files_seeds.items():
    write("files", name, data)


# --- lv2: one byte that picks the file of the fuzzer's bundle the rest
# replaces (0: manifest.ttl, 1: the plug-in's fuzz.ttl, 2: presets.ttl).
LV2_PREFIXES = (b"@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                b"@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                b"@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                b"@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n")
LV2_MANIFEST = (b"<urn:grit:fuzz> a lv2:Plugin ; lv2:binary <fuzz.so> ; rdfs:seeAlso <fuzz.ttl> .\n"
                b"<urn:grit:fuzz#preset> a pset:Preset ; lv2:appliesTo <urn:grit:fuzz> ;\n"
                b"  rdfs:seeAlso <presets.ttl> .\n")


def lv2_plugin(gate_index=b"2", gate=b'lv2:symbol "gate" ; lv2:default 0.0', extra=b""):
    return (LV2_PREFIXES + b"<urn:grit:fuzz> a lv2:Plugin ; lv2:port\n"
            b'  [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in" ] ,\n'
            b'  [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "out" ] ,\n'
            b"  [ a lv2:InputPort , lv2:ControlPort ; lv2:index " + gate_index + b" ;\n    " + gate
            + b" ; lv2:minimum 0.0 ; lv2:maximum 1.0 ] .\n" + extra)


def lv2_presets(ports=b'[ lv2:symbol "gate" ; pset:value 0.5 ]'):
    return (LV2_PREFIXES + b"<urn:grit:fuzz#preset> a pset:Preset ; lv2:appliesTo <urn:grit:fuzz> ;\n"
            b'  rdfs:label "Half" ; lv2:port ' + ports + b" .\n")


lv2_seeds = {
    "manifest": b"\0" + LV2_PREFIXES + LV2_MANIFEST,
    "plugin": b"\1" + lv2_plugin(),
    "presets": b"\2" + lv2_presets(),
    "blankNodesDeep": b"\1" + lv2_plugin(extra=b"<urn:a> <urn:b> " + b"[ <urn:c> " * 200 + b"]" * 200 + b" .\n"),
    "collectionsDeepInTheManifest": b"\0" + LV2_PREFIXES + LV2_MANIFEST
    + b"<urn:a> <urn:b> " + b"(" * 200 + b")" * 200 + b" .\n",
    "bracketsInStringsAndComments": b"\1" + lv2_plugin(extra=b'# [[[[ ((((\n<urn:a> <urn:b> """ [[[[ "" ((( """ , \'[[(\' .\n'),
    "indexMinusOne": b"\1" + lv2_plugin(gate_index=b"-1"),
    "index2To32Minus1": b"\1" + lv2_plugin(gate_index=b"4294967295"),
    "index1e20": b"\1" + lv2_plugin(gate_index=b"1e20"),
    "indexFiveHundredMillion": b"\1" + lv2_plugin(gate_index=b"500000000"),
    "indexGap": b"\1" + lv2_plugin(gate_index=b"3"),
    "indexTwice": b"\1" + lv2_plugin(gate_index=b"1"),
    "indexAsText": b"\1" + lv2_plugin(gate_index=b'"2"'),
    "noSymbol": b"\1" + lv2_plugin(gate=b"lv2:default 0.0"),
    "floatDefault": b"\1" + lv2_plugin(gate=b'lv2:symbol "gate" ; lv2:default "0.0"^^xsd:float'),
    "seeAlsoADevice": b"\0" + LV2_PREFIXES + LV2_MANIFEST.replace(b"<fuzz.ttl>", b"</dev/zero>"),
    "seeAlsoNoFile": b"\0" + LV2_PREFIXES + LV2_MANIFEST.replace(b"<fuzz.ttl>", b"<http://example.com/a.ttl>"),
    "seeAlsoTheManifest": b"\0" + LV2_PREFIXES + LV2_MANIFEST.replace(b"<fuzz.ttl>", b"<manifest.ttl>"),
    "dynamicManifestInTwoHalves": b"\0" + LV2_PREFIXES + LV2_MANIFEST
    + b"@prefix half: <http://lv2plug.in/ns/ext/dynmanifest#Dyn> .\n<urn:dm> a half:Manifest ; lv2:binary <dm.so> .\n",
    "prototypeOfADevice": b"\0" + LV2_PREFIXES + LV2_MANIFEST
    + b"<urn:grit:fuzz> lv2:prototype <urn:p> .\n<urn:p> rdfs:seeAlso </dev/zero> .\n",
    "zeroByte": b"\1" + lv2_plugin() + b"\0<urn:a> <urn:b> <urn:c> .\n",
    "presetOfUnknownPorts": b"\2" + lv2_presets(b'[ lv2:symbol "no_such_port" ; pset:value 1.0 ] , '
                                               b'[ lv2:symbol "in" ; pset:value 1.0 ]'),
    "presetValueNotANumber": b"\2" + lv2_presets(b'[ lv2:symbol "gate" ; pset:value "loud" ]'),
}
for name, data in lv2_seeds.items():
    write("lv2", name, data)
