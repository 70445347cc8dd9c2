#!/usr/bin/env python3
"""Every step of the printer's stored-file writers cut by a power cut: each writer (storeprobe runs one) on the
power-cut layer, once with the cut before its first change, once before its second, ... and once just after
it returned, under both kinds of cut. After each cut the files it writes hold what they held before or what the
whole run leaves, byte for byte: never empty, never half; after the cut that follows its return, what the whole
run leaves (a save counts once it is on the disk). The whole run itself must report success and leave what this
check knows it must (the bytes, or the values, written here), not merely something new.

usage: writers_check.py CUTFS CUTSYNC_SO STOREPROBE
"""
import configparser
import json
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
RECEIVED = bytes(range(256)) * 256  # what storeprobe's receiver writes


# What a whole run must leave, known here rather than taken from the run: the exact bytes, or a check that
# returns what is wrong (None when nothing is).
def grid_text(rows, cols):
    return "".join("".join("%d," % (100 + 10 * r + c) for c in range(cols)) + "\n" for r in range(rows)).encode()


def json_with(**values):
    def check(data):
        try:
            got = json.loads(data)
        except ValueError as e:
            return "not JSON: %s" % e
        wrong = {k: got.get(k) for k, v in values.items() if got.get(k) != v}
        return "holds %s, not %s" % (wrong, values) if wrong else None
    return check


def ini_with(section, **values):
    def check(data):
        ini = configparser.ConfigParser(interpolation=None)
        ini.optionxform = str
        try:
            ini.read_string(data.decode())
        except (configparser.Error, UnicodeDecodeError) as e:
            return "not INI: %s" % e
        got = dict(ini.items(section)) if ini.has_section(section) else {}
        return None if got == values else "holds %s, not %s" % (got, values)
    return check


STICK = {"torvemachine.ini": b"[QX31]\nLevelHeight=171\nTorveMachine=QX31\n",
         "machine.json": b'{"version": "2.0.0", "model": "QX31"}\n',
         "mengCalibrate.ini": b"[General]\nmengGray=190\n",
         "mengData.doc": bytes(20) + bytes.fromhex("0000000200000003") + bytes([201, 202, 203, 204, 205, 206]),
         "config/userMachinePara.ini": b"[General]\nLevelHeight=152\n",
         "config/trans_en.ini": b"k=imported\n"}
IMPORTED = {"/usr/bin/Tessaron/torvemachine.ini": "torvemachine.ini", "/etc/machine.json": "machine.json",
            "/usr/bin/Tessaron/mengCalibrate.ini": "mengCalibrate.ini", "/device/mengData.doc": "mengData.doc",
            "/device/config/userMachinePara.ini": "config/userMachinePara.ini",
            "/device/config/trans_en.ini": "config/trans_en.ini"}
BEFORE_IMPORT = {"/usr/bin/Tessaron/torvemachine.ini": b"[QX31]\nLevelHeight=160\nTorveMachine=QX31\n",
                 "/etc/machine.json": b'{"version": "1.0.8", "model": "QX31"}\n',
                 "/usr/bin/Tessaron/mengCalibrate.ini": b"[General]\nmengGray=180\n",
                 "/device/mengData.doc": PLAIN_MASK,
                 "/device/config/userMachinePara.ini": b"[General]\nLevelHeight=150\n",
                 "/device/config/trans_en.ini": b"k=v\n"}
IDENTITY = {"product.txt": b"QX31", "snum.txt": b"SN20240163", "dn.txt": b"DN-0001",
            "wifi_mac.txt": b"aa:bb:cc:dd:ee:ff"}

