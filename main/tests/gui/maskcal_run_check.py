#!/usr/bin/env python3
"""Mask calibration on one product, as a service technician makes it: ./run.sh --fixture headless on a fresh
root, driven only through the touch panel and reading what the panel shows (<root>/panel.txt) and the files the
printer keeps.

QX31 (a frame-buffer panel): through the first start to the home screen, "meng", "开始采集"; the run passes
("pass，校正通过，蒙版生成"), the measured grid is kept (/device/mengOrgData.csv) and the mask built from it
(/device/mengData.doc, the size the root's calibration parameters give); then the sample is printed and the
frame buffer holds the last layer dimmed cell by cell as the mask says.
QV58P (a QSPI panel): the same start is refused on the screen with "fail, 本机曝光屏不支持蒙版校正", the
reason in the log as a warning, and nothing is stored.

usage: maskcal_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--keep DIR]
  --keep DIR  leave the panel pictures of every step (and the root's logs) in DIR
"""
import configparser
import os
import subprocess
import sys

from PIL import Image

from firstprint_run_check import Failure, first_start, run_check

PASSED = "pass，校正通过，蒙版生成"
NO_FRAME_BUFFER = "fail, 本机曝光屏不支持蒙版校正"


def open_calibration(p):
    p.start()
    first_start(p)
    # The fixture is plugged: the home screen offers "meng".
    p.wait_text("meng", 30)
    p.snap("home with the fixture")
    p.tap_text("meng")
    p.wait_text("蒙版校正", 30)
    p.wait_text("无", 10)  # no mask stored yet: the start needs no confirmation
    p.tap_text("开始采集")


def verdict(p, seconds):
    """The result text once the run has ended (the start button reads "开始采集" again)."""
    def ended():
        texts = [t[4] for t in p.texts()]
        if "开始采集" not in texts:
            return None
        found = [t for t in texts if t.startswith("pass") or t.startswith("fail")]
        return found[-1] if found else None
    return p.wait(ended, seconds, "the calibration never ended: " + p.describe())


