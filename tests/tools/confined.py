#!/usr/bin/env python3
"""Runs a command under strace and fails when it touched the host outside its own temporary folder.

The command gets TMPDIR pointing at a fresh folder; its device roots live there. Afterwards every file
system call is checked: no write of any kind outside that folder (bar /dev/null and terminals), and no access
at all to a device path of the printer (/usr/bin/Tessaron, /device, /mnt/UDISK, /etc/machine.json, ...) that
was not mapped into a root.

The last line printed is the verdict, which the self-test (confined_selftest.py) reads:
  "confined.py: verdict: confined, command exit N"     nothing escaped; the exit status is the command's
  "confined.py: verdict: escaped, N accesses"          exit status 1
"""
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


def shard_filter(cmd, index, total):
    """A --gtest_filter naming every total-th test of the GoogleTest binary, from the index-th on. Sharding by
    GoogleTest's own variables would reach the child processes some tests start of their own binary, which
    would then run nothing."""
    listing = subprocess.run(cmd + ["--gtest_list_tests"], capture_output=True, text=True, check=True).stdout
    names, suite = [], ""
    for line in listing.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text or text.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = text.strip()
        else:
            names.append(suite + text.strip())
    chosen = names[index::total]
    # An empty selection still must run nothing rather than everything.
    return "--gtest_filter=" + (":".join(chosen) if chosen else "-*")


def main():
    usage = "usage: confined.py [--shard INDEX/TOTAL] -- command [args]"
    if "--" not in sys.argv:
        sys.exit(usage)
    cmd = sys.argv[sys.argv.index("--") + 1:]
    options = sys.argv[1:sys.argv.index("--")]
    if options:
        if len(options) != 2 or options[0] != "--shard":
            sys.exit(usage)
        index, total = (int(x) for x in options[1].split("/"))
        # A filter given already (tests left out) narrows the listing first; the shard's filter replaces it.
        listing_cmd = list(cmd)
        cmd = [a for a in cmd if not a.startswith("--gtest_filter=")]
        cmd.append(shard_filter(listing_cmd, index, total))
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
