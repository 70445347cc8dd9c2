#!/usr/bin/env python3
"""Long runs of the simulated printer: ./run.sh headless on a fresh root, inside a private network namespace,
with its real peers, while the printer's levels are sampled: resident memory, the allocator's bytes in use,
file descriptors, threads, LVGL timers and the objects on the screen. Each run must leave them where they were
once it had warmed up, and the log (mnt/UDISK/trovRunning.log) must never be more than the file and its
backup trovRunning.log-bak.

The runs, in this order on one printer (the motion board at a hundredth of its time), after the first-start
screens by touches:
  broker   mosquitto restarted again and again; the printer must reconnect its cloud link each time
  lan      WebSocket connections on 18188 (the python LAN client), with an upload now and then; the log starts
           just below 50 MiB, so the printer's own lines carry it past its rotation
  desktop  files sent on TCP 40454 (the python desktop client); each arrives whole and is deleted again
  usb      the stick plugged and pulled (scripts/usbstick.sh) under the print-file list, which follows it
  print    a print of many layers, after a short one that warms the print engine up
and then, on the same root, the printer started again under libfaketime with its clock running fast:
  idle     a day (in the printer's time) on the home screen with the cloud link up

usage: scripts/longrun.py [--short] [--keep DIR] [--table FILE] [--broker-down] [--rate N] [RUN ...]
  RUN           the runs to make (default all)
  --short       the short form that ./test.sh runs: a few cycles of each run but the print
  --broker-down the idle run with the broker stopped: the cloud link's watchdog reconnects all day long
  --rate N      the idle printer's clock N times as fast as the real one (96 in the full form, 480 short)
  --keep DIR    keep the root's logs and the panel pictures of a failure in DIR
  --table FILE  write the table of levels (markdown) to FILE as well
  LONGRUN_TRACE=1 prints the levels after every cycle too.
Exit status 0 when every run kept its levels, 1 otherwise, 77 when the host lacks unshare.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SRC, "main/tests/gui"))
import firstprint_run_check  # noqa: E402
from firstprint_run_check import Failure, Printer  # noqa: E402

WSDRIVER = os.path.join(SRC, "transfer/klWebsocket/tests/wsdriver.py")
LANPEER = os.path.join(SRC, "main/tests/lanbridge/net/lanpeer.py")
USBSTICK = os.path.join(SRC, "scripts/usbstick.sh")
FAKE_CLOUD = os.path.join(SRC, "tests/tools/fake_cloud.py")
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
NETNS_MARK = "TESSARON_LONGRUN_NETNS"

RUNS = ("broker", "lan", "desktop", "usb", "print", "idle")
# Cycles of each run: restarts, connections, sends, plug-and-pull cycles, layers, hours of the printer's time.
FULL = {"broker": 200, "lan": 10000, "desktop": 1000, "usb": 500, "print": 5000, "idle": 24}
# The short form leaves the print out: its engine's threads take half a minute to end after a print. Each run is
# long enough that a leak of LEAK_SEEN bytes a cycle grows its heap past its allowance (main checks it).
SHORT = {"broker": 8, "lan": 300, "desktop": 10, "usb": 60, "idle": 10}
# Cycles before a run's warm level may be taken (at the first tenth at the earliest): the file list's first
# plugs fill its caches (about 0.4 MiB over the first four cycles).
WARM_UP = {"usb": 5}
# The printer's clock against the real one in the idle run.
IDLE_RATE = {"full": 96, "short": 480}

DEVICE = "longrun-printer"
ACCESS_CODE = "4321"
LOG = "mnt/UDISK/trovRunning.log"
LOG_LIMIT = 50 * 1024 * 1024
# What a run's heap may grow by after its warm level: its swing (what the program takes and gives back between two
# samples, whatever the cycle) and an allowance per cycle run since, up to 1 MiB in all. Measured on the short form
# (after the warm level; 2026-12-17, on a loaded machine), the heap grew by: broker 0.4 to 0.8 KiB a restart,
# swinging 13 KiB; lan and desktop under 0.1 KiB a cycle, swinging 15 KiB; idle 1 to 1.5 KiB an hour, once 6.3
# (reconnects on a busy machine); usb 5 to 8 KiB a plug over the first forty, in a saw-tooth that climbs 16 KiB a
# plug and falls back by 50 to 80 KiB every five or six plugs: the file list's caches fill for some fifty plugs (the
# full form's 450 plugs after them kept 0.2 KiB a plug). The allowances per cycle are above that and below
# LEAK_SEEN, and the runs long enough for the difference to outgrow the swing.
HEAP_SWING = {"broker": 24 * 1024, "lan": 24 * 1024, "desktop": 24 * 1024, "usb": 96 * 1024, "print": 128 * 1024,
              "idle": 24 * 1024}
HEAP_PER_CYCLE = {"broker": 2 * 1024, "lan": 1024, "desktop": 1024, "usb": 8 * 1024, "print": 1024,
                  "idle": 6 * 1024}
HEAP_SLACK = 1024 * 1024
# A leak this large a cycle grows the heap past its allowance in every run of either form (leaks_unseen).
LEAK_SEEN = 10 * 1024
RSS_SLACK_KB = 6 * 1024


def heap_allowance(run, cycles):
    """The bytes run's heap may grow by over cycles run after its warm level."""
    return min(HEAP_SLACK, HEAP_SWING[run] + HEAP_PER_CYCLE[run] * max(0, cycles))


