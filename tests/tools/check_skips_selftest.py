#!/usr/bin/env python3
"""Self-test of check_skips.py: ctest JUnit reports with each kind of test that did not run, and the verdict
the run must get for them with and without --allow-host. The host it judges is made here: a PATH folder with
one program and a pkg-config folder with one module."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_skips.py")


def case(name, status, out):
    return '<testcase name="%s" classname="%s" time="0.1" status="%s">%s<system-out>%s</system-out></testcase>' % (
        name, name, status, '<skipped message="x"/>' if status == "notrun" else "", out)


def gtest_skip(name, message):
    return case(name, "notrun", "x_test.cpp:145: Skipped\n%s\n\n[  SKIPPED ] %s (0 ms)\n" % (message, name))


GTEST_HOST = gtest_skip("Gif.Qr", "host lacks absent-tool")
SCRIPT_HOST = case("viewer", "notrun", "SKIP: host lacks absent-tool\n")
LIBRARY_HOST = case("window", "notrun", "SKIP: host lacks library absent-module\n")
GTEST_PRESENT = gtest_skip("Net.Ns", "host lacks present-tool")
LIBRARY_PRESENT = case("window2", "notrun", "SKIP: host lacks library present-module\n")
MORE_WORDS = gtest_skip("Gif.Hint", "host lacks absent-tool (install-deps.sh installs it)")
GTEST_PEER = gtest_skip("Moves.Stop", "motion-board simulator failed")
# A test that says "host lacks" only after its skip message is still skipped for the message's reason.
LATE_WORDS = case("Late.Words", "notrun", "x.cpp:1: Skipped\nno peer\n[  SKIPPED ] Late.Words\nhost lacks nothing\n")
DISABLED = case("Off", "disabled", "Disabled")
RAN = case("Ran", "run", "") + case("Broke", "fail", "boom")

CASES = [
    # (what, reports (each a list of cases, None for no file), options, exit status)
    ("tests that all ran", [[RAN]], [], 0),
    ("no test in one report (a label that matched nothing)", [[RAN], []], ["--allow-host"], 1),
    ("no report at all", [None], ["--allow-host"], 1),
    ("chosen by hand: one report without tests", [[RAN], []], ["--filtered"], 0),
    ("chosen by hand: no report with tests", [[], []], ["--filtered"], 0),
    ("chosen by hand: a skip still fails", [[GTEST_PEER], []], ["--filtered", "--allow-host"], 1),
    ("a missing tool, not allowed", [[RAN, GTEST_HOST]], [], 1),
    ("a missing tool and library, allowed", [[RAN, GTEST_HOST, SCRIPT_HOST, LIBRARY_HOST]], ["--allow-host"], 0),
    ("a tool the host has", [[GTEST_PRESENT]], ["--allow-host"], 1),
    ("a library the host has", [[LIBRARY_PRESENT]], ["--allow-host"], 1),
    ("more words than the form", [[MORE_WORDS]], ["--allow-host"], 1),
    ("a peer that did not start, allowed or not", [[GTEST_PEER, GTEST_HOST]], ["--allow-host"], 1),
    ("host words outside the skip message", [[LATE_WORDS]], ["--allow-host"], 1),
    ("a disabled test", [[DISABLED]], ["--allow-host"], 1),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir, pc_dir = os.path.join(tmp, "bin"), os.path.join(tmp, "pc")
        os.mkdir(bin_dir)
        os.mkdir(pc_dir)
        tool = os.path.join(bin_dir, "present-tool")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(tool, 0o755)
        with open(os.path.join(pc_dir, "present-module.pc"), "w") as f:
            f.write("Name: present-module\nDescription: x\nVersion: 1\n")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), PKG_CONFIG_PATH=pc_dir)
        for what, reports, options, want in CASES:
            paths = []
            for i, cases in enumerate(reports):
                paths.append(os.path.join(tmp, "report-%d.xml" % i))
                if os.path.exists(paths[-1]):
                    os.remove(paths[-1])
                if cases is not None:
                    with open(paths[-1], "w") as f:
                        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">%s</testsuite>\n' %
                                "".join(cases))
            got = subprocess.run([sys.executable, CHECKER] + options + paths, capture_output=True, text=True, env=env)
            if got.returncode != want:
                failed += 1
                print("FAIL: %s: exit %d, expected %d\n%s" % (what, got.returncode, want, got.stdout))
    print("check_skips_selftest: %d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
