#!/usr/bin/env python3
"""The power-cut campaign's checks of a root, each on a small root that shows the fault it is for: a stored file
without a parser emptied or changed, a picture cut short, a file gone that the uncut run only held gone between
two writes, values of one save half old and half new, a default come back, the older print files and the new one
both gone, a print file cut short (also one its writer synced under its name on the way), a received file whole
but not what was sent, a video whose name's digest does not hold, a temporary or a lock left after the restart, a
lone copy under a temporary name; a start without its first screen, a late one, one whose program ended; the
places of a cut inside a data write and elsewhere; the gate. Each row also has its sound twin, which the checks
must let pass. The truths come from this file, never from a program's run.

usage: campaign_checks.py SOURCE_DIR BUILD_DIR
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campaign  # noqa: E402
import cutlayer  # noqa: E402

UI = "usr/bin/Tessaron/TORVE_UIConfig.ini"
SNUM = "device/VBK/factory/snum.txt"
PNG = "usr/bin/Tessaron/FrontImag.png"
SAMPLE, NEW = "mnt/UDISK/sample.kldlpv4", "mnt/UDISK/new.kldlpv4"
GRID = "device/mengOrgData.csv"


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
        samples = []
        for machine in ("QX31", "QV58P"):
            sample = os.path.join(work, "sample-%s.kldlpv4" % machine)
            subprocess.run([os.path.join(build, "slicefile/tools/kldlptool"), "sample",
                            os.path.join(src, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"), sample, "--machine",
                            machine], check=True, stdout=subprocess.DEVNULL)
            with open(sample, "rb") as f:
                samples.append(f.read())
        failures = run(build, work, *samples) + run_restart_checks(work) + run_places() + run_gate()
        for f in failures:
            print("FAIL: " + f)
        if not failures:
            print("campaign checks: each fault counted in its column, each sound root passed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_root(root, files):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for rel, data in files.items():
        if data is not None:
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)


def counted_in(problems, column, what):
    """[] when exactly the columns asked for (a set, or one, or None) counted something."""
    counted = {c for c, found in problems.items() if found}
    want = column if isinstance(column, set) else {column} if column else set()
    if counted == want:
        return []
    return ["%s: counted in %s, not in %s: %s" % (what, sorted(counted) or "nothing", sorted(want) or "nothing",
                                                 [f for found in problems.values() for f in found])]


def run(build, work, printed, another):
    # The activity: the upload of NEW (these bytes, the older print file gone) and one save of the region and the
    # language; the uncut run also counts a login, which is no truth. A restart counts another.
    grid, new_grid = b"1,2,\n3,4,\n", b"5,6,\n7,8,\n9,10,\n"
    base = {SNUM: b"SN0001", PNG: png(4), UI: ui(2, 0, "English"), SAMPLE: another, GRID: grid}
    truths = {NEW: printed, SAMPLE: None, UI: {"General/currentArea": "1", "General/currentLang": "Deutsch"}}
    end = {SNUM: b"SN0001", PNG: png(4), UI: ui(3, 1, "Deutsch"), NEW: printed, GRID: new_grid}
    restarted_end = dict(end, **{UI: ui(4, 1, "Deutsch")})
    versions = campaign.Versions(base, truths)
    versions.add_end(end)
    restarted = versions.copy()
    restarted.add_end(restarted_end)
    volatile = campaign.changed_keys(end, restarted_end)
    prints = ({SAMPLE: another}, {NEW: printed})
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
        ("the old values of the save, the uncut run's login", {UI: ui(3, 0, "English")}, "after the cut", None),
        ("the new values of the save, the old login", {UI: ui(2, 1, "Deutsch")}, "after the cut", None),
        ("one save half old and half new", {UI: ui(3, 0, "Deutsch")}, "after the cut",
         "settings mixed or defaulted"),
        ("a grid synced half written under its name", {GRID: new_grid[:9]}, "after the cut", "files not as stored"),
        ("a grid whole, old", {GRID: grid}, "after the cut", None),
        ("a default come back", {UI: ui(3, 1, "Français")}, "after the cut", "settings mixed or defaulted"),
        ("after the restart, the start's counter on a durable content", {UI: ui(7, 0, "English")},
         "after the restart", None),
        ("after the restart, one save half old and half new", {UI: ui(4, 0, "Deutsch")}, "after the restart",
         "settings mixed or defaulted"),
        ("the older print file there, the new one not yet", {SAMPLE: another, NEW: None}, "after the cut", None),
        ("the new print file there, the older one not yet gone", {SAMPLE: another}, "after the cut", None),
        ("neither the older print file nor the new one", {NEW: None}, "after the cut", "print files lost"),
        ("a print file cut short (or synced half written under its name)",
         {NEW: printed[:len(printed) // 2], SAMPLE: another}, "after the cut", "half files listed"),
        ("a print file whole, but not the one sent", {NEW: another, SAMPLE: None}, "after the cut",
         {"files not as stored", "print files lost"}),
        ("the older print file back, but not as it was", {SAMPLE: printed}, "after the cut", "files not as stored"),
        ("a video whole", {name: sound_video}, "after the cut", None),
        ("a video whose digest does not hold", {name: sound_video[:-1] + b"?"}, "after the cut",
         "files unreadable"),
    ]
    failures = []
    # Once the activity is done, the truths hold whole: the new file there, the older one gone.
    for what, changes, said in (("done", {}, []), ("done, the older print file back", {SAMPLE: another},
                                                   ["mnt/UDISK/sample.kldlpv4 is still there"])):
        got = versions.wrong_end(dict(end, **changes))
        if got != said:
            failures.append("%s: the truths found %s, not %s" % (what, got, said))
    for what, changes, when, column in rows:
        root = os.path.join(work, "root")
        write_root(root, dict(restarted_end if when == "after the restart" else end, **changes))
        problems = {c: [] for c in campaign.FOUND}
        if when == "after the restart":
            campaign.check_files(build, root, restarted, prints, problems, when, volatile)
        else:
            campaign.check_files(build, root, versions, prints, problems, when)
        failures += counted_in(problems, column, what)
    return failures


def run_restart_checks(work):
    """What a restart leaves (a temporary, a lock, a lone copy) and how a start went."""
    base = {UI: ui(2, 0, "English"), "usr/bin/Tessaron/old.ini.Qz0000": b"x", SAMPLE: b"old"}
    rows = [
        ("nothing left", {}, None),
        ("a temporary that was there before the activity", {"usr/bin/Tessaron/old.ini.Qz0000": b"x"}, None),
        ("a replace's temporary kept", {UI + ".aB3xY9": b"[General]\n"}, "temporaries kept"),
        ("a download's temporary kept beside its file", {NEW: b"whole", NEW + "_tmp": b"x"}, "temporaries kept"),
        ("a lone copy under a temporary name", {SAMPLE: None, SAMPLE + "_tmp": b"new"},
         {"temporaries kept", "files not as stored"}),
        ("a lone copy under a temporary name the next transfer takes over", {SAMPLE: None, SAMPLE + ".bak": b"new"},
         {"left for the next transfer", "files not as stored"}),
        ("a received file's whole copy not yet published (its absence is the old state)", {NEW + ".bak": b"whole"},
         "left for the next transfer"),
        ("a settings lock left", {UI + ".lock": b"123\nTessaron\nhost\n"}, "locks left"),
    ]
    failures = []
    for what, left, column in rows:
        root = os.path.join(work, "root")
        write_root(root, dict(base, **left))
        problems = {c: [] for c in campaign.FOUND}
        campaign.left_over(root, base, campaign.Versions(base, {NEW: b"whole", SAMPLE: b"new"}), problems)
        failures += counted_in(problems, column, what)
    starts = [("on time", 3.0, False, None), ("never", None, False, "no first screen"),
              ("late", 25.0, False, "more than 20 s"), ("ended after it", 3.0, True, "program ended")]
    for what, shown, ended, said in starts:
        fault = campaign.start_failure(shown, ended, 20)
        if (fault is None) != (said is None) or (said and said not in fault):
            failures.append("a start %s: %r, not %r" % (what, fault, said))
    return failures


# A stored-change log: a settings save (its lock written, a replace's temporary written, synced, renamed, the folder
# synced, the lock removed and its folder synced), then a file written in place and synced.
LOG = [(1, "write", 11, "a/x.ini.lock", None), (2, "create", 10, "a/x.ini.AbC123", None),
       (3, "write", 10, "a/x.ini.AbC123", None), (4, "fsync", 10, "a/x.ini.AbC123", None),
       (5, "rename", 10, "a/x.ini.AbC123", "a/x.ini"), (6, "fsyncdir", 1, "a", None),
       (7, "unlink", 11, "a/x.ini.lock", None), (8, "fsyncdir", 1, "a", None),
       (9, "write", 12, "b/grid.csv", None), (10, "fsync", 12, "b/grid.csv", None)]


def run_places():
    """Inside a data write: from a file's first data write to its rename (or, written in place, until its data
    and name are synced); the lock, an empty temporary, a rename or a removal not yet synced are other places."""
    failures = []
    inside, other = cutlayer.places(LOG, 1, 10)
    if (inside, other) != ([4, 5, 10], [2, 3, 6, 7, 8]):
        failures.append("places: inside %s, other %s; not [4, 5, 10], [2, 3, 6, 7, 8]" % (inside, other))
    for made, want in ((2, []), (3, ["a/x.ini.AbC123"]), (4, ["a/x.ini.AbC123"]), (5, []), (9, ["b/grid.csv"]),
                       (10, [])):
        got = cutlayer.data_writing_at(LOG, made, 1)
        if got != want:
            failures.append("a cut after change %d: inside %s, not %s" % (made, got, want))
    plan = campaign.cut_plan(random.Random(7), inside, other)
    if {p for p, _ in plan[:3]} != set(inside) or len(set(plan)) != len(plan):
        failures.append("the plan does not cut each place inside a write first, once each: %s" % plan)
    return failures


def run_gate():
    """Every problem column fails the campaign, and so does an activity short of cuts inside a data write."""
    failures = []
    sound = dict({c: 0 for c in campaign.COLUMNS[1:]}, activity="sound",
                 **{"inside a write": 20, "places inside a write": 12})
    if campaign.gate([sound], 20):
        failures.append("the gate fails a sound row: %s" % campaign.gate([sound], 20))
    for column in campaign.PROBLEMS:
        if not campaign.gate([dict(sound, **{column: 1})], 20):
            failures.append("the gate lets one \"%s\" pass" % column)
    if not campaign.gate([dict(sound, **{"inside a write": 19, "at other unsynced changes": 9})], 20):
        failures.append("the gate lets 19 cuts inside a data write pass for 20")
    # An activity whose writes offer 3 distinct places: each under both kinds, 6 cuts inside.
    few = dict(sound, **{"places inside a write": 3})
    if campaign.gate([dict(few, **{"inside a write": 6})], 20) or \
            not campaign.gate([dict(few, **{"inside a write": 5})], 20):
        failures.append("the gate does not ask each of 3 places under both kinds")
    if not campaign.gate([dict(sound, **{"inside a write": 0, "places inside a write": 0})], 20):
        failures.append("the gate lets an activity with no place inside a data write pass")
    return failures


if __name__ == "__main__":
    sys.exit(main())