def warm_cycle(run, cycles):
    """The cycle whose levels are a run's warm ones (Run.tick): the first tenth at or after its warm-up (a print's
    start)."""
    if run == "print":
        return 0
    tenth = max(1, cycles // 10)
    return max(tenth, -(-WARM_UP.get(run, 0) // tenth) * tenth)


def leaks_unseen(size):
    """The runs of a form in which a leak of LEAK_SEEN bytes a cycle stays within the heap's allowance."""
    return [run for run, cycles in size.items()
            if LEAK_SEEN * (cycles - warm_cycle(run, cycles)) <= heap_allowance(run, cycles - warm_cycle(run, cycles))]


SETTLE_S = 60


class Broker:
    """mosquitto on the namespace's 127.0.0.1:1883, its log in a file that outlives restarts."""

    def __init__(self, folder):
        self.conf = os.path.join(folder, "broker.conf")
        self.log_path = os.path.join(folder, "broker.log")
        with open(self.conf, "w") as f:
            f.write("listener 1883 127.0.0.1\nallow_anonymous true\nconnection_messages true\nlog_type all\n"
                    "log_dest stderr\npersistence false\nuser root\n")
        self.proc = None

    def start(self):
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=log, stderr=log)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", 1883), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise Failure("mosquitto did not start: " + self.log()[-500:])

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def connects(self):
        return self.log().count(" as %s " % DEVICE)

    def publishes(self):
        return self.log().count("Received PUBLISH from %s " % DEVICE)


class Levels:
    """What the running printer holds, from /proc and from its own statistics (SIGUSR1, TESSARON_STATS_FILE)."""

    def __init__(self, printer, stats_path):
        self.p, self.stats_path = printer, stats_path

    def pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.p.proc.pid), "-x", "Tessaron"], capture_output=True,
                             text=True).stdout.split()
        if len(out) != 1:
            raise Failure("not one printer program under run.sh: %s" % out)
        return int(out[0])

    def own_stats(self, pid):
        # Gone before the ask, so the file that appears is the answer (the program replaces it whole).
        try:
            os.remove(self.stats_path)
        except FileNotFoundError:
            pass
        os.kill(pid, signal.SIGUSR1)
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                with open(self.stats_path) as f:
                    return {k: int(v) for k, v in (line.split() for line in f if line.strip())}
            except FileNotFoundError:
                time.sleep(0.02)
        raise Failure("the printer did not write its statistics")

    def sample(self):
        pid = self.pid()
        stats = self.own_stats(pid)
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.split(":", 1) for line in f)
        return {"rss_kb": int(status["VmRSS"].split()[0]), "heap": stats["heap_used"],
                "fds": len(os.listdir("/proc/%d/fd" % pid)), "threads": int(status["Threads"]),
                "timers": stats["timers"], "objects": stats["objects"]}


