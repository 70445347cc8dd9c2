#!/usr/bin/env python3
"""Runs a command under strace and fails when it touched the host outside its own temporary folder.

The command gets TMPDIR pointing at a fresh folder; its device roots live there. Afterwards every file
system call is checked: no write of any kind outside that folder (bar /dev/null and terminals), and no access
at all to a device path of the printer (/usr/bin/Tessaron, /device, /mnt/UDISK, /etc/machine.json, ...) that
was not mapped into a root.

CMake runs every test of a binary that writes files through this checker (the binary's test launcher), so
each test is checked once, in its own process, in the ordinary test run. A GoogleTest listing
(--gtest_list_tests) runs untraced, and so do the tests that --untraced names (a GoogleTest filter of positive
patterns): tests that tracing distorts.

The last line printed is the verdict, which the self-test (confined_selftest.py) reads:
  "confined.py: verdict: confined, command exit N"     nothing escaped; the exit status is the command's
  "confined.py: verdict: escaped, N accesses"          exit status 1
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile

DEVICE_PREFIXES = (
    "/usr/bin/Tessaron", "/device", "/mnt/UDISK", "/mnt/exUDISK", "/etc/machine.json", "/etc/PLAINCODE",
    "/etc/CENCRYPT", "/etc/wifi", "/etc/f_start_bring_flag", "/usr/share/stm32_flash_done", "/dev/fb0",
    "/dev/disp", "/dev/ttyS", "/dev/ttyUSB", "/dev/input", "/dev/spidev", "/dev/lgc_gpio", "/dev/video",
    "/sdcard",
)
# GoogleTest captures output in /tmp/gtest_captured_stream.* whatever the environment says (and removes it).
HARMLESS_WRITES = ("/dev/null", "/dev/full", "/dev/tty", "/dev/pts/", "/dev/ptmx", "/proc/", "/dev/shm/",
                   "/tmp/gtest_captured_stream.")
WRITE_CALLS = {"mkdir", "mkdirat", "unlink", "unlinkat", "rmdir", "rename", "renameat", "renameat2",
               "truncate", "symlink", "symlinkat", "link", "linkat", "creat", "chmod", "fchmodat", "utimensat"}
LINK_CALLS = {"symlink", "symlinkat", "link", "linkat"}
LINE = re.compile(r'^(?:\[pid\s+)?\d*\]?\s*(\w+)\((.*)\)\s+=\s+(-?\d+|\?)')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def untraced(cmd, patterns):
    """True when the command is a GoogleTest listing, or runs only tests that the patterns match."""
    if "--gtest_list_tests" in cmd:
        return True
    chosen = [a[len("--gtest_filter="):] for a in cmd if a.startswith("--gtest_filter=")]
    if not patterns or len(chosen) != 1 or "-" in chosen[0]:
        return False
    return all(any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":")) for name in chosen[0].split(":"))


def main():
    usage = "usage: confined.py [--untraced GTEST_FILTER] -- command [args]"
    if "--" not in sys.argv:
        sys.exit(usage)
    cmd = sys.argv[sys.argv.index("--") + 1:]
    options = sys.argv[1:sys.argv.index("--")]
    if options and (len(options) != 2 or options[0] != "--untraced"):
        sys.exit(usage)
    if not cmd:
        sys.exit(usage)
    if untraced(cmd, options[1] if options else ""):
        sys.stdout.flush()
        os.execvp(cmd[0], cmd)
    if shutil.which("strace") is None:
        sys.exit("confined.py: strace is not installed")
    sandbox = tempfile.mkdtemp(prefix="tessaron-confined-")
    log = os.path.join(sandbox, "strace.log")
    work = os.path.join(sandbox, "tmp")
    os.mkdir(work)
    # testing::TempDir() of GoogleTest reads TEST_TMPDIR.
    # Caches that programs keep in the home folder (fonts, Qt, Python's byte code) go to the sandbox too, so
    # the verdict does not depend on what an earlier run on this machine left behind.
    env = dict(os.environ, TMPDIR=work, TEST_TMPDIR=work + "/", HOME=work, XDG_CACHE_HOME=work + "/.cache",
               XDG_CONFIG_HOME=work + "/.config", PYTHONDONTWRITEBYTECODE="1")
    env.pop("TESSARON_ROOT", None)
    try:
        # The seccomp filter stops the command only at file system calls, so a traced test runs near full speed.
        rc = subprocess.call(["strace", "-f", "--seccomp-bpf", "-qq", "-s", "4096", "-o", log, "-e", "trace=%file"]
                             + cmd, env=env)
        problems = []
        with open(log, errors="replace") as f:
            for line in f:
                m = LINE.match(line.strip())
                if not m:
                    continue
                call, args, result = m.groups()
                paths = [p for p in QUOTED.findall(args) if p.startswith("/")]
                if call in ("execve", "execveat"):
                    # Only the program is a file; its arguments are whatever the caller passes (a device path
                    # the program resolves in its own root, say).
                    paths = paths[:1]
                writes = call in WRITE_CALLS or (call in ("open", "openat", "openat2") and
                                                 re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", args))
                # A link writes only its own name; what it points at is checked for device paths alone.
                written = paths[-1:] if call in LINK_CALLS else paths
                for p in paths:
                    if inside(p, sandbox):
                        continue
                    if any(inside(p, d) or p.startswith(d) for d in DEVICE_PREFIXES):
                        problems.append("device path touched on the host: " + line.strip())
                    elif (writes and p in written and not p.startswith(HARMLESS_WRITES) and result != "?"
                          and int(result) >= 0):
                        problems.append("write outside the temporary root: " + line.strip())
        for p in problems[:20]:
            print("confined.py:", p)
        if problems:
            print("confined.py: verdict: escaped, %d accesses" % len(problems), flush=True)
            return 1
        print("confined.py: verdict: confined, command exit %d" % rc, flush=True)
        return rc
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
