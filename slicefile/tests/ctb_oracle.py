#!/usr/bin/env python3
"""Independent CTB writer and parser for the library's tests (standard library only), written from the
format's layout: header 112, two previews (32-byte record + code), print parameters 60, slicer information 76,
machine name, layer table 36 per layer, then per layer an 84-byte extended record (version 3 and above) and
the layer's code. Every number little-endian, no trailer.

  ctb_oracle.py write RECORDS.json OUT.ctb   build a file from record values and raw images
  ctb_oracle.py parse IN.ctb OUT.json        dump every record with decoded pictures

Images are raw files: gray layers one byte per pixel, previews three bytes per pixel. Record fields carry
the member names of the C++ records.
"""
import json
import struct
import sys

MAGIC = 0x12FD0086

HEADER_FIELDS = [
    ("m_Magic", "I"), ("m_Version", "I"), ("m_BedSizeX", "f"), ("m_BedSizeY", "f"), ("m_BedSizeZ", "f"),
    ("m_Reserved1", "I"), ("m_Reserved2", "I"), ("m_TotalHeight", "f"), ("m_LayerHeight", "f"),
    ("m_ExposureTime", "f"), ("m_BottomExposureTime", "f"), ("m_LightOffDelay", "f"),
    ("m_BottomLayerCount", "I"), ("m_ResolutionX", "I"), ("m_ResolutionY", "I"), ("m_Preview1Offset", "I"),
    ("m_LayerDefsOffset", "I"), ("m_LayerCount", "I"), ("m_Preview2Offset", "I"), ("m_PrintTime", "I"),
    ("m_HeaderMode", "I"), ("m_PrintParametersOffset", "I"), ("m_PrintParametersSize", "I"),
    ("m_AntiAliasLevel", "I"), ("m_LightPwm", "H"), ("m_BottomLightPwm", "H"), ("m_EncryptionKey", "I"),
    ("m_SlicerInfoOffset", "I"), ("m_SlicerInfoSize", "I"),
]
PRINT_FIELDS = [
    ("m_BottomLiftHeight", "f"), ("m_BottomLiftSpeed", "f"), ("m_LiftHeight", "f"), ("m_LiftSpeed", "f"),
    ("m_RetractSpeed", "f"), ("m_VolumeMl", "f"), ("m_WeightG", "f"), ("m_Cost", "f"),
    ("m_BottomLightOffDelay", "f"), ("m_LightOffDelay", "f"), ("m_BottomLayerCount", "I"),
] + [("m_Reserved%d" % i, "I") for i in range(4)]
SLICER_FIELDS = [("m_SlicerValues%d" % i, "f") for i in range(7)] + [
    ("m_MachineNameOffset", "I"), ("m_MachineNameSize", "I"), ("m_SlicerFlags", "I"), ("m_SlicerStamp", "I"),
    ("m_AntiAliasFlag", "I"), ("m_VersionWord", "I"), ("m_ReservedFloats0", "f"), ("m_ReservedFloats1", "f"),
] + [("m_ReservedWords%d" % i, "I") for i in range(4)]
LAYER_FIELDS = [
    ("m_PositionZ", "f"), ("m_ExposureTime", "f"), ("m_LightOffDelay", "f"), ("m_DataAddress", "I"),
    ("m_DataSize", "I"), ("m_Reserved1", "I"), ("m_LayerDefExSize", "I"), ("m_Reserved20", "I"),
    ("m_Reserved21", "I"),
]
EXT_FIELDS = [("m_TotalSize", "I"), ("m_LiftHeight", "f"), ("m_LiftSpeed", "f"), ("m_ReservedFloats10", "f"),
              ("m_ReservedFloats11", "f"), ("m_RetractSpeed", "f")] + \
             [("m_ReservedFloats2%d" % i, "f") for i in range(5)] + [("m_LightPwm", "f")]

# Layer scrambler constants of the system (every writer and reader uses the same four).
KEY_MULTIPLIER, KEY_OFFSET, LAYER_MULTIPLIER, LAYER_OFFSET = 0x2F6B4C1D, 0x13A7E5C9, 0x6C8E9CF5, 0x3B1D2A47
M32 = 0xFFFFFFFF

assert struct.calcsize("<" + "".join(t for _, t in HEADER_FIELDS)) == 112
assert struct.calcsize("<" + "".join(t for _, t in PRINT_FIELDS)) == 60
assert struct.calcsize("<" + "".join(t for _, t in SLICER_FIELDS)) == 76
assert struct.calcsize("<" + "".join(t for _, t in LAYER_FIELDS)) == 36
assert 36 + struct.calcsize("<" + "".join(t for _, t in EXT_FIELDS)) == 84


