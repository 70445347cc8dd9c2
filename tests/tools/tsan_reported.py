#!/usr/bin/env python3
"""Runs tests/tsanprobe under the ThreadSanitizer pass's options: Qt's own hand-overs to a thread that waits on Qt
are hidden by tests/tsan.supp, and a race of ours beside that wait, or in a slot Qt delivers, is still reported.

usage: tsan_reported.py PROGRAM TSAN_SUPP
TSAN_OPTIONS must name TSAN_SUPP, as test.sh's ThreadSanitizer pass sets it.
"""
import subprocess
import sys

from sanitizer_options import options_naming

# mode, exit code, a text the output must hold
CASES = (
    ("qt-only", 0, None),
    ("beside", 66, "raceBesideTheWait"),
    ("queued", 66, "raceInAQueuedSlot"),
)


def main():
    program, supp = sys.argv[1], sys.argv[2]
    if options_naming("TSAN_OPTIONS", supp, "ThreadSanitizer") is None:
        return 1
    failed = False
    for mode, code, ours in CASES:
        run = subprocess.run([program, mode], capture_output=True, text=True, timeout=120)
        said = run.stdout + run.stderr
        reported = "WARNING: ThreadSanitizer: data race" in said
        if run.returncode != code or (ours is not None and (not reported or ours not in said)) or \
                (ours is None and reported):
            print("FAIL: %s: exit %d, expected %d%s:\n%s" % (mode, run.returncode, code,
                  " with a race report naming " + ours if ours else " without a report", said[-6000:]))
            failed = True
        else:
            print("%s: exit %d as expected" % (mode, run.returncode))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