def log_size(root):
    """The log's size; a Failure when the log folder holds more of it than the file and its backup."""
    folder = os.path.join(root, os.path.dirname(LOG))
    names = sorted(n for n in os.listdir(folder) if n.startswith("trovRunning"))
    extra = [n for n in names if n not in ("trovRunning.log", "trovRunning.log-bak")]
    if extra:
        raise Failure("the log folder holds %s besides the log and its backup" % extra)
    try:
        return os.path.getsize(os.path.join(root, LOG))
    except FileNotFoundError:
        return 0


class Run:
    """One run's figures: the levels at its start, once warm and at its end, the series sampled on the way, and
    the log's peak. The warm level is the one the run must come back to: a tenth into the run, or its start
    for a run that passes through other screens (a print)."""

    def __init__(self, name, cycles, levels, root, warm_at_start=False):
        self.name, self.cycles, self.levels, self.root = name, cycles, levels, root
        self.start = levels.sample()
        self.warm = self.start if warm_at_start else None
        self.warm_cycle = 0 if warm_at_start else None
        self.series = []
        self.end = None
        self.peak_rss = self.start["rss_kb"]
        self.log_peak = log_size(root)
        self.began = time.monotonic()
        self.seconds = 0
        self.problems = []
        self.note = ""
        self.trend = ""

    def tick(self, done):
        """After cycle done (1-based): the log is watched at every cycle, the levels at every tenth."""
        self.log_peak = max(self.log_peak, log_size(self.root))
        tenth = max(1, self.cycles // 10)
        if os.environ.get("LONGRUN_TRACE"):
            print(self.name, done, self.levels.sample(), flush=True)
        if done % tenth == 0:
            s = self.levels.sample()
            self.series.append((done, s))
            self.peak_rss = max(self.peak_rss, s["rss_kb"])
            if self.warm is None and done >= WARM_UP.get(self.name, 0):
                self.warm = s
                self.warm_cycle = done

    def finish(self):
        """Waits for the levels to come back to the warm ones, then judges the run."""
        if self.warm is None:
            self.warm = self.levels.sample()
            self.warm_cycle = self.cycles
        w = self.warm
        allowed = heap_allowance(self.name, self.cycles - self.warm_cycle)
        deadline = time.monotonic() + SETTLE_S
        while True:
            s = self.levels.sample()
            settled = (s["fds"] <= w["fds"] and s["threads"] <= w["threads"] and s["timers"] == w["timers"]
                       and s["objects"] == w["objects"] and s["heap"] - w["heap"] <= allowed)
            if settled or time.monotonic() > deadline:
                break
            time.sleep(1)
        self.end = s
        self.peak_rss = max(self.peak_rss, s["rss_kb"])
        self.log_peak = max(self.log_peak, log_size(self.root))
        self.seconds = time.monotonic() - self.began
        for key in ("fds", "threads"):
            if s[key] > w[key]:
                self.problems.append("%s %d, %d once warm" % (key, s[key], w[key]))
        for key in ("timers", "objects"):
            if s[key] != w[key]:
                self.problems.append("%s %d, %d once warm" % (key, s[key], w[key]))
        if s["heap"] - w["heap"] > allowed:
            self.problems.append("heap grew by %d bytes after warming up (%d allowed over %d cycles)"
                                 % (s["heap"] - w["heap"], allowed, self.cycles - self.warm_cycle))
        if s["rss_kb"] - w["rss_kb"] > RSS_SLACK_KB:
            self.problems.append("RSS grew by %d KiB after warming up" % (s["rss_kb"] - w["rss_kb"]))
        # Within the run too, from its warm level to its last sample (a print's own screen).
        later = [(done, sample) for done, sample in self.series if done > self.warm_cycle]
        if later:
            done, last = later[-1]
            grown = last["heap"] - w["heap"]
            if grown > heap_allowance(self.name, done - self.warm_cycle):
                self.problems.append("heap grew by %d bytes during the run (%d allowed over %d cycles)"
                                     % (grown, heap_allowance(self.name, done - self.warm_cycle),
                                        done - self.warm_cycle))
            self.trend = "heap %+d B a cycle after warming up" % (grown / max(1, done - self.warm_cycle))

    def row(self):
        mib = lambda kb: "%.1f" % (kb / 1024.0)
        hm = lambda b: "%.2f" % (b / 1048576.0)
        s, w, e = self.start, self.warm, self.end
        return ("| %s | %d | %d | %s → %s → %s | %s | %s → %s → %s | %d → %d | %d → %d | %d → %d | %.1f | %s |"
                % (self.name, self.cycles, self.seconds, mib(s["rss_kb"]), mib(w["rss_kb"]), mib(e["rss_kb"]),
                   mib(self.peak_rss), hm(s["heap"]), hm(w["heap"]), hm(e["heap"]), s["fds"], e["fds"],
                   s["threads"], e["threads"], s["timers"], e["timers"], self.log_peak / 1048576.0,
                   "; ".join(self.problems) or "ok"))


TABLE_HEAD = ("| run | cycles | s | RSS MiB start → warm → end | RSS peak | heap MiB start → warm → end | fds | "
              "threads | LVGL timers | log peak MiB | verdict |\n|---|---|---|---|---|---|---|---|---|---|---|")


class Session:
    """A printer on a root of its own with its cloud peers: the broker and the fake cloud."""

    def __init__(self, tmp, keep):
        self.tmp, self.keep = tmp, keep
        self.root = os.path.join(tmp, "root")
        self.broker = Broker(tmp)
        self.cloud = None
        self.p = None
        self.levels = None
        self.token = None
        # A print file of our own outside the root: a LAN upload clears the printer's print files.
        self.sample = os.path.join(tmp, "sample.kldlpv4")

    def prepare_root(self):
        """The seed's files the runs change, before run.sh lays the rest of the seed around them."""
        cloud_dir = os.path.join(self.tmp, "cloud")
        os.makedirs(cloud_dir)
        self.cloud = subprocess.Popen([sys.executable, FAKE_CLOUD, "--dir", cloud_dir, "--no-https"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        http = json.loads(self.cloud.stdout.readline())["http"]
        seed = os.path.join(SRC, "sim/rootfs")

        def write(path, text):
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        with open(os.path.join(seed, "etc/machine.json")) as f:
            machine = json.load(f)
        machine.update({"mqtt_abroad_url": "127.0.0.1:1883", "mqtt_home_url": "127.0.0.1:1883",
                        "klw_abroad_url": "http://127.0.0.1:%d/" % http,
                        "klw_home_url": "http://127.0.0.1:%d/" % http})
        write("etc/machine.json", json.dumps(machine, indent=4))
        write("usr/bin/Tessaron/config.json",
              json.dumps({"hasPostIotData": True, "deviceName": DEVICE, "tbToken": "longrun-token"}))
        write("etc/PLAINCODE", "PlainCode=%s\nCameraState=OFF\n" % ACCESS_CODE)
        # The device's network check finds the internet through this file.
        write("tmp/pingnetstate.log", "")

    def start(self, preload=None, faketime=None):
        os.environ["TESSARON_STATS_FILE"] = os.path.join(self.tmp, "stats.txt")
        for key, value in (("TESSARON_PRELOAD", preload), ("FAKETIME", faketime)):
            if value:
                os.environ[key] = value
            else:
                os.environ.pop(key, None)
        self.p = Printer(SRC, build_dir(), "QX31", self.tmp, self.keep)
        self.p.start()
        self.levels = Levels(self.p, os.environ["TESSARON_STATS_FILE"])

    def stop(self):
        if self.p is not None:
            self.p.stop()
            self.p = None

    def close(self):
        self.stop()
        self.broker.stop()
        if self.cloud is not None:
            self.cloud.stdin.close()
            self.cloud.wait(10)

    def read_token(self):
        with open(os.path.join(self.root, "etc/CENCRYPT")) as f:
            for line in f:
                if line.startswith("cencrypt="):
                    return line.strip().split("=", 1)[1]
        raise Failure("no access token in /etc/CENCRYPT")

    def go_home(self):
        """Back to the home screen from wherever the runs left the panel."""
        for _ in range(5):
            if self.p.find("Print") and self.p.find_image("S:mainPage"):
                return
            if self.p.find_image("S:returnIcon"):
                self.p.tap_image("S:returnIcon", 5)
            else:
                time.sleep(0.5)
        self.p.wait(lambda: self.p.find("Print"), 30, "not back on the home screen: " + self.p.describe())


def build_dir():
    return os.path.abspath(os.environ.get("TESSARON_BUILD_DIR", os.path.join(SRC, "build")))


# ------------------------------------------------------------------------------------------------------ runs

def run_broker(s, run):
    if s.broker.proc is None:
        raise Failure("no broker")
    before = s.broker.connects()
    for i in range(run.cycles):
        s.broker.stop()
        s.broker.start()
        s.p.wait(lambda: s.broker.connects() > before + i, 60,
                 "the printer did not reconnect after broker restart %d" % (i + 1))
        run.tick(i + 1)
    published = s.broker.publishes()
    s.p.wait(lambda: s.broker.publishes() > published, 60, "the printer publishes nothing after the last restart")
    run.note = "%d reconnects" % (s.broker.connects() - before)


def fill_log(root, headroom):
    """Old runs' lines up to headroom bytes below the log's rotation size."""
    path = os.path.join(root, LOG)
    line = ("Debug:2000-01-01 00:00:00:" + "an earlier run's line ".ljust(100, ".") + "\r\n").encode()
    missing = LOG_LIMIT - headroom - log_size(root)
    with open(path, "ab") as f:
        block = line * 10000
        while missing > len(block):
            f.write(block)
            missing -= len(block)
        f.write(line * max(0, missing // len(line)))


class WsDriver:
    """The tree's LAN client, one JSON command per line."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, WSDRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)

    def __call__(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        if not reply:
            raise Failure("the LAN client ended")
        return json.loads(reply)

    def close(self):
        self.proc.stdin.write('{"op": "quit"}\n')
        self.proc.stdin.close()
        self.proc.wait(10)


def run_lan(s, run):
    # Each connection logs a few lines; the log starts close enough below its rotation size that the first
    # tenth of the connections carries it past.
    fill_log(s.root, max(4096, run.cycles * 25))
    ws = WsDriver()
    url = "ws://127.0.0.1:18188"
    failures = []
    try:
        for i in range(run.cycles):
            conn = "c%d" % i
            opened = ws(op="open", conn=conn, url=url)
            if not opened.get("ok"):
                failures.append("connection %d: %s" % (i, opened))
                continue
            if i % 50 == 0:
                up = ws(op="upload", conn=conn, path=s.sample, name="longrun-lan.kldlpv4", key="k%d" % i)
                if not up.get("ok") or up["replies"][-1].get("checkstate") != 1:
                    failures.append("upload %d: %s" % (i, str(up)[:300]))
            else:
                ws(op="text", conn=conn, data=json.dumps({"cmd": "GET_PRINT_STATUS", "token": s.token}))
                got = ws(op="recv", conn=conn, timeout=10)
                if '"printStatus"' not in got.get("frame", ""):
                    failures.append("status %d: %s" % (i, got))
            ws(op="close", conn=conn)
            run.tick(i + 1)
            if len(failures) > 5:
                break
    finally:
        ws.close()
    if failures:
        raise Failure("LAN clients refused: " + " | ".join(failures[:5]))
    backup = os.path.join(s.root, LOG + "-bak")
    # Moved at the first line past 50 MiB, not later.
    if not os.path.exists(backup) or not LOG_LIMIT <= os.path.getsize(backup) < LOG_LIMIT + 4096:
        raise Failure("the log was not moved to its backup at 50 MiB (backup: %s bytes)"
                      % (os.path.exists(backup) and os.path.getsize(backup)))
    with open(backup, "rb") as f:
        f.seek(LOG_LIMIT // 2)
        middle = f.read(4096)
        f.seek(-2, os.SEEK_END)
        ending = f.read()
    with open(os.path.join(s.root, LOG), "rb") as f:
        log = f.read()
    if b"an earlier run's line" not in middle or b"an earlier run's line" in log:
        raise Failure("the backup does not hold the log's old lines, or the log still does")
    if ending != b"\r\n" or not log.endswith(b"\r\n"):
        raise Failure("the rotation cut a line")
    run.note = "log rotated: backup %.1f MiB" % (os.path.getsize(backup) / 1048576.0)


def open_desktop_service():
    """Asks the printer's discovery (UDP 45454) to open the file service, as a desktop does before sending."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.bind(("127.0.0.1", 0))
        u.settimeout(2)
        # The printer answers to the port the scan ("10001") named.
        for _ in range(10):
            u.sendto(b"10001\t%d" % u.getsockname()[1], ("127.0.0.1", 45454))
            u.sendto(b"10010", ("127.0.0.1", 45454))
            try:
                while not u.recv(200).startswith(b"20010"):
                    pass
                return
            except socket.timeout:
                pass
    raise Failure("the printer's file service did not open")


def run_desktop(s, run):
    open_desktop_service()
    with open(s.sample, "rb") as f:
        content = f.read()
    for i in range(run.cycles):
        name = "desk-%04d.kldlpv4" % i
        out = subprocess.run([sys.executable, LANPEER, "send", "127.0.0.1", "40454", name, s.sample, "[]"],
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise Failure("send %d: %s" % (i, out.stderr[-500:]))
        received = os.path.join(s.root, "mnt/UDISK", name)
        s.p.wait(lambda: os.path.exists(received), 20, "send %d never arrived" % i)
        with open(received, "rb") as f:
            if f.read() != content:
                raise Failure("send %d arrived different" % i)
        os.remove(received)
        run.tick(i + 1)


def run_usb(s, run):
    stick = os.path.join(s.tmp, "stick")
    os.makedirs(stick, exist_ok=True)
    shutil.copy(s.sample, os.path.join(stick, "stick-T.kldlpv4"))
    s.p.tap_text("Print")
    s.p.wait(lambda: not s.p.find("Print"), 30, "the print-file list did not open")
    for i in range(run.cycles):
        subprocess.run([USBSTICK, "plug", s.root, stick], check=True)
        s.p.wait_text("stick-T.kldlpv4", 30)
        subprocess.run([USBSTICK, "pull", s.root], check=True)
        s.p.wait(lambda: not s.p.find("stick-T.kldlpv4"), 30, "the stick's file stays listed after pull %d" % i)
        run.tick(i + 1)


def layer_shown(p):
    for t in p.texts():
        m = re.fullmatch(r"Layers:(\d+)/(\d+)", t[4])
        if m:
            return int(m.group(1)), int(m.group(2))
    return None


def print_file(s, name, on_layer=None, timeout=600):
    """Prints a file of the local list by touches, from the home screen back to it."""
    s.p.tap_text("Print")
    s.p.tap_text(name, 60)
    s.p.tap_text("File parameters")
    s.p.wait(lambda: not s.p.find("File parameters"), 30, "the parameter box stayed open")
    s.p.tap_image("S:printStartIcon")
    last = 0
    end = time.monotonic() + timeout
    while not s.p.find("Print finished"):
        if time.monotonic() > end:
            raise Failure("the print of %s did not finish: %s" % (name, s.p.describe()))
        shown = layer_shown(s.p)
        if shown and shown[0] > last:
            last = shown[0]
            if on_layer:
                on_layer(last)
        if s.p.proc.poll() is not None:
            raise Failure("run.sh ended during the print")
        time.sleep(0.5)
    s.p.tap_text("OK")
    s.go_home()


def make_print_file(tmp, layers):
    """Writes the many-layer file outside the root (the file list must not change under the other runs)."""
    path = os.path.join(tmp, "longrun-%d.kldlpv4" % layers)
    proc = subprocess.Popen([os.path.join(build_dir(), "slicefile/tools/kldlptool"), "sample",
                             os.path.join(SRC, "sim/rootfs/usr/bin/Tessaron/torvemachine.ini"), path,
                             "--layers", str(layers)], stdout=subprocess.DEVNULL)
    return path, proc


def run_print(s, run, made):
    path, proc = made
    if proc.wait() != 0:
        raise Failure("kldlptool did not write the print file")
    name = os.path.basename(path)
    shutil.move(path, os.path.join(s.root, "mnt/UDISK", name))
    layers_seen = []

    def on_layer(n):
        layers_seen.append(n)
        run.tick(n)
    # The cycles count layers: the warm sample comes at a tenth of them, during the print.
    print_file(s, name, on_layer, timeout=max(600, run.cycles))
    if not layers_seen or layers_seen[-1] < run.cycles * 0.9:
        raise Failure("the print screen counted layers up to %s of %d" % (layers_seen[-1:], run.cycles))
    run.note = "print finished, %d layers" % run.cycles


def run_idle(s, run, rate, broker_down=False):
    # The warm level and the end both on the home screen; one sample an hour of the printer's time, and the
    # cloud link's reports going on all along (with the broker down, the printer must only stay up).
    # The fast clock shrinks the link's times with the day: its 30 s keep-alive is 62 ms at x480, so a busy
    # machine can drop the link and the printer reconnect it. An hour without reports is a fault only when the
    # next hour brings none either (the last hour gets one more to show the link back).
    began = time.monotonic()
    reports = s.broker.publishes()
    silent = None

    def hour_passed(hour):
        s.p.wait(lambda: (time.monotonic() - began) * rate >= hour * 3600, 3600 * 2 / rate + 60, "the day did not pass")
        nonlocal reports, silent
        if not broker_down and s.broker.publishes() <= reports:
            if silent is not None:
                raise Failure("the printer reported nothing to the cloud in hours %d and %d" % (silent, hour))
            silent = hour
        else:
            silent = None
        reports = s.broker.publishes()

    for hour in range(1, run.cycles + 1):
        hour_passed(hour)
        run.tick(hour)
    if silent is not None:
        hour_passed(run.cycles + 1)
    # The lines since the idle printer's start (its start may be in the backup by now).
    text = ""
    for name in (LOG + "-bak", LOG):
        path = os.path.join(s.root, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
    text = text[text.rfind("Program Start"):]
    stamps = re.findall(r"^\w+:(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d):", text, re.M)
    if not stamps:
        raise Failure("the log holds no lines of the idle printer")
    first = time.mktime(time.strptime(stamps[0], "%Y-%m-%d %H:%M:%S"))
    last = time.mktime(time.strptime(stamps[-1], "%Y-%m-%d %H:%M:%S"))
    if last - first < run.cycles * 3600 * 0.9:
        raise Failure("the printer's log covers %.1f h, not %d" % ((last - first) / 3600, run.cycles))
    run.note = "the printer's clock moved %.1f h (x%d)" % ((last - first) / 3600, rate)


# ------------------------------------------------------------------------------------------------------ main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("runs", nargs="*", metavar="RUN")
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--table")
    ap.add_argument("--broker-down", action="store_true")
    ap.add_argument("--rate", type=int)
    args = ap.parse_args()
    unseen = leaks_unseen(SHORT if args.short else FULL)
    if unseen:
        sys.exit("longrun.py: a leak of %d bytes a cycle stays within the heap's allowance in: %s"
                 % (LEAK_SEEN, ", ".join(unseen)))
    unknown = [r for r in args.runs if r not in RUNS]
    if unknown:
        ap.error("unknown runs %s (runs: %s)" % (unknown, " ".join(RUNS)))
    if os.environ.get(NETNS_MARK) != "1":
        # Packages first: the namespace has no network for apt.
        subprocess.run([os.path.join(SRC, "scripts/install-deps.sh")], check=True)
        return firstprint_run_check.in_own_namespace(NETNS_MARK)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    size = SHORT if args.short else FULL
    wanted = [r for r in RUNS if (not args.runs or r in args.runs) and r in size]
    form = "short" if args.short else "full"
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    firstprint_run_check.TIME_SCALE = "0.01"
    tmp = tempfile.mkdtemp(prefix="longrun-")
    s = Session(tmp, args.keep)
    runs = []
    failed = None
    try:
        s.prepare_root()
        s.broker.start()
        s.start()
        made = make_print_file(tmp, size["print"]) if "print" in wanted else None
        firstprint_run_check.first_start(s.p)
        s.p.wait_text("Print", 60)
        s.token = s.read_token()
        shutil.copy(os.path.join(s.root, "mnt/UDISK/sample-QX31.kldlpv4"), s.sample)
        s.p.wait(lambda: s.broker.connects() > 0, 60, "the printer never connected to the broker")
        if "print" in wanted:
            # The first print pays what the engine sets up once a process.
            print_file(s, "sample-QX31.kldlpv4")
        for name in wanted:
            if name == "idle":
                continue
            run = Run(name, size[name], s.levels, s.root, warm_at_start=name == "print")
            runs.append(run)
            {"broker": run_broker, "lan": run_lan, "desktop": run_desktop, "usb": run_usb,
             "print": lambda s_, r_: run_print(s_, r_, made)}[name](s, run)
            run.finish()
            if name == "usb":
                s.go_home()
        if "idle" in wanted:
            s.stop()
            if args.broker_down:
                s.broker.stop()
            rate = args.rate or IDLE_RATE[form]
            s.start(preload=FAKETIME, faketime="+0 x%d" % rate)
            s.p.wait_text("Print", 120)
            run = Run("idle", size["idle"], s.levels, s.root)
            runs.append(run)
            run_idle(s, run, rate, args.broker_down)
            run.finish()
    except Failure as e:
        failed = str(e)
        if s.p is not None and args.keep:
            s.p.snap("failure")
    finally:
        if args.keep:
            for name in (LOG, LOG + "-bak", "tessaron.out", "panel.txt", "board.log"):
                path = os.path.join(s.root, name)
                if os.path.exists(path) and os.path.getsize(path) < 64 << 20:
                    shutil.copy(path, args.keep)
            if os.path.exists(s.broker.log_path):
                shutil.copy(s.broker.log_path, args.keep)
        out = s.p.run_out()[-3000:] if s.p is not None else ""
        s.close()
        shutil.rmtree(tmp, ignore_errors=True)
    table = "\n".join([TABLE_HEAD] + [r.row() for r in runs if r.end is not None])
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table + "\n")
    notes = ["%s: %s" % (r.name, "; ".join(t for t in (r.note, r.trend) if t)) for r in runs if r.note or r.trend]
    if notes:
        print("\n".join(notes))
    if failed:
        print("FAIL: " + failed)
        print(out)
        return 1
    bad = [r for r in runs if r.problems]
    if bad:
        print("FAIL: levels did not come back: " + "; ".join("%s: %s" % (r.name, ", ".join(r.problems)) for r in bad))
        return 1
    print("%s form: every run kept its levels" % form)
    return 0


if __name__ == "__main__":
    sys.exit(main())
