#!/usr/bin/env python3
"""Power cuts inside the printer's writing activities: ./run.sh on a device root served by cutfs, an activity
driven the way a user or a peer drives it, the power cut at a seeded random moment inside it (the layer drops
what was not durable, the program and everything run.sh started are killed at once), then ./run.sh again on
the same root, and checks:
  - the program starts and shows its first screen within twice its usual time (plus 10 s);
  - every stored file it reads parses (INI, JSON, key=value, the mask and grid files);
  - each setting holds its value from before the activity or from after it, never another (a default that
    came back with an emptied file), and no file holds some of both;
  - a print file in the local storage is whole (its checksum holds) or absent: nothing half-written is listed.
The cuts alternate between the layer's two kinds (the metadata since each folder's last sync lost, or all of
it committed; see cutfs.cpp).

usage: campaign.py SOURCE_DIR BUILD_DIR [--cuts N] [--seed S] [--only NAME,...] [--product P] [--keep DIR]
                   [--table FILE]
  --cuts N     cuts per activity (default 20)
  --seed S     the seed of the cut moments (default 63); the same seed cuts at the same moments
  --only       the activities to run (default: all; --list names them)
  --short      the short form of the test passes: LAN upload and desktop send on a printer at its welcome
               screen (use with --cuts 2; the first cut comes just after the activity's last change)
  --keep DIR   keeps, for each failed cut, the root after the cut and the logs of the restart
  --table FILE writes the table (markdown) to FILE as well
"""
import argparse
import configparser
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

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
NOT_STORAGE = ["dev", "proc", "board.log", "board.state", "board.out", "panel.txt", "panel.txt.tmp", "tessaron.out",
               "fixture.log", "fixture.out", "reboot.request", "mnt/exUDISK"]
MEMORY = ["tmp"]
# Stored files the checks leave alone: the seed's read-only parts and what only people read.
# (The update's and the cloud download's working folders hold only temporaries, emptied at their next use.)
NOT_CHECKED = re.compile(r"^(usr/share/|usr/bin/Tessaron/(translation|resistive_img_png|onlineMode)/|"
                         r"mnt/UDISK/(installPkg|tmpCloud)/|"
                         r"usr/bin/klVideoCapture|mnt/UDISK/trovRunning\.log|.*\.lock$|.*\.png$)")
PRINT_SUFFIXES = (".kldlpv4", ".kldlp", ".ctb", ".klc")
SHORT = ("LAN upload", "desktop send")
USB_FILE = "usb-import.kldlpv4"  # on the stick of the USB import
HOME = "Print"        # on the home screen
WELCOME = "Language"  # on the first-start welcome


# ---- stored files: what each holds, as {key: value}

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
    text = data.decode("utf-8")
    if text.count("{") != text.count("}"):
        raise ValueError("unbalanced network blocks")
    return {"networks": " ".join(re.findall(r'ssid="([^"]*)"', text))}


def parse_mask(data):
    if len(data) < 28:
        raise ValueError("%d bytes" % len(data))
    rows, cols = int.from_bytes(data[20:24], "big"), int.from_bytes(data[24:28], "big")
    if len(data) != 28 + rows * cols:
        raise ValueError("a %d x %d mask in %d bytes" % (rows, cols, len(data)))
    return {"grid": hashlib.sha1(data).hexdigest()}


def parse_grid(data):
    rows = [line for line in data.decode("ascii").split("\n") if line]
    if not rows:
        raise ValueError("no rows")
    widths = {len([v for v in row.split(",") if v != ""]) for row in rows}
    for row in rows:
        [int(v) for v in row.split(",") if v != ""]
    if len(widths) != 1:
        raise ValueError("rows of %s values" % sorted(widths))
    return {"grid": hashlib.sha1(data).hexdigest()}


PARSERS = [
    (re.compile(r".*\.(ini|doc\.ini)$"), parse_ini),
    (re.compile(r".*\.json$"), parse_json),
    (re.compile(r"^etc/(PLAINCODE|CENCRYPT)$"), parse_key_values),
    (re.compile(r"^etc/wifi/wpa_supplicant\.conf$"), parse_wpa),
    (re.compile(r"^device/mengData\.doc$"), parse_mask),
    (re.compile(r"^device/mengOrgData\.csv$"), parse_grid),
]


