#!/usr/bin/env python3
"""Power cuts inside the printer's writing activities: ./run.sh on a device root served by cutfs, an activity
driven the way a user or a peer drives it, the power cut just before one of the stored changes it makes (the
layer drops what was not durable, the program and everything run.sh started are killed at once), then ./run.sh
again on the same root, and checks:
  - the program starts and shows its first screen within twice its usual time plus 10 s (40 s at least), counted from the end
    of a firmware install the cut stopped, which the start ends first (its time shown apart);
  - every stored file of the root is read by its parser or its checksum first (one that cannot be read, or an
    empty one, is unreadable), then judged against truths not taken from the program: its content before the
    activity, or the new content the activity is meant to store, known from its input (the file sent, the
    stick's file, the command's values, the value edited; Activity.truths); a file the activity does not name
    may also hold its content at the end of the uncut run. No content the program held on the way counts, not
    even one it made durable;
  - each setting holds a value of one valid state, never another (a default that came back with an emptied
    file), and the values one save stores are all old or all new, after the cut and after the restart (leaving
    out the keys a start itself changes);
  - a print file in the local storage is whole (its checksum holds) or absent, and the older print files or the
    new one are all there;
  - after the restart no file under a temporary name and no settings lock that was not there before (none is
    skipped by its name), and no temporary holding the only copy of a file that may not be gone.
The cuts come at distinct places drawn from an uncut run's log of the stored changes: first each place inside a
data write (between a stored file's first data write and its publication: its rename, or, written in place, its
data and name synced), then those again under the other kind, then places at other unsynced changes (a lock, an
empty temporary, a rename or a removal not yet synced). Each cut is counted as inside a data write, at another
unsynced change, or neither, from the cut run's own log, and the activity runs until --cuts of them landed
inside a data write. An activity that fails before its cut is counted; a fault of the harness fails its cut
loudly and keeps its root. The kinds alternate between the layer's two (the metadata since each folder's last sync
lost, or all of it committed; see cutfs.cpp).

usage: campaign.py SOURCE_DIR BUILD_DIR [--cuts N] [--seed S] [--only NAME,...] [--product P] [--keep DIR]
                   [--table FILE]
  --cuts N     cuts inside a write per activity (default 20; at most three times as many cuts are made)
  --seed S     the seed of the cut moments (default 63); the same seed cuts at the same moments
  --only       the activities to run (default: all; --list names them)
  --short      the short form of the test passes: LAN upload and desktop send on a printer at its welcome
               screen (use with --cuts 2: the first cut comes just after the activity's last change, the others
               inside data writes; at least --cuts cuts, at least one inside a data write)
  --keep DIR   keeps, for each failed cut or harness fault, the root after the cut and the logs of the restart,
               and each activity's log of the stored changes of its uncut run (without it, a folder of its own
               named in the log keeps them)
  --table FILE writes the table (markdown) to FILE as well
"""
import argparse
import base64
import configparser
import fcntl
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "main", "tests", "gui"))
sys.path.insert(0, os.path.join(HERE, "..", "release"))
import cutlayer  # noqa: E402
import touchtap  # noqa: E402
import imagefile  # noqa: E402
import update_run_check as update_check  # noqa: E402
import firstprint_run_check as run_check  # noqa: E402
from firstprint_run_check import Failure  # noqa: E402

# Root entries that are not the device's storage: the simulators' and the harness's files, the device nodes,
# the stand-in of /proc. The device's /tmp is memory: empty after a cut.
NOT_STORAGE = ["dev", "proc", "board.log", "board.state", "board.state.tmp", "board.out", "panel.txt", "panel.txt.tmp",
               "tessaron.out", "fixture.log", "fixture.out", "reboot.request", "mnt/exUDISK"]
MEMORY = ["tmp", "var/run"]
# Storage that holds no stored file: the program's log, which a cut may leave short. Its changes are not stored
# changes (a cut there is not inside a write) and the checks leave it alone.
NOT_STORED = ["mnt/UDISK/trovRunning.log", "mnt/UDISK/trovRunning.log-bak", "mnt/UDISK/klVideoCapture.log"]
# Working folders whose files are all temporaries (the update's staging, the cloud download's) and the update
# area, which the next start ends (the install's own script puts the new firmware in place or the old one back;
# check_firmware judges what runs then): what a restart leaves there is counted like any temporary.
WORKING = r"(mnt/UDISK/(installPkg|tmpCloud)|usr/share/tessaron-update)/.+"
PRINT_SUFFIXES = (".kldlpv4", ".kldlp", ".ctb", ".klc")
SHORT = ("LAN upload", "desktop send")
USB_FILE = "usb-import.kldlpv4"  # on the stick of the USB import
HOME = "Print"        # on the home screen
WELCOME = "Language"  # on the first-start welcome


# ---- stored files: each is read by a parser (what it holds, as {key: value}, or an error) or, lacking one, must
# hold exactly one of the contents it had in the uncut run

def parse_ini(data):
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    ini.optionxform = str
    ini.read_string(data.decode("utf-8"))
    out = {}
    for section in ini.sections():
        for key, value in ini.items(section, raw=True):
            out["%s/%s" % (section, key)] = value
    return out


def flatten(value, prefix, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, prefix + "/" + k if prefix else k, out)
    else:
        out[prefix] = json.dumps(value, sort_keys=True)
    return out


def parse_json(data):
    return flatten(json.loads(data.decode("utf-8")), "", {})


def parse_key_values(data):
    out = {}
    for line in data.decode("utf-8").splitlines():
        if line.strip():
            key, sep, value = line.partition("=")
            if not sep:
                raise ValueError("no '=' in %r" % line)
            out[key.strip()] = value.strip()
    return out


def parse_wpa(data):
    """The lines before the first network block as key=value, the saved networks' names, and each network's fields
    ("<ssid>/<field>")."""
    text = data.decode("utf-8")
    if text.count("{") != text.count("}"):
        raise ValueError("unbalanced network blocks")
    head, _, _ = text.partition("network={")
    out = parse_key_values(head.encode())
    names = []
    for block in re.findall(r"network=\{\n(.*?)\n\}", text, flags=re.S):
        fields = parse_key_values(block.encode())
        name = fields.get("ssid", "").strip('"')
        names.append(name)
        out.update({"%s/%s" % (name, k): v for k, v in fields.items() if k != "ssid"})
    out["networks"] = " ".join(names)
    return out


# Parsers of whole files: they tell a sound file from a damaged one; a sound one must still be one of the
# contents the file had.
def whole(check):
    def parse(data, rel):
        check(data)
        return None
    return parse


# A file whose content differs from run to run (a video holds as many frames as the print took) but tells a
# sound one by itself: sound is all it must be.
def sound(check):
    def parse(data, rel):
        check(data, rel)
        return SOUND
    return parse


SOUND = "sound"


def keyed(parse_values):
    def parse(data, rel):
        return parse_values(data)
    return parse


def check_mask(data):
    if len(data) < 28:
        raise ValueError("%d bytes" % len(data))
    rows, cols = int.from_bytes(data[20:24], "big"), int.from_bytes(data[24:28], "big")
    if len(data) != 28 + rows * cols:
        raise ValueError("a %d x %d mask in %d bytes" % (rows, cols, len(data)))


def check_grid(data):
    rows = [line for line in data.decode("ascii").split("\n") if line]
    if not rows:
        raise ValueError("no rows")
    widths = {len([v for v in row.split(",") if v != ""]) for row in rows}
    for row in rows:
        [int(v) for v in row.split(",") if v != ""]
    if len(widths) != 1:
        raise ValueError("rows of %s values" % sorted(widths))


def check_png(data):
    """Signature, every chunk whole with its CRC, the header first and the end last."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at, kinds = 8, []
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError("a chunk cut short at %d of %d bytes" % (at, len(data)))
        size = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
        if len(body) != size or at + 12 + size > len(data):
            raise ValueError("chunk %r cut short" % kind)
        if zlib.crc32(kind + body) != int.from_bytes(data[at + 8 + size:at + 12 + size], "big"):
            raise ValueError("chunk %r fails its CRC" % kind)
        kinds.append(kind)
        at += 12 + size
    if not kinds or kinds[0] != b"IHDR" or kinds[-1] != b"IEND":
        raise ValueError("chunks %s" % kinds[:3])


def check_pem(data):
    text = data.decode("ascii")
    blocks = re.findall(r"-----BEGIN ([A-Z ]+)-----\n([A-Za-z0-9+/=\n]+)-----END \1-----", text)
    if not blocks:
        raise ValueError("no PEM block")
    for _, body in blocks:
        base64.b64decode(body.replace("\n", ""), validate=True)


def check_video(data, rel):
    """A time-lapse video: MP4 boxes end to end, its type first, its index there, and the MD5 its name holds."""
    at, kinds = 0, []
    while at < len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        if size < 8 or at + size > len(data):
            raise ValueError("box %r at %d cut short (%d bytes of %d)" % (data[at + 4:at + 8], at, size,
                                                                          len(data) - at))
        kinds.append(data[at + 4:at + 8])
        at += size
    if not kinds or kinds[0] != b"ftyp" or b"moov" not in kinds:
        raise ValueError("boxes %s" % kinds[:4])
    named = re.search(r"_([0-9a-f]{32})\.mp4$", rel)
    if not named or hashlib.md5(data).hexdigest() != named.group(1):
        raise ValueError("its MD5 is not the one its name holds")


def check_lock(data):
    """The settings class's lock: its owner's process number, the program's name, the host."""
    lines = data.decode("utf-8").split("\n")
    if len(lines) < 3 or not lines[0].isdigit():
        raise ValueError("names no owner: %r" % data[:40])


PARSERS = [
    (re.compile(r".*\.lock$"), whole(check_lock)),
    (re.compile(r".*\.(ini|doc\.ini)$|^usr/bin/Tessaron/logging\.rules$"), keyed(parse_ini)),
    (re.compile(r".*\.json$"), keyed(parse_json)),
    (re.compile(r"^etc/(PLAINCODE|CENCRYPT)$"), keyed(parse_key_values)),
    (re.compile(r"^etc/wifi/wpa_supplicant\.conf$"), keyed(parse_wpa)),
    (re.compile(r"^mnt/UDISK/video/[^/]*\.mp4$"), sound(check_video)),
    (re.compile(r"^device/mengData\.doc$"), whole(check_mask)),
    (re.compile(r"^device/mengOrgData\.csv$"), whole(check_grid)),
    (re.compile(r".*\.png$"), whole(check_png)),
    (re.compile(r".*\.pem$"), whole(check_pem)),
]


def parser_for(rel):
    for pattern, parse in PARSERS:
        if pattern.match(rel):
            return parse
    return None


def is_print_file(rel):
    return rel.startswith("mnt/UDISK/") and rel.count("/") == 2 and rel.lower().endswith(PRINT_SUFFIXES)


