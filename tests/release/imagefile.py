"""Reading and changing firmware images of the update framework (scripts/swimage.py writes them) for the tests:
the CPIO members, the description (libconfig), the firmware archive inside, and copies damaged or rebuilt on
purpose. A reader of our own, so that the tests check an image against what they read, not what the writer says.
"""
import hashlib
import io
import os
import re
import stat
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
import swimage  # noqa: E402

SELECTION = "stable,upgrade_recovery"
BOARD, REVISION = "d528", "1.0"
# The list of the firmware's files the install checks the unpacking against; not installed.
LIST = "/firmware.sha256"
# The settings the printer keeps where it has them (docs/image.md, "The image").
KEPT = ["/usr/bin/Tessaron/torvemachine.ini", "/usr/bin/Tessaron/torvemachine-bak.ini",
        "/usr/bin/Tessaron/mengCalibrate.ini", "/usr/bin/Tessaron/SaveSliceLayer.ini",
        "/usr/bin/Tessaron/logging.rules"]


def members(data):
    """The members of a CPIO archive ("newc" or "crc" form) in order: name -> (mode, bytes)."""
    found, at = {}, 0
    while True:
        header = data[at:at + 110]
        if len(header) < 110 or header[:6] not in (b"070701", b"070702"):
            raise ValueError("no CPIO header at byte %d" % at)
        fields = [int(header[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        mode, size, namesize = fields[1], fields[6], fields[11]
        name = data[at + 110:at + 110 + namesize - 1].decode()
        at += 110 + namesize + (-(110 + namesize) % 4)
        if name == "TRAILER!!!":
            return found
        found[name] = (mode, data[at:at + size])
        at += size + (-size % 4)


TOKEN = re.compile(r'\s+|/\*.*?\*/|(?://|#)[^\n]*|("(?:[^"\\]|\\.)*")|([-A-Za-z0-9_.*+]+)|(.)', re.S)


def parse(text):
    """The description's settings (libconfig: groups {}, lists (), arrays [], strings, words) as dicts and lists."""
    tokens = []
    for m in TOKEN.finditer(text):
        if m.group(1):
            tokens.append(("s", re.sub(r"\\(.)", r"\1", m.group(1)[1:-1])))
        elif m.group(2):
            tokens.append(("w", m.group(2)))
        elif m.group(3):
            tokens.append(("p", m.group(3)))
    at = 0

    def take(kind=None, value=None):
        nonlocal at
        if at >= len(tokens) or (kind and tokens[at][0] != kind) or (value and tokens[at][1] != value):
            raise ValueError("the description does not parse at token %d" % at)
        at += 1
        return tokens[at - 1][1]

    def peek(value):
        return at < len(tokens) and tokens[at] == ("p", value)

    def settings(end):
        group = {}
        while not (end and peek(end)) and at < len(tokens):
            name = take("w")
            take()  # "=" or ":"
            group[name] = value()
            if peek(";") or peek(","):
                take()
        return group

    def items(end):
        result = []
        while not peek(end):
            result.append(value())
            if peek(","):
                take()
        take("p", end)
        return result

    def value():
        for opening, closing in (("{", "}"), ("(", ")"), ("[", "]")):
            if peek(opening):
                take()
                if opening == "{":
                    group = settings("}")
                    take("p", "}")
                    return group
                return items(closing)
        kind = tokens[at][0] if at < len(tokens) else None
        return take("s") if kind == "s" else take("w")

    return settings(None)


def description(image):
    return parse(members(image)["sw-description"][1].decode())


def selected(image):
    """The board's selection in the description: its images and scripts."""
    software = description(image)["software"]
    chosen_set, mode = SELECTION.split(",")
    return software[BOARD][chosen_set][mode]


def firmware_archive(image):
    return members(image)[selected(image)["images"][0]["filename"]][1]


def firmware(image):
    """{device path: (kind, mode, content or link target, uid, gid)} of the files and links of the image's archive
    (kind "file" or "link")."""
    found = {}
    with tarfile.open(fileobj=io.BytesIO(firmware_archive(image))) as tar:
        for m in tar.getmembers():
            if m.isfile():
                found["/" + m.name] = ("file", stat.S_IMODE(m.mode), tar.extractfile(m).read(), m.uid, m.gid)
            elif m.issym():
                found["/" + m.name] = ("link", stat.S_IMODE(m.mode), m.linkname, m.uid, m.gid)
    return found


def folders(image):
    """{device path: mode} of the folders of the image's archive."""
    with tarfile.open(fileobj=io.BytesIO(firmware_archive(image))) as tar:
        return {"/" + m.name: stat.S_IMODE(m.mode) for m in tar.getmembers() if m.isdir()}


def replaced(image):
    """{device path: SHA-256 of the content, or "-> target" of a link} of what an install replaces (the kept
    settings and the list of files left out)."""
    return {path: (hashlib.sha256(content).hexdigest() if kind == "file" else "-> " + content)
            for path, (kind, _, content, _, _) in firmware(image).items() if path not in KEPT + [LIST]}


def now_in(root, path):
    """What a device path in a root holds, in the form of replaced(): a SHA-256, "-> target", or None."""
    full = root + path
    if os.path.islink(full):
        return "-> " + os.readlink(full)
    try:
        with open(full, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def rebuilt(image, members_edit=None, text_edit=None, signer=None, archive=None):
    """The image with its members changed: text_edit on the description, archive (tar bytes) in place of the
    firmware archive with its sum in the description, members_edit on the list of (name, data, mode); signed
    again by signer (key, certificate) or, without one, carrying the signature it had."""
    listed = [(name, data, mode & 0o777) for name, (mode, data) in members(image).items()]
    text = listed[0][1].decode()
    signature = listed[1][1]
    if archive is not None:
        name = selected(image)["images"][0]["filename"]
        old = dict((n, d) for n, d, _ in listed)[name]
        text = text.replace(hashlib.sha256(old).hexdigest(), hashlib.sha256(archive).hexdigest())
        listed = [(n, archive if n == name else d, m) for n, d, m in listed]
    if text_edit:
        text = text_edit(text)
    if signer:
        signature = swimage.sign(text, *signer)
    listed = [("sw-description", text.encode(), 0o644), ("sw-description.sig", signature, 0o644)] + listed[2:]
    if members_edit:
        listed = members_edit(listed)
    out = io.BytesIO()
    swimage.write_cpio(out, listed)
    return out.getvalue()


def tar_of(entries):
    """A firmware archive from (device path, kind, mode, content or link target) rows, owned by root."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path, kind, mode, content in entries:
            info = tarfile.TarInfo(path.lstrip("/"))
            info.mode = mode
            if kind == "file":
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content))
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = content
                tar.addfile(info)
            else:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
    return out.getvalue()


def entries_of(image):
    """The rows of tar_of() that make the image's own archive."""
    return [(path, kind, mode, content) for path, (kind, mode, content, _, _) in sorted(firmware(image).items())]


def flipped(image, member, fix_checksum):
    """The image with one byte of a member changed; with fix_checksum its CPIO checksum is made to agree."""
    data = bytearray(image)
    at = 0
    while True:
        size = int(data[at + 54:at + 62], 16)
        namesize = int(data[at + 94:at + 102], 16)
        name = data[at + 110:at + 109 + namesize].decode()
        body = at + 110 + namesize + (-(110 + namesize) % 4)
        if name == member:
            data[body + size // 2] ^= 0x01
            if fix_checksum:
                data[at + 102:at + 110] = b"%08X" % (sum(data[body:body + size]) & 0xFFFFFFFF)
            return bytes(data)
        at = body + size + (-size % 4)


def image_of_package(package):
    """The firmware image (bytes) in an update package."""
    with tarfile.open(package, "r:gz") as tar:
        member = [m for m in tar.getmembers() if m.name.endswith(".swr")][0]
        return tar.extractfile(member).read()
