#!/usr/bin/env python3
"""Watches the memory of the simulated printer's program while it runs, by hand beside ./run.sh (host build
or --board), and prints its figures by phase of the panel when the program ends or on Ctrl-C.

  memwatch.py ROOT [--every SECONDS]

The program is the process whose environment has TESSARON_ROOT=ROOT (the host's Tessaron, or qemu-arm running
the board's); ROOT ending in "*" matches every root that starts with the rest (the temporary root of a test
such as main/tests/gui/firstprint_run_check.py). Each sample reads /proc/PID/smaps:
- rss: the program's resident memory. Under qemu-arm only the guest's address space counts (the mappings
  below 4 GiB plus qemu's guest base, where a 32-bit program lives): qemu's own code and translation cache
  lie above it and are not the board's.
- anon: the resident private anonymous part of it: the heap, the blocks malloc maps alone (layer and
  exposure images), thread stacks.
The phase is read from <root>/panel.txt: "print" while the print screen counts the resin used, "finished" once
it says "Print finished", "home" while a screen offers "Print" (the home screen), "other" otherwise. The
figures are the highest sample of each phase.
"""
import argparse
import os
import re
import sys
import time

GUEST_TOP = (1 << 32) + (1 << 20)  # qemu-arm 7.2 puts the guest's 4 GiB at a guest base near the bottom


def find_program(root):
    """(pid, under qemu, root) of the program, or (None, False, None)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().split(b"\0")
        except OSError:
            continue
        roots = [e[len(b"TESSARON_ROOT="):].decode() for e in env if e.startswith(b"TESSARON_ROOT=")]
        if not roots or not any(c.endswith(b"Tessaron") for c in cmd):
            continue
        if roots[0] == root or (root.endswith("*") and roots[0].startswith(root[:-1])):
            return int(pid), any(b"qemu-arm" in c for c in cmd[:1]), roots[0]
    return None, False, None


def sample(pid, guest):
    rss = anon = 0
    start = 0
    anonymous = False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            if line[0] in "0123456789abcdef" and "-" in line.split()[0]:
                fields = line.split()
                start = int(fields[0].split("-")[0], 16)
                anonymous = len(fields) < 6 or fields[5].startswith("[heap]") or fields[5].startswith("[stack")
            elif guest and start >= GUEST_TOP:
                continue
            elif line.startswith("Rss:"):
                rss += int(line.split()[1])
            elif line.startswith("Anonymous:") and anonymous:
                anon += int(line.split()[1])
    return rss * 1024, anon * 1024


def phase(root):
    try:
        with open(os.path.join(root, "panel.txt"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return "other"
    texts = [line.split("\t", 1)[1] for line in text.splitlines() if "\t" in line]
    if "Print finished" in texts:
        return "finished"
    if any(re.fullmatch(r"\d+\.\d+ml", t) for t in texts):
        return "print"  # the print screen's resin count
    return "home" if "Print" in texts else "other"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--every", type=float, default=0.2)
    args = ap.parse_args()
    pattern = args.root if args.root.endswith("*") else os.path.abspath(args.root)
    pid = None
    while pid is None:
        pid, guest, root = find_program(pattern)
        time.sleep(0.2)
    peaks = {}
    try:
        while True:
            try:
                rss, anon = sample(pid, guest)
            except OSError:
                break
            p = phase(root)
            old = peaks.get(p, (0, 0))
            peaks[p] = (max(old[0], rss), max(old[1], anon))
            time.sleep(args.every)
    except KeyboardInterrupt:
        pass
    print("program %d (%s)" % (pid, "board build under qemu-arm, guest only" if guest else "host build"))
    for p, (rss, anon) in sorted(peaks.items()):
        print("%-8s peak rss %7.1f MiB   peak anon %7.1f MiB" % (p, rss / 1048576, anon / 1048576))
    return 0


if __name__ == "__main__":
    sys.exit(main())
