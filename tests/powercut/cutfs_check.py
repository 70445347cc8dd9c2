#!/usr/bin/env python3
"""The power-cut layer loses what it must and keeps what it must: each case works in a folder of its own on a
cutfs mount, the power is cut, and the backing folder then holds, for each path, what a disk would.

usage: cutfs_check.py CUTFS CUTSYNC_SO
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cutlayer  # noqa: E402


def put(path, data, fsync=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    if fsync:
        os.fsync(fd)
    os.close(fd)


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)


def replace(folder, name, data, sync_data, sync_dir):
    put(os.path.join(folder, name + ".tmp"), data, fsync=sync_data)
    os.rename(os.path.join(folder, name + ".tmp"), os.path.join(folder, name))
    if sync_dir:
        sync_folder(folder)


# Each case: name, the files its folder holds before the mount, what it does on the mount, and the files the
# folder holds after each of the two cuts (name: content): with the names since the folder's last sync lost,
# and with all metadata (names, truncations) committed.
CASES = [
    ("new file, nothing synced", {}, lambda d: put(d + "/f", b"new"), {}, {"f": b""}),
    ("new file, data synced, folder not", {}, lambda d: put(d + "/f", b"new", fsync=True), {}, {"f": b"new"}),
    ("new file, folder synced, data not", {},
     lambda d: (put(d + "/f", b"new"), sync_folder(d)), {"f": b""}, {"f": b""}),
    ("new file, data and folder synced", {},
     lambda d: (put(d + "/f", b"new", fsync=True), sync_folder(d)), {"f": b"new"}, {"f": b"new"}),
    ("rewritten in place, not synced", {"f": b"old data"}, lambda d: put(d + "/f", b"new"),
     {"f": b"old data"}, {"f": b""}),
    ("rewritten in place and synced", {"f": b"old data"}, lambda d: put(d + "/f", b"new", fsync=True),
     {"f": b"new"}, {"f": b"new"}),
    ("appended, not synced", {"f": b"old"}, lambda d: append(d + "/f", b" and more"), {"f": b"old"}, {"f": b"old"}),
    ("replaced by rename, folder not synced", {"f": b"old"}, lambda d: replace(d, "f", b"new", True, False),
     {"f": b"old"}, {"f": b"new"}),
    ("replaced by rename, folder synced", {"f": b"old"}, lambda d: replace(d, "f", b"new", True, True),
     {"f": b"new"}, {"f": b"new"}),
    ("replaced by rename, data not synced", {"f": b"old"}, lambda d: replace(d, "f", b"new", False, False),
     {"f": b"old"}, {"f": b""}),
    ("removed, folder not synced", {"f": b"old"}, lambda d: os.unlink(d + "/f"), {"f": b"old"}, {}),
    ("removed, folder synced", {"f": b"old"}, lambda d: (os.unlink(d + "/f"), sync_folder(d)), {}, {}),
    ("removed after a rewrite, folder not synced", {"f": b"old"},
     lambda d: (put(d + "/f", b"new"), os.unlink(d + "/f")), {"f": b"old"}, {}),
]


def folder_of(backing, index):
    return os.path.join(backing, "case%02d" % index)


def contents(folder):
    if not os.path.isdir(folder):
        return None
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def run_cases(tools, work, kind):
    backing, mount = os.path.join(work, kind, "backing"), os.path.join(work, kind, "mnt")
    os.makedirs(backing)
    for i, (_, before, _, _, _) in enumerate(CASES):
        os.makedirs(folder_of(backing, i))
        for name, data in before.items():
            put(os.path.join(folder_of(backing, i), name), data)
    # Not storage: served as it is; the device's memory folder: empty after the cut.
    os.makedirs(os.path.join(backing, "logs"))
    os.makedirs(os.path.join(backing, "tmp"))
    layer = cutlayer.Layer(tools[0], backing, mount, keep=["logs"], wipe=["tmp"])
    layer.start()
    failures = []
    try:
        for i, (name, _, act, _, _) in enumerate(CASES):
            act(folder_of(mount, i))
        put(mount + "/logs/board.log", b"kept as written")
        put(mount + "/tmp/scratch", b"gone", fsync=True)
        sync_folder(mount + "/tmp")
        layer.cut(kind)
        try:
            os.listdir(mount)
            failures.append("the mount still answers after the cut")
        except OSError:
            pass
    finally:
        layer.stop()
    for i, (name, _, _, names_lost, metadata_kept) in enumerate(CASES):
        want = names_lost if kind == cutlayer.NAMES_LOST else metadata_kept
        got = contents(folder_of(backing, i))
        if got != want:
            failures.append("%s, cut with %s: the folder holds %s, not %s" % (name, kind, got, want))
    if contents(os.path.join(backing, "logs")) != {"board.log": b"kept as written"}:
        failures.append(kind + ": the kept folder holds %s" % contents(os.path.join(backing, "logs")))
    if contents(os.path.join(backing, "tmp")) != {}:
        failures.append(kind + ": the memory folder holds %s" % contents(os.path.join(backing, "tmp")))
    return failures


def run_sync(tools, work):
    """sync(2), through the preload library, makes everything written before it durable, and nothing after."""
    backing, mount = os.path.join(work, "sync-backing"), os.path.join(work, "sync-mnt")
    os.makedirs(os.path.join(backing, "d"))
    put(os.path.join(backing, "d", "old"), b"old")
    layer = cutlayer.Layer(tools[0], backing, mount)
    layer.start()
    try:
        put(mount + "/d/old", b"rewritten before sync")
        put(mount + "/d/new", b"made before sync")
        os.makedirs(mount + "/e")
        put(mount + "/e/deep", b"in a new folder")
        subprocess.run(["sync"], check=True, env=dict(os.environ, **layer.preload_env(tools[1])))
        put(mount + "/d/new", b"rewritten after sync")
        put(mount + "/d/late", b"made after sync")
        layer.cut()
    finally:
        layer.stop()
    want = ({"new": b"made before sync", "old": b"rewritten before sync"}, {"deep": b"in a new folder"})
    got = (contents(os.path.join(backing, "d")), contents(os.path.join(backing, "e")))
    return [] if got == want else ["after sync(2): %s, not %s" % (got, want)]


def run_again(tools, work):
    """A second run on a backing folder a cut left (its work folder with the last run's leftovers still there):
    a folder tree removed goes whole."""
    backing, mount = os.path.join(work, "again-backing"), os.path.join(work, "again-mnt")
    os.makedirs(os.path.join(backing, "d"))
    for cut in (True, False):
        layer = cutlayer.Layer(tools[0], backing, mount)
        layer.start()
        try:
            os.makedirs(mount + "/area/old/usr")
            put(mount + "/area/old/usr/f", b"x", fsync=True)
            if cut:
                sync_folder(mount)
                layer.cut()
                continue
            shutil.rmtree(mount + "/area")
            if os.path.exists(mount + "/area"):
                return ["a second run: the removed folder tree is still there"]
        except OSError as e:
            return ["a second run: %s" % e]
        finally:
            layer.stop()
    return []


def run_log(tools, work):
    """The log of stored changes: a replace logged step by step with its content durable only once renamed and
    its folder synced, a content held briefly and never synced not logged durable, a log's changes neither
    logged nor counted, and the cut armed before a stored change coming just there, inside the write."""
    backing, mount = os.path.join(work, "log-backing"), os.path.join(work, "log-mnt")
    log = os.path.join(work, "cutfs.log")
    os.makedirs(os.path.join(backing, "d"))
    put(os.path.join(backing, "d", "f"), b"old")
    layer = cutlayer.Layer(tools[0], backing, mount, not_stored=["d/app.log"], log=log,
                           copies=os.path.join(work, "copies"))
    layer.start()
    failures = []
    try:
        put(mount + "/d/app.log", b"a line")
        put(mount + "/d/f", b"")  # held briefly, in place, never synced
        replace(mount + "/d", "f", b"new", True, True)
        stored = layer.stored()
        layer.cut_before_stored(stored + 3, cutlayer.METADATA_KEPT)
        put(mount + "/d/g.tmp", b"half")  # create, write: the cut comes before the folder is synced
        try:
            os.rename(mount + "/d/g.tmp", mount + "/d/g")
            failures.append("log: the cut armed before stored change %d did not come" % (stored + 3))
        except OSError:
            pass
    finally:
        layer.stop()
    got = cutlayer.Log(log)
    steps = [(what, path) for _, what, _, path, _ in got.changes]
    want = [("truncate", "d/f"), ("create", "d/f.tmp"), ("write", "d/f.tmp"), ("fsync", "d/f.tmp"),
            ("rename", "d/f.tmp"), ("fsyncdir", "d"), ("create", "d/g.tmp"), ("write", "d/g.tmp")]
    if steps != want or [n for n, *_ in got.changes] != list(range(1, len(want) + 1)):
        failures.append("log: the stored changes %s, not %s" % (got.changes, want))
    if got.durable != [("d/f", 3, cutlayer.fnv64(b"new"))]:
        failures.append("log: the durable contents %s, not d/f with b'new' alone" % got.durable)
    if got.cut != stored + 2 or cutlayer.writing_at(got.changes, got.cut, stored + 1) != ["d/g.tmp"]:
        failures.append("log: cut after %s stored changes inside the write of %s, not after %d inside the write "
                        "of d/g.tmp" % (got.cut, cutlayer.writing_at(got.changes, got.cut or 0, stored + 1),
                                        stored + 2))
    # Two writes end with the folder's sync: the file emptied in place (never synced) and its replace; the cut
    # came inside a third, never made durable.
    want = [(1, 6, "d/f", True), (2, 6, "d/f", True), (7, 8, "d/g.tmp", False)]
    if cutlayer.writes(got.changes, 1, got.cut or 0) != want:
        failures.append("log: the writes %s, not %s" % (cutlayer.writes(got.changes, 1, got.cut or 0), want))
    return failures


def run_aim(tools, work):
    """The cut aimed at a file's write by its path and the count of its changes: the temporaries of one file (any
    six letters or digits after its name) counted together, other files and other names not counted, and the cut
    coming before the next stored change, whichever file it is for."""
    backing, mount = os.path.join(work, "aim-backing"), os.path.join(work, "aim-mnt")
    log = os.path.join(work, "aim.log")
    os.makedirs(os.path.join(backing, "d"))
    layer = cutlayer.Layer(tools[0], backing, mount, log=log)
    layer.start()
    failures = []
    try:
        layer.cut_after_path("d/f.XXXXXX", 6, cutlayer.METADATA_KEPT)
        put(mount + "/d/f.ab12CD", b"one", fsync=True)  # create, write, fsync, rename: 4 of the 6
        os.rename(mount + "/d/f.ab12CD", mount + "/d/f")
        sync_folder(mount + "/d")
        for other in ("f.tmp", "f.ab-12C", "g.ab12CD", "f.ab12CDE"):
            put(mount + "/d/" + other, b"not counted")
        put(mount + "/d/f.Zy98xw", b"two")  # create, write: 6, then the cut before the next
        try:
            os.rename(mount + "/d/f.Zy98xw", mount + "/d/f")
            failures.append("aim: the cut after the sixth change of d/f.XXXXXX did not come")
        except OSError:
            pass
    finally:
        layer.stop()
    got = cutlayer.Log(log)
    last = got.changes[-1][1:4:2] if got.changes else None
    if got.cut != len(got.changes) or last != ("write", "d/f.Zy98xw") or \
            "d/f.Zy98xw" not in cutlayer.data_writing_at(got.changes, got.cut or 0, 1):
        failures.append("aim: cut after %s stored changes, the last %s, not just after the write of d/f.Zy98xw"
                        % (got.cut, last))
    return failures


def run_fail(tools, work):
    """A change that fails on its own (fail-at): that one request alone fails and changes nothing, the ones before
    and after it happen, and the layer goes on without a cut."""
    backing, mount = os.path.join(work, "fail-backing"), os.path.join(work, "fail-mnt")
    os.makedirs(backing)
    layer = cutlayer.Layer(tools[0], backing, mount)
    layer.start()
    failures = []
    try:
        put(mount + "/before", b"x")
        layer.fail_at(layer.changes() + 2)  # the next create happens, its write fails
        fd = os.open(mount + "/failing", os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            os.write(fd, b"lost")
            failures.append("the failing change did not fail")
        except OSError:
            pass
        os.write(fd, b"after")
        os.fsync(fd)
        os.close(fd)
        put(mount + "/after", b"y", fsync=True)
        sync_folder(mount)
        if layer.has_cut():
            failures.append("a failing change cut the power")
    finally:
        layer.stop()
    got = contents(backing)
    want = {"after": b"y", "before": b"x", "failing": b"after"}
    return failures + ([] if got == want else ["after a failing change: %s, not %s" % (got, want)])


def main():
    cutlayer.in_own_namespace()
    tools = [os.path.abspath(a) for a in sys.argv[1:3]]
    work = tempfile.mkdtemp(prefix="cutfs-check-")
    try:
        failures = (sum((run_cases(tools, work, kind) for kind in cutlayer.CUTS), []) + run_sync(tools, work) +
                    run_fail(tools, work) + run_log(tools, work) + run_aim(tools, work) + run_again(tools, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        return 1
    print("cutfs: %d cases under both cuts and sync(2): unsynced writes lost, synced ones kept; a failing change "
          "alone fails; the log of stored changes and durable contents" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
