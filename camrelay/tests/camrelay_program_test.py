#!/usr/bin/env python3
"""The camrelay program end to end, with the fake camera playing an MJPEG test pattern made by ffmpeg.

Checks the version banner and option errors, streaming to ffprobe and ffmpeg over RTSP on a loopback port,
a reader of the shared frame area that gets the memory file through the UNIX socket, the signals (SIGHUP
ignored, SIGINT orderly with status 0, SIGSEGV's console line and video=0 flag, SIGTERM untouched), a
camera that cannot be opened, and background mode.
"""
import argparse
import json
import mmap
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

# The shared helpers sit beside this script; no byte-code cache is left in the source folder.
sys.dont_write_bytecode = True
from rtsp_testlib import CLIENT_TIMEOUT, describe_ok, fail, free_port, listening, need_tools, wait_for  # noqa: E402

AREA_SIZE = 1843200
SLOT_B = AREA_SIZE // 2
MAX_FRAME = SLOT_B - 32 - 4
# A program just started opens its camera and encoder before its first frame: under the sanitizers on a busy
# machine that took more than the 2 s a running program gets between frames.
FIRST_FRAME_S = 10.0


def gone(pid):
    """True once the process has ended (it is not our child: a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# Whether camrelay is another machine's program (the board build under qemu-arm), set by main.
EMULATED = {"yes": False}


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return struct.unpack_from("<H", head, 18)[0]


def runnable_ns(pid):
    """Per thread of the process, the nanoseconds the kernel has had it running or waiting for a processor."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                run, wait = f.read().split()[:2]
        except OSError:
            continue  # a thread that ended meanwhile
        times[tid] = int(run) + int(wait)
    return times


def busiest_share(before, after, wall):
    """The largest share of the wall time that one thread present throughout spent runnable."""
    spent = [after[t] - before[t] for t in after if t in before]
    return max(spent, default=0) / 1e9 / wall


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Area:
    """A reader of the shared frame area, as another local process would be."""

    def __init__(self, sock_path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2.0)
            s.connect(sock_path)
            msg, fds, _, _ = socket.recv_fds(s, 4, 1)
        if len(msg) != 4 or len(fds) != 1:
            fail("the area socket gave no descriptor")
        self.size = struct.unpack("<I", msg)[0]
        self.map = mmap.mmap(fds[0], self.size, mmap.MAP_SHARED, mmap.PROT_READ)
        os.close(fds[0])

    def word(self, off):
        return struct.unpack_from("<I", self.map, off)[0]

    def frame(self):
        at = self.word(20)
        n = self.word(at)
        return bytes(self.map[at + 4:at + 4 + n])

    def next_frame(self, timeout=2.0):
        """Waits for the ready offset to move, then copies the new frame (the writer is a frame period away
        from that slot)."""
        last = self.word(20)
        if not wait_for(lambda: self.word(20) != last, timeout, 0.001):
            fail("no new frame in the shared area")
        return self.frame()


def run(args, env, timeout=10):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout, preexec_fn=no_core)


def start(args, env, cwd):
    return subprocess.Popen(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=no_core)


def end(proc, sig, timeout):
    proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        fail("still running %.0f s after signal %d" % (timeout, sig))
    return proc.returncode, out, err


def check_options(exe, env, root):
    r = run([exe, "-v"], env)
    lines = r.stdout.splitlines()
    if r.returncode != 0 or len(lines) != 3 or not lines[0].endswith("1.1") or \
            not lines[1].startswith("Compilation Date....: ") or not lines[2].startswith("Compilation Time....: "):
        fail("-v: rc %d, %r" % (r.returncode, r.stdout))
    if os.path.exists(os.path.join(root, "mnt", "UDISK", "uvs.log")):
        fail("-v created the log")
    print("-v prints the banner and starts nothing")
    for bad in (["--bogus"], ["-m", "rgb"], ["-d"], ["-x", "1"]):
        r = run([exe] + bad, env)
        if r.returncode == 0:
            fail("%s ended with status 0" % bad)
    print("option errors end with a non-zero status")
    r = run([exe, "-d", "/dev/video0"], env)
    if r.returncode != 1:
        fail("a camera that cannot be opened: rc %d" % r.returncode)
    print("a camera that cannot be opened ends with status 1")