def parser_for(rel):
    for pattern, parse in PARSERS:
        if pattern.match(rel):
            return parse
    return None


def stored_files(root):
    """{relative path: bytes} of the stored files the checks read."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        rel_folder = "" if rel_folder == "." else rel_folder
        dirs[:] = [d for d in dirs if not is_outside(os.path.join(rel_folder, d))]
        for name in files:
            rel = os.path.join(rel_folder, name)
            if is_outside(rel) or NOT_CHECKED.match(rel):
                continue
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if parser_for(rel) or rel.endswith(PRINT_SUFFIXES):
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


# The temporaries of our writers that a cut leaves under a new name each time, so that they pile up cut after
# cut: a replaced file's "<name>.XXXXXX" (the durable replace and the settings class) and the files of an
# unpack's staging folder ".unpack-XXXXXX". (The others keep one name each and are emptied or replaced at their
# next use: a received file's "<name>.bak", a download's "<name>_tmp", the LAN upload's "wifi_tranfer.tmp",
# which the next upload of the file resumes, and the files of the cloud's and the update's working folders.)
TEMPORARY = re.compile(r"^(?!.*\.sha256$)(.*\.[A-Za-z0-9]{6}|.*/\.unpack-[A-Za-z0-9]{6}/.+)$")


def temporaries(root):
    """The temporary files of our writers lying in the root's storage."""
    out = []
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        rel_folder = "" if rel_folder == "." else rel_folder
        dirs[:] = [d for d in dirs if not is_outside(os.path.join(rel_folder, d))]
        out += [os.path.join(rel_folder, n) for n in files
                if TEMPORARY.match(os.path.join(rel_folder, n)) and not is_outside(os.path.join(rel_folder, n))]
    return sorted(out)


def is_outside(rel):
    return any(rel == p or rel.startswith(p + "/") for p in NOT_STORAGE + MEMORY)


def settings_of(files):
    """({file: {key: value}}, [unreadable file: reason])."""
    values, unreadable = {}, []
    for rel, data in files.items():
        parse = parser_for(rel)
        if parse is None:
            continue
        try:
            values[rel] = parse(data)
        except (ValueError, UnicodeDecodeError, configparser.Error) as e:
            unreadable.append("%s: %s" % (rel, e))
    return values, unreadable


