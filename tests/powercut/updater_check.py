#!/usr/bin/env python3
"""The firmware install cut by a power cut, and failing on a failing disk: the root's updater
(sim/rootfs/usr/bin/swupdate_cmd.sh) has the update framework install the build's release image into a device
root on the power-cut layer, whose printer settings are marked.

- cut before one of the layer's changes (points spread over the whole install, both kinds of cut), then the next
  start (swupdate_cmd.sh --resume, as run.sh does) on what the layer kept;
- one change failing (EIO, the rest going on), then the next start: the updater said it installed, and the root
  holds the new firmware, or it said it did not, and the root holds the old one.

After each the root holds the old firmware (every file of the image as before, no installed record that checks) or
the whole new one (the record checks, every file the image's), never some of each; the marked settings are as they
were and the update area is gone.

usage: updater_check.py SOURCE_DIR BUILD_DIR CUTFS CUTSYNC_SO
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../release"))
import cutlayer  # noqa: E402
import imagefile  # noqa: E402

VERSION = "7.8.9"
CUTS = 8  # cut points: half before the install's moves, half among them; each kind at every other one
FAILS = 8  # failing changes, placed the same way
IMAGE = "/mnt/UDISK/installPkg/fw.swr"
AREA = "/usr/share/tessaron-update"


def fresh(seed, backing):
    shutil.rmtree(backing, ignore_errors=True)
    shutil.rmtree(backing + ".cutfs", ignore_errors=True)
    shutil.copytree(seed, backing, symlinks=True)


def install(tools, backing, mount, cut=None, fail=None, moves=None):
    """The updater on the layer; cut: (change, kind), fail: a change. Its status and the layer's change count;
    moves, when given, receives the count when the install's list of moves appears and when its area has gone."""
    cutfs, preload = tools
    layer = cutlayer.Layer(cutfs, backing, mount, wipe=["tmp"])
    layer.start()
    ended = threading.Event()

    def watch():
        while not ended.is_set() and len(moves) < 2:
            there = os.path.exists(mount + AREA + "/moves")
            if not moves and there:
                moves.append(layer.changes())
            elif moves and not there:
                moves.append(layer.changes())
            ended.wait(0.001)
    watcher = threading.Thread(target=watch) if moves is not None else None
    try:
        if cut:
            layer.cut_before(*cut)
        if fail:
            layer.fail_at(fail)
        if watcher:
            watcher.start()
        env = dict(os.environ, TESSARON_ROOT=mount, **cutlayer.preload_env(preload, mount))
        env.pop("TMPDIR", None)
        run = subprocess.run([os.path.join(mount, "usr/bin/swupdate_cmd.sh"), "-i", mount + IMAGE, "-e",
                              imagefile.SELECTION], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             timeout=600)
        return run.returncode, (layer.changes() if not cut else None)
    finally:
        ended.set()
        if watcher:
            watcher.join()
        layer.stop()


def spread(count, first, last):
    """count changes spread evenly over [first, last)."""
    return [first + ((last - first) * (2 * i + 1)) // (2 * count) for i in range(count)]


def verdict(backing, old, new, marked, installed=None):
    """None when the root, after the next start, holds one whole firmware (the new one when installed says so, the
    old one when it says not), its settings as they were and no update area; else what is wrong."""
    started = subprocess.run([os.path.join(backing, "usr/bin/swupdate_cmd.sh"), "--resume"],
                             env=dict(os.environ, TESSARON_ROOT=backing), capture_output=True, text=True)
    if started.returncode != 0:
        return "the next start could not end the install: " + started.stderr.strip()
    record = subprocess.run(["sha256sum", "--quiet", "--strict", "-c", "etc/swupdate/installed.sha256"],
                            cwd=backing, capture_output=True).returncode == 0
    want = record if installed is None else installed
    if installed is not None and record != installed:
        return "the updater said %s, but the record %s" % ("installed" if installed else "not installed",
                                                          "checks" if record else "does not check")
    wrong = []
    for path, sha in sorted(new.items()):
        if old[path] == sha:
            continue  # the same in both firmwares
        now = imagefile.now_in(backing, path)
        if now != (sha if want else old[path]):
            wrong.append("%s %s" % (path, "new" if now == sha else "old" if now == old[path] else "neither"))
    for path, content in marked.items():
        if imagefile.now_in(backing, path) != content:
            wrong.append("the setting %s changed" % path)
    if os.path.lexists(backing + "/usr/share/tessaron-update"):
        wrong.append("the update area stayed")
    if not wrong:
        return None
    return "the %s firmware, but %s" % ("new" if want else "old", ", ".join(wrong[:4]))


def main():
    cutlayer.in_own_namespace()
    src, build, cutfs, preload = (os.path.abspath(a) for a in sys.argv[1:5])
    work = tempfile.mkdtemp(prefix="updater-check-")
    failures = []
    try:
        out = os.path.join(work, "out")
        subprocess.run([os.path.join(src, "scripts/release.sh"), "--development-key", build, VERSION, out],
                       check=True, stdout=subprocess.DEVNULL)
        image = imagefile.image_of_package(os.path.join(out, "Tessaron_D528_Release_V%s.tar.gz" % VERSION))
        seed = os.path.join(work, "seed")
        shutil.copytree(os.path.join(src, "sim/rootfs"), seed, symlinks=True)
        os.makedirs(seed + os.path.dirname(IMAGE))
        os.makedirs(os.path.join(seed, "tmp"))
        with open(seed + IMAGE, "wb") as f:
            f.write(image)
        for path in imagefile.KEPT:
            with open(seed + path, "a") as f:
                f.write("\n# marked\n")
        marked = {path: imagefile.now_in(seed, path) for path in imagefile.KEPT}
        new = imagefile.replaced(image)
        old = {path: imagefile.now_in(seed, path) for path in new}
        backing, mount = os.path.join(work, "backing"), os.path.join(work, "mnt")
        tools = (cutfs, preload)

        fresh(seed, backing)
        moves = []
        status, changes = install(tools, backing, mount, moves=moves)
        found = verdict(backing, old, new, marked, True)
        if status != 0 or found or len(moves) != 2:
            print("FAIL: the uncut install: status %d, %s, its moves seen at changes %s" % (status, found, moves))
            return 1
        # The framework's unpacking and the checks before the moves, then the moves themselves, where a cut or a
        # failure finds the root between two firmwares.
        before, among = spread(CUTS // 2, 1, moves[0]), spread(CUTS // 2, moves[0], moves[1])
        kinds = (cutlayer.METADATA_KEPT, cutlayer.NAMES_LOST)
        for i, change in enumerate(before + among):
            fresh(seed, backing)
            install(tools, backing, mount, cut=(change, kinds[i % 2]))
            found = verdict(backing, old, new, marked)
            if found:
                failures.append("cut (%s) before change %d of %d: %s" % (kinds[i % 2], change, changes, found))
        # Offset from the cuts' points, so that the two land on other changes.
        for change in spread(FAILS // 2, 2, moves[0] + 1) + spread(FAILS // 2, moves[0] + 1, moves[1] + 1):
            fresh(seed, backing)
            status, _ = install(tools, backing, mount, fail=change)
            found = verdict(backing, old, new, marked, status == 0)
            if found:
                failures.append("change %d of %d failing: %s" % (change, changes, found))
        print("the install: %d changes, the moves from change %d to %d; cut before %d of them, %d failing"
              % (changes, moves[0], moves[1], CUTS, FAILS))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
