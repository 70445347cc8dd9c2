#!/usr/bin/env python3
"""Every step of the printer's stored-file writers cut by a power cut: each writer (storeprobe runs one) on the
power-cut layer, once with the cut before its first change, once before its second, ... and once just after
it returned, under both kinds of cut. After each cut the files it writes hold what they held before or what the
whole run leaves, byte for byte: never empty, never half; after the cut that follows its return, what the whole
run leaves (a save counts once it is on the disk).

usage: writers_check.py CUTFS CUTSYNC_SO STOREPROBE
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cutlayer  # noqa: E402

PLAIN_MASK = bytes(20) + bytes.fromhex("0000000200000002ffffffff")
UI = "[General]\ncurrentArea=0\ncurrentLang=English\nloginNum=3\n"
COUNTERS = '{"releaseFilmTime":2000,"releaseFilmTimeLeft":1500}'

# Each writer: name, the files before (device path: bytes), storeprobe's arguments, the files it writes.
WRITERS = [
    ("measured grid", {"/device/mengOrgData.csv": b"1,2,\n3,4,\n"}, ["grid"], ["/device/mengOrgData.csv"]),
    ("plain mask", {}, ["plain-mask"], ["/device/mengData.doc"]),
    ("calibrated mask", {"/device/mengData.doc": PLAIN_MASK}, ["mask"], ["/device/mengData.doc"]),
    ("maintenance counters", {"/device/maintainCofig.json": COUNTERS.encode()}, ["counters"],
     ["/device/maintainCofig.json"]),
    ("UI settings", {"/usr/bin/Tessaron/TORVE_UIConfig.ini": UI.encode()}, ["ui-setting"],
     ["/usr/bin/Tessaron/TORVE_UIConfig.ini"]),
    ("serial number", {"/device/VBK/factory/snum.txt": b"OLD0001"}, ["serial"], ["/device/VBK/factory/snum.txt"]),
    ("access-code store made", {"/etc/.keep": b""}, ["access-store"], ["/etc/PLAINCODE", "/etc/CENCRYPT"]),
    ("received file", {}, ["publish", "/mnt/UDISK/upload.tmp", "/mnt/UDISK/model.kldlpv4"],
     ["/mnt/UDISK/model.kldlpv4"]),
]
KINDS = {"names": cutlayer.NAMES_LOST, "metadata": cutlayer.METADATA_KEPT}
MAX_STEPS = 200


def seed(backing, files):
    shutil.rmtree(backing, ignore_errors=True)
    shutil.rmtree(backing + ".cutfs", ignore_errors=True)
    for folder in ("device", "usr/bin/Tessaron", "mnt/UDISK", "tmp"):
        os.makedirs(os.path.join(backing, folder))
    for path, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(backing, path.lstrip("/"))), exist_ok=True)
        with open(os.path.join(backing, path.lstrip("/")), "wb") as f:
            f.write(data)


def read(backing, path):
    try:
        with open(os.path.join(backing, path.lstrip("/")), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def run(tools, backing, mount, args, cut, cut_after=None):
    """One run of the writer; cut: (step, kind) or None; cut_after: the kind of a cut once the writer returned.
    True when the layer cut at the step (it was reached)."""
    extra = ["--cut-at", str(cut[0]), "--cut-kind", cut[1]] if cut else []
    ready = backing + ".ready"
    if os.path.exists(ready):
        os.unlink(ready)
    cutfs, preload, probe = tools
    layer = subprocess.Popen([cutfs, backing, mount, "--ready", ready, "--wipe", "tmp"] + extra)
    while not os.path.exists(ready):
        if layer.poll() is not None:
            raise RuntimeError("cutfs did not mount")
    env = dict(os.environ, TESSARON_ROOT=mount, **cutlayer.preload_env(preload, mount))
    subprocess.run([probe] + args, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    if cut_after:
        layer.send_signal(signal.SIGUSR1 if cut_after == "names" else signal.SIGUSR2)
    layer.terminate()
    status = layer.wait(60)
    if status not in (0, 3):
        raise RuntimeError("cutfs ended with status %d" % status)
    return status == 0


def check_writer(tools, work, writer):
    name, before, args, written = writer
    backing, mount = os.path.join(work, "backing"), os.path.join(work, "mnt")
    os.makedirs(mount, exist_ok=True)
    seed(backing, before)
    run(tools, backing, mount, args, None)
    whole = {p: read(backing, p) for p in written}
    old = {p: before.get(p) for p in written}
    if whole == old:
        return ["%s: the writer changed nothing" % name], 0
    failures, steps = [], 0
    for kind in KINDS:
        for step in range(1, MAX_STEPS):
            seed(backing, before)
            if not run(tools, backing, mount, args, (step, kind)):
                steps = max(steps, step - 1)
                break
            for p in written:
                got = read(backing, p)
                if got != old[p] and got != whole[p]:
                    failures.append("%s, cut (%s) before change %d: %s holds %s bytes, neither the old %s nor the "
                                    "new %s" % (name, KINDS[kind], step, p, None if got is None else len(got),
                                                None if old[p] is None else len(old[p]), len(whole[p] or b"")))
        seed(backing, before)
        run(tools, backing, mount, args, None, cut_after=kind)
        for p in written:
            got = read(backing, p)
            if got != whole[p]:
                failures.append("%s, cut (%s) after it returned: %s holds %s bytes, not the new %s"
                                % (name, KINDS[kind], p, None if got is None else len(got), len(whole[p] or b"")))
    return failures, steps


def main():
    cutlayer.in_own_namespace()
    tools = [os.path.abspath(a) for a in sys.argv[1:4]]
    work = tempfile.mkdtemp(prefix="writers-check-")
    failures = []
    try:
        for writer in WRITERS:
            found, steps = check_writer(tools, work, writer)
            failures += found
            print("%s: %d changes, each cut under both kinds%s" % (writer[0], steps, ": FAILED" if found else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
