#!/usr/bin/env python3
"""Self-test of confined.py: each case runs a small command under the checker and expects the checker's own
verdict line and exit status, so a checker that crashes, misses an escape or reports one that did not happen
fails here (a plain failing exit status is not enough)."""
import os
import re
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "confined.py")
VERDICT = re.compile(r"^confined\.py: verdict: (confined, command exit (\d+)|escaped, (\d+) accesses)$")


def run(command, options=()):
    proc = subprocess.run([sys.executable, CHECKER] + list(options) + ["--"] + command, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60)
    lines = proc.stdout.strip().splitlines()
    return proc.returncode, lines


def main():
    outside = tempfile.mkdtemp(prefix="tessaron-selftest-")
    escape_file = os.path.join(outside, "written-outside")
    # (name, command, expected verdict, expected exit status, a problem line that must be reported)
    cases = [
        ("device path read on the host", ["/usr/bin/test", "-e", "/etc/machine.json"],
         "escaped", 1, "device path touched on the host: .*/etc/machine.json"),
        ("device path of a child process", ["/bin/sh", "-c", "/bin/sh -c 'test -e /mnt/UDISK/x' || true"],
         "escaped", 1, "device path touched on the host: .*/mnt/UDISK/x"),
        ("write outside the temporary folder", ["/bin/sh", "-c", "echo x > " + escape_file],
         "escaped", 1, "write outside the temporary root: .*" + re.escape(escape_file)),
        ("writes and device paths inside the temporary folder",
         ["/bin/sh", "-c", 'mkdir -p "$TMPDIR/root/etc" && echo {} > "$TMPDIR/root/etc/machine.json" && '
                           'test -e "$TMPDIR/root/etc/machine.json"'],
         "confined", 0, None),
        ("a link inside pointing at a host file", ["/bin/sh", "-c", 'ln -s /usr/share "$TMPDIR/share"'],
         "confined", 0, None),
        ("a link inside pointing at a device path", ["/bin/sh", "-c", 'ln -s /dev/fb0 "$TMPDIR/fb0"'],
         "escaped", 1, "device path touched on the host: .*/dev/fb0"),
        ("a failing command that stays inside", ["/bin/sh", "-c", "exit 3"], "confined", 3, None),
    ]
    # Tests the launcher leaves untraced: the listing, and tests whose names the --untraced filter matches.
    # Each reads a device path, which a traced run would report.
    peek = ["/bin/sh", "-c", "test -e /etc/machine.json; exit 4"]
    untraced_cases = [
        ("a listing", peek + ["--gtest_list_tests"], [], False),
        ("a test the filter names", peek + ["--gtest_filter=LanAbuse.Flood"], ["--untraced", "LanAbuse.*:X.y"], False),
        ("a test the filter does not name", peek + ["--gtest_filter=LanServer.Up"], ["--untraced", "LanAbuse.*"], True),
    ]
    failures = 0
    for name, command, verdict, status, problem in cases:
        rc, lines = run(command)
        last = VERDICT.match(lines[-1]) if lines else None
        errors = []
        if not last:
            errors.append("no verdict line; output ended with %r" % (lines[-3:],))
        elif not last.group(1).startswith(verdict):
            errors.append("verdict %r, expected %r" % (last.group(1), verdict))
        elif verdict == "confined" and int(last.group(2)) != status:
            errors.append("verdict gives exit %s, expected %d" % (last.group(2), status))
        if rc != status:
            errors.append("exit status %d, expected %d" % (rc, status))
        if problem and not any(re.search("^confined\\.py: " + problem, line) for line in lines):
            errors.append("no problem line matching %r" % problem)
        print("%s: %s" % ("ok" if not errors else "FAILED", name))
        for e in errors:
            print("    " + e)
        failures += bool(errors)
    for name, command, options, traced in untraced_cases:
        rc, lines = run(command, options)
        verdicts = [line for line in lines if VERDICT.match(line)]
        ok = bool(verdicts) == traced and rc == (1 if traced else 4)
        print("%s: %s" % ("ok" if ok else "FAILED", name))
        if not ok:
            print("    exit %d, output ended with %r" % (rc, lines[-3:]))
        failures += not ok
    cases += untraced_cases
    if os.path.exists(escape_file):
        os.remove(escape_file)
    os.rmdir(outside)
    print("%d passed, %d failed" % (len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