def stored_files(root):
    """{relative path: bytes} of every stored file of the root (links are left out: they are the seed's)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        rel_folder = "" if rel_folder == "." else rel_folder
        dirs[:] = [d for d in dirs if not is_outside(os.path.join(rel_folder, d))]
        for name in files:
            rel = os.path.join(rel_folder, name)
            if is_outside(rel):
                continue
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    out[rel] = f.read()
            except FileNotFoundError:
                pass  # on a running printer: removed since the folder was read (a lock let go)
    return out


# What a write in progress holds under a name of its own (a replace's temporary, an unpack's staging, a received
# file's, a download's, the recorder's running video, the updater's new file beside its place): any content is
# right there; what a cut leaves of it is counted as kept temporaries or cleared at its next use.
IN_PROGRESS = re.compile(r"^(" + WORKING + r"|(?!.*\.sha256$)(.*\.[A-Za-z0-9]{6}|.*/\.unpack-[A-Za-z0-9]{6}/.+|.*\.bak|"
                         r".*_tmp|mnt/UDISK/wifi_tranfer\.tmp|device/mengData\.doc_tmp|"
                         r"mnt/UDISK/src\.mp4(\.finish)?(\.part)?|.*\.swupdate-new))$")


def is_outside(rel):
    return any(rel == p or rel.startswith(p + "/") for p in NOT_STORAGE + MEMORY + NOT_STORED)


def print_file_whole(build, path):
    """The checksum rule of our reader: kldlptool info reads the file through it."""
    tool = os.path.join(build, "slicefile/tools/kldlptool")
    return subprocess.run([tool, "info", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# A truth: the activity removes the file and a start makes it anew (the region change drops the cloud identity
# of the old region, a factory reset the access code's store too, and the reboot's start makes them anew): gone,
# as before, or as at the uncut end.
REMADE = "remade"


class Saves:
    """A truth: the successive saves of one settings file an activity makes ({key: value} each, in order; a save
    stores its values together). Every state between them is valid, the last one at the end; keys no save names
    keep their value before the activity."""

    def __init__(self, *saves):
        self.saves = [dict(s) for s in saves]

    def states(self, before):
        out, now = [], dict(before or {})
        for save in self.saves:
            now = dict(now, **save)
            out.append(now)
        return out

    def __repr__(self):
        return " then ".join(", ".join("%s=%s" % kv for kv in sorted(s.items())) for s in self.saves)


class MayGo(dict):
    """A truth: {key: value} stored in one save, a file the activity also removes on the way (the cloud identity a
    region change removes so that the printer registers again)."""


class Sound:
    """A truth for a file whose content differs from run to run (a video named by its time and digest, a
    preview drawn by the program): its parser must find it sound, its name must match name (a pattern), and
    what(data) must hold (a check against the activity's input; None when the parser alone judges)."""

    def __init__(self, what, check=None):
        self.what, self.check = what, check

    def __repr__(self):
        return self.what


class Versions:
    """The valid states of the stored files: each file's content before the activity and the new content the
    activity is meant to store (its truths: known from its input, never read from the program). No content the
    program held on the way is one of them, not even one it made durable: a half file synced under its name is a
    fault, not a state. A file the activity changed that no truth names is logged and fails the campaign
    (untruthed); it is judged against the uncut run's end meanwhile.
    truths: {path or compiled pattern: bytes (the exact new content), {key: value} (the values one save stores
    together), Saves (several saves in order), Sound, None (gone) or REMADE}."""

    def __init__(self, base_files, truths=None):
        self.before = dict(base_files)
        self.truths = {k: v for k, v in (truths or {}).items() if isinstance(k, str)}
        self.patterns = [(k, v) for k, v in (truths or {}).items() if not isinstance(k, str)]
        self.end = {}

    def add_end(self, files):
        """The files at the end of an uncut run."""
        self.end = dict(files)

    def truth(self, rel):
        if rel in self.truths:
            return self.truths[rel]
        for pattern, truth in self.patterns:
            if pattern.match(rel):
                return truth
        return None

    def named(self, rel):
        return rel in self.truths or any(p.match(rel) for p, _ in self.patterns)

    def contents(self, rel):
        """The whole contents the file may hold: before the activity, and the exact new content its truth gives
        (the uncut run's end only for a file remade by a start or named by no truth)."""
        truth = self.truth(rel)
        out = [self.before.get(rel)]
        if isinstance(truth, bytes):
            out.append(truth)
        elif truth == REMADE or not self.named(rel):
            out.append(self.end.get(rel))
        out = [d for d in out if d is not None]
        return [d for i, d in enumerate(out) if d not in out[:i]]

    def states(self, rel, parse, ignore=()):
        """The valid {key: value} states of a parsed file (keys in ignore left out)."""
        def parsed(data):
            try:
                return {k: v for k, v in parse(data, rel).items() if k not in ignore}
            except (ValueError, UnicodeDecodeError, configparser.Error):
                return None
        known = [kv for kv in (parsed(d) for d in self.contents(rel)) if kv is not None]
        truth = self.truth(rel)
        base = parsed(self.before[rel]) if rel in self.before else None
        if isinstance(truth, dict):
            known.append(dict(base or {}, **{k: v for k, v in truth.items() if k not in ignore}))
        elif isinstance(truth, Saves):
            known += [{k: v for k, v in s.items() if k not in ignore} for s in truth.states(base)]
        return known

    def holds(self, rel, data):
        return data in self.contents(rel)

    def may_be_absent(self, rel):
        if self.named(rel):
            truth = self.truth(rel)
            return rel not in self.before or truth is None or truth == REMADE or isinstance(truth, MayGo)
        return rel not in self.before or rel not in self.end

    def may_be_empty(self, rel):
        return b"" in self.contents(rel)

    def untruthed(self, volatile):
        """The files the uncut run changed that no truth names (a start's own keys, volatile, left out)."""
        out = []
        for rel in sorted(set(self.before) | set(self.end)):
            if self.named(rel) or IN_PROGRESS.match(rel) or rel.endswith(".lock"):
                continue
            old, new = self.before.get(rel), self.end.get(rel)
            if old == new:
                continue
            parse = parser_for(rel)
            if old is not None and new is not None and parse is not None:
                try:
                    a, b = parse(old, rel), parse(new, rel)
                except (ValueError, UnicodeDecodeError, configparser.Error):
                    a = b = None
                if isinstance(a, dict) and isinstance(b, dict) and \
                        not {k for k in set(a) | set(b) if a.get(k) != b.get(k)} - volatile.get(rel, set()):
                    continue
            out.append(rel)
        return out

    def wrong_end(self, files):
        """What the uncut run's end holds against the truths (the activity did not store what its input says)."""
        out = []
        for rel, truth in sorted(self.truths.items()):
            got = files.get(rel)
            if truth == REMADE:
                continue
            if truth is None:
                if got is not None:
                    out.append("%s is still there" % rel)
            elif got is None:
                out.append("%s is missing" % rel)
            elif isinstance(truth, bytes):
                if got != truth:
                    out.append("%s: %d bytes, not the %d meant" % (rel, len(got), len(truth)))
            elif isinstance(truth, Sound):
                out += ["%s: %s" % (rel, w) for w in judge_sound(rel, got, truth)]
            else:
                values = parser_for(rel)(got, rel)
                last = truth.states({})[-1] if isinstance(truth, Saves) else truth
                wrong = {k: values.get(k) for k, v in last.items() if values.get(k) != v}
                if wrong:
                    out.append("%s holds %s, not %s" % (rel, wrong, last))
        for pattern, truth in self.patterns:
            found = [r for r in files if pattern.match(r)]
            if not found:
                out.append("no file like %s" % pattern.pattern)
            out += ["%s: %s" % (r, w) for r in found for w in judge_sound(r, files[r], truth)]
        return out

    def copy(self):
        other = Versions(self.before)
        other.truths, other.patterns = dict(self.truths), list(self.patterns)
        other.end = dict(self.end)
        return other


def judge_sound(rel, data, truth):
    """What is wrong with a file judged by a Sound truth: its parser's verdict, then the truth's own check."""
    parse = parser_for(rel)
    try:
        if parse is not None:
            parse(data, rel)
    except (ValueError, UnicodeDecodeError, configparser.Error) as e:
        return ["unreadable: %s" % e]
    wrong = truth.check(data) if truth.check else None
    return [wrong] if wrong else []


# ---- the printer on a root

# What run.sh builds before a start; the campaign builds it once, under run.sh's lock, and its starts skip the
# check (TESSARON_BUILD_CHECKED): a restart after a cut is timed, and campaigns side by side would otherwise
# queue on that lock for each other's checks of the same build.
RUN_PROGRAMS = ["motionboard_sim", "fixture_sim", "panelview", "kldlptool", "Tessaron"]


def check_build(build):
    with open(os.path.join(build, ".run_sh.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run(["cmake", "--build", build, "--target"] + RUN_PROGRAMS, check=True, stdout=subprocess.DEVNULL)


class Printer(run_check.Printer):
    """run.sh on a given root (the layer's mount), with the preload library in its environment."""

    def __init__(self, src, build, product, root, out_dir, options, extra_env, time_scale, on_start=None):
        super().__init__(src, build, product, out_dir, None, options)
        self.root = root
        self.extra_env = extra_env
        self.time_scale = time_scale
        self.on_start = on_start  # on_start(printer): just before run.sh starts

    def start(self):
        saved, scale = dict(os.environ), run_check.TIME_SCALE
        os.environ.update(self.extra_env)
        run_check.TIME_SCALE = self.time_scale
        try:
            if self.on_start:
                self.on_start(self)
            super().start()
        finally:
            run_check.TIME_SCALE = scale
            os.environ.clear()
            os.environ.update(saved)

    def tap(self, x, y):
        """As a finger does; a panel whose program the cut killed fails the tap (its FIFO has no reader) instead
        of waiting for one. The program opens the FIFO again after each finger's last writer closed it: a
        reader that is briefly away comes back within the time allowed."""
        end = time.monotonic() + 5
        while True:
            try:
                fd = os.open(os.path.join(self.root, "dev/input/event0"), os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if time.monotonic() > end or self.proc is None or self.proc.poll() is not None:
                    raise Failure("the panel has no reader: %s" % e)
                time.sleep(0.05)
        with os.fdopen(fd, "wb", buffering=0) as fifo:
            fifo.write(touchtap.batch(x, y, 1))
            time.sleep(0.15)
            fifo.write(touchtap.batch(x, y, 0))
        time.sleep(0.5)

    def kill(self):
        """The power cut's half that hits the processes: everything run.sh started, at once, and what the
        program started detached (the firmware's updater, in a session of its own), found by its root."""
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        Printer.kill_root(self.root)

    @staticmethod
    def kill_root(root):
        """Every process whose TESSARON_ROOT is root."""
        mark = b"TESSARON_ROOT=" + root.encode() + b"\0"
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark in f.read() + b"\0":
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


# ---- the activities

class Activity:
    """prepare(p) leads to where the writing begins (not cut); act(p) writes and waits until it is done (the cut
    comes at a random moment inside it); firsts: the texts one of which the first screen after the cut shows."""

    def __init__(self, name, prepare, act, base="home", options=(), firsts=(HOME,), product=None, seed=None,
                 time_scale=None, check=None, cloud=False, truths=None, aimed=False):
        self.name, self.prepare, self.act, self.base = name, prepare, act, base
        # aimed: each cut aimed at the uncut run's place by the file written there and the count of its changes
        # (see aim_of), for an activity whose runs do not repeat one order of changes.
        self.aimed = aimed
        self.options, self.firsts, self.product = list(options), firsts, product
        # seed(campaign, root): files a new root holds before its first start (its peers named there);
        # time_scale: the motion board's, else the campaign's; check(campaign, printer, root, problems): what
        # the activity checks after the restart besides the stored files.
        self.seed, self.time_scale, self.check = seed, time_scale, check
        self.cloud = cloud  # the campaign's cloud and broker serve it
        # truths(campaign, base files, product): what the activity is meant to store, known from its input (see
        # Versions); files it does not name hold their content before it or at the end of its uncut run.
        self.truths = truths
        self.end_kind = cutlayer.METADATA_KEPT  # the short form's cut just after the activity's last change


# The repeated writes of the activities with few places (below): once each in the short form.
REPEATED = {"short": False}


def times(count):
    return 1 if REPEATED["short"] else count


def settings_menu(p, row):
    """Home, Settings, then the row, paging down from the menu's first page once the menu shows."""
    p.tap_text("Settings")
    p.wait(lambda: p.find_image("S:downPageIcon") and page_of(p), 30, "no settings menu: " + p.describe())
    turn_pages(p, "S:upPageIcon", lambda page: page[0] == 1)
    turn_pages(p, "S:downPageIcon", lambda page: p.find(row) or page[0] == page[1])
    p.tap_text(row)


def turn_pages(p, icon, until):
    """Turns the menu's pages with icon, each turn waited for, until until(page) holds."""
    while not until(page_of(p)):
        shown = page_of(p)
        p.tap_image(icon)
        p.wait(lambda: page_of(p) != shown, 10, "the menu did not turn its page: " + p.describe())


def page_of(p):
    """The settings menu's page and page count ("2/3"), or None."""
    for t in p.texts():
        m = re.fullmatch(r"(\d+)/(\d+)", t[4])
        if m:
            return int(m.group(1)), int(m.group(2))
    return None


# One pass offers six places inside a data write (a save of the language, one of the region): the region is chosen
# this many times, as a user who hesitates between the two does, International last.
FIRST_AREAS = ["International", "Mainland China"] * 5 + ["International"]
AREA_INDEX = {"International": "0", "Mainland China": "1"}


def act_first_start(p):
    p.tap_text("Language")
    p.tap_text("English")
    p.wait(lambda: p.find("Area") and "currentLang=English" in read_text(p, UI_CONFIG), 30,
           "the language was not saved: " + p.describe())
    row = "Area"
    for area in FIRST_AREAS[-times(len(FIRST_AREAS)):]:
        p.tap_text(row)
        p.tap_text(area)
        # Back on the welcome, its row reading the region saved.
        p.wait(lambda: p.find(area) and p.find("Next step") and
               "currentArea=%s\n" % AREA_INDEX[area] in read_text(p, UI_CONFIG), 30,
               "the region %s was not saved: %s" % (area, p.describe()))
        row = area
    p.tap_text("Next step")
    p.wait(lambda: p.find("OK"), 30, "the lift screen never came: " + p.describe())


def prepare_clean_time(p):
    settings_menu(p, "Clean screen")
    # The row asks whether to clean now; its third answer leads to the clean time.
    p.wait(lambda: [t for t in p.texts() if t[4].startswith("Start cleaning")], 10, "no cleaning box: " + p.describe())
    p.tap_text("Settings")
    p.tap_text("25 s")
    for key in "40":
        p.tap_text(key, 10)
    p.tap_text("OK", 10)
    p.wait_text("40 s", 10)


# One save of the clean time offers two places inside a data write: it is saved this many times (40 s, 41 s, ...),
# each from the menu's row again.
CLEAN_SAVES = 10


def act_clean_time(p):
    for i in range(times(CLEAN_SAVES)):
        if i:
            p.tap_text("Clean screen")
            p.wait(lambda: [t for t in p.texts() if t[4].startswith("Start cleaning")], 10,
                   "no cleaning box: " + p.describe())
            p.tap_text("Settings")
            p.tap_text("%d s" % (39 + i))
            for key in str(40 + i):
                p.tap_text(key, 10)
            p.tap_text("OK", 10)
            p.wait_text("%d s" % (40 + i), 10)
        p.tap_text("Confirm")
        p.wait(lambda: "currentClearTime=%d\n" % (40 + i) in read_text(p, "usr/bin/Tessaron/TORVE_UIConfig.ini"),
               30, "the clean time was not saved: " + p.describe())


def prepare_print_parameter(p):
    settings_menu(p, "Local print parameters")
    p.tap_text("Light-off delay")
    p.tap_text("+")
    p.wait_text("2 s", 10)


def tap_and_store(p, tap):
    """Taps, then waits until a stored file changed (and a second more, for what follows it)."""
    was = stored_files(p.root)
    tap()
    p.wait(lambda: stored_files(p.root) != was, 30, "nothing was stored: " + p.describe())
    time.sleep(1)


# One save of a print parameter offers two places inside a data write: the light-off delay is saved ten times,
# raised to its highest (10 s) and lowered once.
PARAMETER_VALUES = [2, 3, 4, 5, 6, 7, 8, 9, 10, 9]


def act_print_parameter(p):
    values = PARAMETER_VALUES[:times(len(PARAMETER_VALUES))]
    for i, value in enumerate(values):
        if i:
            p.tap_text("Light-off delay")
            p.tap_text("+" if value > values[i - 1] else "-")
            p.wait_text("%d s" % value, 10)
        tap_and_store(p, lambda: p.tap_text("OK"))


def parameter_saves(campaign, base_files, product):
    key = "%s/DelayLight" % product
    return {"usr/bin/Tessaron/torvemachine.ini": Saves(*[{key: str(v)} for v in
                                                         PARAMETER_VALUES[:times(len(PARAMETER_VALUES))]])}


def prepare_timelapse(p):
    settings_menu(p, "Time-lapse")
    p.wait_text("OFF", 10)


# One save of the switch offers two places inside a data write: the switch is turned this many times (on first).
TIMELAPSE_SAVES = 11


def act_timelapse(p):
    for _ in range(times(TIMELAPSE_SAVES)):
        tap_and_store(p, lambda: p.tap_image("S:switchIcon"))


def timelapse_saves(campaign, base_files, product):
    """The switch on, off, on, ...: the machine parameters' key, each save alone."""
    key = "%s/DelayPhotographySwitch" % product
    return {"usr/bin/Tessaron/torvemachine.ini": Saves(*[{key: "true" if i % 2 == 0 else "false"}
                                                          for i in range(times(TIMELAPSE_SAVES))])}


# On the keyboard's first page. One code offers four places inside a data write: a code is entered this many
# times, each the one before with a letter added (the field opens holding the code stored).
ACCESS_CODES = ["spider", "spidert", "spidertr", "spidertra", "spidertrap", "spidertraps"]
ACCESS_CODE = ACCESS_CODES[0]


def access_codes():
    return ACCESS_CODES[:times(len(ACCESS_CODES))]


def type_access_code(p, keys):
    """Opens the code's keyboard from its field (between the colon and the eye), types keys and closes it."""
    colon, eye = p.wait_text(": ", 10), p.find_image("S:wlanPWD_hide")
    p.tap((colon[2] + eye[0]) // 2, (colon[1] + colon[3]) // 2)
    for key in keys:
        p.tap_text(key, 10)
    p.tap_image("S:keyboard_join")
    p.wait(lambda: not p.find("q"), 10, "the keyboard stayed: " + p.describe())


def prepare_access_code(p):
    settings_menu(p, "Accessory box")
    type_access_code(p, ACCESS_CODE)


def act_access_code(p):
    codes = access_codes()
    for i, code in enumerate(codes):
        if i:
            type_access_code(p, code[len(codes[i - 1]):])
        p.tap_text("OK")
        p.wait(lambda: "PlainCode=%s\n" % code in read_text(p, "etc/PLAINCODE"), 30,
               "the access code %s was not stored" % code)
        time.sleep(1)


def prepare_print(p):
    p.tap_text("Print")
    p.wait_text("sample-%s.kldlpv4" % p.product, 30)


# One print offers some ten places inside a data write: the sample is printed this many times, each to its video.
PRINTS = 3


def act_print(p):
    """The file opened (its previews stored), the print to its end, and its time-lapse video stored; again."""
    videos = os.path.join(p.root, "mnt/UDISK/video")

    def stored():
        return len([n for n in os.listdir(videos) if n.endswith(".mp4")]) if os.path.isdir(videos) else 0
    for i in range(times(PRINTS)):
        if i:
            # The finished print's box, then back from the print's screen (its stop button) to the file list.
            p.tap_text("OK")
            p.wait(lambda: not p.find("Print finished"), 10, "the box stayed: " + p.describe())
            for _ in range(4):
                if not p.find_image("S:printStopIcon"):
                    break
                p.tap_image("S:returnIcon")
                time.sleep(2)
            print("    print %d from: %s" % (i + 1, p.describe()), flush=True)
            if p.find(HOME) and not p.find("File parameters"):
                prepare_print(p)
        had = stored()
        if not p.find("File parameters"):
            p.tap_text("sample-%s.kldlpv4" % p.product)
        p.tap_text("File parameters")
        p.wait(lambda: p.find_image("S:printStartIcon"), 30, "no start button: " + p.describe())
        p.tap_image("S:printStartIcon")
        p.wait_text("Print finished", 300)
        p.wait(lambda: stored() > had, 60, "the time-lapse video was not stored")
        time.sleep(1)


def prepare_region(p):
    settings_menu(p, "Language and region")
    p.wait_text("International", 30)


# One change of the region offers eight places inside a data write: the region is changed this many times, to
# Mainland China and back, each with its reboot.
REGION_CHANGES = [("International", "Mainland China"), ("Mainland China", "International"),
                  ("International", "Mainland China")]


def change_region(p, shown, chosen, open_menu=True):
    """The region changed from the settings' language and region screen, and the reboot it makes."""
    if open_menu:
        settings_menu(p, "Language and region")
        p.wait_text(shown, 30)
    reboots = p.run_out().count("the printer reboots")
    p.tap_text(shown)
    p.tap_text(chosen)
    p.wait(lambda: p.run_out().count("the printer reboots") > reboots, 60, "the printer did not reboot")
    p.wait_text(HOME, 120)


def act_region(p):
    # prepare_region leaves the printer on the language and region screen.
    for i, (shown, chosen) in enumerate(REGION_CHANGES[:times(len(REGION_CHANGES))]):
        change_region(p, shown, chosen, open_menu=i > 0)


def region_saves(campaign, base_files, product):
    return {"usr/bin/Tessaron/config.json": REMADE,
            UI_CONFIG: Saves(*[{"General/currentArea": AREA_INDEX[chosen]}
                               for _, chosen in REGION_CHANGES[:times(len(REGION_CHANGES))]])}


def prepare_wifi(p):
    settings_menu(p, "WLAN")
    p.wait_text("Guest", 60)


# One join offers four places inside a data write: the open network is joined, then the stored one the printer
# was on, and so on, this many joins in all. A network stored before joins from its row; the open one may ask for
# its (empty) password.
JOINS = ["Guest", "Workshop"] * 3


def joins():
    return JOINS[:times(len(JOINS))]


def act_wifi(p):
    for ssid in joins():
        def joined():
            return "ssid=\"%s\"" % ssid in read_text(p, "etc/wifi/wpa_supplicant.conf") and \
                read_text(p, "etc/wifi/simconnected").strip() == ssid

        def listed():  # back on the list, the join done
            return joined() and p.find(ssid) and not p.find("Enter the password:") and not p.find("Connecting...")
        p.tap_text(ssid)
        p.wait(lambda: p.find("Enter the password:") or joined(), 30, "%s asked nothing: %s" % (ssid, p.describe()))
        if not joined():
            p.wait_text("Connect", 10)
            time.sleep(0.5)
            p.tap_text("Connect")
        p.wait(listed, 60, "%s was not joined: %s" % (ssid, p.describe()))
        time.sleep(1)


def wifi_joins(campaign, base_files, product):
    """Each join stores its network last (an open one with no key) and puts the station on it."""
    saves, conf = [], base_files.get("etc/wifi/wpa_supplicant.conf")
    networks = parse_wpa(conf)["networks"].split() if conf else []
    for ssid in joins():
        networks = [n for n in networks if n != ssid] + [ssid]
        save = {"networks": " ".join(networks)}
        if ssid == "Guest":
            save["Guest/key_mgmt"] = "NONE"
        saves.append(save)
    names = [b"%s\n" % n.encode() for n in set(joins())]

    def on_a_joined(data):
        return None if data in names else "the station on %r, no network joined" % data
    return {"etc/wifi/wpa_supplicant.conf": Saves(*saves),
            "etc/wifi/simconnected": Sound("the station on a network joined", on_a_joined)}


def prepare_reset(p):
    settings_menu(p, "Factory reset")


# One reset offers sixteen places inside a data write: the printer is reset this many times, each new start led
# through its welcome to the home screen before the next reset.
RESETS = 2


def act_reset(p):
    for i in range(times(RESETS)):
        if i:
            if p.find(WELCOME):
                run_check.first_start(p)
            p.wait_text(HOME, 60)
            prepare_reset(p)
        reboots = p.run_out().count("the printer reboots")
        p.tap_text("Confirm")
        p.wait(lambda: p.run_out().count("the printer reboots") > reboots, 120, "the printer did not reboot")
        p.wait(lambda: p.find(WELCOME) or p.find(HOME), 120, "no first screen after the reset: " + p.describe())


def prepare_mask(p):
    p.wait_text("meng", 30)
    p.tap_text("meng")
    p.wait_text("开始采集", 30)


def act_mask(p):
    p.tap_text("开始采集")
    p.wait(lambda: not p.find("开始采集"), 30, "the calibration did not start: " + p.describe())

    def ended():
        texts = [t[4] for t in p.texts()]
        return "开始采集" in texts and [t for t in texts if t.startswith("pass") or t.startswith("fail")]
    verdict = p.wait(ended, 300, "the calibration never ended: " + p.describe())
    if not verdict[-1].startswith("pass"):
        raise Failure("the calibration failed: %s" % verdict)


def sent_copy(p, name):
    """A copy of the campaign's print file outside the root: what a peer sends."""
    path = os.path.join(os.path.dirname(p.out_path), name)
    if not os.path.exists(path):
        shutil.copy(p.campaign.print_file(p.product), path)
    return path


def stored_whole(p, name, size):
    path = os.path.join(p.root, "mnt/UDISK", name)
    return os.path.exists(path) and os.path.getsize(path) == size


def prepare_lan_upload(p):
    """The LAN server takes connections (it starts with the program's bridge thread, after the first screen)."""
    import socket

    def listening():
        try:
            socket.create_connection(("127.0.0.1", 18188), timeout=1).close()
            return True
        except OSError:
            return False
    p.wait(listening, 60, "the LAN server does not listen")


DESKTOP_PORT = 50123  # the desktop's own port, where the printer answers (the namespace is ours)


def desktop_asks(request, answer, seconds):
    """Sends a datagram from the desktop's port; True when the printer's answer there starts with answer."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        udp.bind(("127.0.0.1", DESKTOP_PORT))
        udp.settimeout(seconds)
        udp.sendto(request, ("127.0.0.1", 45454))
        try:
            return udp.recvfrom(256)[0].startswith(answer)
        except OSError:
            return False


def prepare_desktop_send(p):
    """The desktop finds the printer: "10001" with its port, answered there with "20001"."""
    p.wait(lambda: desktop_asks(b"10001\t%d" % DESKTOP_PORT, b"20001", 1), 60,
           "the printer does not answer the desktop's search")


def act_lan_upload(p):
    """The desktop slicer's upload over the LAN protocol (no token: an upload needs none), until the printer
    says the file is checked."""
    import asyncio
    import struct
    import zlib
    import websockets
    path = sent_copy(p, "lan-upload.kldlpv4")
    with open(path, "rb") as f:
        content = f.read()

    async def upload():
        async with websockets.connect("ws://127.0.0.1:18188", max_size=None, compression=None) as ws:
            await ws.send(json.dumps({"cmd": "START_FILE", "filename": "lan-upload.kldlpv4",
                                      "size": str(len(content)), "offset": "0", "key": "k1"}))
            reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
            offset = int(reply.get("offset", "0"))
            while offset < len(content):
                piece = content[offset:offset + 16384]
                await ws.send(struct.pack(">I", len(piece)) + zlib.compress(piece))
                ack = json.loads(await asyncio.wait_for(ws.recv(), 10))
                if ack.get("errorcode") != 0:
                    raise Failure("the upload was refused: %s" % ack)
                offset = int(ack["received"])
            return json.loads(await asyncio.wait_for(ws.recv(), 10))
    try:
        checked = asyncio.run(upload())
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
        raise Failure("the upload broke off: %s" % e)
    if checked.get("cmd") != "CHECK_DATA":
        raise Failure("the upload ended with %s" % checked)
    p.wait(lambda: stored_whole(p, "lan-upload.kldlpv4", len(content)), 30, "the upload is not stored")


def act_desktop_send(p):
    """The desktop sender's framed TCP stream, until the file is stored under its name."""
    path = sent_copy(p, "desktop-send.kldlpv4")
    # The desktop asks the printer it found to open its file service ("10010", answered "20010").
    if not desktop_asks(b"10010", b"20010", 5):
        raise Failure("the printer did not open its file service")
    peer = os.path.join(p.src, "main/tests/lanbridge/net/lanpeer.py")
    sent = subprocess.run([sys.executable, peer, "send", "127.0.0.1", "40454", "desktop-send.kldlpv4", path, "[]"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if sent.returncode != 0:
        raise Failure("the desktop's stream broke off")
    p.wait(lambda: stored_whole(p, "desktop-send.kldlpv4", os.path.getsize(path)), 30, "the sent file is not stored")


def prepare_usb_import(p):
    p.tap_text("Print")
    p.wait_text(USB_FILE, 30)


def act_usb_import(p):
    p.tap_text(USB_FILE)
    size = os.path.getsize(os.path.join(os.path.dirname(p.root), "stick", USB_FILE))
    p.wait(lambda: stored_whole(p, USB_FILE, size) and any(t[4].startswith("Import finished") for t in p.texts()), 120,
           "the import did not finish: " + p.describe())


# The service command file on a stick: the device identity written (the product kept: the printer stays what it is).
CMD_FILE = "identity.TORVE"
IDENTITY = {"snum.txt": "SN20261218", "dn.txt": "DN-CAMPAIGN-0001", "wifi_mac.txt": "02:00:00:00:12:18"}


def prepare_service_command(p):
    """The stick's command file shows the home screen's "Cmd" button; it opens the list of the stick's files."""
    p.wait_text("Cmd", 60)
    p.tap_text("Cmd")
    p.wait_text(CMD_FILE, 30)


# One run of the identity command offers eight places inside a data write (four files): it runs this many times.
COMMAND_RUNS = 3


def act_service_command(p):
    for i in range(times(COMMAND_RUNS)):
        if i:
            p.tap_text("OK")
            p.wait(lambda: not p.find("Execution successful!"), 10, "the outcome stayed: " + p.describe())
        p.tap_text(CMD_FILE)
        p.wait_text("Execution successful!", 60)
    time.sleep(1)


def identity_written(campaign, base_files, product):
    """The identity files byte for byte as the command's file names them."""
    out = {"device/VBK/factory/" + name: value.encode() for name, value in IDENTITY.items()}
    out["device/VBK/factory/product.txt"] = product.encode()
    return out


def token_form(data):
    """The access code's token file: the user klqm and a token, nothing else."""
    values = parse_key_values(data)
    if sorted(values) != ["UserName", "cencrypt"] or values["UserName"] != "klqm" or not values["cencrypt"]:
        return "holds %s, not the user klqm and a token" % sorted(values.items())
    return None


def read_text(p, rel):
    try:
        with open(os.path.join(p.root, rel), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def seed_timelapse(campaign, root):
    """A root whose machine parameters have the time-lapse on for every model."""
    with open(os.path.join(campaign.src, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"), encoding="utf-8") as f:
        text = f.read()
    write_whole(os.path.join(root, "usr/bin/Tessaron/torvemachine.ini"),
                text.replace("DelayPhotographySwitch=false", "DelayPhotographySwitch=true").encode())


# ---- the cloud: the tests' fake cloud and a broker, on fixed ports of the campaign's own namespace

CLOUD_PORT = 18080
CLOUD = "http://127.0.0.1:%d/" % CLOUD_PORT
REGISTER = "/api/klw/v2/device/registerDevice"
CLOUD_TOKEN = "fake-token-0001"  # the identity the fake cloud's registration answers with
CLOUD_FILE = "cloud-print.kldlpv4"
# The identity the fake cloud's registration answers with.
REGISTERED = {"deviceName": "fake-device-0001", "tbToken": CLOUD_TOKEN, "deviceSecret": "secret-0001",
              "productKey": "pk01", "regionId": 2}


class Peers:
    """The fake cloud and mosquitto, started with the first activity that needs them, for the whole campaign."""

    def __init__(self, work):
        self.dir = os.path.join(work, "cloud")
        self.cloud = self.broker = None
        self.broker_log = os.path.join(work, "broker.log")
        self.starts = 0
        self.asked = 0  # registration requests before this start

    def start(self):
        if self.cloud is not None:
            return
        os.makedirs(os.path.join(self.dir, "files"), exist_ok=True)
        self.cloud = subprocess.Popen([sys.executable, "-B", os.path.join(HERE, "..", "tools", "fake_cloud.py"),
                                       "--dir", self.dir, "--http-port", str(CLOUD_PORT), "--no-https"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.cloud.stdout.readline()
        conf = os.path.join(self.dir, "broker.conf")
        with open(conf, "w") as f:
            f.write("listener 1883 127.0.0.1\nallow_anonymous true\nlog_type all\nlog_dest stderr\n"
                    "persistence false\nuser root\n")
        with open(self.broker_log, "ab") as log:
            self.broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=log, stderr=log)

    def stop(self):
        if self.broker is not None:
            self.broker.terminate()
            self.broker.wait(10)
        if self.cloud is not None:
            self.cloud.stdin.close()
            self.cloud.wait(10)

    def gate(self):
        return os.path.join(self.dir, "answer-%d" % self.starts)

    def registrations(self):
        try:
            with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
                return sum(json.loads(line)["path"] == REGISTER for line in f)
        except FileNotFoundError:
            return 0

    def before_start(self, p):
        """A start of a root that names the cloud: its registration is held until the gate of this start opens
        (the printer gives up after 10 s: a start that opens none registers nothing), the broker's log begins
        anew (its file is open for appending), and the device's own internet check (memory, gone with a cut)
        answers."""
        self.starts += 1
        self.asked = self.registrations()
        answer = {"code": 0, "result": REGISTERED}
        write_whole(os.path.join(self.dir, "routes.json"), json.dumps(
            {REGISTER: {"until": os.path.basename(self.gate()), "body": json.dumps(answer)}}).encode())
        open(self.broker_log, "wb").close()
        os.makedirs(os.path.join(p.root, "tmp"), exist_ok=True)
        open(os.path.join(p.root, "tmp/pingnetstate.log"), "w").close()

    def subscribed(self):
        with open(self.broker_log, encoding="utf-8", errors="replace") as f:
            return "Received SUBSCRIBE from" in f.read()


def write_whole(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def seed_cloud(campaign, root, identity):
    """A root whose board identity names the campaign's cloud and broker; with identity, registered before."""
    campaign.peers.start()
    with open(os.path.join(campaign.src, "sim/rootfs/etc/machine.json"), encoding="utf-8") as f:
        machine = json.load(f)
    machine.update(klw_abroad_url=CLOUD, klw_home_url=CLOUD, mqtt_abroad_url="127.0.0.1:1883",
                   mqtt_home_url="127.0.0.1:1883")
    write_whole(os.path.join(root, "etc/machine.json"), json.dumps(machine, indent=4).encode())
    if identity:
        write_whole(os.path.join(root, "usr/bin/Tessaron/config.json"), json.dumps(
            {"hasPostIotData": True, "deviceName": "campaign-device", "tbToken": "campaign-token"}).encode())


def prepare_registration(p):
    """The printer asks the cloud to register it (its watchdog's first pass); the answer is held."""
    peers = p.campaign.peers
    p.wait(lambda: peers.registrations() > peers.asked, 60, "the printer did not ask to register")


# One answer offers two places inside a data write: the printer is made to register again as a user makes it, by
# changing the region (the change deletes the cloud identity, and the start after its reboot registers), to
# Mainland China and back, the cloud answering each time.
REGISTRATIONS = 3


def reregistrations():
    return REGION_CHANGES[:times(REGISTRATIONS) - 1]


def act_registration(p):
    """The cloud answers: the printer stores the identity it is given; then after each region change again."""
    peers = p.campaign.peers
    open(peers.gate(), "w").close()
    for i, change in enumerate([None] + reregistrations()):
        if change:
            shown, chosen = change
            asked = peers.registrations()
            change_region(p, shown, chosen)
            p.wait(lambda: peers.registrations() > asked, 60, "the printer did not register again")
        p.wait(lambda: CLOUD_TOKEN in read_text(p, "usr/bin/Tessaron/config.json"), 60,
               "the registration's answer %d was not stored: %s" % (i + 1, p.describe()))
    time.sleep(1)


def registration_truths(campaign, base_files, product):
    """Each answer the cloud sent, whole, with hasPostIotData (the identity gone between a region change and the
    next answer); the regions chosen on the way, in order."""
    answer = dict({k: json.dumps(v) for k, v in REGISTERED.items()}, hasPostIotData="true")
    out = {"usr/bin/Tessaron/config.json": MayGo(answer) if reregistrations() else answer}
    if reregistrations():
        out[UI_CONFIG] = Saves(*[{"General/currentArea": AREA_INDEX[chosen]} for _, chosen in reregistrations()])
    return out


def prepare_cloud_print(p):
    p.wait(p.campaign.peers.subscribed, 60, "the printer did not subscribe at the broker")
    served = os.path.join(p.campaign.peers.dir, "files", CLOUD_FILE)
    if not os.path.exists(served):
        shutil.copy(p.campaign.print_file(p.product), served)


def act_cloud_print(p):
    """The cloud's print request over the link: the printer downloads the file, stores it and starts it."""
    request = {"method": "set", "params": {"print": CLOUD + "files/" + CLOUD_FILE}}
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", "1883", "-t", "v1/devices/me/rpc/request/1",
                    "-m", json.dumps(request)], check=True, timeout=10)
    size = os.path.getsize(os.path.join(p.campaign.peers.dir, "files", CLOUD_FILE))
    p.wait(lambda: stored_whole(p, CLOUD_FILE, size), 60, "the cloud's file is not stored: " + p.describe())
    time.sleep(1)



# ---- the firmware install: a package of the build on a stick, Settings, Update, Local update

FIRMWARE = "1.2.0"  # the package's version; the root's is older (1.0.8)


def prepare_firmware(p):
    update_check.upgrade_from_stick_to_info(p, FIRMWARE)


def act_firmware(p):
    """Upgrade: the package copied, unpacked and installed by the root's updater, the reboot onto it."""
    reboots = p.run_out().count("run.sh: the printer reboots")
    p.tap_text("Upgrade")
    p.wait(lambda: p.run_out().count("run.sh: the printer reboots") > reboots and
           "run.sh: starting the firmware installed in the root" in p.run_out(), 300,
           "the printer did not reboot onto the new firmware: " + p.describe())
    p.wait_text(HOME, 120)


def image_files(package):
    """{device path: SHA-256, or "-> target" of a link} of what the package's image replaces (the kept settings
    left out), read with the tests' own reader of images."""
    return imagefile.replaced(imagefile.image_of_package(package))


def firmware_truths(campaign, base_files, product):
    """Every file of the package's image (read with the tests' own reader of images; the settings the printer keeps
    left out) byte for byte, and the previous version's record naming the root's version before."""
    image = imagefile.image_of_package(campaign.firmware_package())
    out = {path.lstrip("/"): content for path, (kind, _, content, _, _) in imagefile.firmware(image).items()
           if kind == "file" and path not in imagefile.KEPT + [imagefile.LIST]}
    version = json.loads(base_files["etc/machine.json"].decode("utf-8"))["version"]
    out["device/preVerConfig.json"] = {"preVersion": json.dumps(version)}
    return out


def check_firmware(campaign, p, root, base, problems):
    """The printer runs its old firmware (the build's program, every file of the image as before) or the whole
    new one (the installed program, every file the image's), never a mixture."""
    new = image_files(campaign.firmware_package())
    installed = "run.sh: starting the firmware installed in the root" in p.run_out()
    mixed = []
    for rel, sha in sorted(new.items()):
        old, now = imagefile.now_in(base, rel), imagefile.now_in(root, rel)
        if old == sha:
            continue  # the same in both firmwares
        if now != (sha if installed else old):
            mixed.append("%s %s" % (rel, "new" if now == sha else "old" if now == old else "neither old nor new"))
    if mixed:
        problems["half files listed"].append("firmware: the %s program started with %s" % (
            "installed" if installed else "build's", ", ".join(mixed[:4])))


# ---- what each activity is meant to store, from its input

def received(name, sent):
    """A received print file: under its name byte for byte as sent (sent(campaign, base files, product)), the
    older print files of the local storage gone."""
    def truths(campaign, base_files, product):
        new = "mnt/UDISK/" + name
        out = {r: None for r in base_files if is_print_file(r) and r != new}
        out[new] = sent(campaign, base_files, product)
        return out
    return truths


def the_sample(campaign, base_files, product):
    """What the LAN, the desktop and the cloud send (sent_copy)."""
    with open(campaign.print_file(product), "rb") as f:
        return f.read()


def the_stick_file(campaign, base_files, product):
    with open(os.path.join(campaign.stick(product), USB_FILE), "rb") as f:
        return f.read()


UI_CONFIG = "usr/bin/Tessaron/TORVE_UIConfig.ini"


def reset_truths(campaign, base_files, product):
    out = {r: REMADE for r in ("etc/CENCRYPT", "etc/PLAINCODE", "usr/bin/Tessaron/config.json")}
    # The networks forgotten: the station stays on its network until the Wi-Fi manager finds it forgotten (the
    # welcome's list, between two resets), then it is on none: as before or gone.
    out["etc/wifi/simconnected"] = REMADE
    out.update({r: REMADE if r == "mnt/UDISK/sample-%s.kldlpv4" % product else None
                for r in base_files if is_print_file(r)})
    head = []
    for line in base_files.get("etc/wifi/wpa_supplicant.conf", b"").splitlines(keepends=True)[:4]:
        if line.strip().startswith(b"network"):
            break
        head.append(line)
    out["etc/wifi/wpa_supplicant.conf"] = b"".join(head)
    out["usr/bin/Tessaron/torvemachine.ini"] = base_files["usr/bin/Tessaron/torvemachine-bak.ini"]
    # The screens' settings as a new printer has them; between two resets, the welcome's language and region.
    with open(os.path.join(campaign.src, "sim/rootfs", UI_CONFIG), "rb") as f:
        new = parse_ini(f.read())
    saves = [new]
    for _ in range(times(RESETS) - 1):
        saves += [{"General/currentLangIndex": "0", "General/currentLang": "English"}, {"General/currentArea": "0"},
                  new]
    out[UI_CONFIG] = Saves(*saves)
    return out
VIDEO = re.compile(r"^mnt/UDISK/video/[^/]*\.mp4$")
# The previews of a print file the printer opens, drawn by the program.
PREVIEWS = {"usr/bin/Tessaron/" + name: Sound("a whole picture (signature, every chunk with its CRC)")
            for name in ("FrontImag.png", "TopImag.png")}


def print_truths(campaign, base_files, product):
    """The print's video (named by its time and its digest) and the file's previews, drawn by the program: each
    whole by its parser (the video's boxes and the digest its name holds, the pictures' chunks and CRCs)."""
    out = dict(PREVIEWS)
    out[VIDEO] = Sound("a video whose boxes are whole and whose name's MD5 holds")
    return out


def mask_truths(campaign, base_files, product):
    """The mask: as many cells as the calibration parameters of the product give; the grid of the fixture's
    readings: rows of equal width, every reading a light the sensor saw (above 0)."""
    ini = parse_ini(base_files["usr/bin/Tessaron/mengCalibrate.ini"])
    rows, cols = int(ini[product + "/nMultipleRow"]), int(ini[product + "/nMultipleCol"])

    def mask_shape(data):
        shape = int.from_bytes(data[20:24], "big"), int.from_bytes(data[24:28], "big")
        return None if shape in ((rows, cols), (cols, rows)) else "a %d x %d mask, not %d x %d" % (shape + (rows, cols))

    def readings(data):
        values = [int(v) for v in data.decode("ascii").replace("\n", ",").split(",") if v != ""]
        return None if all(v > 0 for v in values) else "a reading of 0 or less"
    return {"device/mengData.doc": Sound("a mask of %d x %d cells" % (rows, cols), mask_shape),
            "device/mengOrgData.csv": Sound("the fixture's readings, rows of equal width, each above 0", readings)}


def describe_truths(versions):
    """The truths a run's files are judged by, for the log."""
    out = []
    exact = [rel for rel, truth in versions.truths.items() if isinstance(truth, bytes) and not is_print_file(rel)]
    if len(exact) > 8:
        out.append("%d files (%s, ...): exactly as the input has them (or as before)" % (
            len(exact), ", ".join(sorted(exact)[:3])))
    for rel, truth in sorted(versions.truths.items()) + [(p.pattern, t) for p, t in versions.patterns]:
        if len(exact) > 8 and rel in exact:
            continue
        if truth is None:
            out.append("%s gone (or as before)" % rel)
        elif truth == REMADE:
            out.append("%s gone, as before, or as a start makes it anew" % rel)
        elif isinstance(truth, bytes):
            out.append("%s: exactly the %d bytes of the input (or as before)%s" % (
                rel, len(truth), ", and its checksum" if is_print_file(rel) else ""))
        elif isinstance(truth, Saves):
            out.append("%s: the saves %s (or all as before)" % (rel, truth))
        elif isinstance(truth, Sound):
            out.append("%s: %s" % (rel, truth))
        else:
            out.append("%s: %s in one save (or all as before%s)" % (
                rel, ", ".join("%s=%s" % kv for kv in sorted(truth.items())), ", or gone" if isinstance(truth, MayGo)
                else ""))
    out.append("every other file: its parser or checksum, then its content before the activity")
    return "; ".join(out)


ACTIVITIES = [
    # English (the first of the language table), then the region International (0).
    Activity("first start", lambda p: p.wait_text(WELCOME, 60), act_first_start, base="welcome",
             firsts=(WELCOME, "OK", HOME), aimed=True, truths=lambda c, base_files, product: {
                 UI_CONFIG: Saves({"General/currentLangIndex": "0", "General/currentLang": "English"},
                                  *[{"General/currentArea": AREA_INDEX[a]}
                                    for a in FIRST_AREAS[-times(len(FIRST_AREAS)):]])}),
    # The open network joined, then the one the printer was on, and again: each saved last (the open one as an
    # open network), and the station on it.
    Activity("Wi-Fi join", prepare_wifi, act_wifi, truths=wifi_joins),
    # Mainland China is region 1.
    Activity("region change with reboot", prepare_region, act_region, truths=region_saves),
    # The reset removes the access code's store and the cloud identity; the start after its reboot makes them anew.
    # The reset also forgets the saved networks (the configuration's opening lines kept), puts the factory copy of
    # the machine parameters back and removes the print files; run.sh's start makes its sample anew.
    Activity("factory reset", prepare_reset, act_reset, firsts=(WELCOME, HOME), truths=reset_truths),
    Activity("clean screen time", prepare_clean_time, act_clean_time,
             truths=lambda c, base_files, product: {"usr/bin/Tessaron/TORVE_UIConfig.ini": Saves(
                 *[{"General/currentClearTime": str(40 + i)} for i in range(times(CLEAN_SAVES))])}),
    Activity("print parameter", prepare_print_parameter, act_print_parameter, truths=parameter_saves),
    Activity("time-lapse switch", prepare_timelapse, act_timelapse, truths=timelapse_saves),
    # The code's token is the program's own encryption: its file is judged by its form.
    Activity("access code", prepare_access_code, act_access_code,
             truths=lambda c, base_files, product: {"etc/PLAINCODE": Saves(*[{"PlainCode": code}
                                                                             for code in access_codes()]),
                                                    "etc/CENCRYPT": Sound("the user klqm and a token", token_form)}),
    # The print at a hundredth of the motion board's time, with the time-lapse on and the camera plugged in: the
    # print stores its video.
    Activity("print in progress", prepare_print, act_print, time_scale="0.05", options=("--camera",),
             seed=lambda c, root: seed_timelapse(c, root), truths=print_truths),
    Activity("USB import", prepare_usb_import, act_usb_import, options=("--usb", "{stick}"),
             truths=received(USB_FILE, the_stick_file)),
    Activity("LAN upload", prepare_lan_upload, act_lan_upload, truths=received("lan-upload.kldlpv4", the_sample)),
    Activity("desktop send", prepare_desktop_send, act_desktop_send,
             truths=received("desktop-send.kldlpv4", the_sample)),
    Activity("service command from a stick", prepare_service_command, act_service_command,
             options=("--usb", "{commands}"), truths=identity_written),
    Activity("mask calibration", prepare_mask, act_mask, options=("--fixture",), product="QX31", truths=mask_truths),
    Activity("cloud registration answer", prepare_registration, act_registration,
             seed=lambda c, root: seed_cloud(c, root, identity=False), cloud=True, truths=registration_truths),
    Activity("cloud print download", prepare_cloud_print, act_cloud_print,
             seed=lambda c, root: seed_cloud(c, root, identity=True), cloud=True,
             truths=lambda c, base_files, product: dict(received(CLOUD_FILE, the_sample)(c, base_files, product),
                                                        **PREVIEWS)),
    Activity("firmware install", prepare_firmware, act_firmware, options=("--usb", "{firmware}"),
             check=check_firmware, truths=firmware_truths),
]


# ---- one campaign

class Killer(threading.Thread):
    """Kills the printer the moment the layer cut by itself (it looks every 5 ms), or when joined."""

    def __init__(self, layer, printer):
        super().__init__(daemon=True)
        self.layer, self.printer = layer, printer
        self.done = threading.Event()

    def run(self):
        while not self.layer.has_cut() and not self.done.wait(0.005):
            pass
        self.printer.kill()

    def join(self, timeout=None):
        self.done.set()
        super().join(timeout)


class Campaign:
    def __init__(self, args):
        self.src, self.build, self.args = os.path.abspath(args.src), os.path.abspath(args.build), args
        self.work = tempfile.mkdtemp(prefix="powercut-")
        self.cutfs = os.path.join(self.build, "tests/powercut/cutfs")
        self.preload = os.path.join(self.build, "tests/powercut/libcutsync.so")
        self.bases = {}
        self.usual = {}
        self.peers = Peers(self.work)
        self.package = None

    def close(self):
        self.peers.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def firmware_package(self):
        """The build's firmware as the package a user puts on a stick (made once)."""
        if self.package is None:
            out = os.path.join(self.work, "release")
            subprocess.run([os.path.join(self.src, "scripts/release.sh"), "--development-key", self.build, FIRMWARE,
                            out], check=True, stdout=subprocess.DEVNULL)
            self.package = os.path.join(out, update_check.package_name(FIRMWARE) + ".tar.gz")
        return self.package

    def command_stick(self, product):
        """A stick whose root holds one service command file: the identity command (7) with the values of
        IDENTITY."""
        stick = os.path.join(self.work, "command-stick")
        if not os.path.isdir(stick):
            os.makedirs(stick)
            ini = configparser.ConfigParser(interpolation=None)
            ini.optionxform = str
            ini["PARAMS"] = dict(Cmd="Cmd7", strProduct=product, strSnum=IDENTITY["snum.txt"],
                                 strDn=IDENTITY["dn.txt"], strMac=IDENTITY["wifi_mac.txt"])
            with open(os.path.join(stick, CMD_FILE), "w") as f:
                ini.write(f)
        return stick

    def firmware_stick(self):
        stick = os.path.join(self.work, "firmware-stick")
        if not os.path.isdir(stick):
            os.makedirs(stick)
            shutil.copy(self.firmware_package(), stick)
        return stick

    def print_file(self, product):
        """The print file the peers send and the stick holds, made by our writer: the sample (107 KiB) in the
        short form; else one of 600 layers (3.2 MiB), whose receipt takes enough writes to offer 20 distinct
        places inside them (a file of 107 KiB reaches the desktop's receiver in one write)."""
        path = os.path.join(self.work, "sent-%s.kldlpv4" % product)
        if not os.path.exists(path):
            subprocess.run([os.path.join(self.build, "slicefile/tools/kldlptool"), "sample",
                            os.path.join(self.src, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"), path,
                            "--machine", product, "--layers", "20" if self.args.short else "600"], check=True,
                           stdout=subprocess.DEVNULL)
        return path

    def stick(self, product):
        """The USB stick's folder (beside the roots): the campaign's print file."""
        stick = os.path.join(self.work, "stick")
        if not os.path.isdir(stick):
            os.makedirs(stick)
            shutil.copy(self.print_file(product), os.path.join(stick, USB_FILE))
        return stick

    def printer(self, root, product, options, layer, name, a=None):
        sticks = {"{stick}": lambda: self.stick(product), "{firmware}": self.firmware_stick,
                  "{commands}": lambda: self.command_stick(product)}
        options = [sticks[o]() if o in sticks else o for o in options]
        out = os.path.join(self.work, name)
        os.makedirs(out, exist_ok=True)
        env = dict(layer.preload_env(self.preload) if layer else {}, TESSARON_BUILD_CHECKED="1")
        scale = (a.time_scale if a and a.time_scale else None) or os.environ["TESSARON_SIM_TIME_SCALE"]
        on_start = self.peers.before_start if a and a.cloud else None
        printer = Printer(self.src, self.build, product, root, out, options, env, scale, on_start)
        printer.campaign = self
        return printer

    def base(self, a, product):
        """A device root before the activity, made without the layer (all of it on the disk): a new printer
        started once to its welcome screen, or one through the first start to the home screen."""
        kind, options = a.base, a.options
        key = base_key(a, product)
        if key in self.bases:
            return self.bases[key]
        root = os.path.join(self.work, "base-%d" % len(self.bases))
        os.makedirs(root)
        if a.seed:
            a.seed(self, root)
        p = self.printer(root, product, options, None, "base-run", a)
        if kind == "home":
            p.start()
            try:
                run_check.first_start(p)
                p.wait_text(HOME, 60)
            finally:
                p.stop()
        # A start (the second for the home screen), timed: the usual time to the first screen.
        started = time.monotonic()
        p.start()
        try:
            p.wait_text(WELCOME if kind == "welcome" else HOME, 120)
            self.usual[key] = time.monotonic() - started
        finally:
            p.stop()
        self.bases[key] = root
        return root

    def fresh_copy(self, base, backing):
        shutil.rmtree(backing, ignore_errors=True)
        shutil.rmtree(backing + ".cutfs", ignore_errors=True)
        subprocess.run(["cp", "-a", base, backing], check=True)

    def layer(self, backing, mount, log=None):
        """The layer on backing; with log, its stored changes and durable contents logged there."""
        return cutlayer.Layer(self.cutfs, backing, mount, keep=NOT_STORAGE, wipe=MEMORY, not_stored=NOT_STORED,
                              log=log)

    def run_activity(self, a, product, log):
        options = a.options
        product = a.product or product
        base = self.base(a, product)
        backing, mount = os.path.join(self.work, "backing"), os.path.join(self.work, "root")
        base_files = stored_files(base)
        versions = Versions(base_files, a.truths(self, base_files, product) if a.truths else None)

        # The reference: the activity whole, no cut; the stored changes it makes (where the cuts may come) and what
        # it leaves, which must hold the activity's truths.
        self.fresh_copy(base, backing)
        reference_log = os.path.join(self.work, "reference.log")
        layer = self.layer(backing, mount, reference_log)
        layer.start()
        p = self.printer(mount, product, options, layer, "reference", a)
        try:
            started = time.monotonic()
            p.start()
            p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen: " + p.describe())
            usual = time.monotonic() - started
            started_files = stored_files(mount)
            a.prepare(p)
            prepared_files = stored_files(mount)
            first = layer.stored() + 1
            a.act(p)
            last = layer.stored()
            time.sleep(1)
        finally:
            p.stop()
            layer.stop()
        reference = cutlayer.Log(reference_log)
        if self.args.keep:
            os.makedirs(self.args.keep, exist_ok=True)
            shutil.copy(reference_log, os.path.join(self.args.keep, "%s-reference.log" % re.sub(r"\W+", "_", a.name)))
        versions.add_end(stored_files(backing))
        wrong = versions.wrong_end(versions.end)
        if wrong:
            raise Failure("the uncut run did not store what its input says: " + "; ".join(wrong))
        log("%s: judged by: %s" % (a.name, describe_truths(versions)))
        prints = ({r: d for r, d in versions.before.items() if is_print_file(r)},
                  {r: d for r, d in versions.end.items() if is_print_file(r)})
        # Where a cut may come: inside a data write (between a stored file's first data write and its
        # publication) or at another unsynced change.
        inside_places, other_places = cutlayer.places(reference.changes, first, last)

        # What a start itself writes (a start counter, a file seeded): a restart without a cut. The keys it changes
        # are left out of the mixes looked for after a restart.
        restarted = versions.copy()
        restart_log = os.path.join(self.work, "reference-restart.log")
        layer = self.layer(backing, mount, restart_log)
        layer.start()
        p = self.printer(mount, product, options, layer, "reference-restart", a)
        try:
            p.start()
            p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen")
            time.sleep(2)
        finally:
            p.stop()
            layer.stop()
        restarted.add_end(stored_files(backing))
        # Keys a start itself writes (a start counter): changed by the reference run's start or by the restart.
        volatile = changed_keys(versions.end, restarted.end)
        # A start writes some keys after its first screen (the login counter): what changed before the activity
        # began is the start's too.
        for rel, keys in list(changed_keys(versions.before, started_files).items()) + \
                list(changed_keys(versions.before, prepared_files).items()):
            volatile.setdefault(rel, set()).update(keys)

        usual = self.usual.get(base_key(a, product), usual)
        row = {c: 0 for c in COLUMNS[1:]}
        row["activity"] = a.name
        log("%s: keys a start itself writes (left out): %s" % (a.name, "; ".join(
            "%s: %s" % (rel, ", ".join(sorted(keys))) for rel, keys in sorted(volatile.items()) if keys) or "none"))
        untruthed = versions.untruthed(volatile)
        row["files no truth names"] = len(untruthed)
        if untruthed:
            log("%s: FILES NO TRUTH NAMES (judged meanwhile by their parser and the uncut run's end): %s" % (
                a.name, ", ".join(untruthed)))
            for rel in untruthed:
                log("  %s: %s" % (rel, change_of(versions.before.get(rel), versions.end.get(rel), rel)))
        row["places inside a write"] = len(inside_places)
        log("%s: %d stored changes in the activity, %d places inside a data write, %d at other unsynced changes"
            % (a.name, last - first + 1, len(inside_places), len(other_places)))
        rng = random.Random("%s/%s" % (self.args.seed, a.name))
        wanted = self.args.cuts - 1 if self.args.short else self.args.cuts
        plan = cut_plan(rng, [p - first + 1 for p in inside_places], [p - first + 1 for p in other_places],
                        last - first + 2 if self.args.short else None, a.end_kind)
        # An activity whose write offers fewer places than wanted (the gate fails it) stops once each was cut.
        reach = min(wanted, len(inside_places))
        attempt, distinct = 0, set()
        while plan and (len(distinct) < reach or attempt < self.args.cuts) and attempt < 3 * self.args.cuts:
            moment, kind = plan.pop(0)
            attempt += 1
            try:
                aim = aim_of(reference.changes, first - 1 + moment) if a.aimed else None
                problems, inside, other, at = self.cut_once(a, product, base, backing, mount, moment, kind, usual,
                                                            versions, restarted, volatile, prints, base_files, aim)
            except Failure as e:
                # Before its cut: the activity could not be led to its writing on a printer not yet cut.
                out = os.path.join(backing, "tessaron.out")
                last_words = open(out, errors="replace").read()[-600:] if os.path.exists(out) else ""
                log("  cut %d: not made, the activity could not be driven: %s\n    the program's last words: %s"
                    % (attempt, e, last_words))
                row["activity failed"] += 1
                continue
            except Exception:  # noqa: BLE001 - a fault of the harness: loud, counted, its folder kept
                kept = self.keep_folder(a, attempt, backing)
                log("  cut %d: HARNESS FAULT (the folder is kept in %s):\n%s" % (attempt, kept,
                                                                                  traceback.format_exc()))
                row["harness faults"] += 1
                self.recover(backing, mount)
                continue
            row["cuts"] += 1
            row["inside a write"] += 1 if inside else 0
            if inside:
                distinct.add(at)
                row["inside at distinct places"] = len(distinct)
            row["at other unsynced changes"] += 1 if other and not inside else 0
            log("  cut %d (%s) %s of the activity's %d: %s" % (
                attempt, kind, "before stored change %d" % at if isinstance(at, int) else at, last - first + 1,
                "inside the data write of " + ", ".join(inside) if inside else
                "at the unsynced change of " + ", ".join(other) if other else "no write under way"))
            for column, found in problems.items():
                row[column] += count_of(column, found)
                for f in found:
                    log("  cut %d: %s: %s" % (attempt, column, f))
            if any(problems.get(c) for c in PROBLEMS):
                self.keep_folder(a, attempt, backing)
        log("%s: %d cuts, %d inside a data write, %d at other unsynced changes (usual start %.1f s)" % (
            a.name, row["cuts"], row["inside a write"], row["at other unsynced changes"], usual))
        return row

    def keep_folder(self, a, attempt, backing):
        """The root of a failed cut, in --keep's folder or else in one of its own that outlives the campaign."""
        if not self.args.keep:
            self.args.keep = tempfile.mkdtemp(prefix="powercut-kept-")
        os.makedirs(self.args.keep, exist_ok=True)
        kept = os.path.join(self.args.keep, "%s-%02d" % (re.sub(r"\W+", "_", a.name), attempt))
        shutil.rmtree(kept, ignore_errors=True)
        subprocess.run(["cp", "-a", backing, kept], check=False)
        return kept

    def recover(self, backing, mount):
        """After a harness fault: whatever still runs on the root killed, the mount let go."""
        Printer.kill_root(mount)
        subprocess.run(["umount", "-l", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def cut_once(self, a, product, base, backing, mount, moment, kind, usual, versions, restarted, volatile, prints,
                 base_files, aim=None):
        """One cut just before the activity's stored change numbered moment (from 1). (The problems found, the files
        inside a data write at the cut, the files with another unsynced change, the cut's place among the
        activity's stored changes.)"""
        problems = {c: [] for c in FOUND}
        self.fresh_copy(base, backing)
        cut_log = os.path.join(self.work, "cut.log")
        layer = self.layer(backing, mount, cut_log)
        layer.start()
        if aim:
            layer.cut_after_path(aim[0], aim[1], kind)
        p = self.printer(mount, a.product or product, a.options, layer, "cut", a)
        try:
            p.start()
            p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen: " + p.describe())
            a.prepare(p)
            first = layer.stored() + 1
            if not aim:
                layer.cut_before_stored(first - 1 + moment, kind)
            killer = Killer(layer, p)
            killer.start()
            done = False
            try:
                a.act(p)
                done = not layer.has_cut()
            except (Failure, OSError) as e:
                if not layer.has_cut():
                    # It failed before the cut: no figure of a cut, but a fault of the activity, and counted.
                    problems["activity failed"].append("before its cut: %s" % e)
            if not layer.has_cut():
                if done:
                    time.sleep(1)  # what the program does right after the peer saw it done
                layer.cut(kind)  # this run made fewer changes: the cut after its last
            killer.join()
        finally:
            p.kill()
            layer.stop()
        cut = cutlayer.Log(cut_log)
        made = cut.cut if cut.cut is not None else 0
        inside = cutlayer.data_writing_at(cut.changes, made, first)
        other = cutlayer.writing_at(cut.changes, made, first)
        check_files(self.build, backing, versions, prints, problems, "after the cut", volatile)
        if done:
            # Done and a second more: what the activity stores is on the disk, the removals it makes too.
            problems["files not as stored"] += ["after a cut once the activity was done: " + w
                                                for w in versions.wrong_end(stored_files(backing))]

        # The restart on the same root.
        layer = self.layer(backing, mount)
        layer.start()
        p = self.printer(mount, a.product or product, a.options, layer, "restart", a)
        try:
            started, shown, ended = time.monotonic(), None, False
            # Not under 40 s: a start of a few seconds doubled is no bound for a loaded 2-core machine.
            limit = max(2 * usual + 10, 40)
            # A firmware install the cut stopped is ended by the start before the program starts (as the board's
            # start does): the work of the install, not of a start; timed apart, and the first screen from its end.
            ending = InstallEnd(os.path.join(mount, UPDATE_AREA), started) \
                if os.path.lexists(os.path.join(backing, UPDATE_AREA)) else None
            try:
                p.start()
                p.wait(lambda: any(p.find(t) for t in a.firsts), limit, "no first screen")
                shown = time.monotonic() - started
                time.sleep(1)
                ended = p.proc.poll() is not None
            except Failure:
                pass
            install = ending.took() if ending else None
            fault = start_failure(shown - install if shown is not None and install else shown, ended, limit)
            if fault:
                problems["starts failed"].append("%s%s: %s" % (
                    fault, " after the install's end (%.1f s)" % install if install else "", p.run_out()[-400:]))
        finally:
            p.stop()
            layer.stop()
        if a.check:
            a.check(self, p, backing, base, problems)
        left_over(backing, base_files, restarted, problems)
        check_files(self.build, backing, restarted, prints, problems, "after the restart", volatile)
        # Where it landed: an aimed cut by the file and the count of its changes in this run.
        landed = aim_of(cut.changes, made + 1) if aim else None
        at = "after change %d of %s" % (landed[1], landed[0]) if landed else made - first + 2
        return problems, inside, other, at


UPDATE_AREA = "usr/share/tessaron-update"


class InstallEnd(threading.Thread):
    """When a start ended the firmware install a cut left: its update area gone from the root."""

    def __init__(self, area, started):
        super().__init__(daemon=True)
        self.area, self.started, self.gone = area, started, None
        self.start()

    def run(self):
        while os.path.lexists(self.area) and time.monotonic() - self.started < 600:
            time.sleep(0.05)
        if not os.path.lexists(self.area):
            self.gone = time.monotonic() - self.started

    def took(self):
        """Seconds from the start to the install's end (None: not ended)."""
        return self.gone


def aim_of(changes, n):
    """The place just before stored change n of a run, as (path, count): after the count'th change of the path of
    change n - 1 since the mount, a temporary's random name as ".XXXXXX" (the temporaries of one file counted
    together); None where no such change names a file. Counted from the mount, not from the activity's first
    change: a save that the start or the lead-in began may end after it in one run and before it in another."""
    def key(path):
        return re.sub(r"\.[A-Za-z0-9]{6}$", ".XXXXXX", path)
    before = [c for c in changes if c[0] < n]
    if not before or before[-1][0] != n - 1 or before[-1][3] in ("", "."):
        return None
    path = key(before[-1][3])
    return path, sum(1 for c in before if key(c[3]) == path)


def start_failure(shown, ended, limit):
    """What is wrong with a start whose first screen showed after shown seconds (None: never) and whose program
    ended soon after it (ended), against the limit; None when nothing is."""
    if shown is None:
        return "no first screen within %.0f s" % limit
    if shown > limit:
        return "the first screen after %.1f s, more than %.0f s" % (shown, limit)
    if ended:
        return "the program ended after its first screen (%.1f s)" % shown
    return None


def cut_plan(rng, inside, other, first=None, first_kind=cutlayer.METADATA_KEPT):
    """The cuts of an activity as (place, kind): each place inside a data write once, in a drawn order, the kinds
    alternating (metadata kept first); then those places again under the other kind; then the places at other
    unsynced changes. first: a place cut first under first_kind (the short form's, just after the activity's last
    change); the kinds then alternate from it."""
    inside, other = list(inside), list(other)
    rng.shuffle(inside)
    rng.shuffle(other)
    shift = 0 if first is not None and first_kind == cutlayer.METADATA_KEPT else 1
    plan = [(p, cutlayer.CUTS[(i + shift) % 2]) for i, p in enumerate(inside)]
    plan += [(p, cutlayer.CUTS[(i + shift + 1) % 2]) for i, p in enumerate(inside)]
    plan += [(p, cutlayer.CUTS[(i + shift) % 2]) for i, p in enumerate(other)]
    if first is not None:
        plan = [(first, first_kind)] + [c for c in plan if c != (first, first_kind)]
    return plan


# ---- the checks of a root after a cut or a restart

def check_files(build, root, versions, prints, problems, when, volatile=None):
    """Every stored file of the root against the valid states (Versions), its parser or checksum first: a file its
    parser cannot read, or an empty one (unless a valid state is empty), is unreadable; a print file of the local
    storage must be whole by its checksum and hold one of its contents; a value no valid state has is a default
    that came back; values one save stores together, some old and some new, are a half-done save. Keys a start
    itself changes (volatile, after a restart) are left out. A file under a temporary name holds a write in
    progress: any content, but after the restart it is counted (left_over). The older print files or the new
    ones must all be there."""
    files = stored_files(root)
    for rel in sorted(set(files) | set(versions.before) | set(versions.end) | set(versions.truths)):
        if IN_PROGRESS.match(rel) or rel.endswith(".lock"):
            continue  # judged after the restart: left_over
        got = files.get(rel)
        if got is None:
            if not versions.may_be_absent(rel):
                problems["files not as stored"].append("%s: %s is gone" % (when, rel))
            continue
        if got == b"":
            if not versions.may_be_empty(rel):
                problems["files unreadable"].append("%s: %s: empty" % (when, rel))
            continue
        if is_print_file(rel):
            if not print_file_whole(build, os.path.join(root, rel)):
                problems["half files listed"].append("%s: %s (%d bytes)" % (when, rel, len(got)))
            elif not versions.holds(rel, got):
                problems["files not as stored"].append("%s: %s: whole, but %d bytes none of the %d contents it "
                                                       "may hold" % (when, rel, len(got), len(versions.contents(rel))))
            continue
        check_values(rel, got, versions, problems, when, (volatile or {}).get(rel, set()))
    check_print_files(files, prints, problems, when)


def check_values(rel, got, versions, problems, when, ignore):
    truth = versions.truth(rel)
    if isinstance(truth, Sound):
        if versions.holds(rel, got):
            return  # as before the activity
        for wrong in judge_sound(rel, got, truth):
            column = "files unreadable" if wrong.startswith("unreadable") else "files not as stored"
            problems[column].append("%s: %s: %s" % (when, rel, wrong))
        return
    parse = parser_for(rel)
    if parse is None:
        if not versions.holds(rel, got):
            problems["files not as stored"].append("%s: %s: %d bytes, none of the %d contents it may hold" % (
                when, rel, len(got), len(versions.contents(rel))))
        return
    try:
        values = parse(got, rel)
    except (ValueError, UnicodeDecodeError, configparser.Error) as e:
        problems["files unreadable"].append("%s: %s: %s" % (when, rel, e))
        return
    if values == SOUND:
        return
    if values is None:
        if not versions.holds(rel, got):
            problems["files not as stored"].append("%s: %s: sound, but none of the %d contents it may hold" % (
                when, rel, len(versions.contents(rel))))
        return
    known = versions.states(rel, parse, ignore)
    values = {k: v for k, v in values.items() if k not in ignore}
    if not known:
        problems["files not as stored"].append("%s: %s: none of the contents it may hold reads" % (when, rel))
        return
    wrong = ["%s=%r (may be: %s)" % (k, v, sorted({str(kv.get(k)) for kv in known})[:3])
             for k, v in sorted(values.items()) if all(kv.get(k) != v for kv in known)]
    lost = [k for k in sorted(set().union(*[set(kv) for kv in known]) - set(values))
            if all(k in kv for kv in known)]
    if wrong or lost:
        problems["settings mixed or defaulted"].append(
            "%s: %s: %s" % (when, rel, "; ".join(wrong[:3] + ["%s missing" % k for k in lost[:3]])))
        return
    if isinstance(truth, (dict, Saves)):
        # The values one save stores: all of them as before, or all as one save left them.
        keys = set().union(*(truth.saves if isinstance(truth, Saves) else [truth])) - set(ignore)
        saved = {k: values.get(k) for k in keys}
        if all(saved != {k: kv.get(k) for k in keys} for kv in known):
            problems["settings mixed or defaulted"].append(
                "%s: %s mixes the values of two saves: %s" % (when, rel, sorted(saved.items())))


# The LAN server's upload in progress: the data at the file's size, then a trailer (its size and the bytes received,
# 8 bytes each, big-endian, then the file's name and the upload's key, each a 4-byte length and UTF-16 text). The
# next upload of the same file resumes from it, across a restart too.
LAN_RESUME = "mnt/UDISK/wifi_tranfer.tmp"


def read_resume(data):
    """(size, received, file name, key) of a LAN upload's resume file; ValueError when it cannot be resumed."""
    def text(at):
        if at + 4 > len(data):
            raise ValueError("a string cut short")
        n = int.from_bytes(data[at:at + 4], "big")
        if n == 0xFFFFFFFF:
            return "", at + 4
        if n % 2 or at + 4 + n > len(data):
            raise ValueError("a string of %d bytes in %d" % (n, len(data) - at - 4))
        return data[at + 4:at + 4 + n].decode("utf-16-be"), at + 4 + n
    for at in range(max(0, len(data) - 4096), len(data) - 16 + 1):
        size = int.from_bytes(data[at:at + 8], "big", signed=True)
        if size != at:
            continue
        received = int.from_bytes(data[at + 8:at + 16], "big", signed=True)
        try:
            name, after = text(at + 16)
            key, after = text(after)
        except (ValueError, UnicodeDecodeError):
            continue
        if after == len(data) and 0 <= received <= size:
            return size, received, name, key
    raise ValueError("no trailer that reads (%d bytes)" % len(data))


def judge_resume(data, versions):
    """What keeps a LAN upload's resume file from being resumed into the file sent (None when nothing does): its
    trailer names a print file the activity receives, with that file's size, and the bytes it says it received
    are the sent file's."""
    try:
        size, received, name, _ = read_resume(data)
    except ValueError as e:
        return str(e)
    sent = versions.truth("mnt/UDISK/" + name)
    if not isinstance(sent, bytes):
        return "it names %r, no file the activity receives" % name
    if size != len(sent):
        return "its size %d is not the %d bytes sent" % (size, len(sent))
    if data[:received] != sent[:received]:
        return "its first %d bytes, said received, are not the ones sent" % received
    return None


def left_over(root, base_files, versions, problems):
    """After the restart: what the cut left under a temporary name (a replace's, an unpack's, a received file's
    partial copy, a download's or an update's working file), or as a settings lock, and the start did not clear
    (on a printer cut again and again these pile up, and a lock can hold a later save); none is excused by its
    name. The one a later transfer takes over, the LAN upload's resume file, is counted apart when it can be
    resumed into the file sent and kept as a temporary when it cannot. A temporary that holds a content meant for
    its own name, where that name may not be absent and is, holds the only copy: a loss."""
    files = stored_files(root)
    for rel in sorted(files):
        if rel in base_files:
            continue
        if rel.endswith(".lock"):
            problems["locks left"].append("after the restart: %s" % rel)
        elif rel == LAN_RESUME:
            wrong = judge_resume(files[rel], versions)
            if wrong:
                problems["temporaries kept"].append("after the restart: %s, not resumable: %s" % (rel, wrong))
            else:
                problems["uploads resumable"].append("after the restart: %s" % rel)
        elif IN_PROGRESS.match(rel):
            problems["temporaries kept"].append("after the restart: %s" % rel)
        for own in own_names(rel, versions):
            if own not in files and not versions.may_be_absent(own) and versions.holds(own, files[rel]):
                problems["files not as stored"].append("after the restart: %s is gone, its only copy under the "
                                                       "temporary %s" % (own, rel))


def own_names(rel, versions):
    """The names a temporary's content may be meant for: its name without the temporary's ending, and for a
    received file's copy ("<stem>.bak", its suffix replaced) each file of that stem the activity knows."""
    m = re.match(r"^(.*?)(\.[A-Za-z0-9]{6}|\.bak|_tmp|\.part|\.finish|\.swupdate-new)+$", rel)
    if not m or re.search(r"/\.unpack-", rel):
        return []
    out = [m.group(1)]
    if rel.endswith(".bak"):
        stem = m.group(1)
        out += [r for r in set(versions.before) | set(versions.truths) if r.startswith(stem + ".") and r != rel]
    return out


def check_print_files(files, prints, problems, when):
    """The print files of the local storage as a whole: the older ones all there, or the new ones."""
    before, end = prints
    new = {r: d for r, d in end.items() if before.get(r) != d}
    now = {r: d for r, d in files.items() if is_print_file(r)}
    if not new or all(now.get(r) == d for r, d in before.items()) or all(now.get(r) == d for r, d in new.items()):
        return
    problems["print files lost"].append("%s: mnt/UDISK: neither the older print files (%s) nor the new ones (%s); "
                                        "it holds %s" % (when, ", ".join(sorted(before)), ", ".join(sorted(new)),
                                                         ", ".join(sorted(now)) or "none"))


def change_of(old, new, rel):
    """What the uncut run changed of a file, for the log: its keys' values, or its sizes."""
    parse = parser_for(rel)
    try:
        a, b = parse(old or b"", rel) if old else {}, parse(new or b"", rel) if new else {}
    except (TypeError, ValueError, UnicodeDecodeError, configparser.Error):
        a = b = None
    if isinstance(a, dict) and isinstance(b, dict):
        return ", ".join("%s: %s -> %s" % (k, a.get(k), b.get(k)) for k in sorted(set(a) | set(b))
                         if a.get(k) != b.get(k))
    return "%s -> %s" % ("%d bytes" % len(old) if old is not None else "none",
                         "%d bytes" % len(new) if new is not None else "gone")


def changed_keys(before, after):
    """{file: keys} whose values differ between two sets of files (the parsed ones)."""
    out = {}
    for rel in set(before) & set(after):
        parse = parser_for(rel)
        if parse is None or before[rel] == after[rel]:
            continue
        try:
            a, b = parse(before[rel], rel), parse(after[rel], rel)
        except (ValueError, UnicodeDecodeError, configparser.Error):
            continue
        if isinstance(a, dict) and isinstance(b, dict):
            out[rel] = {k for k in set(a) | set(b) if a.get(k) != b.get(k)}
    return out


# The cuts' counts: the cuts made, the distinct places inside a data write the uncut run offered, the cuts that
# landed inside one and those at another unsynced change.
COUNTS = ["cuts", "places inside a write", "inside a write", "inside at distinct places", "at other unsynced changes"]
# What a cut finds. Every column fails the campaign but one: a LAN upload's resume file judged resumable into the
# file sent (the next upload of it takes it over), shown so that none piles up unseen.
FOUND = ["starts failed", "files unreadable", "files not as stored", "settings mixed or defaulted", "half files listed",
         "print files lost", "temporaries kept", "uploads resumable", "locks left", "activity failed",
         "harness faults"]
# Counted once per activity, from its uncut run: a file it changed that no truth names.
COLUMNS = ["activity"] + COUNTS + FOUND + ["files no truth names"]
PROBLEMS = [c for c in FOUND if c != "uploads resumable"] + ["files no truth names"]


def base_key(a, product):
    """Activities that start from the same root share it."""
    return (a.base, a.product or product, tuple(a.options), a.seed is not None and a.name)


def count_of(column, found):
    """What one cut adds to a column: a failed start or activity once, a file once (seen after the cut and again
    after the restart, or with several wrong values, it is one file)."""
    if column in ("starts failed", "activity failed", "harness faults"):
        return min(len(found), 1)
    return len({re.sub(r"^[^:]*: ([^ :]+).*$", r"\1", f, flags=re.S) for f in found})


def gate(rows, wanted):
    """What fails the campaign: any problem counted, a file no truth names, or an activity with fewer than wanted
    cuts inside a data write at distinct places (an activity whose write offers fewer repeats it)."""
    out = ["%s: %d %s" % (row["activity"], row[c], c) for row in rows for c in PROBLEMS if row[c]]
    for row in rows:
        if row["inside at distinct places"] < max(wanted, 1):
            out.append("%s: %d cuts inside a data write at distinct places, fewer than %d (%d places offered)" % (
                row["activity"], row["inside at distinct places"], max(wanted, 1), row["places inside a write"]))
    return out


def print_table(rows, out):
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows:
        lines.append("| " + " | ".join(str(row[c]) for c in COLUMNS) + " |")
    text = "\n".join(lines) + "\n"
    out.write(text)
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("src")
    ap.add_argument("build")
    ap.add_argument("--cuts", type=int, default=20)
    ap.add_argument("--seed", default="63")
    ap.add_argument("--only")
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--product", default="QX31")
    ap.add_argument("--keep")
    ap.add_argument("--table")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    if args.list:
        print("\n".join(a.name for a in ACTIVITIES))
        return 0
    cutlayer.in_own_namespace()
    chosen = ACTIVITIES
    if args.only:
        names = [n.strip() for n in args.only.split(",")]
        chosen = [a for a in ACTIVITIES if a.name in names]
        if len(chosen) != len(names):
            print("unknown activity among %s (--list names them)" % names)
            return 2
    if args.short:
        REPEATED["short"] = True
        # The short form for the test passes: every activity (or those of --only), the two received files on a
        # printer at its welcome screen (no first start to go through); one cut just after the activity's last
        # change, the others inside a data write.
        chosen = [Activity(a.name, a.prepare, a.act, base="welcome", firsts=(WELCOME,), truths=a.truths)
                  if a.name in SHORT else a for a in chosen]
        # Once the activity is done: with the names lost, a removal it left unsynced comes back (LAN upload); with
        # the metadata kept, a file named before its data was synced comes back empty (the others).
        for a in chosen:
            a.end_kind = cutlayer.NAMES_LOST if a.name == "LAN upload" else cutlayer.METADATA_KEPT
    os.environ["TESSARON_SIM_TIME_SCALE"] = os.environ.get("TESSARON_SIM_TIME_SCALE", "0.1")
    check_build(os.path.abspath(args.build))
    campaign = Campaign(args)
    rows, failed = [], False

    def log(line):
        print(line, flush=True)
    try:
        for a in chosen:
            try:
                rows.append(campaign.run_activity(a, args.product, log))
            except Failure as e:
                log("%s: the activity could not be driven: %s" % (a.name, e))
                failed = True
            except Exception:  # noqa: BLE001 - a fault of the harness: loud, and the next activity still runs
                log("%s: HARNESS FAULT:\n%s" % (a.name, traceback.format_exc()))
                failed = True
    finally:
        campaign.close()
    text = print_table(rows, sys.stdout)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text)
    faults = gate(rows, args.cuts - 1 if args.short else args.cuts)
    for fault in faults:
        print(fault)
    return 1 if failed or faults else 0


if __name__ == "__main__":
    sys.exit(main())