def print_file_whole(build, path):
    """The checksum rule of our reader: kldlptool info reads the file through it."""
    tool = os.path.join(build, "slicefile/tools/kldlptool")
    return subprocess.run([tool, "info", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# ---- the printer on a root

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
        mark = b"TESSARON_ROOT=" + self.root.encode() + b"\0"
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
                 time_scale=None, check=None):
        self.name, self.prepare, self.act, self.base = name, prepare, act, base
        self.options, self.firsts, self.product = list(options), firsts, product
        # seed(campaign, root): files a new root holds before its first start (its peers named there);
        # time_scale: the motion board's, else the campaign's; check(campaign, printer, root, problems): what
        # the activity checks after the restart besides the stored files.
        self.seed, self.time_scale, self.check = seed, time_scale, check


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


def act_first_start(p):
    p.tap_text("Language")
    p.tap_text("English")
    p.tap_text("Area")
    p.tap_text("International")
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


def act_clean_time(p):
    p.tap_text("Confirm")
    p.wait(lambda: "currentClearTime=40" in read_text(p, "usr/bin/Tessaron/TORVE_UIConfig.ini"), 30,
           "the clean time was not saved: " + p.describe())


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


def act_print_parameter(p):
    tap_and_store(p, lambda: p.tap_text("OK"))


def prepare_timelapse(p):
    settings_menu(p, "Time-lapse")
    p.wait_text("OFF", 10)


def act_timelapse(p):
    tap_and_store(p, lambda: p.tap_image("S:switchIcon"))


ACCESS_CODE = "spider"  # on the keyboard's first page


def prepare_access_code(p):
    settings_menu(p, "Accessory box")
    colon, eye = p.wait_text(": ", 10), p.find_image("S:wlanPWD_hide")
    p.tap((colon[2] + eye[0]) // 2, (colon[1] + colon[3]) // 2)
    for key in ACCESS_CODE:
        p.tap_text(key, 10)
    p.tap_image("S:keyboard_join")
    p.wait(lambda: not p.find("q"), 10, "the keyboard stayed: " + p.describe())


def act_access_code(p):
    p.tap_text("OK")
    p.wait(lambda: ACCESS_CODE in read_text(p, "etc/PLAINCODE"), 30, "the access code was not stored")
    time.sleep(1)


def prepare_print(p):
    p.tap_text("Print")
    p.tap_text("sample-%s.kldlpv4" % p.product)
    p.tap_text("File parameters")
    p.wait(lambda: p.find_image("S:printStartIcon"), 30, "no start button: " + p.describe())


def act_print(p):
    p.tap_image("S:printStartIcon")
    p.wait_text("Print finished", 300)


def prepare_region(p):
    settings_menu(p, "Language and region")
    p.wait_text("International", 30)


def act_region(p):
    p.tap_text("International")
    p.tap_text("Mainland China")
    p.wait(lambda: "the printer reboots" in p.run_out(), 60, "the printer did not reboot")
    p.wait_text(HOME, 120)


def prepare_wifi(p):
    settings_menu(p, "WLAN")
    p.wait_text("Guest", 60)


def act_wifi(p):
    p.tap_text("Guest")
    p.wait_text("Enter the password:", 30)
    p.tap_text("Connect")
    p.wait(lambda: "Guest" in read_text(p, "etc/wifi/wpa_supplicant.conf") and
           read_text(p, "etc/wifi/simconnected").strip() == "Guest", 60,
           "the open network was not joined: " + p.describe())


def prepare_reset(p):
    settings_menu(p, "Factory reset")


def act_reset(p):
    p.tap_text("Confirm")
    p.wait(lambda: "the printer reboots" in p.run_out(), 120, "the printer did not reboot")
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


def sample_path(p):
    return os.path.join(p.root, "mnt/UDISK/sample-%s.kldlpv4" % p.product)


def sent_copy(p, name):
    """A copy of the root's sample outside the root: what a peer sends."""
    path = os.path.join(os.path.dirname(p.out_path), name)
    if not os.path.exists(path):
        shutil.copy(sample_path(p), path)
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


def read_text(p, rel):
    try:
        with open(os.path.join(p.root, rel), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# ---- the cloud: the tests' fake cloud and a broker, on fixed ports of the campaign's own namespace

CLOUD_PORT = 18080
CLOUD = "http://127.0.0.1:%d/" % CLOUD_PORT
REGISTER = "/api/klw/v2/device/registerDevice"
CLOUD_TOKEN = "fake-token-0001"  # the identity the fake cloud's registration answers with
CLOUD_FILE = "cloud-print.kldlpv4"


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
        answer = {"code": 0, "result": {"deviceName": "fake-device-0001", "tbToken": CLOUD_TOKEN,
                                        "deviceSecret": "secret-0001", "productKey": "pk01", "regionId": 2}}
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


def act_registration(p):
    """The cloud answers: the printer stores the identity it is given."""
    open(p.campaign.peers.gate(), "w").close()
    p.wait(lambda: CLOUD_TOKEN in read_text(p, "usr/bin/Tessaron/config.json"), 60,
           "the registration's answer was not stored: " + p.describe())
    time.sleep(1)


def prepare_cloud_print(p):
    p.wait(p.campaign.peers.subscribed, 60, "the printer did not subscribe at the broker")
    served = os.path.join(p.campaign.peers.dir, "files", CLOUD_FILE)
    if not os.path.exists(served):
        shutil.copy(sample_path(p), served)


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


ACTIVITIES = [
    Activity("first start", lambda p: p.wait_text(WELCOME, 60), act_first_start, base="welcome",
             firsts=(WELCOME, "OK", HOME)),
    Activity("Wi-Fi join", prepare_wifi, act_wifi),
    Activity("region change with reboot", prepare_region, act_region),
    Activity("factory reset", prepare_reset, act_reset, firsts=(WELCOME, HOME)),
    Activity("clean screen time", prepare_clean_time, act_clean_time),
    Activity("print parameter", prepare_print_parameter, act_print_parameter),
    Activity("time-lapse switch", prepare_timelapse, act_timelapse),
    Activity("access code", prepare_access_code, act_access_code),
    # The print at a hundredth of the motion board's time: the cut lands among its layers as well, at a tenth of
    # the cost.
    Activity("print in progress", prepare_print, act_print, time_scale="0.01"),
    Activity("USB import", prepare_usb_import, act_usb_import, options=("--usb", "{stick}")),
    Activity("LAN upload", prepare_lan_upload, act_lan_upload),
    Activity("desktop send", prepare_desktop_send, act_desktop_send),
    Activity("mask calibration", prepare_mask, act_mask, options=("--fixture",), product="QX31"),
    Activity("cloud registration answer", prepare_registration, act_registration,
             seed=lambda c, root: seed_cloud(c, root, identity=False)),
    Activity("cloud print download", prepare_cloud_print, act_cloud_print,
             seed=lambda c, root: seed_cloud(c, root, identity=True)),
    Activity("firmware install", prepare_firmware, act_firmware, options=("--usb", "{firmware}"),
             check=check_firmware),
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


class Watch:
    """Collects, every 0.1 s, each content the stored files take on a running printer's root and keep for two
    looks in a row (a file caught in the middle of its writing is not one of its versions)."""

    def __init__(self, root, versions):
        self.root, self.versions = root, versions
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        last = None
        while not self.done.wait(0.1):
            try:
                files = stored_files(self.root)
            except OSError:
                continue
            if last is not None:
                self.add(self.versions, {rel: data for rel, data in files.items() if last.get(rel) == data},
                         absent=False)
                for rel in set(last) - set(files):
                    self.add(self.versions, {}, absent=True, only=rel)
            last = files

    def stop(self):
        self.done.set()
        self.thread.join()

    @staticmethod
    def add(versions, files, absent=True, only=None):
        for rel in [only] if only else set(files) | set(versions):
            seen = versions.setdefault(rel, [None])
            got = files.get(rel)
            if (got is not None or absent) and got not in seen:
                seen.append(got)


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

    def firmware_stick(self):
        stick = os.path.join(self.work, "firmware-stick")
        if not os.path.isdir(stick):
            os.makedirs(stick)
            shutil.copy(self.firmware_package(), stick)
        return stick

    def stick(self, product):
        """The USB stick's folder (beside the roots): one print file for the product, made by our writer."""
        stick = os.path.join(self.work, "stick")
        if not os.path.isdir(stick):
            os.makedirs(stick)
            subprocess.run([os.path.join(self.build, "slicefile/tools/kldlptool"), "sample",
                            os.path.join(self.src, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"),
                            os.path.join(stick, USB_FILE), "--machine", product], check=True,
                           stdout=subprocess.DEVNULL)
        return stick

    def printer(self, root, product, options, layer, name, a=None):
        sticks = {"{stick}": lambda: self.stick(product), "{firmware}": self.firmware_stick}
        options = [sticks[o]() if o in sticks else o for o in options]
        out = os.path.join(self.work, name)
        os.makedirs(out, exist_ok=True)
        env = layer.preload_env(self.preload) if layer else {}
        scale = (a.time_scale if a and a.time_scale else None) or os.environ["TESSARON_SIM_TIME_SCALE"]
        on_start = self.peers.before_start if a and a.seed else None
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

    def layer(self, backing, mount):
        return cutlayer.Layer(self.cutfs, backing, mount, keep=NOT_STORAGE, wipe=MEMORY)

    def run_activity(self, a, product, log):
        options = a.options
        product = a.product or product
        base = self.base(a, product)
        backing, mount = os.path.join(self.work, "backing"), os.path.join(self.work, "root")
        versions = {rel: [data] for rel, data in stored_files(base).items()}

        # The reference: the activity whole, no cut; its durations and the settings after it.
        self.fresh_copy(base, backing)
        layer = self.layer(backing, mount)
        layer.start()
        p = self.printer(mount, product, options, layer, "reference", a)
        try:
            started = time.monotonic()
            p.start()
            first = p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen: " + p.describe())
            usual = time.monotonic() - started
            watch = Watch(mount, versions)
            try:
                a.prepare(p)
                acting, first_change = time.monotonic(), layer.changes()
                a.act(p)
                window = time.monotonic() - acting
                changes = layer.changes() - first_change
                time.sleep(1)
            finally:
                watch.stop()
        finally:
            p.stop()
            layer.stop()
        del first
        Watch.add(versions, stored_files(backing))
        # What a start itself writes (a start counter, a file seeded): a restart without a cut, watched.
        restarted = {rel: list(seen) for rel, seen in versions.items()}
        layer.start()
        p = self.printer(mount, product, options, layer, "reference-restart", a)
        try:
            p.start()
            watch = Watch(mount, restarted)
            try:
                p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen")
                time.sleep(2)
            finally:
                watch.stop()
        finally:
            p.stop()
            layer.stop()
        Watch.add(restarted, stored_files(backing))
        usual = self.usual.get(base_key(a, product), usual)
        row = {"activity": a.name, "cuts": 0, "starts failed": 0, "files unreadable": 0,
               "settings mixed or defaulted": 0, "half files listed": 0, "temporaries kept": 0}
        rng = random.Random("%s/%s" % (self.args.seed, a.name))
        for i in range(self.args.cuts):
            # The kinds alternate, metadata kept first; half the cuts come at a random moment, half just before a
            # random one of the activity's changes (or after its last): the cut that lands inside a write. Two
            # cuts are one of each kind, one of each moment.
            kind = cutlayer.CUTS[(i + 1) % 2]
            if i % 4 in (1, 2) or changes == 0:
                moment = ("time", rng.uniform(0, window))
            elif self.args.short and i == 0:
                moment = ("change", changes + 1)  # just after the last: what was not synced is all that is lost
            else:
                moment = ("change", rng.randint(1, changes + 1))
            try:
                problems = self.cut_once(a, product, base, backing, mount, moment, kind, usual, versions, restarted)
            except Failure as e:
                # Before its cut: what went wrong on an uncut printer is no figure of the cut, but is said.
                out = os.path.join(backing, "tessaron.out")
                last = open(out, errors="replace").read()[-600:] if os.path.exists(out) else ""
                log("  cut %d: not made, the activity could not be driven: %s\n    the program's last words: %s"
                    % (i + 1, e, last))
                row["not made"] = row.get("not made", 0) + 1
                continue
            row["cuts"] += 1
            for column, found in problems.items():
                row[column] += count_of(column, found)
                for f in found:
                    log("  cut %d at %s %s (%s): %s: %s" % (i + 1, moment[0], moment[1], kind, column, f))
            if self.args.keep and any(problems.values()):
                kept = os.path.join(self.args.keep, "%s-%02d" % (re.sub(r"\W+", "_", a.name), i + 1))
                shutil.rmtree(kept, ignore_errors=True)
                subprocess.run(["cp", "-a", backing, kept], check=False)
        log("%s: %d cuts in %.1f s and %d changes of writing (usual start %.1f s)"
            % (a.name, row["cuts"], window, changes, usual))
        return row

    def cut_once(self, a, product, base, backing, mount, moment, kind, usual, versions, restarted):
        problems = {"starts failed": [], "files unreadable": [], "settings mixed or defaulted": [],
                    "half files listed": []}
        self.fresh_copy(base, backing)
        layer = self.layer(backing, mount)
        layer.start()
        p = self.printer(mount, a.product or product, a.options, layer, "cut", a)
        try:
            p.start()
            p.wait(lambda: any(p.find(t) for t in a.firsts), 120, "no first screen: " + p.describe())
            a.prepare(p)
            if moment[0] == "time":
                timer = threading.Timer(moment[1], lambda: (layer.cut(kind), p.kill()))
            else:
                layer.cut_before(layer.changes() + moment[1], kind)
                timer = Killer(layer, p)
            timer.start()
            try:
                a.act(p)
            except (Failure, OSError):
                pass  # the cut came first
            if moment[0] == "change" and not layer.has_cut():
                layer.cut(kind)  # this run made fewer changes: the cut after its last
            timer.join()
        finally:
            p.kill()
            layer.stop()
        self.check_files(backing, versions, problems, "after the cut")
        left = temporaries(backing)

        # The restart on the same root.
        layer = self.layer(backing, mount)
        layer.start()
        p = self.printer(mount, a.product or product, a.options, layer, "restart", a)
        try:
            started = time.monotonic()
            limit = 2 * usual + 10
            try:
                p.start()
                p.wait(lambda: any(p.find(t) for t in a.firsts), limit,
                       "no first screen within %.0f s" % limit)
                time.sleep(1)
                if p.proc.poll() is not None:
                    raise Failure("the program ended after its first screen")
            except Failure as e:
                took = time.monotonic() - started
                problems["starts failed"].append("%s (%.1f s): %s" % (e, took, p.run_out()[-400:]))
        finally:
            p.stop()
            layer.stop()
        if a.check:
            a.check(self, p, backing, base, problems)
        # What the cut left under a temporary name and the start did not clear: on a printer cut again and
        # again these pile up.
        problems["temporaries kept"] = [t for t in temporaries(backing) if t in left]
        self.check_files(backing, restarted, problems, "after the restart", mixes=False)
        return problems

    def check_files(self, root, versions, problems, when, mixes=True):
        """versions: {path: [bytes, ...]} each content a stored file had in the reference run (before the
        activity, on the way, after it; None: absent). A file that holds one of them is right whatever it holds
        (an empty file the program makes itself included). Any other is parsed: a value no version had is a
        default that came back, a mix of versions' values is a half-done save (mixes=False after a restart,
        which adds its own saves, a start counter, to whichever version the cut left)."""
        files = stored_files(root)
        for rel in sorted(set(files) | set(versions)):
            seen = versions.get(rel, [None])
            got = files.get(rel)
            if got in seen:
                continue
            if got is None:
                problems["settings mixed or defaulted"].append("%s: %s is gone" % (when, rel))
                continue
            if rel.startswith("mnt/UDISK/") and rel.endswith(PRINT_SUFFIXES):
                if not print_file_whole(self.build, os.path.join(root, rel)):
                    problems["half files listed"].append("%s: %s (%d bytes)" % (when, rel, len(got)))
                continue
            values, unreadable = settings_of({rel: got})
            if unreadable:
                problems["files unreadable"].append("%s: %s" % (when, unreadable[0]))
                continue
            if rel not in values:
                continue  # a file the checks do not parse, new in content: nothing to say
            known, _ = settings_of({"%d/%s" % (i, rel): v for i, v in enumerate(seen) if v is not None})
            known = list(known.values())
            wrong = ["%s=%r (seen: %s)" % (k, v, sorted({str(kv.get(k)) for kv in known})[:3])
                     for k, v in sorted(values[rel].items()) if all(kv.get(k) != v for kv in known)]
            lost = [k for k in sorted(set().union(*[set(kv) for kv in known]) - set(values[rel]))
                    if all(k in kv for kv in known)]
            if wrong or lost:
                problems["settings mixed or defaulted"].append(
                    "%s: %s: %s" % (when, rel, "; ".join(wrong[:3] + ["%s missing" % k for k in lost[:3]])))
            elif mixes:
                problems["settings mixed or defaulted"].append(
                    "%s: %s mixes the values of different saves: %s" % (when, rel, sorted(values[rel].items())))


def base_key(a, product):
    """Activities that start from the same root share it."""
    return (a.base, a.product or product, tuple(a.options), a.seed is not None and a.name)


def count_of(column, found):
    """What one cut adds to a column: a failed start once, a file once (seen after the cut and again after the
    restart, or with several wrong values, it is one file)."""
    if column == "starts failed":
        return min(len(found), 1)
    return len({f.split(": ")[1] if ": " in f else f for f in found})


def print_table(rows, out):
    columns = ["activity", "cuts", "starts failed", "files unreadable", "settings mixed or defaulted",
               "half files listed", "temporaries kept"]
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    for row in rows:
        lines.append("| " + " | ".join(str(row[c]) for c in columns) + " |")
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
    if args.short:
        # The short form for the test passes: the two received files, on a printer at its welcome screen (no
        # first start to go through), one cut of each kind.
        chosen = [Activity(a.name, a.prepare, a.act, base="welcome", firsts=(WELCOME,))
                  for a in ACTIVITIES if a.name in SHORT]
    elif args.only:
        names = [n.strip() for n in args.only.split(",")]
        chosen = [a for a in ACTIVITIES if a.name in names]
        if len(chosen) != len(names):
            print("unknown activity among %s (--list names them)" % names)
            return 2
    os.environ["TESSARON_SIM_TIME_SCALE"] = os.environ.get("TESSARON_SIM_TIME_SCALE", "0.1")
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
    finally:
        campaign.close()
    text = print_table(rows, sys.stdout)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text)
    bad = failed or any(row[c] for row in rows for c in row if c not in ("activity", "cuts"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
