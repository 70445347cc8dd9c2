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
import re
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
    cutlayer.in_own_namespace()  # the fake writers' layer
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
        failures = run(build, work, *samples) + run_restart_checks(work) + run_saves(build, work) + \
            run_fake_writers(build, work) + run_places() + run_gate() + run_identity(build, work)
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
    # What no truth names: the grid the activity changed (a measurement, not its input), never the login counter a
    # start moves nor a file as it was.
    got = versions.untruthed(volatile)
    if got != [GRID]:
        failures.append("files no truth names: %s, not %s" % (got, [GRID]))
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
        # The keys a start itself changes (the login counter) are left out after the cut as after the restart.
        campaign.check_files(build, root, restarted if when == "after the restart" else versions, prints, problems,
                             when, volatile)
        failures += counted_in(problems, column, what)
    return failures


def resume(data, received, name="new.kldlpv4"):
    """A LAN upload's resume file, written here: the data, then its trailer (size, bytes received, the file's name
    and the upload's key, each string a 4-byte byte count and UTF-16BE)."""
    def text(t):
        return struct.pack(">I", 2 * len(t)) + t.encode("utf-16-be")
    return data + struct.pack(">qq", len(data), received) + text(name) + text("k1")


def run_restart_checks(work):
    """What a restart leaves (a temporary, a lock, a lone copy, a LAN upload to resume) and how a start went."""
    whole = b"whole"
    base = {UI: ui(2, 0, "English"), "usr/bin/Tessaron/old.ini.Qz0000": b"x", SAMPLE: b"old"}
    truths = {NEW: whole, SAMPLE: b"new", "mnt/UDISK/new2.kldlpv4": b"new"}
    rows = [
        ("nothing left", {}, None),
        ("a temporary that was there before the activity", {"usr/bin/Tessaron/old.ini.Qz0000": b"x"}, None),
        ("a replace's temporary kept", {UI + ".aB3xY9": b"[General]\n"}, "temporaries kept"),
        ("a download's temporary kept beside its file", {NEW: whole, NEW + "_tmp": b"x"}, "temporaries kept"),
        ("a lone copy under a temporary name", {SAMPLE: None, SAMPLE + "_tmp": b"new"},
         {"temporaries kept", "files not as stored"}),
        ("a received file's partial copy kept", {NEW + ".bak": b"wh"}, "temporaries kept"),
        ("a lone copy under a received file's copy name", {SAMPLE: None, SAMPLE + ".bak": b"new"},
         {"temporaries kept", "files not as stored"}),
        ("a lone copy under a stick import's copy name (its suffix replaced)",
         {SAMPLE: None, "mnt/UDISK/sample.bak": b"new"}, {"temporaries kept", "files not as stored"}),
        ("a received file's whole copy not yet published (its absence is the old state)", {NEW + ".bak": whole},
         "temporaries kept"),
        ("a cloud download's working file kept", {"mnt/UDISK/tmpCloud/new.kldlpv4": b"wh"}, "temporaries kept"),
        ("an update's staged package kept", {"mnt/UDISK/installPkg/update.tar.gz": b"x"}, "temporaries kept"),
        ("a settings lock left", {UI + ".lock": b"123\nTessaron\nhost\n"}, "locks left"),
        ("a LAN upload to resume, nothing received yet", {campaign.LAN_RESUME: resume(b"\0" * 5, 0)},
         "uploads resumable"),
        ("a LAN upload to resume, part received", {campaign.LAN_RESUME: resume(b"wh\0\0\0", 2)},
         "uploads resumable"),
        ("a LAN upload whose trailer was cut short", {campaign.LAN_RESUME: resume(b"wh\0\0\0", 2)[:-3]},
         "temporaries kept"),
        ("a LAN upload whose received bytes are not the ones sent", {campaign.LAN_RESUME: resume(b"\0\0\0\0\0", 2)},
         "temporaries kept"),
        ("a LAN upload of another size", {campaign.LAN_RESUME: resume(b"wh\0\0", 2)}, "temporaries kept"),
        ("a LAN upload of a file the activity does not receive",
         {campaign.LAN_RESUME: resume(b"wh\0\0\0", 2, "other.kldlpv4")}, "temporaries kept"),
    ]
    failures = []
    for what, left, column in rows:
        root = os.path.join(work, "root")
        write_root(root, dict(base, **left))
        problems = {c: [] for c in campaign.FOUND}
        campaign.left_over(root, base, campaign.Versions(base, truths), problems)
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
    # An aimed place: the file the change before it names (any temporary of it) and the count of that file's changes
    # from the mount. Another run, other files' changes between and another random name, gives the same aim at the
    # same point of the save, and a different one a change later.
    other_run = [(1, "write", 30, "c/log.db", None), (2, "write", 11, "a/x.ini.lock", None),
                 (3, "create", 10, "a/x.ini.q9Z8y7", None), (4, "write", 31, "c/log.db", None),
                 (5, "write", 10, "a/x.ini.q9Z8y7", None), (6, "fsync", 10, "a/x.ini.q9Z8y7", None)]
    for log, n, want in ((LOG, 4, ("a/x.ini.XXXXXX", 2)), (other_run, 6, ("a/x.ini.XXXXXX", 2)),
                         (other_run, 7, ("a/x.ini.XXXXXX", 3)), (LOG, 10, ("b/grid.csv", 1)),
                         (LOG, 2, ("a/x.ini.lock", 1))):
        if campaign.aim_of(log, n) != want:
            failures.append("the aim before change %d: %s, not %s" % (n, campaign.aim_of(log, n), want))
    return failures


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def put(path, data, sync=True):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
        if sync:
            os.fsync(fd)
    finally:
        os.close(fd)


