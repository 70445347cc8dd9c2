#!/usr/bin/env python3
"""The README's first print on one product, as a new user makes it: ./run.sh headless on a fresh root, driven
only through the touch panel and reading only what the panel shows (<root>/panel.txt and the panel PNG).

Welcome screen: language and region, Next; lift the platform and home Z (OK, then OK again once the panel says
the platform is at zero); Home below the Wi-Fi list; on the home screen Print, the sample's card, "File parameters", the start button; then
until the panel reads "Print finished". Checks on the way: the print screen's preview box shows a picture (not
one colour), and the resin used that the print screen shows at the end is within 10 % of the file's volume
(as kldlptool reads it from the file).

usage: firstprint_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--keep DIR]
  --keep DIR  leave the panel pictures of every step (and the root's logs) in DIR
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

import touchtap

# The motion board runs its moves and exposures at a tenth of their time: the same steps, shorter waits.
TIME_SCALE = "0.1"


class Failure(Exception):
    pass


class Printer:
    """./run.sh on a root of its own, and what a finger and an eye can do with its panel."""

    def __init__(self, src, build, product, tmp, keep, options=()):
        self.src, self.build, self.product, self.keep = src, build, product, keep
        self.options = list(options)  # further run.sh options, such as --fixture
        self.root = os.path.join(tmp, "root")
        self.out_path = os.path.join(tmp, "run.out")
        self.png = os.path.join(tmp, "panel.png")
        self.step = 0
        self.proc = None
        self.rotate = "0"

    def start(self):
        # The program reads the fixture simulator's answer as it comes, however late a loaded host lets it answer.
        env = dict(os.environ, TESSARON_BUILD_DIR=self.build, TESSARON_SIM_TIME_SCALE=TIME_SCALE,
                   TESSARON_FIXTURE_READ_MS="20000")
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen([os.path.join(self.src, "run.sh"), "--root", self.root, "--product",
                                          self.product, "--png", self.png] + self.options, stdout=out,
                                         stderr=subprocess.STDOUT,
                                         env=env, start_new_session=True)
        self.wait(lambda: "panel saved as" in self.run_out(), 300, "the panel was never drawn")
        # run.sh saved the panel turned as the user sees it: a 240 x 320 panel shown 320 wide is turned by 90.
        with Image.open(self.png) as im:
            self.rotate = "90" if im.size[0] == 320 else "0"

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def run_out(self):
        try:
            with open(self.out_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise Failure("run.sh ended while waiting: " + what)
            value = condition()
            if value:
                return value
            time.sleep(0.2)
        raise Failure(what)

    def texts(self):
        """The labels on the panel: (x1, y1, x2, y2, text), screen first, then the overlays."""
        try:
            with open(os.path.join(self.root, "panel.txt"), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        shown = []
        for line in lines:
            place, _, text = line.partition("\t")
            x1, y1, x2, y2 = (int(v) for v in place.split())
            shown.append((x1, y1, x2, y2, text.replace("\\n", "\n")))
        return shown

    def find(self, text):
        """The last label (the topmost) that reads text, or None."""
        found = [t for t in self.texts() if t[4] == text]
        return found[-1] if found else None

    def wait_text(self, text, seconds):
        return self.wait(lambda: self.find(text), seconds, 'the panel never showed "%s"; it shows: %s'
                         % (text, self.describe()))

    def last_words(self):
        """What a failure leaves to go on: whether the screen was still being drawn (the panel's texts are written
        at each refresh that drew something, and a blinking cursor or an animation draws often) and the
        program's last log lines."""
        said = []
        try:
            said.append("panel.txt written %.1f s before the failure was seen"
                        % (time.time() - os.path.getmtime(os.path.join(self.root, "panel.txt"))))
        except OSError:
            said.append("no panel.txt")
        try:
            with open(os.path.join(self.root, "mnt/UDISK/trovRunning.log"), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()[-40:]
            said.append("the program's last log lines:\n" + "\n".join(line[:300] for line in lines))
        except FileNotFoundError:
            said.append("no program log")
        return "\n".join(said)

    def describe(self):
        return " | ".join(t[4] for t in self.texts())

    def tap(self, x, y):
        """Press and release at a point as the user sees the screen."""
        touchtap.tap(os.path.join(self.root, "dev/input/event0"), [(x, y)], settle=0.5,
                     board="--board" in self.options)

    def tap_text(self, text, seconds=30):
        x1, y1, x2, y2, _ = self.wait_text(text, seconds)
        self.snap("before " + text)
        self.tap((x1 + x2) // 2, (y1 + y2) // 2)

    def tap_image(self, prefix, seconds=30):
        """Taps the picture whose source begins with prefix (a button that shows only an icon)."""
        x1, y1, x2, y2, _ = self.wait(lambda: self.find_image(prefix), seconds,
                                      'no picture "%s" on the panel: %s' % (prefix, self.describe()))
        self.snap("before " + prefix)
        self.tap((x1 + x2) // 2, (y1 + y2) // 2)

    def find_image(self, prefix):
        found = [t for t in self.texts() if t[4].startswith("image:" + prefix)]
        return found[-1] if found else None

    def picture(self):
        """The panel as the user sees it, as a PIL image."""
        viewer = os.path.join(self.build, "sim/panelview/panelview")
        subprocess.run([viewer, "--root", self.root, "--rotate", self.rotate, "--png", self.png], check=True,
                       stdout=subprocess.DEVNULL)
        with Image.open(self.png) as im:
            return im.convert("RGB")

    def snap(self, name):
        if self.keep:
            self.step += 1
            path = os.path.join(self.keep, "%02d %s.png" % (self.step, re.sub(r"[^\w.-]+", "_", name)))
            self.picture().save(path)


def file_volume(build, path):
    """The model's volume in ml, as kldlptool reads it from the file."""
    info = subprocess.run([os.path.join(build, "slicefile/tools/kldlptool"), "info", path], check=True,
                          capture_output=True, text=True).stdout
    match = re.search(r"(?m)^volumeMl = ([0-9.]+)$", info)
    if not match:
        raise Failure("kldlptool info names no volume:\n" + info)
    return float(match.group(1))


def volume_shown(p):
    """The resin volume the print screen shows ("0.39ml"), or None."""
    for text in (t[4] for t in p.texts()):
        match = re.fullmatch(r"(\d+\.\d+)ml", text)
        if match:
            return float(match.group(1))
    return None


def first_start(p):
    """From the welcome screen to the home screen, as a new printer asks for."""
    welcome_to_wifi_list(p)
    p.tap_text("Home")


def welcome_to_wifi_list(p):
    """From the welcome screen to the Wi-Fi list with the networks found."""
    # Welcome: the language row, English; the region row, the first region; Next.
    p.tap_text("Language")
    p.tap_text("English")
    p.tap_text("Area")
    p.tap_text("International")
    p.tap_text("Next step")
    # Lift the platform: OK homes Z; the panel says when the platform is at zero, and OK then leads on. A
    # short homing may end before the panel ever shows the homing text, so either text answers the tap.
    homing = "Homing the Z axis. Press OK when it has stopped."
    at_zero = "The Z axis is at zero. Press OK to continue."
    p.tap_text("OK")
    p.wait(lambda: p.find(homing) or p.find(at_zero), 30,
           'the panel showed neither "%s" nor "%s"; it shows: %s' % (homing, at_zero, p.describe()))
    if p.find(homing):
        p.snap("homing")
    p.wait_text(at_zero, 300)
    p.tap_text("OK")
    # The Wi-Fi list, once the search (a box over the screen) has found the networks.
    p.wait_text("Workshop", 60)


def first_print(p):
    p.start()
    first_start(p)
    # Home screen, Print, the sample's card; the print screen asks whose parameters to use.
    p.tap_text("Print")
    sample = "sample-%s.kldlpv4" % p.product
    p.tap_text(sample)
    p.tap_text("File parameters")

    # The print screen shows the file's preview: its picture's box is not all one colour.
    x1, y1, x2, y2, _ = p.wait(lambda: p.find_image("S:../FrontImag.png"), 30,
                               "the print screen shows no preview picture: " + p.describe())
    p.wait(lambda: not p.find("File parameters"), 10, "the parameter box stayed open")
    box = p.picture().crop((max(x1, 0), max(y1, 0), x2 + 1, y2 + 1))
    colours = sorted(box.getcolors(box.width * box.height), reverse=True)
    other = sum(n for n, _ in colours[1:])
    if other < box.width * box.height // 50:
        raise Failure("the preview box (%d %d %d %d) is one colour: %s" % (x1, y1, x2, y2, colours[:3]))

    p.tap_image("S:printStartIcon")
    # Printing until the panel reads "Print finished"; the resin used counts up on the way.
    volumes = set()

    def finished():
        volume = volume_shown(p)
        if volume is not None:
            volumes.add(volume)
        return p.find("Print finished")
    p.wait(finished, 600, 'the panel never showed "Print finished": ' + p.describe())
    p.snap("print finished")
    used = volume_shown(p)
    expected = file_volume(p.build, os.path.join(p.root, "mnt/UDISK", sample))
    if used is None or abs(used - expected) > 0.1 * expected:
        raise Failure("the print screen shows %s ml used at the end; the file holds %.4f ml" % (used, expected))
    if not [v for v in volumes if 0 < v < 0.9 * expected]:
        raise Failure("the volume never counted up during the print (seen: %s)" % sorted(volumes))
    exposure_matches_layer(p, os.path.join(p.root, "mnt/UDISK", sample))
    print("%s: preview shown, %.2f ml used of the file's %.4f ml" % (p.product, used, expected))


def exposure_matches_layer(p, path):
    """The exposure LCD's frame buffer holds the last layer whole: its lit part covers the frame-buffer pixels
    (three sub-pixels each) that the layer picture's lit sub-pixels fall in."""
    layers = os.path.join(os.path.dirname(p.root), "layers")
    os.makedirs(layers, exist_ok=True)
    subprocess.run([os.path.join(p.build, "slicefile/tools/kldlptool"), "extract", path, layers], check=True,
                   stdout=subprocess.DEVNULL)
    with Image.open(os.path.join(layers, sorted(os.listdir(layers))[-1])) as layer:
        x1, y1, x2, y2 = layer.getbbox()
        want = (x1 // 3, y1, (x2 - 1) // 3 + 1, y2)
        panel = (layer.width // 3, layer.height)
    with open(os.path.join(p.root, "dev/fb0.info")) as f:
        info = dict(line.strip().split("=", 1) for line in f if "=" in line)
    size = (int(info["xres"]), int(info["yres"]))
    if size != panel:
        raise Failure("the frame buffer is %d x %d; the panel's layers are %d x %d" % (size + panel))
    with open(os.path.join(p.root, "dev/fb0"), "rb") as f:
        data = f.read(size[0] * size[1] * 4)
    got = Image.frombytes("RGBA", size, data).convert("RGB").getbbox()
    if got != want:
        raise Failure("the frame buffer's lit part is %s; the last layer's is %s" % (got, want))


def in_own_namespace(mark):
    """Runs this script again inside a network namespace of its own (the printer's ports are fixed), with the
    environment variable mark set to "1"; its exit status, 77 when the host has no unshare. An unshare that is
    there and refuses the namespace fails the run with what it said."""
    if shutil.which("unshare") is None:
        print("SKIP: host lacks unshare")
        return 77
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("FAIL: unshare -rn: exit %d: %s" % (probe.returncode, (probe.stdout + probe.stderr).strip()))
        return 1
    env = dict(os.environ, **{mark: "1"})
    env["PATH"] = env.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"
    return subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode


def run_check(name, steps, logs, options=(), arguments=None):
    """Runs steps(p) against ./run.sh on a fresh root from the command line's SOURCE_DIR BUILD_DIR PRODUCT
    [--keep DIR] [--board]; a Failure is printed with the program's last output, and --keep keeps the panel pictures and
    the named files of the root. arguments(parser) adds a check's own options, read as p.args. Returns the exit
    status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("src")
    ap.add_argument("build")
    ap.add_argument("product")
    ap.add_argument("--keep")
    ap.add_argument("--board", action="store_true", help="the board's program under qemu-arm (run.sh --board)")
    if arguments:
        arguments(ap)
    args = ap.parse_args()
    if args.board:
        options = tuple(options) + ("--board",)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=name + "-")
    p = Printer(os.path.abspath(args.src), os.path.abspath(args.build), args.product, tmp, args.keep, options)
    p.args = args
    try:
        said = steps(p)
    except Failure as e:
        print("FAIL (%s): %s" % (args.product, e))
        if args.keep:
            p.snap("failure")
        print(p.run_out()[-3000:])
        print(p.last_words())
        return 1
    finally:
        p.stop()
        if args.keep:
            for log in logs:
                if os.path.exists(os.path.join(p.root, log)):
                    shutil.copy(os.path.join(p.root, log), args.keep)
        shutil.rmtree(tmp, ignore_errors=True)
    if said:
        print("%s: %s" % (args.product, said))
    return 0


def main():
    def steps(p):
        first_print(p)
        return "the first print ran from the welcome screen to \"Print finished\" by touches"
    return run_check("firstprint", steps, ("board.log", "tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt"))


if __name__ == "__main__":
    sys.exit(main())
