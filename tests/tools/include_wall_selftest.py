#!/usr/bin/env python3
"""Self-test of scripts/no_relative_includes.cmake, the build's include wall: each include form in a source of its
own, and whether the wall must refuse it (naming the file and the include) or let it through (touching the stamp).
Usage: include_wall_selftest.py CMAKE"""
import os
import subprocess
import sys
import tempfile

WALL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "no_relative_includes.cmake")

CASES = [
    # (what, file, line, refused)
    ("a parent folder first", "gui/a.cpp", '#include "../print/klprintstatus.h"', True),
    ("a parent folder inside the path", "motion/b.h", '#include "motion/../print/klprintfilebase.h"', True),
    ("angle brackets, spaces around the hash", "c.c", '  #  include <../x.h>', True),
    ("a path ending in the parent", "d.cc", '#include "print/.."', True),
    ("a folder's own header", "e.cpp", '#include "print/klprintstatus.h"', False),
    ("dots inside a name", "f.hpp", '#include "v1..v2.h"', False),
    ("a name starting with two dots", "g.cpp", '#include "..h"', False),
    ("a commented-out include", "h.cpp", '// #include "../x.h"', False),
    ("a file type the build does not compile", "i.txt", '#include "../x.h"', False),
]


def main():
    cmake = sys.argv[1] if len(sys.argv) > 1 else "cmake"
    failed = 0
    for what, name, line, refused in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "tree")
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "w") as f:
                f.write('#include "ok/first.h"\n%s\nint x;\n' % line)
            stamp = os.path.join(tmp, "wall.stamp")
            got = subprocess.run([cmake, "-DDIR=" + tree, "-DSTAMP=" + stamp, "-P", WALL], capture_output=True, text=True)
            said = got.stdout + got.stderr
            ok = (got.returncode != 0) == refused and os.path.exists(stamp) != refused
            if refused:
                ok = ok and name in said and line.split("include", 1)[1].strip() in said
            if not ok:
                failed += 1
                print("FAIL: %s: exit %d, stamp %s\n%s" % (what, got.returncode, os.path.exists(stamp), said))
    print("include_wall_selftest: %d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
