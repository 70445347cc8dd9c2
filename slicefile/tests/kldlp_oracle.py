#!/usr/bin/env python3
"""Independent writer and parser of kldlp files (versions 1, 2, 3 and the line format) for the library's
tests; standard library only.

  kldlp_oracle.py write JOB.json OUT    build a file from field values, raw previews and raw gray layers
  kldlp_oracle.py parse IN OUT.json      dump every field, the layers' runs and the trailer check

JOB.json: "version" (1, 2, 3 or 12), header fields, "previews" (raw two-byte-pixel files), "parameters",
"sliceBasic", "areas" and "layers" (raw gray files of width x height bytes, scanned here into runs).
"""
import binascii
import hashlib
import json
import struct
import sys

TAGS = {1: "KLQM3D", 2: "KLQM3DV2", 3: "KLQM3D3", 12: "KLLINEV2"}
TAIL = {1: "KLQM3D", 2: "KLQM3DV2", 3: "KLQM3D", 12: "KLLINEV2"}
PREVIEWS = {1: [(116, 116), (290, 290)], 2: [(116, 116), (290, 290), (290, 290)],
            3: [(116, 116), (212, 182), (212, 182)], 12: [(116, 116), (290, 290), (290, 290)]}
SPLIT = b"\x0d\x0a"
NUMBERS = ["exposure_time", "light_off_delay", "first_exposure_time", "first_layer_count",
           "first_lift_distance", "first_lift_speed", "lifting_distance", "lifting_speed", "retract_speed",
           "firstBrightnessPVM", "brightnessPVM"]
BACKUP = [("machineHeight", "I"), ("optionBits", "i"), ("supportDensity", "f"), ("blurPixel", "i"),
          ("exposeTimeKlLine", "H"), ("totalVolume", "f"), ("sliceModelX", "f"), ("sliceModelY", "f"),
          ("sliceModelZ", "f")]
SLICE_BASIC = [("enableBOffset", "b"), ("bOffsetThickness", "i"), ("bOffsetFocalLength", "i"),
               ("enableXYCompensation", "b"), ("XYCompensation", "h"), ("enableZCompensation", "b"),
               ("ZCompensation", "h"), ("enableAntiAliasing", "b"), ("antiAliasingMixGray", "B"),
               ("antiAliasingMaxGray", "B"), ("enableImageBlur", "b"), ("imageBlurPixelNum", "B")]
M32 = 0xFFFFFFFF


def crc(data):
    # Reflected 0xEDB88320 started at 0 with no final inversion: the common CRC-32 with both ends undone.
    return binascii.crc32(data, M32) ^ M32


def trailer_kind(data):
    tag = data[4:15].split(b"\0")[0].decode("latin-1")
    word = data[13] * 256 + data[14]
    if tag in ("KLQM3D", "MKSDLP"):
        return "none"
    if tag in ("KLQM3D3", "KLQM3DV3"):
        return "xor"
    if tag == "KLQM3DV2":
        if word == 0:
            word = data[15] * 256 + data[16]
        return "crc" if word > 2 else "xor"
    if tag == "KLLINEV2":
        return "crc"
    raise ValueError("unknown tag " + tag)


def checksum(kind, covered):
    if kind == "crc":
        return crc(covered)
    x = 0
    for b in covered:
        x ^= b
    return x


# --------------------------------------------------------------------------------------------- writing

def counted(text):
    raw = text.encode("utf-8")
    return struct.pack(">I", len(raw) + 1) + raw + b"\0"


def wide(text):
    raw = text.encode("utf-8")
    return struct.pack(">I", 2 * len(raw)) + b"".join(struct.pack(">H", b) for b in raw)


def scan(gray, width, height):
    """Vertical runs of one value, lit above 15, column by column: [first row, last row, column, gray]."""
    runs = []
    for x in range(width):
        current = None
        for y in range(height):
            v = gray[y * width + x]
            if v <= 15:
                continue
            if current is not None and current[3] == v and y == current[1] + 1:
                current[1] = y
                continue
            if current is not None:
                runs.append(current)
            current = [y, y, x, v]
        if current is not None:
            runs.append(current)
    return runs


def pack_run(first, last, column, gray):
    value = (first & 0x1FFF) << 35 | (last & 0x1FFF) << 22 | (column & 0x3FFF) << 8 | (gray & 0xFF)
    return value.to_bytes(6, "big")


