#!/usr/bin/env python3
"""Writes a firmware image of the update framework (Debian's swupdate): a CPIO archive in the "crc" form (each
member carries a checksum of its bytes) whose first members are the description "sw-description" and its CMS
signature "sw-description.sig", then one member per file the description lists with its SHA-256.

usage: swimage.py OUT TREE VERSION BOARD REVISION KEY CERT [KEEP ...]
  TREE      a folder laid out as the device's root: each regular file in it becomes one member, installed at its
            path below TREE, with its mode (0755 or 0644) as the property "mode"
  BOARD     the board name and hardware revision the image is for (as the board's /etc/hwrevision says them)
  REVISION
  KEY CERT  the signing key and its certificate (PEM); the board checks the signature against its certificate
  KEEP      device paths installed only where the device lacks them: settings the printer writes itself (the
            property "keep-existing")
The files are selected for the board under the set "stable" and mode "upgrade_recovery", the selection the
printer starts its updater with. Prints one line per file (mode, size, device path), a folder of many files as one.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

SELECTION = ("stable", "upgrade_recovery")


def quoted(text):
    if any(c in text for c in '"\\\n'):
        raise SystemExit("swimage.py: %r cannot stand in the description" % text)
    return '"%s"' % text


def collect(tree, keep):
    """The files of tree in path order: (member name, device path, data, mode, kept)."""
    files, names = [], set()
    for folder, dirs, entries in os.walk(tree):
        dirs.sort()
        for entry in sorted(entries):
            source = os.path.join(folder, entry)
            if os.path.islink(source) or not os.path.isfile(source):
                raise SystemExit("swimage.py: %s is no regular file" % source)
            path = "/" + os.path.relpath(source, tree)
            # Members are named by their file name: the framework looks them up by that name.
            if entry in names:
                raise SystemExit("swimage.py: two files named %s" % entry)
            names.add(entry)
            mode = 0o755 if os.stat(source).st_mode & 0o111 else 0o644
            with open(source, "rb") as f:
                files.append((entry, path, f.read(), mode, path in keep))
    unknown = keep - {f[1] for f in files}
    if unknown:
        raise SystemExit("swimage.py: nothing to keep at %s" % ", ".join(sorted(unknown)))
    return files


def description(files, version, board, revision):
    entries = []
    for name, path, data, mode, kept in files:
        properties = "mode = %s;" % quoted("%04o" % mode)
        if kept:
            properties += ' keep-existing = "true";'
        entries.append("\t\t\t\t\t{\n"
                       "\t\t\t\t\t\tfilename = %s;\n"
                       "\t\t\t\t\t\tpath = %s;\n"
                       "\t\t\t\t\t\ttype = \"rawfile\";\n"
                       "\t\t\t\t\t\tsha256 = \"%s\";\n"
                       "\t\t\t\t\t\tproperties = { %s };\n"
                       "\t\t\t\t\t}" % (quoted(name), quoted(path), hashlib.sha256(data).hexdigest(), properties))
    return ("software =\n{\n"
            "\tversion = %s;\n"
            "\tdescription = %s;\n"
            "\t%s =\n\t{\n"
            "\t\thardware-compatibility = [ %s ];\n"
            "\t\t%s =\n\t\t{\n"
            "\t\t\t%s =\n\t\t\t{\n"
            "\t\t\t\tfiles = (\n%s\n\t\t\t\t);\n"
            "\t\t\t};\n\t\t};\n\t};\n};\n" % (quoted(version), quoted("Tessaron firmware " + version), board,
                                           quoted(revision), SELECTION[0], SELECTION[1], ",\n".join(entries)))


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
    if len(sys.argv) < 8:
        sys.exit(__doc__)
    out, tree, version, board, revision, key, cert = sys.argv[1:8]
    files = collect(tree, set(sys.argv[8:]))
    text = description(files, version, board, revision)
    members = [("sw-description", text.encode(), 0o644), ("sw-description.sig", sign(text, key, cert), 0o644)]
    members += [(name, data, mode) for name, _, data, mode, _ in files]
    with open(out, "wb") as f:
        write_cpio(f, members)
    # One line a file; a folder of many files (pictures, translations) as one line.
    folders = {}
    for _, path, data, _, _ in files:
        folders.setdefault(os.path.dirname(path), []).append(len(data))
    shown = set()
    for _, path, data, mode, kept in files:
        folder = os.path.dirname(path)
        if len(folders[folder]) <= 10:
            print("%04o %9d %s%s" % (mode, len(data), path, " (kept where present)" if kept else ""))
        elif folder not in shown:
            shown.add(folder)
            print("%04o %9d %s/ (%d files)" % (mode, sum(folders[folder]), folder, len(folders[folder])))

if __name__ == "__main__":
    main()