def read_mask(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 28:
        raise Failure("the mask file holds %d bytes" % len(data))
    rows = int.from_bytes(data[20:24], "big")
    cols = int.from_bytes(data[24:28], "big")
    cells = data[28:]
    if len(cells) != rows * cols:
        raise Failure("the mask file's %d x %d grid has %d cells" % (rows, cols, len(cells)))
    return rows, cols, cells


def read_grid(path):
    with open(path, encoding="ascii") as f:
        lines = [line for line in f.read().split("\n") if line]
    return [[int(v) for v in line.split(",")[:-1]] for line in lines]


def calibration_params(root, product):
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    ini.optionxform = str
    ini.read(os.path.join(root, "usr/bin/Tessaron/mengCalibrate.ini"), encoding="utf-8")
    return int(ini.get(product, "nMultipleRow")), int(ini.get(product, "nMultipleCol"))


def calibrate(p):
    open_calibration(p)
    p.snap("calibrating")
    result = verdict(p, 180)
    p.snap("calibrated")
    if result != PASSED:
        raise Failure('the calibration ended "%s"' % result)
    p.wait_text("有", 10)
    uniformity = [t[4] for t in p.texts() if t[4].endswith(" %")]
    if not uniformity or uniformity[-1] == "0 %":
        raise Failure("no uniformity shown: " + p.describe())

    # The measured grid with its border, and the mask built from it in the size the root's parameters give.
    grid = read_grid(os.path.join(p.root, "device/mengOrgData.csv"))
    if len(grid) < 2 or len({len(row) for row in grid}) != 1 or len(grid[0]) < 2:
        raise Failure("the stored grid is not a table: %s" % grid)
    rows, cols, cells = read_mask(os.path.join(p.root, "device/mengData.doc"))
    if (rows, cols) != calibration_params(p.root, p.product):
        raise Failure("the mask is %d x %d; the parameters ask for %d x %d" % ((rows, cols) +
                                                                              calibration_params(p.root, p.product)))
    corners = [(0, 0), (0, -1), (-1, 0), (-1, -1)]
    got = [cells[(r % rows) * cols + (c % cols)] for r, c in corners]
    want = [grid[r][c] for r, c in corners]
    if got != want:
        raise Failure("the mask's corners %s are not the grid's %s" % (got, want))
    if min(cells) == 255:
        raise Failure("the mask corrects nothing: the simulated panel is uneven")
    print("%s: %s, grid %d x %d, mask %d x %d (%s)" % (p.product, result, len(grid), len(grid[0]), rows, cols,
                                                     uniformity[-1]))
    return rows, cols, cells


def print_sample(p):
    p.tap_image("S:returnIcon")
    p.tap_text("Print")
    sample = "sample-%s.kldlpv4" % p.product
    p.tap_text(sample)
    p.tap_text("File parameters")
    p.tap_image("S:printStartIcon")
    p.wait(lambda: p.find("Print finished"), 600, 'the panel never showed "Print finished": ' + p.describe())
    p.snap("print finished")
    return os.path.join(p.root, "mnt/UDISK", sample)


def exposure_carries_mask(p, path, mask):
    """The frame buffer holds the last layer with every sub-pixel dimmed to m / 255 of its value, m the mask
    cell it lies in: mask rows across the width from its far edge, columns down the height."""
    rows, cols, cells = mask
    layers = os.path.join(os.path.dirname(p.root), "layers")
    os.makedirs(layers, exist_ok=True)
    subprocess.run([os.path.join(p.build, "slicefile/tools/kldlptool"), "extract", path, layers], check=True,
                   stdout=subprocess.DEVNULL)
    with Image.open(os.path.join(layers, sorted(os.listdir(layers))[-1])) as layer:
        gray = layer.convert("L")
    with open(os.path.join(p.root, "dev/fb0.info")) as f:
        info = dict(line.strip().split("=", 1) for line in f if "=" in line)
    width, height = int(info["xres"]), int(info["yres"])
    if (gray.width // 3, gray.height) != (width, height):
        raise Failure("the frame buffer is %d x %d; the layers are %d x %d" % (width, height, gray.width, gray.height))
    with open(os.path.join(p.root, "dev/fb0"), "rb") as f:
        fb = f.read(width * height * 4)
    x1, y1, x2, y2 = gray.getbbox()
    lit = Image.frombytes("RGBA", (width, height), fb).convert("RGB").getbbox()
    if lit is None or lit[0] < x1 // 3 or lit[1] < y1 or lit[2] > (x2 - 1) // 3 + 1 or lit[3] > y2:
        raise Failure("the frame buffer is lit at %s, outside the last layer's %s" % (lit, (x1, y1, x2, y2)))
    sub = gray.tobytes()
    cell_w, cell_h = width // rows, height // cols
    wrong = dimmed = 0
    for y in range(y1, y2):
        for x in range(x1 // 3, (x2 - 1) // 3 + 1):
            m = cells[min((width - 1 - x) // cell_w, rows - 1) * cols + min(y // cell_h, cols - 1)]
            s = sub[y * gray.width + 3 * x: y * gray.width + 3 * x + 3]
            want = bytes((m * s[2] // 255, m * s[1] // 255, m * s[0] // 255))
            at = (y * width + x) * 4
            if fb[at:at + 3] != want:
                wrong += 1
            if want != bytes((s[2], s[1], s[0])):
                dimmed += 1
    if wrong:
        raise Failure("%d frame-buffer pixels of the last layer are not the layer through the mask" % wrong)
    if not dimmed:
        raise Failure("the mask dims no pixel of the last layer: the print looks unmasked")
    print("%s: the print after the calibration shows the mask (%d pixels of the last layer dimmed)"
          % (p.product, dimmed))


def refused(p):
    open_calibration(p)
    result = verdict(p, 30)
    p.snap("refused")
    if result != NO_FRAME_BUFFER:
        raise Failure('the start ended "%s", not "%s"' % (result, NO_FRAME_BUFFER))
    if os.path.exists(os.path.join(p.root, "device/mengOrgData.csv")):
        raise Failure("a refused calibration stored a grid")
    with open(os.path.join(p.root, "mnt/UDISK/trovRunning.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    if not [line for line in log.splitlines() if "frame-buffer output" in line and "Warning:" in line]:
        raise Failure("the log gives no warning with the reason")
    print('%s: "meng" refused with "%s"' % (p.product, result))


def main():
    def steps(p):
        if p.product == "QV58P":
            refused(p)
        else:
            mask = calibrate(p)
            exposure_carries_mask(p, print_sample(p), mask)
    return run_check("maskcal", steps,
                     ("board.log", "fixture.log", "tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt"),
                     options=["--fixture"])


if __name__ == "__main__":
    sys.exit(main())
