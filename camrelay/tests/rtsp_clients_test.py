#!/usr/bin/env python3
"""Independent RTSP clients against the feed harness.

Makes a 640x480 test-pattern clip with ffmpeg (Annex-B H.264), runs the harness on a loopback port in a
temporary device root, switches the camera on through /etc/PLAINCODE and checks that ffprobe sees h264
640x480 over TCP and UDP, that ffmpeg decodes 100 frames without an error, that removing the switch line
stops the service within about 2 s and that restoring it serves again on the same port.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The shared helpers sit beside this script; no byte-code cache is left in the source folder.
sys.dont_write_bytecode = True
from rtsp_testlib import CLIENT_TIMEOUT, describe_ok, fail, free_port, listening, need_tools, wait_for  # noqa: E402


def make_clip(path):
    """25 fps test pattern, an IDR every second with SPS and PPS in front, no SEI (the board's encoder
    sends none), one slice per picture."""
    for codec in (["-c:v", "libx264", "-profile:v", "main", "-bf", "0", "-g", "25",
                   "-x264-params", "repeat-headers=1:slices=1"],
                  ["-c:v", "libopenh264", "-g", "25"]):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
               "-frames:v", "50", "-pix_fmt", "yuv420p"] + codec + \
              ["-bsf:v", "filter_units=remove_types=6", "-f", "h264", path]
        if subprocess.call(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
            return
    fail("ffmpeg could not make the test clip")


def probe(url, transport):
    cmd = ["ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
           "-show_entries", "stream=codec_name,width,height", "-of", "json", url]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
    if r.returncode != 0:
        fail("ffprobe over %s: rc %d: %s" % (transport, r.returncode, r.stderr))
    streams = json.loads(r.stdout).get("streams", [])
    if not streams:
        fail("ffprobe over %s found no stream" % transport)
    s = streams[0]
    if (s.get("codec_name"), s.get("width"), s.get("height")) != ("h264", 640, 480):
        fail("ffprobe over %s: %s" % (transport, s))
    print("ffprobe over %s: h264 640x480" % transport)


def decode(url, transport):
    cmd = ["ffmpeg", "-v", "error", "-nostdin"]
    if transport:
        cmd += ["-rtsp_transport", transport]
    # The stream's own 90 kHz time base: capture times a little off the 40 ms grid (a loaded feeder) would
    # collide once rounded to 1/25 s, and the null muxer would complain of timestamps, not of the video.
    cmd += ["-i", url, "-frames:v", "100", "-enc_time_base", "-1", "-f", "null", "-"]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
    if r.returncode != 0 or r.stderr.strip():
        fail("ffmpeg decode over %s: rc %d: %s" % (transport or "default", r.returncode, r.stderr))
    print("ffmpeg decoded 100 frames over %s" % (transport or "the default transport"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    args = ap.parse_args()
    need_tools("ffmpeg", "ffprobe")

    work = tempfile.mkdtemp(prefix="camrelay-clients-")
    root = os.path.join(work, "root")
    for d in ("etc", "tmp", "mnt/UDISK"):
        os.makedirs(os.path.join(root, d))
    clip = os.path.join(work, "clip.h264")
    make_clip(clip)
    port = free_port()
    url = "rtsp://127.0.0.1:%d/ch0_0" % port
    plaincode = os.path.join(root, "etc", "PLAINCODE")
    env = dict(os.environ, TESSARON_ROOT=root)
    env.pop("HOME_LOG", None)
    harness = subprocess.Popen([args.harness, "--file", clip, "--port", str(port), "--bind", "127.0.0.1",
                                "--fps", "25"], env=env, stdout=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        if listening(port):
            fail("serving before the switch is on")
        with open(plaincode, "w") as f:
            f.write("PlainCode=\nCameraState=ON\n")
        if not wait_for(lambda: listening(port), 4.0):
            fail("not serving 4 s after the switch went on")
        with open(os.path.join(root, "tmp", "video")) as f:
            if f.read() != "video=1\n":
                fail("/tmp/video does not hold video=1")
        # Frames are accepted 0.5 s after the start; the parameter sets come with the next IDR.
        if not wait_for(lambda: describe_ok(port), 3.0):
            fail("no session description 3 s after the start")

        probe(url, "tcp")
        probe(url, "udp")
        decode(url, None)
        decode(url, "tcp")

        with open(plaincode, "w") as f:
            f.write("PlainCode=\n")  # the switch line removed
        t0 = time.monotonic()
        if not wait_for(lambda: not listening(port), 3.0):
            fail("still serving 3 s after the switch line was removed")
        print("service stopped %.1f s after the switch line was removed" % (time.monotonic() - t0))

        with open(plaincode, "w") as f:
            f.write("PlainCode=\nCameraState=ON\n")
        if not wait_for(lambda: listening(port), 4.0):
            fail("not serving again on port %d" % port)
        if not describe_ok(port):
            fail("the kept parameter sets do not serve DESCRIBE at once")
        probe(url, "tcp")
    finally:
        harness.send_signal(signal.SIGTERM)
        try:
            rc = harness.wait(timeout=10)
        except subprocess.TimeoutExpired:
            harness.kill()
            rc = -1
        shutil.rmtree(work, ignore_errors=True)
    if rc != 0:
        fail("harness ended with %d" % rc)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
