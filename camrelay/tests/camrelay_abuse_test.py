#!/usr/bin/env python3
"""The camera server against peers on the LAN that need no credential, as one table of cases.

camrelay runs with the fake camera playing an MJPEG test pattern, its time-outs shortened through the
environment, while a real ffmpeg watches over TCP from start to end. Every case must leave that watcher at
about 25 frames/s and the service up (its listening socket is looked at ten times a second):
- a flood of 1000 connections, silent or sending one request line and then nothing: all are closed, those
  beyond the cap at once, the others after the request time-out;
- 2000 PLAYs in one write on one session: the server's CPU stays where it was;
- one host holding every connection it can with one OPTIONS each, or trickling an endless header after one
  good request, and 31 ghost viewers over UDP from one host that vanish from the network: a viewer from
  another address still gets PLAY within 2 s and about 25 frames/s, and what the ghosts and tricklers held is
  free after the session time-out (ghosts vanish for real in a private network namespace, unshare -rn; on a
  host without unshare or ip they merely fall silent, and the run is reported skipped for the missing tool);
- viewers over TCP that stop reading: the server's memory stays bounded and they are ended;
- SETUP with a Transport header the server cannot serve: 461.
"""
import argparse
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The shared helpers sit beside this script; no byte-code cache is left in the source folder.
sys.dont_write_bytecode = True
from rtsp_testlib import TOOL_PATH, describe_ok, fail, free_port, listening, need_tools, skip_lacking, tool, \
    wait_for  # noqa: E402

NETNS_MARK = "CAMRELAY_ABUSE_NETNS"
GHOST_IP = "10.77.9.2"
ATTACKER = "127.0.0.2"  # loopback addresses are hosts of their own to the server
VIEWER = "127.0.0.3"
REQUEST_TIMEOUT = 1.5   # s, CAMRELAY_RTSP_REQUEST_TIMEOUT_MS
SESSION_TIMEOUT = 3     # s, CAMRELAY_RTSP_SESSION_TIMEOUT
QUEUE_TIMEOUT = 2.0     # s, CAMRELAY_RTSP_QUEUE_TIMEOUT_MS
MIN_RATE = 12.0         # frames/s the watcher must keep (the camera gives 25; a stall of over a second in the
                        # two-second window falls below it, a busy small machine does not)
PLAY_WITHIN = 2.0       # s from connecting to the PLAY answer, for a viewer from another host under attack
VIEWER_RATE = 20.0      # frames/s that viewer must see in its first two seconds (the camera's 25, less a margin),
                        # or four fifths of what the watcher saw meanwhile where the encoder gave fewer


