#!/usr/bin/env python3
"""Runs a program that leaks an OpenSSL object of its own (tests/leakprobe) under the sanitizer pass's
LeakSanitizer options and passes only when the leak is reported, OpenSSL's allocator and the program's own frame
on its stack: no entry of tests/lsan.supp may match an allocation our code makes.

usage: leak_reported.py PROGRAM LSAN_SUPP
LSAN_OPTIONS must name LSAN_SUPP, as test.sh's sanitizer pass sets it.
"""
import os
import subprocess
import sys

from sanitizer_options import options_naming


def main():
    program, supp = sys.argv[1], sys.argv[2]
    options = options_naming("LSAN_OPTIONS", supp, "sanitizer")
    if options is None:
        return 1
    # As the pass runs it, and with whole stacks (fast_unwind_on_malloc=0), which an entry of the file needs to
    # be matched against every frame: the fast unwinder loses the frames below OpenSSL's.
    for stacks, ours in (("", "opensslleak.cpp"), ("fast_unwind_on_malloc=0", "digestAndForget")):
        env = dict(os.environ, LSAN_OPTIONS=(options + " " + stacks).strip())
        run = subprocess.run([program], capture_output=True, text=True, timeout=120, env=env)
        said = run.stdout + run.stderr
        # OpenSSL's allocator and the program's own frame on the allocation's stack: the report an entry naming
        # either would hide.
        reported = run.returncode != 0 and "CRYPTO_zalloc" in said and ours in said
        if not reported:
            print("FAIL: LSAN_OPTIONS=%r: the leak of the program's digest context was not reported with %s on its "
                  "stack (exit %d):\n%s" % (env["LSAN_OPTIONS"], ours, run.returncode, said[-4000:]))
            return 1
        print("LSAN_OPTIONS=%r: the leak was reported:\n%s" % (env["LSAN_OPTIONS"], said[-1500:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
