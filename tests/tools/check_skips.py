#!/usr/bin/env python3
"""Reads ctest's JUnit reports and fails when a test did not run (skipped, disabled or not run for any other
reason) or when a report holds no test at all (a label that matched nothing).

The one skip that may pass, and only with --allow-host (test.sh gives it for TESSARON_ALLOW_SKIP=1), is a test
that looked for a tool and did not find it; its whole reason is one of the two forms the tests write:
  host lacks TOOL            a program: it must not be found on PATH, /usr/sbin or /sbin here either
  host lacks library NAME    a library: pkg-config must not know the module NAME here either
A reason that names a tool this host has fails the run: the test gave up on a tool that is there.

With --filtered (test.sh's extra arguments chose the tests) a report may hold no test: what was chosen may not be
in a pass (./test.sh -R Store has no test of the ThreadSanitizer pass).

usage: check_skips.py [--allow-host] [--filtered] REPORT.xml...
Prints one line per test that did not run, with its reason, and "check_skips.py: N not run, M allowed" last.
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

HOST_LACKS = re.compile(r"host lacks (library )?([A-Za-z0-9][A-Za-z0-9._+-]*)")
# The tests look in the sbin folders too: ip lives there, and an ordinary PATH may lack them.
SEARCH_PATH = os.pathsep.join(filter(None, [os.environ.get("PATH"), "/usr/sbin", "/sbin"]))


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


def not_lacking(why):
    """None when the reason is one of the allowed forms and this host indeed lacks what it names; else why not."""
    form = HOST_LACKS.fullmatch(why)
    if form is None:
        return "not a tool the host lacks"
    library, name = form.group(1), form.group(2)
    if library:
        if shutil.which("pkg-config") is None:
            return "no pkg-config to tell whether the host has the library"
        if subprocess.run(["pkg-config", "--exists", name]).returncode == 0:
            return "pkg-config knows %s" % name
        return None
    found = shutil.which(name, path=SEARCH_PATH)
    return None if found is None else "the host has %s" % found


def main():
    args = sys.argv[1:]
    allow_host = "--allow-host" in args
    filtered = "--filtered" in args
    reports = [a for a in args if a not in ("--allow-host", "--filtered")]
    if not reports:
        sys.exit("usage: check_skips.py [--allow-host] [--filtered] REPORT.xml...")
    not_run = allowed = 0
    empty = []
    for report in reports:
        try:
            cases = list(ET.parse(report).getroot().iter("testcase"))
        except (OSError, ET.ParseError) as e:
            cases = []
            print("check_skips.py: %s: no report (%s)" % (report, e))
        if not cases:
            empty.append(report)
        for case in cases:
            if case.get("status") in ("run", "fail"):
                continue
            out = case.find("system-out")
            said = "".join(out.itertext()) if out is not None else ""
            skipped = case.find("skipped")
            # What ctest itself says (a missing executable, say) when the test gave no reason of its own.
            told = skipped.get("message", "") if skipped is not None else said.strip()
            why = reason(said)
            refused = not_lacking(why) or (None if allow_host else "allowed only with TESSARON_ALLOW_SKIP=1")
            not_run += 1
            allowed += refused is None
            print("check_skips.py: %s %s: %s (%s)" % (case.get("name"), case.get("status"), why or told or "no reason",
                                                       "fails the run: " + refused if refused else "allowed"))
    if filtered:
        empty = []
    for report in empty:
        print("check_skips.py: %s: no test ran (fails the run)" % report)
    print("check_skips.py: %d not run, %d allowed" % (not_run, allowed))
    return 0 if not_run == allowed and not empty else 1


if __name__ == "__main__":
    sys.exit(main())
