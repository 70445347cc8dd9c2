#!/usr/bin/env python3
"""Writes a firmware image of the update framework (Debian's swupdate): a CPIO archive in the "crc" form (each
member carries a checksum of its bytes) of the description "sw-description", its CMS signature
"sw-description.sig", the install script and the firmware as one tar archive, both listed in the description
with their SHA-256.

usage: swimage.py OUT TREE VERSION BOARD REVISION KEY CERT SCRIPT
  TREE      a folder laid out as the device's root: its files, links and folders, with their modes, go into the
            archive owned by root; the framework's archive handler unpacks it with them ("preserve-attributes")
            into the update area, from where SCRIPT puts the firmware in place
  BOARD     the board name and hardware revision the image is for (as the board's /etc/hwrevision says them)
  REVISION
  KEY CERT  the signing key and its certificate (PEM); the board checks the signature against its certificate
  SCRIPT    the install script the framework runs before ("preinst") and after ("postinst") the unpacking
The files are selected for the board under the set "stable" and mode "upgrade_recovery", the selection the
printer starts its updater with. Prints one line per file (mode, size, device path), a folder of many files as one.
"""
import hashlib
import io
import os
import stat
import subprocess
import sys
import tarfile
import tempfile

SELECTION = ("stable", "upgrade_recovery")
# Where the framework unpacks the archive: the install script's update area (scripts/firmware-install.sh).
UNPACK_TO = "/usr/share/tessaron-update/new"
ARCHIVE = "firmware.tar"


def quoted(text):
    if any(c in text for c in '"\\\n'):
        raise SystemExit("swimage.py: %r cannot stand in the description" % text)
    return '"%s"' % text


def archive(tree):
    """The tree as a tar archive: every entry owned by root, with its mode; links stay links. Returns the bytes
    and (mode, size, device path, link target) of each file and link in path order."""
    out, listed = io.BytesIO(), []
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for folder, dirs, entries in os.walk(tree):
            dirs.sort()
            for name in sorted(dirs) + sorted(entries):
                source = os.path.join(folder, name)
                info = tar.gettarinfo(source, os.path.relpath(source, tree))
                if not (info.isfile() or info.isdir() or info.issym()):
                    raise SystemExit("swimage.py: %s is no file, folder or link" % source)
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                if info.isfile():
                    with open(source, "rb") as f:
                        tar.addfile(info, f)
                else:
                    tar.addfile(info)
                if not info.isdir():
                    listed.append((stat.S_IMODE(info.mode), info.size, "/" + info.name,
                                   info.linkname if info.issym() else None))
    return out.getvalue(), listed


def description(version, board, revision, firmware, script):
    return ("software =\n{\n"
            "\tversion = %s;\n"
            "\tdescription = %s;\n"
            "\t%s =\n\t{\n"
            "\t\thardware-compatibility = [ %s ];\n"
            "\t\t%s =\n\t\t{\n"
            "\t\t\t%s =\n\t\t\t{\n"
            "\t\t\t\timages = (\n"
            "\t\t\t\t\t{\n"
            "\t\t\t\t\t\tfilename = %s;\n"
            "\t\t\t\t\t\ttype = \"archive\";\n"
            "\t\t\t\t\t\tpath = %s;\n"
            "\t\t\t\t\t\tpreserve-attributes = true;\n"
            "\t\t\t\t\t\tsha256 = \"%s\";\n"
            "\t\t\t\t\t}\n"
            "\t\t\t\t);\n"
            "\t\t\t\tscripts = (\n"
            "\t\t\t\t\t{\n"
            "\t\t\t\t\t\tfilename = %s;\n"
            "\t\t\t\t\t\ttype = \"shellscript\";\n"
            "\t\t\t\t\t\tsha256 = \"%s\";\n"
            "\t\t\t\t\t}\n"
            "\t\t\t\t);\n"
            "\t\t\t};\n\t\t};\n\t};\n};\n" % (
                quoted(version), quoted("Tessaron firmware " + version), board, quoted(revision), SELECTION[0],
                SELECTION[1], quoted(ARCHIVE), quoted(UNPACK_TO), hashlib.sha256(firmware).hexdigest(),
                quoted(script[0]), hashlib.sha256(script[1]).hexdigest()))


def sign(text, key, cert):
    with tempfile.TemporaryDirectory() as tmp:
        described = os.path.join(tmp, "sw-description")
        signature = described + ".sig"
        with open(described, "w", encoding="utf-8") as f:
            f.write(text)
        subprocess.run(["openssl", "cms", "-sign", "-in", described, "-out", signature, "-signer", cert, "-inkey",
                        key, "-outform", "DER", "-nosmimecap", "-binary"], check=True)
        with open(signature, "rb") as f:
            return f.read()


def write_cpio(out, members):
    """members: (name, data, mode) in order; the "crc" form of CPIO, padded to 512 bytes as cpio does."""
    def pad(n):
        out.write(b"\0" * (-n % 4))
    for number, (name, data, mode) in enumerate(members + [("TRAILER!!!", b"", 0)], start=1):
        encoded = name.encode() + b"\0"
        fields = (number, mode | (0o100000 if mode else 0), 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded),
                  sum(data) & 0xFFFFFFFF)
        header = b"070702" + b"".join(b"%08X" % v for v in fields)
        out.write(header + encoded)
        pad(len(header) + len(encoded))
        out.write(data)
        pad(len(data))
    out.write(b"\0" * (-out.tell() % 512))


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    out, tree, version, board, revision, key, cert, script_path = sys.argv[1:9]
    firmware, listed = archive(tree)
    with open(script_path, "rb") as f:
        script = (os.path.basename(script_path), f.read())
    text = description(version, board, revision, firmware, script)
    members = [("sw-description", text.encode(), 0o644), ("sw-description.sig", sign(text, key, cert), 0o644),
               (script[0], script[1], 0o755), (ARCHIVE, firmware, 0o644)]
    with open(out, "wb") as f:
        write_cpio(f, members)
    # One line a file; a folder of many files (pictures, translations) as one line.
    folders = {}
    for _, size, path, _ in listed:
        folders.setdefault(os.path.dirname(path), []).append(size)
    shown = set()
    for mode, size, path, link in listed:
        folder = os.path.dirname(path)
        if len(folders[folder]) <= 10:
            print("%04o %9d %s%s" % (mode, size, path, " -> " + link if link else ""))
        elif folder not in shown:
            shown.add(folder)
            print("%04o %9d %s/ (%d files)" % (mode, sum(folders[folder]), folder, len(folders[folder])))


if __name__ == "__main__":
    main()
