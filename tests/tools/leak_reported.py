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


def main():
    program, supp = sys.argv[1], os.path.realpath(sys.argv[2])
    options = os.environ.get("LSAN_OPTIONS", "")
    named = [o.split("=", 1)[1] for o in options.replace(":", " ").split() if o.startswith("suppressions=")]
    if not any(os.path.realpath(n) == supp for n in named):
        print("FAIL: LSAN_OPTIONS (%r) does not name %s; run this under test.sh's sanitizer pass" % (options, supp))
        return 1
    run = subprocess.run([program], capture_output=True, text=True, timeout=120)
    said = run.stdout + run.stderr
    # OpenSSL's allocator and the program's own source on the allocation's stack: the report an entry naming
    # either would hide.
    reported = run.returncode != 0 and "CRYPTO_zalloc" in said and "opensslleak.cpp" in said
    if not reported:
        print("FAIL: the leak of the program's digest context was not reported (exit %d):\n%s" % (run.returncode,
                                                                                                  said[-4000:]))
        return 1
    print("the leak was reported:\n%s" % said[-2000:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