# Fake writers of the grid (its old content on the root, NEW_GRID its new one), each run on the layer and cut before
# each of its stored changes under both kinds.
OLD_GRID, NEW_GRID = b"1,2,\n3,4,\n", b"5,6,\n7,8,\n9,10,\n"


def half_synced(root):
    """Rewrites the grid in place, syncing it half written under its name."""
    fd = os.open(os.path.join(root, GRID), os.O_WRONLY | os.O_TRUNC)
    try:
        os.write(fd, NEW_GRID[:9])
        os.fsync(fd)
        os.write(fd, NEW_GRID[9:])
        os.fsync(fd)
    finally:
        os.close(fd)


def lone_temporary(root):
    """Writes the new grid under a copy's name, removes the grid and only then renames the copy."""
    path = os.path.join(root, GRID)
    put(path + ".bak", NEW_GRID)
    os.unlink(path)
    sync_folder(os.path.dirname(path))
    os.rename(path + ".bak", path)
    sync_folder(os.path.dirname(path))


def replaced(root):
    """The sound writer: a temporary written and synced, renamed over the grid, the folder synced."""
    path = os.path.join(root, GRID)
    put(path + ".Xy12Ab", NEW_GRID)
    os.rename(path + ".Xy12Ab", path)
    sync_folder(os.path.dirname(path))


def run_fake_writers(build, work):
    """Each fake writer on the power-cut layer, cut before each of its stored changes and after its last, under
    both kinds; the root after the cut judged as the campaign judges it (a replace's temporary then removed, as a
    start does). A writer with a fault must be counted in its columns at some cut (an emptied grid is also
    unreadable), the sound one at none."""
    cutfs = os.path.join(build, "tests/powercut/cutfs")
    writers = [("a writer that syncs a half grid under its name", half_synced, {"files not as stored"}),
               ("a writer that leaves its only copy under a temporary name", lone_temporary,
                {"temporaries kept", "files not as stored"}),
               ("a writer that replaces through a synced temporary", replaced, set())]
    base = {GRID: OLD_GRID}
    versions = campaign.Versions(base, {GRID: NEW_GRID})
    backing, mount = os.path.join(work, "backing"), os.path.join(work, "mount")
    failures = []
    for what, writer, want in writers:
        counted, cut = set(), 0
        while True:
            cut += 1
            stop = False
            for kind in cutlayer.CUTS:
                write_root(backing, base)
                layer = cutlayer.Layer(cutfs, backing, mount)
                layer.start()
                try:
                    layer.cut_before_stored(cut, kind)
                    try:
                        writer(mount)
                    except OSError:
                        pass  # the cut: every request fails from then on
                    if not layer.has_cut():
                        stop = True  # fewer changes than this: the cut after the last one
                        layer.cut(kind)
                finally:
                    layer.stop()
                problems = {c: [] for c in campaign.FOUND}
                campaign.check_files(build, backing, versions, ({}, {}), problems, "after the cut")
                for name in os.listdir(os.path.dirname(os.path.join(backing, GRID))):
                    if name.endswith(".Xy12Ab"):
                        os.unlink(os.path.join(os.path.dirname(os.path.join(backing, GRID)), name))
                campaign.left_over(backing, base, versions, problems)
                counted |= {c for c, found in problems.items() if found}
            if stop:
                break
        if not want <= counted or (not want and counted):
            failures.append("%s, cut at each of its %d places: counted in %s, not in %s" % (
                what, cut, sorted(counted) or "nothing", sorted(want) or "nothing"))
    return failures


