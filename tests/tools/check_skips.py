#!/usr/bin/env python3
"""Reads ctest's JUnit reports and fails when a test did not run: skipped, disabled or not run for any other
reason. A skip whose reason says the host lacks a tool ("host lacks zbarimg ...") passes only with --allow-host
(test.sh gives it for TESSARON_ALLOW_SKIP=1); every other skip always fails, whatever the options.

usage: check_skips.py [--allow-host] REPORT.xml...
Prints one line per test that did not run, with its reason, and "check_skips.py: N not run, M allowed" last.
"""
import re
import sys
import xml.etree.ElementTree as ET

HOST_LACKS = re.compile(r"\bhost lacks \S+")


def reason(output):
    """What the test said about its skip: GoogleTest's message after "Skipped", or a script's "SKIP:" line."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            said = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                said.append(text.strip())
            return " ".join(t for t in said if t)
        if line.startswith("SKIP:"):
            return line[5:].strip()
    return ""


def main():
    args = sys.argv[1:]
    allow_host = "--allow-host" in args
    reports = [a for a in args if a != "--allow-host"]
    if not reports:
        sys.exit("usage: check_skips.py [--allow-host] REPORT.xml...")
    not_run = allowed = 0
    for report in reports:
        for case in ET.parse(report).getroot().iter("testcase"):
            if case.get("status") in ("run", "fail"):
                continue
            out = case.find("system-out")
            said = "".join(out.itertext()) if out is not None else ""
            skipped = case.find("skipped")
            # What ctest itself says (a missing executable, say) when the test gave no reason of its own.
            told = skipped.get("message", "") if skipped is not None else said.strip()
            why = reason(said)
            ok = allow_host and HOST_LACKS.search(why) is not None
            not_run += 1
            allowed += ok
            print("check_skips.py: %s %s: %s (%s)" % (case.get("name"), case.get("status"), why or told or "no reason",
                                                       "allowed" if ok else "fails the run"))
    print("check_skips.py: %d not run, %d allowed" % (not_run, allowed))
    return 0 if not_run == allowed else 1


if __name__ == "__main__":
    sys.exit(main())
