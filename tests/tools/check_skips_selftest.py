#!/usr/bin/env python3
"""Self-test of check_skips.py: a ctest JUnit report with each kind of test that did not run, and the verdict
the run must get for it with and without --allow-host."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_skips.py")


def case(name, status, out):
    return '<testcase name="%s" classname="%s" time="0.1" status="%s">%s<system-out>%s</system-out></testcase>' % (
        name, name, status, '<skipped message="x"/>' if status == "notrun" else "", out)


GTEST_HOST = case("Gif.Qr", "notrun", "gif_qr_test.cpp:145: Skipped\nhost lacks zbarimg (install-deps.sh installs it)\n"
                  "\n[  SKIPPED ] Gif.Qr (0 ms)\n")
SCRIPT_HOST = case("viewer", "notrun", "SKIP: host lacks Xvfb\n")
GTEST_PEER = case("Moves.Stop", "notrun", "boardmoves_test.cpp:80: Skipped\nmotion-board simulator failed\n"
                  "[  SKIPPED ] Moves.Stop (0 ms)\n")
# A test that says "host lacks" only after its skip message is still skipped for the message's reason.
LATE_WORDS = case("Late.Words", "notrun", "x.cpp:1: Skipped\nno peer\n[  SKIPPED ] Late.Words\nhost lacks nothing\n")
DISABLED = case("Off", "disabled", "Disabled")
RAN = case("Ran", "run", "") + case("Broke", "fail", "boom")

CASES = [
    # (what, cases, allow-host, exit status)
    ("tests that all ran", [RAN], False, 0),
    ("a missing host tool, not allowed", [RAN, GTEST_HOST], False, 1),
    ("a missing host tool, allowed", [RAN, GTEST_HOST, SCRIPT_HOST], True, 0),
    ("a peer that did not start, allowed or not", [GTEST_PEER, GTEST_HOST], True, 1),
    ("host words outside the skip message", [LATE_WORDS], True, 1),
    ("a disabled test", [DISABLED], True, 1),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for what, cases, allow, want in CASES:
            report = os.path.join(tmp, "report.xml")
            with open(report, "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">%s</testsuite>\n' % "".join(cases))
            got = subprocess.run([sys.executable, CHECKER] + (["--allow-host"] if allow else []) + [report],
                                 capture_output=True, text=True)
            if got.returncode != want:
                failed += 1
                print("FAIL: %s: exit %d, expected %d\n%s" % (what, got.returncode, want, got.stdout))
    print("check_skips_selftest: %d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
