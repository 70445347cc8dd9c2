#!/usr/bin/env python3
"""Independent kldlpv4 writer and parser for the library's tests (standard library only: struct, binascii).

  kldlpv4_oracle.py write RECORDS.json OUT.kldlpv4   build a file from record values and raw images
  kldlpv4_oracle.py parse IN.kldlpv4 OUT.json     dump every record, decoded picture and the trailer check

Images are raw files: gray layers one byte per pixel, previews R, G, B per pixel. Record fields carry the
member names of the C++ records.
"""
import binascii
import json
import struct
import sys

TAG = "KLQM3DV2"

HEADER_FIELDS = [
    ("m_ResolutionX", "H"), ("m_ResolutionY", "H"), ("m_BedSizeX", "f"), ("m_BedSizeY", "f"),
    ("m_BedSizeZ", "f"), ("m_TotalHeight", "f"), ("m_LayerHeight", "f"), ("m_BottomLayerCount", "I"),
    ("m_Preview1Offset", "I"), ("m_LayerDefsOffset", "I"), ("m_LayerCount", "I"), ("m_Preview2Offset", "I"),
    ("m_PrintTime", "I"), ("m_Reserved1", "I"), ("m_PrintParametersOffset", "I"),
    ("m_PrintParametersSize", "I"), ("m_Reserved2", "I"), ("m_LightPwm", "H"), ("m_BottomLightPwm", "H"),
    ("m_EncryptionKey", "I"), ("m_SlicerInfoOffset", "I"), ("m_SlicerInfoSize", "I"), ("m_ModelSizeX", "f"),
    ("m_ModelSizeY", "f"), ("m_ModelSizeZ", "f"),
]
PRINT_FIELDS = [
    ("m_BottomLiftHeight", "f"), ("m_BottomLiftSpeed", "f"), ("m_LiftHeight", "f"), ("m_LiftSpeed", "f"),
    ("m_RetractSpeed", "f"), ("m_VolumeMl", "f"), ("m_WeightG", "f"), ("m_Cost", "f"),
    ("m_BottomLightOffDelay", "f"), ("m_LightOffDelay", "f"), ("m_BottomLayerCount", "I"),
    ("m_ExposureTime", "f"), ("m_BottomExposureTime", "f"), ("m_CushionHeight", "f"), ("m_CushionSpeed", "f"),
    ("m_CushionDelay", "f"), ("m_PrintParamTail", "I"),
]
SLICER_FIELDS = [("m_SlicerValues%d" % i, "f") for i in range(7)] + [
    ("m_ReservedWord1", "I"), ("m_SlicerStamp", "I"), ("m_ReservedWord2", "I"), ("m_ReservedWord3", "I"),
    ("m_ReservedCount1", "f"), ("m_ReservedCount2", "f"), ("m_ReservedWord4", "I"),
    ("m_BottomExposureTime", "f"), ("m_ExposureTime", "f"), ("m_ReservedWord5", "I"), ("m_ReservedWord6", "I"),
    ("m_ReservedWord7", "I"),
]
LAYER_FIELDS = [
    ("m_PositionZ", "f"), ("m_ExposureTime", "f"), ("m_LightOffDelay", "f"), ("m_DataAddress", "I"),
    ("m_DataSize", "I"), ("m_LayerDataType", "I"), ("m_AreaFigure", "I"), ("m_LayerArea", "I"),
    ("m_ReservedWord1", "I"), ("m_ReservedWord2", "I"),
]
EXT_FIELDS = [("m_LiftHeight", "f"), ("m_LiftSpeed", "f"), ("m_ReservedFloat1", "f"), ("m_ReservedFloat2", "f"),
              ("m_RetractSpeed", "f")] + [("m_ReservedFloats%d" % i, "f") for i in range(5)] + [("m_LightPwm", "f")]

# Layer scrambler constants of the system (every writer and reader uses the same four).
KEY_MULTIPLIER, KEY_OFFSET, LAYER_MULTIPLIER, LAYER_OFFSET = 0x2F6B4C1D, 0x13A7E5C9, 0x6C8E9CF5, 0x3B1D2A47
M32 = 0xFFFFFFFF


def crc(data):
    # Reflected 0xEDB88320 from 0 without the final inversion: the common CRC-32 with both ends undone.
    return binascii.crc32(data, M32) ^ M32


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


def counted(text):
    raw = text.encode() + b"\0"
    return struct.pack(">I", len(raw)) + raw


# ---------------------------------------------------------------------------------------------- codecs