def scramble(key, layer, data):
    if key == 0:
        return bytes(data)
    step = (KEY_MULTIPLIER * key - KEY_OFFSET) & M32
    state = (step * ((LAYER_MULTIPLIER * layer - LAYER_OFFSET) & M32)) & M32
    out = bytearray(data)
    for i in range(len(out)):
        out[i] ^= (state >> (8 * (i % 4))) & 0xFF
        if i % 4 == 3:
            state = (state + step) & M32
    return bytes(out)


def pack(fields, values):
    return b"".join(struct.pack("<" + t, values.get(name, 0)) for name, t in fields)


def unpack(fields, data, pos):
    out = {}
    for name, t in fields:
        (out[name],) = struct.unpack_from("<" + t, data, pos)
        pos += struct.calcsize(t)
    return out, pos


# ---------------------------------------------------------------------------------------------- codecs

def encode_layer(gray):
    out = bytearray()
    i = 0
    while i < len(gray):
        v = gray[i] >> 1
        j = i
        while j < len(gray) and gray[j] >> 1 == v:
            j += 1
        n = j - i
        if n == 1:
            out.append(v)
        else:
            out.append(v | 0x80)
            if n < 0x80:
                out.append(n)
            elif n < 0x4000:
                out.extend([0x80 | (n >> 8), n & 0xFF])
            elif n < 0x200000:
                out.extend([0xC0 | (n >> 16), (n >> 8) & 0xFF, n & 0xFF])
            else:
                out.extend([0xE0 | (n >> 24), (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])
        i = j
    return bytes(out)


def decode_layer(code, pixels):
    img = bytearray(pixels)
    i = p = 0
    while i < len(code) and p < pixels:
        b = code[i]
        i += 1
        n = 1
        if b & 0x80:
            c = code[i]
            i += 1
            if c < 0x80:
                n = c
            elif c & 0xC0 == 0x80:
                n = ((c & 0x3F) << 8) + code[i]
                i += 1
            elif c & 0xE0 == 0xC0:
                n = ((c & 0x1F) << 16) + (code[i] << 8) + code[i + 1]
                i += 2
            elif c & 0xF0 == 0xE0:
                n = ((c & 0x0F) << 24) + (code[i] << 16) + (code[i + 1] << 8) + code[i + 2]
                i += 3
        v = b & 0x7F
        g = 0 if v == 0 else v * 2 + 1
        n = min(n, pixels - p)
        img[p:p + n] = bytes([g]) * n
        p += n
    return bytes(img)


def encode_preview(pixels):
    # Byte 0 of a pixel in the low five bits, byte 2 in the high five.
    words = [(pixels[i] >> 3) | ((pixels[i + 1] >> 2) << 5) | ((pixels[i + 2] >> 3) << 11)
             for i in range(0, len(pixels) - 2, 3)]
    out = bytearray()
    i = 0
    while i < len(words):
        w = words[i]
        j = i
        while j < len(words) and words[j] == w and j - i < 4095:
            j += 1
        n = j - i
        if n <= 2:
            out += struct.pack("<H", w & ~0x20) * n
        else:
            out += struct.pack("<H", w | 0x20) + bytes([(n - 1) & 0xFF, ((n - 1) >> 8) | 0x30])
        i = j
    return bytes(out)


def decode_preview(code, pixels):
    img = bytearray(pixels * 3)
    i = p = 0
    while i + 2 <= len(code) and p < pixels:
        (w,) = struct.unpack_from("<H", code, i)
        n = 1
        if w & 0x20:
            n = 1 + (code[i + 2] | ((code[i + 3] & 0x0F) << 8))
            i += 4
        else:
            i += 2
        for _ in range(min(n, pixels - p)):
            img[3 * p:3 * p + 3] = bytes([(w & 0x1F) << 3, ((w >> 6) & 0x1F) << 3, ((w >> 11) & 0x1F) << 3])
            p += 1
    return bytes(img)


# ----------------------------------------------------------------------------------------------- write

def write(records_path, out_path):
    with open(records_path) as f:
        records = json.load(f)
    header = dict(records["header"])
    header["m_Magic"] = MAGIC
    key = header.get("m_EncryptionKey", 0)
    version = header["m_Version"]
    name = records["machine_name"].encode()
    previews = []
    for pv in records["previews"]:
        with open(pv["rgb"], "rb") as f:
            previews.append((pv["m_ResolutionX"], pv["m_ResolutionY"], encode_preview(f.read())))
    codes = []
    for index, layer in enumerate(records["layers"]):
        with open(layer["gray"], "rb") as f:
            codes.append((layer, scramble(key, index, encode_layer(f.read()))))

    header["m_Preview1Offset"] = 112
    header["m_Preview2Offset"] = 112 + 32 + len(previews[0][2])
    header["m_PrintParametersOffset"] = header["m_Preview2Offset"] + 32 + len(previews[1][2])
    header["m_PrintParametersSize"] = 60
    header["m_SlicerInfoOffset"] = header["m_PrintParametersOffset"] + 60
    header["m_SlicerInfoSize"] = 76
    header["m_LayerDefsOffset"] = header["m_SlicerInfoOffset"] + 76 + len(name)
    header["m_LayerCount"] = len(codes)
    header.setdefault("m_AntiAliasLevel", 1)

    si = dict(records["slicer_info"])
    si["m_MachineNameOffset"] = header["m_SlicerInfoOffset"] + 76
    si["m_MachineNameSize"] = len(name)

    table = bytearray()
    blocks = bytearray()
    running = header["m_LayerDefsOffset"] + 36 * len(codes)
    for layer, code in codes:
        entry = dict(layer)
        entry["m_DataAddress"] = running + (84 if version >= 3 else 0)
        entry["m_DataSize"] = len(code)
        entry["m_LayerDefExSize"] = 84
        running = entry["m_DataAddress"] + len(code)
        table += pack(LAYER_FIELDS, entry)
        if version >= 3:
            ext = dict(layer.get("ext", {}))
            ext["m_TotalSize"] = 84 + len(code)
            blocks += pack(LAYER_FIELDS, entry) + pack(EXT_FIELDS, ext)
        blocks += code

    data = bytearray(pack(HEADER_FIELDS, header))
    for i, (w, h, code) in enumerate(previews[:2]):
        image_offset = 112 + 32 if i == 0 else header["m_Preview2Offset"] + 32
        data += struct.pack("<8I", w, h, image_offset, len(code), 0, 0, 0, 0) + code
    data += pack(PRINT_FIELDS, records["print_parameters"]) + pack(SLICER_FIELDS, si) + name + table + blocks
    with open(out_path, "wb") as f:
        f.write(data)


# ----------------------------------------------------------------------------------------------- parse

def parse(in_path, out_path):
    with open(in_path, "rb") as f:
        data = f.read()
    header, _ = unpack(HEADER_FIELDS, data, 0)
    if header["m_Magic"] != MAGIC:
        sys.exit("not a CTB file")
    previews = []
    pos = 112
    for _ in range(2):
        w, h, image_offset, length = struct.unpack_from("<4I", data, pos)
        assert image_offset == pos + 32, "preview picture not behind its record"
        code = data[image_offset:image_offset + length]
        previews.append({"m_ResolutionX": w, "m_ResolutionY": h, "m_ImageOffset": image_offset,
                         "m_ImageLength": length, "pixels": decode_preview(code, w * h).hex()})
        pos = image_offset + length
    assert header["m_Preview2Offset"] == 112 + 32 + previews[0]["m_ImageLength"]
    assert header["m_PrintParametersOffset"] == pos
    pp, _ = unpack(PRINT_FIELDS, data, header["m_PrintParametersOffset"])
    si, _ = unpack(SLICER_FIELDS, data, header["m_SlicerInfoOffset"])
    name = data[si["m_MachineNameOffset"]:si["m_MachineNameOffset"] + si["m_MachineNameSize"]]
    assert header["m_LayerDefsOffset"] == si["m_MachineNameOffset"] + si["m_MachineNameSize"]

    pixels = header["m_ResolutionX"] * header["m_ResolutionY"]
    layers = []
    pos = header["m_LayerDefsOffset"]
    end = pos + 36 * header["m_LayerCount"] * header["m_AntiAliasLevel"]
    for index in range(header["m_LayerCount"]):
        entry, pos = unpack(LAYER_FIELDS, data, pos)
        address = entry["m_DataAddress"]
        if header["m_Version"] >= 3:
            inner, p = unpack(LAYER_FIELDS, data, address - 84)
            assert inner["m_DataAddress"] == address, "extended record names another layer"
            assert address - 84 == end, "gap before a layer"
            entry["ext"], _ = unpack(EXT_FIELDS, data, p)
        else:
            assert address == end, "gap before a layer"
        code = scramble(header["m_EncryptionKey"], index, data[address:address + entry["m_DataSize"]])
        end = address + entry["m_DataSize"]
        entry["gray"] = decode_layer(code, pixels).hex()
        layers.append(entry)
    result = {"header": header, "previews": previews, "print_parameters": pp, "slicer_info": si,
              "machine_name": name.decode("latin-1"), "layers": layers, "file_length": len(data),
              "data_end": end}
    with open(out_path, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("write", "parse"):
        sys.exit(__doc__)
    (write if sys.argv[1] == "write" else parse)(sys.argv[2], sys.argv[3])