def run_gate():
    """Every problem column fails the campaign, a file no truth names does, and so does an activity short of cuts
    inside a data write at distinct places."""
    failures = []
    sound = dict({c: 0 for c in campaign.COLUMNS[1:]}, activity="sound",
                 **{"inside a write": 20, "inside at distinct places": 20, "places inside a write": 24})
    if campaign.gate([sound], 20):
        failures.append("the gate fails a sound row: %s" % campaign.gate([sound], 20))
    for column in campaign.PROBLEMS:
        if not campaign.gate([dict(sound, **{column: 1})], 20):
            failures.append("the gate lets one \"%s\" pass" % column)
    if "files no truth names" not in campaign.PROBLEMS:
        failures.append("a file no truth names does not fail the gate")
    if campaign.gate([dict(sound, **{"uploads resumable": 3})], 20):
        failures.append("the gate fails a LAN upload that can be resumed")
    if not campaign.gate([dict(sound, **{"inside at distinct places": 19, "at other unsynced changes": 9})], 20):
        failures.append("the gate lets 19 distinct places inside a data write pass for 20")
    # Few places, each cut under both kinds: 20 cuts inside, 10 places. The write must be repeated instead.
    if not campaign.gate([dict(sound, **{"places inside a write": 10, "inside at distinct places": 10})], 20):
        failures.append("the gate takes 10 places cut twice for 20 distinct ones")
    if not campaign.gate([dict(sound, **{"inside a write": 0, "inside at distinct places": 0,
                                         "places inside a write": 0})], 1):
        failures.append("the gate lets an activity with no cut inside a data write pass")
    return failures


def run_identity(build, work):
    """The cloud identity, empty before the activity: the answer the cloud sent or as before; gone only where the
    activity removes it on the way (a region change), never a half answer."""
    identity = "usr/bin/Tessaron/config.json"
    answer = {"tbToken": '"t1"', "deviceName": '"d1"', "hasPostIotData": "true"}
    whole = b'{"hasPostIotData": true, "deviceName": "d1", "tbToken": "t1"}'
    half = b'{"hasPostIotData": true, "deviceName": "d1"}'
    rows = [("the answer", dict, whole, None), ("as before", dict, b"", None),
            ("gone, the identity never removed", dict, None, "files not as stored"),
            ("gone after a region change", campaign.MayGo, None, None),
            ("half the answer after a region change", campaign.MayGo, half, "settings mixed or defaulted")]
    failures = []
    for what, truth, data, column in rows:
        versions = campaign.Versions({identity: b""}, {identity: truth(answer)})
        versions.add_end({identity: whole})
        root = os.path.join(work, "root")
        write_root(root, {identity: data})
        problems = {c: [] for c in campaign.FOUND}
        campaign.check_files(build, root, versions, ({}, {}), problems, "after the cut")
        failures += counted_in(problems, column, what)
    return failures


def run_saves(build, work):
    """Several saves of one settings file in an activity (a switch turned again and again): each state between two
    saves is valid, a mix of two is not; a file no truth names is judged by the uncut run's end. A file whose
    name and content differ from run to run (a video) is judged by its parser and its truth's own check."""
    base = {UI: ui(2, 0, "English")}
    saves = campaign.Saves({"General/currentArea": "1"}, {"General/currentLang": "Deutsch"},
                           {"General/currentArea": "2"})
    frames = campaign.Sound("a video of the print's frames", lambda d: None if d.endswith(b"frames") else
                            "not the print's frames")
    pattern = re.compile(r"^mnt/UDISK/video/.*\.mp4$")
    name, sound_video = video(b"frames")
    other_name, other_video = video(b"fr4mes")
    versions = campaign.Versions(base, {UI: saves, pattern: frames})
    end = {UI: ui(2, 2, "Deutsch"), name: sound_video}
    versions.add_end(end)
    failures = []
    if versions.wrong_end(end):
        failures.append("the saves' end: %s" % versions.wrong_end(end))
    for what, files, said in (("the second save's values missing at the end",
                               {UI: ui(2, 2, "English"), name: sound_video}, "General/currentLang"),
                              ("no video at the end", {UI: ui(2, 2, "Deutsch")}, "no file like")):
        got = versions.wrong_end(files)
        if not [w for w in got if said in w]:
            failures.append("%s: the truths found %s" % (what, got))
    rows = [("as before", {UI: ui(2, 0, "English")}, None),
            ("after the first save", {UI: ui(2, 1, "English")}, None),
            ("after the second save", {UI: ui(2, 1, "Deutsch")}, None),
            ("after the last save", {UI: ui(2, 2, "Deutsch")}, None),
            ("the last save's area, the second save's language not yet", {UI: ui(2, 2, "English")},
             "settings mixed or defaulted"),
            ("the language of the second save, the area of none", {UI: ui(2, 0, "Deutsch")},
             "settings mixed or defaulted"),
            ("a video of the print's frames", {UI: ui(2, 2, "Deutsch"), name: sound_video}, None),
            ("a sound video of other frames", {UI: ui(2, 2, "Deutsch"), other_name: other_video},
             "files not as stored"),
            ("a video cut short", {UI: ui(2, 2, "Deutsch"), name: sound_video[:-2]}, "files unreadable")]
    for what, files, column in rows:
        root = os.path.join(work, "root")
        write_root(root, files)
        problems = {c: [] for c in campaign.FOUND}
        campaign.check_files(build, root, versions, ({}, {}), problems, "after the cut")
        failures += counted_in(problems, column, what)
    return failures


if __name__ == "__main__":
    sys.exit(main())