def encode_layer(gray):
    out = bytearray()

    def run(value, n):
        if n == 1:
            out.append(value)
        elif n > 1:
            out.append(value | 0x80)
            if n < 0x80:
                out.append(n)
            elif n < 0x4000:
                out.extend([0x80 | (n >> 8), n & 0xFF])
            elif n < 0x200000:
                out.extend([0xC0 | (n >> 16), (n >> 8) & 0xFF, n & 0xFF])
            else:
                out.extend([0xE0 | (n >> 24), (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])

    i = 0
    while i < len(gray):
        v = gray[i] >> 1
        j = i
        while j < len(gray) and gray[j] >> 1 == v:
            j += 1
        run(v, j - i)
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
            if i >= len(code):
                break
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
        g = 0 if v == 0 else (v << 1) | 1
        n = min(n, pixels - p)
        img[p:p + n] = bytes([g]) * n
        p += n
    return bytes(img)


def encode_preview(rgb):
    out = bytearray()
    words = [(rgb[i + 2] >> 3) | ((rgb[i + 1] >> 2) << 5) | ((rgb[i] >> 3) << 11) for i in range(0, len(rgb) - 2, 3)]
    i = 0
    while i < len(words):
        w = words[i] & ~0x20
        j = i
        while j < len(words) and words[j] & ~0x20 == w and j - i < 4095:
            j += 1
        n = j - i
        if n <= 2:
            out += struct.pack("<H", w) * n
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
            if i + 4 > len(code):
                break
            n = 1 + (code[i + 2] | ((code[i + 3] & 0x0F) << 8))
            i += 4
        else:
            i += 2
        for _ in range(min(n, pixels - p)):
            img[3 * p:3 * p + 3] = bytes([(w >> 8) & 0xF8, (w >> 3) & 0xF8, (w << 3) & 0xF8])
            p += 1
    return bytes(img)


# ----------------------------------------------------------------------------------------------- write

def write(records_path, out_path):
    with open(records_path) as f:
        records = json.load(f)
    header = dict(records["header"])
    name = header["m_MachineName"]
    key = header.get("m_EncryptionKey", 0)
    previews = []
    for pv in records["previews"]:
        with open(pv["rgb"], "rb") as f:
            previews.append((pv["m_ResolutionX"], pv["m_ResolutionY"], encode_preview(f.read())))
    layers = []
    for index, layer in enumerate(records["layers"]):
        with open(layer["gray"], "rb") as f:
            layers.append((layer, scramble(key, index, encode_layer(f.read()))))
    pp = records["print_parameters"]
    si = records["slicer_info"]

    head_size = (len(TAG) + 1) + (len(name.encode()) + 1) + 102
    header["m_Preview1Offset"] = head_size
    header["m_Preview2Offset"] = head_size + 32 + len(previews[0][2])
    header["m_PrintParametersOffset"] = header["m_Preview2Offset"] + 32 + len(previews[1][2])
    header["m_PrintParametersSize"] = 68
    header["m_SlicerInfoOffset"] = header["m_PrintParametersOffset"] + 68
    header["m_SlicerInfoSize"] = 76
    header["m_LayerDefsOffset"] = header["m_SlicerInfoOffset"] + 76
    header["m_LayerCount"] = len(layers)

    ext = {"m_LiftHeight": pp["m_LiftHeight"], "m_LiftSpeed": pp["m_LiftSpeed"],
           "m_RetractSpeed": pp["m_RetractSpeed"], "m_LightPwm": float(header["m_LightPwm"])}
    ext_bytes = pack(EXT_FIELDS, ext)

    table = bytearray()
    blocks = bytearray()
    address = header["m_LayerDefsOffset"] + 40 * len(layers)
    for layer, code in layers:
        entry = dict(layer)
        entry["m_DataAddress"] = address
        entry["m_DataSize"] = 44 + len(code)
        table += pack(LAYER_FIELDS, entry)
        blocks += ext_bytes + code
        address += 44 + len(code)

    data = bytearray(counted(TAG) + struct.pack(">H", 4) + counted(name) + pack(HEADER_FIELDS, header))
    assert len(data) == head_size
    for i, (w, h, code) in enumerate(previews):
        image_offset = head_size + 32 if i == 0 else header["m_Preview2Offset"] + 32
        data += struct.pack("<8I", w, h, image_offset, len(code), 0, 0, 0, 0) + code
    data += pack(PRINT_FIELDS, pp) + pack(SLICER_FIELDS, si) + table + blocks + ext_bytes * len(layers)
    data += struct.pack(">I", crc(bytes(data)))
    with open(out_path, "wb") as f:
        f.write(data)


# ----------------------------------------------------------------------------------------------- parse

def read_string(data, pos):
    (n,) = struct.unpack_from(">I", data, pos)
    return data[pos + 4:pos + 4 + n - 1].decode("latin-1"), pos + 4 + n


def parse(in_path, out_path):
    with open(in_path, "rb") as f:
        data = f.read()
    tag, pos = read_string(data, 0)
    (version,) = struct.unpack_from(">H", data, pos)
    name, pos = read_string(data, pos + 2)
    header, _ = unpack(HEADER_FIELDS, data, pos)
    header.update({"m_Tag": tag, "m_Version": version, "m_MachineName": name})

    previews = []
    pos = header["m_Preview1Offset"]
    for _ in range(2):
        w, h, image_offset, length = struct.unpack_from("<4I", data, pos)
        code = data[image_offset:image_offset + length]
        previews.append({"m_ResolutionX": w, "m_ResolutionY": h, "m_ImageOffset": image_offset,
                         "m_ImageLength": length, "rgb": decode_preview(code, w * h).hex()})
        pos = image_offset + length

    pp, _ = unpack(PRINT_FIELDS, data, header["m_PrintParametersOffset"])
    si, _ = unpack(SLICER_FIELDS, data, header["m_SlicerInfoOffset"])
    pixels = header["m_ResolutionX"] * header["m_ResolutionY"]
    layers = []
    pos = header["m_LayerDefsOffset"]
    for index in range(header["m_LayerCount"]):
        entry, pos = unpack(LAYER_FIELDS, data, pos)
        ext, _ = unpack(EXT_FIELDS, data, entry["m_DataAddress"])
        start = entry["m_DataAddress"] + 44
        code = scramble(header["m_EncryptionKey"], index, data[start:entry["m_DataAddress"] + entry["m_DataSize"]])
        entry["ext"] = ext
        entry["gray"] = decode_layer(code, pixels).hex()
        layers.append(entry)

    (stored,) = struct.unpack(">I", data[-4:])
    computed = crc(data[:-4])
    result = {"header": header, "previews": previews, "print_parameters": pp, "slicer_info": si,
              "layers": layers, "file_length": len(data), "crc_stored": stored, "crc_computed": computed,
              "crc_ok": stored == computed}
    with open(out_path, "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("write", "parse"):
        sys.exit(__doc__)
    (write if sys.argv[1] == "write" else parse)(sys.argv[2], sys.argv[3])