def check_stream(exe, env, root, work, clip, port):
    url = "rtsp://127.0.0.1:%d/ch0_0" % port
    with open(os.path.join(root, "etc", "PLAINCODE"), "w") as f:
        f.write("PlainCode=\nCameraState=ON\n")
    proc = start([exe, "-d", "fakecam:" + clip, "-p", "70000"], env, work)
    try:
        if not wait_for(lambda: listening(port), 5.0):
            fail("not serving 5 s after the start")
        if not wait_for(lambda: describe_ok(port), 3.0):
            fail("no session description 3 s after the start")
        r = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                            "-show_entries", "stream=codec_name,profile,width,height", "-of", "json", url],
                           capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
        streams = json.loads(r.stdout or "{}").get("streams", []) if r.returncode == 0 else []
        if not streams or (streams[0].get("codec_name"), streams[0].get("profile"), streams[0].get("width"),
                           streams[0].get("height")) != ("h264", "Main", 640, 480):
            fail("ffprobe: rc %d %s %s" % (r.returncode, r.stdout, r.stderr))
        print("ffprobe over tcp: h264 Main 640x480")
        for transport in ("tcp", "udp"):
            r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-rtsp_transport", transport, "-i", url,
                                "-frames:v", "50", "-enc_time_base", "-1", "-f", "null", "-"],
                               capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
            if r.returncode != 0 or r.stderr.strip():
                fail("ffmpeg over %s: rc %d: %s" % (transport, r.returncode, r.stderr))
            print("ffmpeg decoded 50 frames over %s" % transport)

        area = Area(os.path.join(root, "tmp", "h264_sock"))
        if area.size != AREA_SIZE:
            fail("area size %d" % area.size)
        header = [area.word(4 * i) for i in range(8)]
        if header[:4] != [32, 640, 480, 25] or header[6:] != [32, 32] or \
                header[4] not in (32, SLOT_B) or header[5] not in (32, SLOT_B):
            fail("area header %s" % header)
        frames = [area.next_frame() for _ in range(30)]
        for f in frames:
            if not 5 < len(f) <= MAX_FRAME or not f.startswith(b"\x00\x00\x00\x01\x67"):
                fail("a shared frame does not start with the SPS: %r" % f[:8])
        # Each frame stands alone; together they are a stream ffmpeg decodes without a complaint.
        path = os.path.join(work, "area.h264")
        with open(path, "wb") as out:
            out.write(b"".join(frames))
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "h264", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
        if r.returncode != 0 or r.stderr.strip():
            fail("frames from the area do not decode: %s" % r.stderr)
        busy0 = runnable_ns(proc.pid)
        t0 = time.monotonic()
        for _ in range(25):
            area.next_frame()
        wall = time.monotonic() - t0
        rate = 25 / wall
        busy = busiest_share(busy0, runnable_ns(proc.pid), wall)
        # Never faster than the camera; slower only under an emulator, where the program could not keep up with
        # its own work (the encoder runs instruction by instruction): then the kernel saw one of its threads
        # running or waiting for a processor all along, never asleep between frames. On the host a slow program
        # is a slow program.
        if rate > 40 or (rate < 12 and (not EMULATED["yes"] or busy < 0.8)):
            fail("frames published at %.1f/s, not near the camera's 25, with the busiest thread runnable "
                 "%.0f%% of the time" % (rate, 100 * busy))
        print("shared area: header %s, frames decodable, %.1f frames/s, busiest thread runnable %.0f%% of "
              "the time" % (header[:4], rate, 100 * busy))

        proc.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        if proc.poll() is not None:
            fail("SIGHUP ended the program")
        t0 = time.monotonic()
        rc, out, err = end(proc, signal.SIGINT, 8)
        took = time.monotonic() - t0
        if rc != 0 or "shutdown...wait for 3secs" not in err:
            fail("SIGINT: rc %d, %s" % (rc, err))
        if "TCP port.........: 4464" not in err:
            fail("the port option was not printed in 16 bits: %s" % err)
        print("SIGHUP ignored; SIGINT ended with status 0 after %.1f s" % took)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check_fatal_signals(exe, env, root, work, clip):
    with open(os.path.join(root, "etc", "PLAINCODE"), "w") as f:
        f.write("PlainCode=\n")
    console = os.path.join(root, "dev", "ttyS0")
    flag = os.path.join(root, "tmp", "video")
    sock = os.path.join(root, "tmp", "h264_sock")
    for sig, expect_flag, expect_console in ((signal.SIGSEGV, "video=0\n", "### OOOO got signal 11\n"),
                                             (signal.SIGTERM, "untouched", "")):
        with open(console, "w"):
            pass
        with open(flag, "w") as f:
            f.write("untouched")
        if os.path.exists(sock):
            os.unlink(sock)
        proc = start([exe, "-d", "fakecam:" + clip], env, work)
        if not wait_for(lambda: os.path.exists(sock), 5.0):
            proc.kill()
            fail("the program did not come up")
        Area(sock).next_frame(FIRST_FRAME_S)
        rc, _, _ = end(proc, sig, 5)
        if rc != -sig:
            fail("signal %d: rc %d" % (sig, rc))
        with open(flag) as f:
            got_flag = f.read()
        with open(console) as f:
            got_console = f.read()
        if got_flag != expect_flag or got_console != expect_console:
            fail("signal %d: flag %r, console %r" % (sig, got_flag, got_console))
        print("signal %d: died of it, flag %r, console %r" % (sig, got_flag, got_console))


