#!/usr/bin/env python3
"""The power-cut campaign's checks of a root, each on a small root that shows the fault it is for: a stored file
without a parser emptied or changed, a picture cut short, a file gone that the uncut run only held gone between
two writes, values of two saves in one file after the restart (the keys a start writes left out), the older
print files and the new one both gone, a print file cut short, a video whose name's digest does not hold. Each
row also has its sound twin, which the checks must let pass.

usage: campaign_checks.py SOURCE_DIR BUILD_DIR
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campaign  # noqa: E402

UI = "usr/bin/Tessaron/TORVE_UIConfig.ini"
SNUM = "device/VBK/factory/snum.txt"
PNG = "usr/bin/Tessaron/FrontImag.png"
SAMPLE, NEW = "mnt/UDISK/sample.kldlpv4", "mnt/UDISK/new.kldlpv4"


def png(width):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"\x80" * width for _ in range(2))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 2, 8, 0, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def ui(login, area, lang):
    return ("[General]\nloginNum=%d\ncurrentArea=%d\ncurrentLang=%s\n" % (login, area, lang)).encode()


def video(data):
    # ftyp, then the index: the boxes a recorder's file holds, end to end.
    boxes = struct.pack(">I", 16) + b"ftypisom" + b"\0" * 4 + struct.pack(">I", 8 + len(data)) + b"moov" + data
    return "mnt/UDISK/video/2024-01-01-10-00-00_%s.mp4" % hashlib.md5(boxes).hexdigest(), boxes


def main():
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="campaign-checks-")
    try:
        sample = os.path.join(work, "sample.kldlpv4")
        subprocess.run([os.path.join(build, "slicefile/tools/kldlptool"), "sample",
                        os.path.join(src, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"), sample, "--machine",
                        "QX31"], check=True, stdout=subprocess.DEVNULL)
        with open(sample, "rb") as f:
            printed = f.read()
        return run(build, work, printed)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(build, work, printed):
    # The uncut run: before it, the contents it made durable on the way, at its end; a restart of its end.
    base = {SNUM: b"SN0001", PNG: png(4), UI: ui(2, 0, "English"), SAMPLE: printed}
    durable = {UI: [ui(3, 0, "English"), ui(3, 1, "English")]}
    end = {SNUM: b"SN0001", PNG: png(4), UI: ui(3, 1, "Deutsch"), NEW: printed}
    restarted_end = dict(end, **{UI: ui(4, 1, "Deutsch")})
    versions = campaign.Versions(base)
    for rel, contents in durable.items():
        for data in contents:
            versions.add(rel, data)
    versions.add_end(end)
    restarted = versions.copy()
    restarted.add_end(restarted_end)
    volatile = campaign.changed_keys(end, restarted_end)
    prints = ({SAMPLE: printed}, {NEW: printed})
    name, sound_video = video(b"frames")

    # Each row: what it shows, the files of the root checked (changes to the uncut run's end), after the cut or
    # after the restart, and the column that must count it (None: nothing may be counted).
    rows = [
        ("the end of the uncut run", {}, "after the cut", None),
        ("a file without a parser emptied", {SNUM: b""}, "after the cut", "files unreadable"),
        ("a file without a parser holding another content", {SNUM: b"SN0002"}, "after the cut",
         "files not as stored"),
        ("a picture cut short", {PNG: png(4)[:40]}, "after the cut", "files unreadable"),
        ("a settings file held gone only between two of its writes", {UI: None}, "after the cut",
         "files not as stored"),
        ("a content made durable on the way", {UI: ui(3, 0, "English")}, "after the cut", None),
        ("values of two saves in one file", {UI: ui(3, 0, "Deutsch")}, "after the cut",
         "settings mixed or defaulted"),
        ("a default come back", {UI: ui(3, 1, "Français")}, "after the cut", "settings mixed or defaulted"),
        ("after the restart, the start's counter on a durable content", {UI: ui(7, 0, "English")},
         "after the restart", None),
        ("after the restart, values of two saves", {UI: ui(4, 0, "Deutsch")}, "after the restart",
         "settings mixed or defaulted"),
        ("the older print file there, the new one not yet", {SAMPLE: printed, NEW: None}, "after the cut", None),
        ("neither the older print file nor the new one", {NEW: None}, "after the cut", "print files lost"),
        ("a print file cut short", {NEW: printed[:len(printed) // 2], SAMPLE: printed}, "after the cut",
         "half files listed"),
        ("a video whole", {name: sound_video}, "after the cut", None),
        ("a video whose digest does not hold", {name: sound_video[:-1] + b"?"}, "after the cut",
         "files unreadable"),
    ]
    failures = []
    for what, changes, when, column in rows:
        root = os.path.join(work, "root")
        shutil.rmtree(root, ignore_errors=True)
        for rel, data in dict(restarted_end if when == "after the restart" else end, **changes).items():
            if data is not None:
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "wb") as f:
                    f.write(data)
        problems = {c: [] for c in campaign.COLUMNS[3:]}
        if when == "after the restart":
            campaign.check_files(build, root, restarted, prints, problems, when, volatile)
        else:
            campaign.check_files(build, root, versions, prints, problems, when)
        counted = {c for c, found in problems.items() if found}
        if counted != ({column} if column else set()):
            failures.append("%s: counted in %s, not in %s: %s" % (
                what, sorted(counted) or "nothing", column or "nothing",
                [f for found in problems.values() for f in found]))
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("campaign checks: %d roots, each fault counted in its column, each sound root passed" % len(rows))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