def sh(*args):
    return subprocess.call(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def enter_private_network(argv):
    """Runs this script again in a network namespace of its own (unshare -rn) and sets its network up there.
    Returns None inside it, or the tool the host lacks for it (unshare, ip). unshare that is there and refuses
    the namespace, or ip that fails in it, ends the script failing with what it said."""
    os.environ["PATH"] = TOOL_PATH
    if os.environ.get(NETNS_MARK):
        # Ghosts live on a veth pair: once their address is gone, what is sent to them vanishes unanswered.
        for args in (["link", "set", "lo", "up"], ["link", "add", "g0", "type", "veth", "peer", "name", "g1"],
                     ["addr", "add", "10.77.9.1/24", "dev", "g0"], ["addr", "add", GHOST_IP + "/24", "dev", "g1"],
                     ["link", "set", "g0", "up"], ["link", "set", "g1", "up"]):
            r = subprocess.run(["ip"] + args, capture_output=True, text=True)
            if r.returncode != 0:
                fail("ip %s: exit %d: %s" % (" ".join(args), r.returncode, (r.stdout + r.stderr).strip()))
        return None
    for name in ("unshare", "ip"):
        if tool(name) is None:
            return name
    os.environ[NETNS_MARK] = "1"
    os.execv(tool("unshare"), ["unshare", "-rn", sys.executable] + argv)


# --- the server from outside -------------------------------------------------------------------------------

def listener_up(port):
    """True while a socket listens on the port (read from /proc, so it takes no connection slot)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    """Share of one core the process used over the next seconds."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Monitor(threading.Thread):
    """Looks for the listening socket ten times a second; any look without it means the service went down."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.missing, self.done = port, 0, threading.Event()

    def run(self):
        while not self.done.wait(0.1):
            if not listener_up(self.port):
                self.missing += 1


class Watcher:
    """ffmpeg decoding the stream over TCP; its frame count with the time each was reported."""

    def __init__(self, url):
        self.samples = [(time.monotonic(), 0)]
        self.errors = []
        self.proc = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-progress", "pipe:1", "-stats_period",
                                      "0.2", "-rtsp_transport", "tcp", "-i", url, "-f", "null", "-"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._progress, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.proc.stderr), daemon=True).start()

    def _progress(self):
        for line in self.proc.stdout:
            if line.startswith("frame="):
                self.samples.append((time.monotonic(), int(line.split("=", 1)[1])))

    def frames_at(self, t):
        return max([n for when, n in self.samples if when <= t] or [0])

    def rate(self, t0, t1):
        return (self.frames_at(t1) - self.frames_at(t0)) / (t1 - t0)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()


class Client:
    """One RTSP connection with bounded waits."""

    def __init__(self, port, source=None, rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(3.0)
        self.sock.connect(("127.0.0.1", port))
        self.local = self.sock.getsockname()
        self.buf = b""
        self.cseq = 0
        self.session = ""

    def ask(self, method, headers=""):
        """Sends one request and returns (status, answer text); status 0 when no answer came."""
        self.cseq += 1
        session = "Session: %s\r\n" % self.session if self.session else ""
        self.sock.sendall(("%s rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n" %
                           (method, self.cseq, session, headers)).encode())
        return self.answer()

    def answer(self):
        end = time.monotonic() + 3.0
        while True:
            if self.buf.startswith(b"$") and len(self.buf) >= 4:
                n = 4 + int.from_bytes(self.buf[2:4], "big")
                if len(self.buf) >= n:
                    self.buf = self.buf[n:]  # interleaved RTP ahead of the answer
                    continue
            head_end = self.buf.find(b"\r\n\r\n")
            body = content_length(self.buf[:head_end]) if head_end >= 0 else 0
            if not self.buf.startswith(b"$") and head_end >= 0 and len(self.buf) >= head_end + 4 + body:
                text = self.buf[:head_end].decode(errors="replace")
                self.buf = self.buf[head_end + 4 + body:]
                try:
                    return int(text.split()[1]), text
                except (IndexError, ValueError):
                    return 0, text
            left = end - time.monotonic()
            if left <= 0:
                return 0, ""
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except OSError:
                return 0, ""
            if not data:
                return 0, ""
            self.buf += data

    def frames(self, seconds):
        """Counts the interleaved RTP packets that end a frame, for the given seconds from the first of them
        (0 when none comes within those seconds)."""
        end = time.monotonic() + seconds
        started = False
        count = 0
        while True:
            while len(self.buf) >= 4 and self.buf.startswith(b"$"):
                n = 4 + int.from_bytes(self.buf[2:4], "big")
                if len(self.buf) < n:
                    break
                if self.buf[1] == 0 and n >= 6 and self.buf[5] & 0x80:  # marker bit: last packet of a frame
                    if not started:
                        started, end = True, time.monotonic() + seconds
                    count += 1
                self.buf = self.buf[n:]
            left = end - time.monotonic()
            if left <= 0:
                return count
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                return count
            self.buf += data

    def setup(self, transport):
        status, text = self.ask("SETUP", "Transport: %s\r\n" % transport)
        for line in text.split("\r\n"):
            if line.startswith("Session: "):
                self.session = line[9:].split(";")[0]
        return status, text

    def close(self):
        self.sock.close()


def content_length(head):
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return int(line[15:])
    return 0


def proc_address(field):
    ip, port = field.split(":")
    return socket.inet_ntoa(struct.pack("<I", int(ip, 16))), int(port, 16)


def connections_held(port, clients=None):
    """Connections the server holds open, of the given clients or of all (from /proc, so nothing is read)."""
    mine = None if clients is None else {c.local for c in clients}
    held = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = proc_address(fields[1]), proc_address(fields[2])
            if local[1] == port and fields[3] == "01" and (mine is None or remote in mine):
                held += 1
    return held


def good_viewer(srv):
    """A viewer from a host of its own, over TCP: ([errors], seconds to the PLAY answer, frames/s it then saw)."""
    t0 = time.monotonic()
    v = None
    try:
        v = Client(srv.port, source=VIEWER)
        steps = [("OPTIONS", lambda: v.ask("OPTIONS")), ("DESCRIBE", lambda: v.ask("DESCRIBE")),
                 ("SETUP", lambda: v.setup("RTP/AVP/TCP;unicast;interleaved=0-1")), ("PLAY", lambda: v.ask("PLAY"))]
        for method, step in steps:
            status = step()[0]
            if status != 200:
                return ["a viewer from another host got %d to %s" % (status, method)], time.monotonic() - t0, 0.0
        played = time.monotonic()
        waited = played - t0
        rate = v.frames(2.0) / 2.0
        # What the watcher saw meanwhile: on a busy machine the encoder itself gives fewer than the camera's 25.
        baseline = srv.watcher.rate(played, time.monotonic())
    except OSError as e:
        return ["a viewer from another host failed: %s" % e], time.monotonic() - t0, 0.0
    finally:
        if v:
            v.close()
    errors = []
    if waited > PLAY_WITHIN:
        errors.append("a viewer from another host waited %.1f s for PLAY" % waited)
    if rate < min(VIEWER_RATE, 0.8 * baseline):
        errors.append("a viewer from another host saw %.1f frames/s (the watcher %.1f)" % (rate, baseline))
    return errors, waited, rate


def attack_connections(port, count, source=ATTACKER):
    """Connections from one host, each with one OPTIONS sent and its answer read; those the server closed at
    once are kept too (they hold nothing)."""
    held = []
    for _ in range(count):
        try:
            c = Client(port, source=source)
        except OSError:
            continue
        try:
            c.ask("OPTIONS")
        except OSError:
            pass
        held.append(c)
    return held


# --- the cases ---------------------------------------------------------------------------------------------

def case_flood(srv):
    """1000 connections at once from one host; every odd one sends a request line and then nothing."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 1000 + 128
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    before = connections_held(srv.port)
    socks = {}
    waiting = select.poll()
    for i in range(1000):
        s = socket.socket()
        s.bind((ATTACKER, 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", srv.port))
        socks[s.fileno()] = (i, s)
        waiting.register(s, select.POLLOUT)
    # The handshakes go on together, as in a real flood. Those the full accept queue drops stay open on this
    # side only, so what counts is what the server holds.
    peak, pending, t_end = 0, len(socks), time.monotonic() + 5.0
    while pending and time.monotonic() < t_end:
        for fd, _ in waiting.poll(100):
            i, s = socks[fd]
            waiting.unregister(fd)
            pending -= 1
            if i % 2 and s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                try:
                    s.send(b"OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\n")
                except OSError:
                    pass  # closed at once by the server: that is the point
        peak = max(peak, connections_held(srv.port))
    # A dropped handshake may still reach the server on a retransmission; each is held one time-out at most.
    t_last = time.monotonic()
    held = connections_held(srv.port) - before
    while held > 0 and time.monotonic() < t_last + REQUEST_TIMEOUT + 10.0:
        time.sleep(0.1)
        held = connections_held(srv.port) - before
        peak = max(peak, held + before)
    for _, s in socks.values():
        s.close()
    errors = []
    if peak > 64 + 16:  # the cap and a full accept queue
        errors.append("the server held %d connections at once" % peak)
    if held > 0:
        errors.append("%d flood connections still held %.1f s after the flood" % (held, REQUEST_TIMEOUT + 10.0))
    c = Client(srv.port)
    if c.ask("OPTIONS")[0] != 200:
        errors.append("a client after the flood was not answered")
    c.close()
    return errors, "at most %d held at once, none %.1f s after the flood" % (peak, time.monotonic() - t_last)


def case_plays(srv):
    """One session sends 2000 PLAYs in one write and reads whatever comes back."""
    base = cpu_share(srv.pid, 2.0)
    c = Client(srv.port)
    if c.setup("RTP/AVP/TCP;unicast;interleaved=0-1")[0] != 200:
        return ["SETUP refused"], ""
    play = "PLAY rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: %d\r\nSession: " + c.session + "\r\n\r\n"
    c.sock.sendall("".join(play % (10 + i) for i in range(2000)).encode())
    stop = threading.Event()

    def drain():
        c.sock.settimeout(0.2)
        while not stop.is_set():
            try:
                if not c.sock.recv(65536):
                    return
            except socket.timeout:
                pass
            except OSError:
                return
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    time.sleep(1.0)
    during = cpu_share(srv.pid, 3.0)
    stop.set()
    reader.join()
    c.close()
    errors = []
    if during > base + 0.25:
        errors.append("server CPU %.0f%% of a core after the PLAYs, %.0f%% before" % (100 * during, 100 * base))
    return errors, "server CPU %.0f%% before, %.0f%% after" % (100 * base, 100 * during)


def case_option_holders(srv):
    """One host opens 63 connections, sends one OPTIONS on each and holds them."""
    holders = attack_connections(srv.port, 63)
    held = connections_held(srv.port, holders)
    errors, waited, rate = good_viewer(srv)
    for c in holders:
        c.close()
    return errors, "the host held %d of 63; a viewer from another host played after %.2f s at %.1f frames/s" % (
        held, waited, rate)


def case_tricklers(srv):
    """One host opens 64 connections, sends one whole request on each and then trickles an endless header."""
    tricklers = attack_connections(srv.port, 64)
    t_request = time.monotonic()
    stop = threading.Event()

    def trickle():
        for c in tricklers:
            try:
                c.sock.send(b"OPTIONS rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 2\r\nX-Pad: ")
            except OSError:
                pass
        while not stop.wait(0.25):  # a byte well within every time-out
            for c in tricklers:
                try:
                    c.sock.send(b"a")
                except OSError:
                    pass
    sender = threading.Thread(target=trickle, daemon=True)
    sender.start()
    held = connections_held(srv.port, tricklers)
    errors, waited, rate = good_viewer(srv)
    # A trickled byte is no sign of life: the sessions end a session time-out after their request.
    left = connections_held(srv.port, tricklers)
    while left and time.monotonic() < t_request + SESSION_TIMEOUT + 2.0:
        time.sleep(0.1)
        left = connections_held(srv.port, tricklers)
    stop.set()
    sender.join()
    for c in tricklers:
        c.close()
    if left:
        errors.append("%d trickling sessions still held %.0f s after their request" % (left, SESSION_TIMEOUT + 2.0))
    return errors, ("the host held %d of 64; a viewer from another host played after %.2f s at %.1f frames/s; "
                    "none held %.1f s after the request" % (held, waited, rate, time.monotonic() - t_request))


def case_ghosts(srv):
    """31 viewers over UDP from one host that play and then vanish from the network (in a private network
    namespace their address goes; elsewhere they fall silent, which the server cannot tell apart)."""
    source = GHOST_IP if srv.netns else ATTACKER
    ghosts = []
    errors = []
    unannounced = playing = 0
    for i in range(31):
        g = Client(srv.port, source=source)
        status, text = g.setup("RTP/AVP;unicast;client_port=%d-%d" % (40000 + 2 * i, 40001 + 2 * i))
        if status == 200:  # the host's connections beyond its share are closed at once
            unannounced += 0 if ";timeout=%d\r\n" % SESSION_TIMEOUT in text + "\r\n" else 1
            playing += 1 if g.ask("PLAY")[0] == 200 else 0
        ghosts.append(g)
    if unannounced:
        errors.append("%d SETUP answers without the session time-out" % unannounced)
    if not playing:
        errors.append("no ghost could play")
    t_gone = time.monotonic()
    if srv.netns and not sh("ip", "addr", "del", GHOST_IP + "/24", "dev", "g1"):
        errors.append("the ghosts' address could not be removed")
    found, waited, rate = good_viewer(srv)
    errors += found
    time.sleep(max(0.0, t_gone + SESSION_TIMEOUT + 2.0 - time.monotonic()))
    left = connections_held(srv.port, ghosts)
    if left:
        errors.append("%d ghost sessions still held %.0f s after they vanished" % (left, SESSION_TIMEOUT + 2.0))
    if srv.netns:
        sh("ip", "addr", "add", GHOST_IP + "/24", "dev", "g1")
    # Their readers are free again: the ghosts' host may play once more.
    p = Client(srv.port, source=source)
    p.setup("RTP/AVP;unicast;client_port=41000-41001")
    status = p.ask("PLAY")[0]
    p.close()
    if status != 200:
        errors.append("the ghosts' host got %d %.0f s after they vanished" % (status, SESSION_TIMEOUT + 2.0))
    for g in ghosts:
        g.close()
    return errors, ("%d of 31 ghosts played; a viewer from another host played after %.2f s at %.1f frames/s; "
                    "all free %.0f s later" % (playing, waited, rate, SESSION_TIMEOUT + 2.0))


def case_non_readers(srv):
    """Twelve viewers over TCP that stop reading after PLAY."""
    rss0 = rss_kib(srv.pid)
    viewers = []
    errors = []
    for i in range(12):
        v = Client(srv.port, source="127.0.0.%d" % (20 + i), rcvbuf=4096)  # hosts of their own: all may play
        if v.setup("RTP/AVP/TCP;unicast;interleaved=0-1")[0] != 200 or v.ask("PLAY")[0] != 200:
            errors.append("a viewer could not start")
            break
        viewers.append(v)
    # Their socket buffers fill first, then the queues; the server then closes its ends, which stay
    # unsent behind the data nobody reads (FIN_WAIT1 on the server's side).
    peak, t0 = rss0, time.monotonic()
    while connections_held(srv.port, viewers) and time.monotonic() < t0 + QUEUE_TIMEOUT + 8.0:
        peak = max(peak, rss_kib(srv.pid))
        time.sleep(0.1)
    kept = connections_held(srv.port, viewers)
    if kept:
        errors.append("%d of %d viewers that stopped reading were still served" % (kept, len(viewers)))
    grown = (peak - rss0) / 1024.0
    if grown > 4:
        errors.append("server memory grew by %.1f MiB" % grown)
    for v in viewers:
        v.close()
    return errors, "memory +%.1f MiB at most; all ended %.1f s after PLAY" % (grown, time.monotonic() - t0)


def case_transports(srv):
    """SETUP with Transport headers the server cannot serve, and one with channels above 127."""
    rows = [
        (None, 461, ""),
        ("garbage", 461, ""),
        ("RTP/AVP;unicast", 461, ""),
        ("RTP/AVP;unicast;client_port=65535-65536", 461, ""),
        ("RTP/AVP/TCP;unicast;interleaved=256-257", 461, ""),
        ("RTP/AVP/TCP;unicast;interleaved=200-201", 200, "Transport: RTP/AVP/TCP;unicast;interleaved=200-201"),
    ]
    errors = []
    for transport, want, line in rows:
        c = Client(srv.port)
        status, text = c.ask("SETUP", "" if transport is None else "Transport: %s\r\n" % transport)
        lines = text.split("\r\n")
        if status != want or (line and line not in lines):
            errors.append("%s: %s" % (transport, " / ".join(l for l in lines if l.startswith(("RTSP", "Transport")))))
        c.close()
    return errors, "%d headers answered as expected" % len(rows)


CASES = [
    ("flood of 1000 connections", case_flood),
    ("2000 PLAYs in one write", case_plays),
    ("bad Transport headers", case_transports),
    ("63 connections holding one OPTIONS each", case_option_holders),
    ("64 connections trickling an endless header", case_tricklers),
    ("31 ghost UDP viewers from one host", case_ghosts),
    ("viewers that stop reading", case_non_readers),
]


class Server:
    def __init__(self, exe, work, netns):
        self.netns = netns
        self.watcher = None  # the real ffmpeg watching from start to end, once it plays
        self.root = os.path.join(work, "root")
        for d in ("etc", "tmp", "dev", "mnt/UDISK"):
            os.makedirs(os.path.join(self.root, d))
        with open(os.path.join(self.root, "etc", "PLAINCODE"), "w") as f:
            f.write("PlainCode=\nCameraState=ON\n")
        clip = os.path.join(work, "clip.mjpeg")
        if subprocess.call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
                            "-frames:v", "50", "-q:v", "5", "-f", "mjpeg", clip],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            fail("ffmpeg could not make the test clip")
        self.port = free_port()
        env = dict(os.environ, TESSARON_ROOT=self.root, CAMRELAY_RTSP_PORT=str(self.port),
                   CAMRELAY_RTSP_BIND="0.0.0.0" if netns else "127.0.0.1",
                   CAMRELAY_RTSP_REQUEST_TIMEOUT_MS=str(int(REQUEST_TIMEOUT * 1000)),
                   CAMRELAY_RTSP_SESSION_TIMEOUT=str(SESSION_TIMEOUT),
                   CAMRELAY_RTSP_QUEUE_TIMEOUT_MS=str(int(QUEUE_TIMEOUT * 1000)))
        env.pop("HOME_LOG", None)
        # Under AddressSanitizer freed memory would stay resident in its quarantine and hide the bound.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        self.proc = subprocess.Popen([exe, "-d", "fakecam:" + clip], env=env, cwd=work,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camrelay", required=True)
    args = ap.parse_args()
    args.camrelay = os.path.abspath(args.camrelay)
    need_tools("ffmpeg")
    # Without a namespace the table runs all the same, the ghosts falling silent instead of vanishing; a pass
    # of that weaker form is reported as skipped for the tool the host lacks (it fails test.sh unless allowed).
    lacking = enter_private_network([os.path.abspath(__file__), "--camrelay", args.camrelay])
    if lacking:
        print("host lacks %s: no private network namespace, the ghosts fall silent instead of vanishing" % lacking)
    netns = lacking is None
    work = tempfile.mkdtemp(prefix="camrelay-abuse-")
    srv = Server(args.camrelay, work, netns)
    watcher = None
    monitor = Monitor(srv.port)
    passed = failed = 0
    try:
        if not wait_for(lambda: listening(srv.port) and describe_ok(srv.port), 8.0):
            fail("not serving 8 s after the start")
        watcher = Watcher("rtsp://127.0.0.1:%d/ch0_0" % srv.port)
        srv.watcher = watcher
        if not wait_for(lambda: watcher.frames_at(time.monotonic()) >= 25, 10.0):
            fail("the watcher saw no video: %s" % "".join(watcher.errors))
        monitor.start()
        for name, case in CASES:
            t0 = time.monotonic()
            try:
                errors, detail = case(srv)
            except OSError as e:  # a connection the server refused where the case did not expect it
                errors, detail = ["%s: %s" % (type(e).__name__, e)], ""
            time.sleep(max(0.0, t0 + 2.0 - time.monotonic()))  # a window long enough to count frames in
            t1 = time.monotonic()
            rate = watcher.rate(t0, t1)
            if rate < MIN_RATE:
                errors.append("the watcher saw %.1f frames/s" % rate)
            if monitor.missing:
                errors.append("the service went down (%d looks without its listening socket)" % monitor.missing)
                monitor.missing = 0
            if not watcher.alive():
                errors.append("the watcher was dropped: %s" % "".join(watcher.errors)[-300:])
            if srv.proc.poll() is not None:
                errors.append("camrelay ended with %d" % srv.proc.returncode)
            status = "FAIL" if errors else "PASS"
            print("%s %s (%.1f s, watcher %.1f frames/s): %s" % (status, name, t1 - t0, rate,
                                                                  "; ".join(errors) or detail))
            sys.stdout.flush()
            failed += 1 if errors else 0
            passed += 0 if errors else 1
            if srv.proc.poll() is not None or not watcher.alive():
                break
    finally:
        monitor.done.set()
        if watcher:
            watcher.stop()
        srv.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    if failed or passed < len(CASES):
        return 1
    if lacking:
        skip_lacking(lacking)
    return 0


if __name__ == "__main__":
    sys.exit(main())