# Each writer: name, the files before (device path: bytes), storeprobe's arguments, what a whole run leaves in the
# files it writes (device path: bytes, check, or None: removed).
WRITERS = [
    ("measured grid", {"/device/mengOrgData.csv": b"1,2,\n3,4,\n"}, ["grid"],
     {"/device/mengOrgData.csv": grid_text(3, 4)}),
    ("plain mask", {}, ["plain-mask"], {"/device/mengData.doc": PLAIN_MASK}),
    ("calibrated mask", {"/device/mengData.doc": PLAIN_MASK}, ["mask"],
     {"/device/mengData.doc": bytes(20) + bytes.fromhex("0000000200000003") + bytes([200, 210, 220, 230, 240, 250])}),
    ("maintenance counters", {"/device/maintainCofig.json": COUNTERS.encode()}, ["counters"],
     {"/device/maintainCofig.json": json_with(releaseFilmTimeLeft=123)}),
    ("UI settings", {"/usr/bin/Tessaron/TORVE_UIConfig.ini": UI.encode()}, ["ui-setting"],
     {"/usr/bin/Tessaron/TORVE_UIConfig.ini": ini_with("General", currentArea="1", currentLang="English",
                                                       loginNum="3")}),
    ("serial number", {"/device/VBK/factory/snum.txt": b"OLD0001"}, ["serial"],
     {"/device/VBK/factory/snum.txt": b"20240163"}),
    ("access-code store made", {"/etc/.keep": b""}, ["access-store"],
     {"/etc/PLAINCODE": b"PlainCode=\nCameraState=OFF\n", "/etc/CENCRYPT": b"UserName=klqm\ncencrypt=\n"}),
    ("device identity", {"/device/VBK/factory/" + n: b"OLD-" + v for n, v in IDENTITY.items()}, ["identity"],
     {"/device/VBK/factory/" + n: v for n, v in IDENTITY.items()}),
    ("parameter import", dict(BEFORE_IMPORT, **{"/mnt/exUDISK/" + n: v for n, v in STICK.items()}), ["import"],
     {p: STICK[n] for p, n in IMPORTED.items()}),
    ("received file", {}, ["publish", "/mnt/UDISK/upload.tmp", "/mnt/UDISK/model.kldlpv4"],
     {"/mnt/UDISK/model.kldlpv4": RECEIVED}),
    # The older print files go with the change: none comes back after the cut that follows the return.
    ("received print file replacing the older ones",
     {"/mnt/UDISK/old.kldlpv4": b"an older print file", "/mnt/UDISK/older.ctb": b"another"},
     ["replace", "/mnt/UDISK/upload.tmp", "/mnt/UDISK/model.kldlpv4"],
     {"/mnt/UDISK/model.kldlpv4": RECEIVED, "/mnt/UDISK/old.kldlpv4": None, "/mnt/UDISK/older.ctb": None}),
]
KINDS = {"names": cutlayer.NAMES_LOST, "metadata": cutlayer.METADATA_KEPT}
MAX_STEPS = 200


def wrong_with(expected, got):
    """What is wrong with a file's content against what a whole run must leave; None when nothing is."""
    if expected is None:
        return None if got is None else "%d bytes, not gone" % len(got)
    if got is None:
        return "absent"
    if callable(expected):
        return expected(got)
    return None if got == expected else "%d bytes, not the %d expected" % (len(got), len(expected))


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
    (True when the layer cut at the step (it was reached), the writer's exit status)."""
    extra = ["--cut-at", str(cut[0]), "--cut-kind", cut[1]] if cut else []
    ready = backing + ".ready"
    if os.path.exists(ready):
        os.unlink(ready)
    cutfs, preload, probe = tools
    layer = subprocess.Popen([cutfs, backing, mount, "--ready", ready, "--wipe", "tmp"] + extra)
    cutlayer.wait_mounted(layer, ready, mount)
    env = dict(os.environ, TESSARON_ROOT=mount, **cutlayer.preload_env(preload, mount))
    probe_status = subprocess.run([probe] + args, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=60).returncode
    if cut_after:
        layer.send_signal(signal.SIGUSR1 if cut_after == "names" else signal.SIGUSR2)
    layer.terminate()
    status = layer.wait(60)
    if status not in (0, 3):
        raise RuntimeError("cutfs ended with status %d" % status)
    return status == 0, probe_status


def check_writer(tools, work, writer):
    name, before, args, expected = writer
    backing, mount = os.path.join(work, "backing"), os.path.join(work, "mnt")
    os.makedirs(mount, exist_ok=True)
    written = sorted(expected)
    # The reference: a whole run, no cut, reports success and leaves the known content.
    seed(backing, before)
    _, status = run(tools, backing, mount, args, None)
    whole = {p: read(backing, p) for p in written}
    wrong = ["%s: %s" % (p, wrong_with(expected[p], whole[p])) for p in written if wrong_with(expected[p], whole[p])]
    if status != 0 or wrong:
        return ["%s: the whole run %s" % (name, "; ".join(
            (["reported failure (exit status %d)" % status] if status else []) + wrong))], 0
    old = {p: before.get(p) for p in written}
    failures, steps = [], 0
    for kind in KINDS:
        for step in range(1, MAX_STEPS):
            seed(backing, before)
            if not run(tools, backing, mount, args, (step, kind))[0]:
                steps = max(steps, step - 1)
                break
            for p in written:
                got = read(backing, p)
                if got != old[p] and got != whole[p]:
                    failures.append("%s, cut (%s) before change %d: %s holds %s bytes, neither the old %s nor the "
                                    "new %s" % (name, KINDS[kind], step, p, None if got is None else len(got),
                                                None if old[p] is None else len(old[p]), len(whole[p] or b"")))
        seed(backing, before)
        _, status = run(tools, backing, mount, args, None, cut_after=kind)
        if status != 0:
            failures.append("%s, cut (%s) after it returned: it reported failure (exit status %d)"
                            % (name, KINDS[kind], status))
        for p in written:
            got = read(backing, p)
            if got != whole[p]:
                failures.append("%s, cut (%s) after it returned: %s holds %s bytes, not the new %s"
                                % (name, KINDS[kind], p, None if got is None else len(got),
                                   "removal" if whole[p] is None else len(whole[p])))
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