def check_background(exe, env, root, work, clip):
    sock = os.path.join(root, "tmp", "h264_sock")
    if os.path.exists(sock):
        os.unlink(sock)
    r = run([exe, "-b", "-d", "fakecam:" + clip], env)
    pid = None
    for line in r.stderr.splitlines():
        if line.startswith("forked to background ("):
            pid = int(line[len("forked to background ("):-1])
    if r.returncode != 0 or pid is None:
        fail("-b: rc %d, %s" % (r.returncode, r.stderr))
    try:
        if not wait_for(lambda: os.path.exists(sock), 5.0):
            fail("the background process did not come up")
        Area(sock).next_frame(FIRST_FRAME_S)
        os.kill(pid, signal.SIGINT)
        if not wait_for(lambda: gone(pid), 8.0):
            fail("the background process did not end on SIGINT")
        print("-b: ran in the background as %d and ended on SIGINT" % pid)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--camrelay", required=True)
    args = ap.parse_args()
    args.camrelay = os.path.abspath(args.camrelay)
    EMULATED["yes"] = elf_machine(args.camrelay) != elf_machine(os.path.realpath(sys.executable))
    need_tools("ffmpeg", "ffprobe")
    work = tempfile.mkdtemp(prefix="camrelay-program-")
    try:
        root = os.path.join(work, "root")
        for d in ("etc", "tmp", "dev", "mnt/UDISK"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "mnt", "UDISK", "uvc"), "w").close()  # logging on
        clip = os.path.join(work, "clip.mjpeg")
        if subprocess.call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
                            "-frames:v", "50", "-q:v", "5", "-f", "mjpeg", clip],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            fail("ffmpeg could not make the test clip")
        port = free_port()
        env = dict(os.environ, TESSARON_ROOT=root, CAMRELAY_RTSP_PORT=str(port), CAMRELAY_RTSP_BIND="127.0.0.1")
        env.pop("HOME_LOG", None)

        check_options(args.camrelay, env, root)
        check_stream(args.camrelay, env, root, work, clip, port)
        with open(os.path.join(root, "mnt", "UDISK", "uvs.log"), errors="replace", newline="") as f:
            log = f.read()
        if "ignore signal :1\r\n" not in log:
            fail("SIGHUP was not logged as ignored")
        check_fatal_signals(args.camrelay, env, root, work, clip)
        check_background(args.camrelay, env, root, work, clip)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
