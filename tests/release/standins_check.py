#!/usr/bin/env python3
"""The board release's stand-in switch and the version its image carries, checked beside a board build with tests
(its stand-ins on) by two configures and a few small links, without building the firmware:

- A board build without tests refuses to configure while the board's libraries are missing.
- Given empty libraries of the board's names (linked here by the board's compiler) and the headers the code
  includes under the stand-ins' names, it configures with every stand-in off: it writes no standins.txt, the
  program says it links none, and the link lines of the deliverables name each board library and no stand-in.
- scripts/release.sh gives the image of that folder the plain version, and the image of the board build with tests
  (its standins.txt names every stand-in) VERSION-standins. What it packs are small programs and libraries of the
  board's kind made here under the deliverables' names, beside each folder's CMakeCache.txt and standins.txt.

usage: standins_check.py SOURCE_DIR BOARD_BUILD_DIR
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imagefile  # noqa: E402
from release_check import VERSION, Failure, expect  # noqa: E402

TOOLCHAIN = "cmake/arm-linux-gnueabihf.cmake"
STANDIN = re.compile(r'tessaron_standin\((\w+)\s+(\w+)\s+"([^"]*)"(.*?)\)', re.S)
# The deliverables as release.sh takes them from a build folder: programs, and libraries with their SONAMEs.
PROGRAMS = ["main/Tessaron", "camrelay/camrelay", "rftool/rfprobe"]
LIBRARIES = {"slicefile/libkldlp.so": ("libkldlp.so", None),
             "transfer/klWebsocket/libklWebsocket.so": ("libklWebsocket.so.1", "libklWebsocket.so.1.0.0"),
             "transfer/wirecart/libwirecart.so": ("libwirecart.so.1", "libwirecart.so.1.0.0")}
TARGETS = ["Tessaron", "camrelay", "rfprobe", "kldlp", "klWebsocket", "wirecart"]


def standins(src):
    """[(target, NAME, what, [board library names], folder)] of every stand-in of a board library."""
    found = []
    for listfile in sorted(glob.glob(os.path.join(src, "platform/*/CMakeLists.txt"))):
        with open(listfile, encoding="utf-8") as f:
            for target, name, what, rest in STANDIN.findall(f.read()):
                libraries = re.search(r"LIBRARIES\s+(.*?)\s*(?:HEADERS|$)", rest, re.S)
                found.append((target, name, what, libraries.group(1).split() if libraries else [],
                              os.path.dirname(listfile)))
    expect(found, "no stand-in found under %s/platform" % src)
    return found


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise Failure("%s/CMakeCache.txt has no %s" % (build, key))


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def configure(src, folder, options):
    return run(["cmake", "-S", src, "-B", folder, "-G", "Ninja",
                "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(src, TOOLCHAIN), "-DTESSARON_TESTS=OFF",
                "-DPython3_EXECUTABLE=" + sys.executable] + options)


def link(cc, out, source, options=()):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    made = run([cc, "-o", out, "-x", "c", "-"] + list(options), input=source)
    expect(made.returncode == 0, "%s could not link %s: %s" % (cc, out, made.stderr))


def empty_libraries(cc, folder, found):
    """One empty shared library of each board library's name; the names CMake knows none for are given."""
    options = []
    for _, name, _, libraries, _ in found:
        for lib in libraries or [name.lower()]:
            link(cc, os.path.join(folder, "lib%s.so" % lib), "", ["-shared", "-nostdlib"])
        if not libraries:
            options.append("-DTESSARON_%s_LIBRARIES=%s/lib%s.so" % (name, folder, name.lower()))
    headers = ";".join(stand_in_folder for *_, stand_in_folder in found)
    return options + ["-DCMAKE_LIBRARY_PATH=" + folder, "-DCMAKE_INCLUDE_PATH=" + headers]