def build(job):
    version = job["version"]
    layers = job["layers"]
    out = bytearray(counted(TAGS[version]))
    previews = []
    for (w, h), name in zip(PREVIEWS[version], job["previews"]):
        with open(name, "rb") as f:
            pixels = f.read()
        assert len(pixels) == w * h * 2, name
        previews.append(pixels + SPLIT)
    count, rx, ry = len(layers), job["resolutionX"], job["resolutionY"]
    if version == 1:
        out += struct.pack(">HHH", count, rx, ry) + b"".join(previews)
    elif version == 3:
        out += b"".join(previews) + struct.pack(">HHHHH", job["zBegin"], job["zEnd"], count, rx, ry)
    else:
        out += struct.pack(">H", job["versionCode"]) + counted(job["machineType"])
        out += struct.pack(">HHH", count, rx, ry)
        backup = job["backUse"]
        for name, code in BACKUP:
            out += struct.pack(">" + code, backup[name])
        out += bytes.fromhex(backup["reserved"])
        out += b"".join(previews)
    p = job["parameters"]
    out += wide(p["platformX"]) + wide(p["platformY"]) + wide(p["thickness"])
    out += b"".join(struct.pack(">h", p[n]) for n in NUMBERS)
    with_area = version in (2, 12)
    if with_area:
        out += b"".join(struct.pack(">I", a) for a in job["areas"]) + SPLIT
    if version == 2 and job["versionCode"] > 2:
        s = job["sliceBasic"]
        out += counted(s["sliceSoftVersion"]) + counted(s["consumables"])
        out += b"".join(struct.pack(">" + code, s[name]) for name, code in SLICE_BASIC) + SPLIT
    for i, name in enumerate(layers):
        with open(name, "rb") as f:
            gray = f.read()
        runs = scan(gray, job["width"], job["height"])
        if with_area:
            out += struct.pack(">I", job["areas"][i])
        out += struct.pack(">I", len(runs)) + b"".join(pack_run(*r) for r in runs) + SPLIT
    out += counted(TAIL[version])
    kind = trailer_kind(out)
    if kind != "none":
        out += struct.pack(">I", checksum(kind, out))
    return bytes(out)


# --------------------------------------------------------------------------------------------- parsing

class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short file at %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def num(self, code):
        return struct.unpack(">" + code, self.take(struct.calcsize(code)))[0]

    def counted(self):
        return self.take(self.num("I"))[:-1].decode("utf-8")

    def wide(self):
        n = self.num("I")
        return bytes(self.take(n)[1::2]).decode("utf-8")

    def split(self):
        if self.take(2) != SPLIT:
            raise ValueError("split tag at %d" % (self.pos - 2))


def parse(data):
    r = Reader(data)
    tag = r.counted()
    version = {v: k for k, v in TAGS.items()}[tag]
    out = {"tag": tag, "version": version}
    previews = []

    def read_previews():
        for w, h in PREVIEWS[version]:
            previews.append(hashlib.sha256(r.take(w * h * 2)).hexdigest())
            r.split()

    if version == 3:
        read_previews()
        for name in ("zBegin", "zEnd", "layerCount", "resolutionX", "resolutionY"):
            out[name] = r.num("H")
    elif version == 1:
        for name in ("layerCount", "resolutionX", "resolutionY"):
            out[name] = r.num("H")
        read_previews()
    else:
        out["versionCode"] = r.num("H")
        out["machineType"] = r.counted()
        for name in ("layerCount", "resolutionX", "resolutionY"):
            out[name] = r.num("H")
        out["backUse"] = {name: r.num(code) for name, code in BACKUP}
        out["backUse"]["reserved"] = r.take(30).hex()
        read_previews()
    out["previews"] = previews
    p = {"platformX": r.wide(), "platformY": r.wide(), "thickness": r.wide()}
    for n in NUMBERS:
        p[n] = r.num("h")
    out["parameters"] = p
    count = out["layerCount"]
    with_area = version in (2, 12)
    if with_area:
        out["areas"] = [r.num("I") for _ in range(count)]
        r.split()
    if version == 2 and out["versionCode"] > 2:
        s = {"sliceSoftVersion": r.counted(), "consumables": r.counted()}
        for name, code in SLICE_BASIC:
            s[name] = r.num(code)
        r.split()
        out["sliceBasic"] = s
    layers = []
    for _ in range(count):
        layer = {}
        if with_area:
            layer["area"] = r.num("I")
        n = r.num("I")
        raw = r.take(6 * n)
        runs = []
        for k in range(n):
            v = int.from_bytes(raw[6 * k:6 * k + 6], "big")
            runs.append([v >> 35 & 0x1FFF, v >> 22 & 0x1FFF, v >> 8 & 0x3FFF, v & 0xFF])
        layer["runs"] = runs
        layer["runBytes"] = raw.hex()
        r.split()
        layers.append(layer)
    out["layers"] = layers
    out["tail"] = r.counted()
    kind = trailer_kind(data)
    out["trailerKind"] = kind
    if kind == "none":
        out["trailerOk"] = r.pos == len(data)
    else:
        covered = data[:r.pos]
        stored = r.num("I")
        out["trailerOk"] = r.pos == len(data) and stored == checksum(kind, covered)
    return out


def main(argv):
    if len(argv) != 4 or argv[1] not in ("write", "parse"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "write":
        with open(argv[2]) as f:
            job = json.load(f)
        with open(argv[3], "wb") as f:
            f.write(build(job))
    else:
        with open(argv[2], "rb") as f:
            result = parse(f.read())
        with open(argv[3], "w") as f:
            json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
