#!/usr/bin/env python3
"""Taps on the simulated printer's touch panel: each point (as the user sees the screen, whatever the panel's
rotation) is pressed and released as the touch panel reports it, raw values from the inverse of the touch
driver's fixed calibration with the axes crossed, one whole batch of input events per write.

usage: touchtap.py [--board] FIFO X Y [X Y ...]   (FIFO: <root>/dev/input/event0)
  --board  the printer reading the FIFO is the 32-bit board build (./run.sh --board): its input events
           carry 32-bit seconds and microseconds, as its kernel writes them
"""
import struct
import sys
import time

EV_SYN, EV_KEY, EV_ABS, ABS_X, ABS_Y, BTN_TOUCH = 0, 1, 3, 0, 1, 0x14A


def batch(x, y, button, board=False):
    raw_x = int(2100 + (x - 160 + 0.5) * 10.784483)
    raw_y = int(2000 + (y - 120 + 0.5) * -13.0251)
    now = time.time()
    sec, usec = int(now), int((now % 1) * 1e6)
    events = [(EV_ABS, ABS_Y, raw_x), (EV_ABS, ABS_X, raw_y), (EV_KEY, BTN_TOUCH, button), (EV_SYN, 0, 0)]
    layout = "=iiHHi" if board else "llHHi"
    return b"".join(struct.pack(layout, sec, usec, t, c, v) for t, c, v in events)


def tap(fifo_path, points, settle=1.0, board=False):
    """Presses and releases at each (x, y), then leaves the screen settle seconds to answer."""
    with open(fifo_path, "wb", buffering=0) as fifo:
        for x, y in points:
            fifo.write(batch(x, y, 1, board))
            time.sleep(0.15)
            fifo.write(batch(x, y, 0, board))
            time.sleep(settle)


if __name__ == "__main__":
    args = sys.argv[1:]
    board = args[:1] == ["--board"]
    args = args[1:] if board else args
    values = [int(v) for v in args[1:]]
    tap(args[0], list(zip(values[0::2], values[1::2])), board=board)