def check_release_folder(folder, found):
    expect(not os.path.exists(os.path.join(folder, "standins.txt")), "the release folder lists stand-ins")
    for _, name, _, _, _ in found:
        expect(cache_value(folder, "TESSARON_STANDIN_" + name) == "OFF", "TESSARON_STANDIN_%s is not off" % name)
    with open(os.path.join(folder, "main/generated/buildstandins.h"), encoding="utf-8") as f:
        expect('#define TESSARON_STANDINS ""' in f.read(), "the program says it links stand-ins")
    lines = []
    for target in TARGETS:
        commands = run(["ninja", "-C", folder, "-t", "commands", target])
        expect(commands.returncode == 0 and commands.stdout.strip(), "no link line of %s" % target)
        lines.append(commands.stdout.strip().splitlines()[-1])
    words = set(" ".join(lines).split())
    for target, name, _, libraries, _ in found:
        archive = "lib%s.a" % target
        expect(not any(w.endswith("/" + archive) or w == archive for w in words),
               "a deliverable links the stand-in %s" % archive)
        for lib in libraries or [name.lower()]:
            expect(any(w == "-l" + lib or w.endswith("/lib%s.so" % lib) for w in words),
                   "no deliverable links the board's lib%s" % lib)


def staged(cc, folder, stage):
    """A folder release.sh packs: the deliverables made here, the configured folder's cache and stand-in list."""
    for path in PROGRAMS:
        link(cc, os.path.join(stage, path), "int main(void) { return 0; }\n")
    for path, (soname, full) in LIBRARIES.items():
        out = os.path.join(stage, os.path.dirname(path), full or os.path.basename(path))
        link(cc, out, "int deliverable(void) { return 0; }\n", ["-shared", "-fPIC", "-Wl,-soname," + soname])
        if full:
            os.symlink(full, os.path.join(stage, path))
    for name in ("CMakeCache.txt", "standins.txt"):
        if os.path.exists(os.path.join(folder, name)):
            shutil.copy(os.path.join(folder, name), stage)
    return stage


def image_versions(src, stage, out):
    """The version the image of a release of stage carries, in its description and in its machine.json."""
    made = run([os.path.join(src, "scripts/release.sh"), "--development-key", stage, VERSION, out])
    expect(made.returncode == 0, "release.sh failed:\n" + made.stdout + made.stderr)
    image = imagefile.image_of_package(os.path.join(out, "Tessaron_D528_Release_V%s.tar.gz" % VERSION))
    machine = json.loads(imagefile.firmware(image)["/etc/machine.json"][2])
    return imagefile.description(image)["software"]["version"], machine["version"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("usage: ")[1])
    src, board = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(src, TOOLCHAIN), encoding="utf-8") as f:
        cc = re.search(r"^set\(CMAKE_C_COMPILER (\S+)\)", f.read(), re.M).group(1)
    work = tempfile.mkdtemp(prefix="tessaron-standins-")
    began = time.monotonic()
    try:
        found = standins(src)
        listed = os.path.join(board, "standins.txt")
        expect(os.path.exists(listed), "the board build with tests lists no stand-ins (%s)" % listed)
        with open(listed, encoding="utf-8") as f:
            expect(set(f.read().splitlines()) == {what for _, _, what, _, _ in found},
                   "%s does not list every stand-in" % listed)
        refused = configure(src, os.path.join(work, "refused"), [])
        expect(refused.returncode != 0 and re.search(r"TESSARON_STANDIN_\w+=OFF: ", refused.stderr),
               "a release configured without the board's libraries:\n" + refused.stdout[-1000:] + refused.stderr)
        release = os.path.join(work, "release")
        configured = configure(src, release, empty_libraries(cc, os.path.join(work, "lib"), found))
        expect(configured.returncode == 0, "the release did not configure with the board's libraries:\n" +
               configured.stdout[-1000:] + configured.stderr)
        check_release_folder(release, found)
        for folder, want in ((release, VERSION), (board, VERSION + "-standins")):
            stage = staged(cc, folder, os.path.join(work, "stage-" + os.path.basename(folder)))
            got = image_versions(src, stage, os.path.join(work, "out-" + os.path.basename(folder)))
            expect(got == (want, want), "the image of %s carries the versions %s, not %s" % (folder, got, want))
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("standins_check: a release refused without the board's libraries, configured with them linking no "
          "stand-in (%d), image versions %s and %s-standins; %.1f s"
          % (len(found), VERSION, VERSION, time.monotonic() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
