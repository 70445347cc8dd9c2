#!/usr/bin/env python3
"""The release package of a build, as the printer's update paths read it and the update framework installs it.

scripts/release.sh packs the build, signed with a key it is given by name; the package is named with four
"_"-separated parts, the fourth "V" and the version; it holds the firmware image and configUpdate.ini whose
"swrMd5Value" is the image's MD5. The image's description selects, for the simulated printer's board, one archive
that the framework unpacks with its modes, owners and links, and the image's install script. The archive holds the
six deliverables (executable, owned by root, the libraries with their links), the firmware's files and the record
of the programs' sums.

The root's updater (sim/rootfs/usr/bin/swupdate_cmd.sh) runs the real framework (swupdate) in a mount namespace of
its own: it installs the good image into a device root whose settings are marked, keeping them, and the installed
programs run from there; every bad image (damaged, foreign, re-signed, older, without the program, with files or
links leading elsewhere) and every root the install cannot be whole in (a folder where a file goes, a link where a
folder must be) is refused with the root as it was and nothing written outside it. Two installs in a row keep the
machine's files whether the root's /etc lies on the update area's file system or on one of its own (a mount
namespace of the check's own). Two installs run side by side.

usage: release_check.py SOURCE_DIR BUILD_DIR

A board build linking stand-ins of the board's libraries carries the version with "-standins" in its image.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imagefile  # noqa: E402
from imagefile import BOARD, KEPT, REVISION  # noqa: E402

VERSION = "7.8.9"
PROGRAMS = ["/usr/bin/Tessaron/Tessaron", "/usr/bin/camrelay", "/usr/bin/rfprobe"]
LIBRARIES = {"/usr/lib/libkldlp.so": None, "/usr/lib/libklWebsocket.so.1": "libklWebsocket.so.1.0.0",
             "/usr/lib/libwirecart.so.1": "libwirecart.so.1.0.0"}
RECORD = "/etc/swupdate/installed.sha256"
LIST = imagefile.LIST
AREA = "/usr/share/tessaron-update"


class Failure(Exception):
    pass


def shown_version(build):
    """The version the image carries: a board build (its program is an ARM one) that links a stand-in of any of
    the board's libraries (a CMake switch TESSARON_STANDIN_* on) says so; the package's name keeps VERSION."""
    with open(os.path.join(build, "main/Tessaron"), "rb") as f:
        head = f.read(20)
    arm = head[:4] == b"\x7fELF" and int.from_bytes(head[18:20], "little") == 40
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        standins = re.search(r"^TESSARON_STANDIN_\w+:BOOL=ON$", f.read(), re.M) is not None
    return VERSION + "-standins" if arm and standins else VERSION


# The version the released image carries (main sets it for the build it checks).
SHOWN = VERSION


def expect(condition, what):
    if not condition:
        raise Failure(what)


def release(src, build, out, version=VERSION, development=True, env=None):
    command = [os.path.join(src, "scripts/release.sh")] + (["--development-key"] if development else [])
    return subprocess.run(command + [build, version, out], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))


def released_image(src, build, out, version=VERSION):
    result = release(src, build, out, version)
    expect(result.returncode == 0, "release.sh failed:\n" + result.stdout + result.stderr)
    return imagefile.image_of_package(os.path.join(out, "Tessaron_D528_Release_V%s.tar.gz" % version))


def new_pair(folder, name):
    key, cert = os.path.join(folder, name + "-key.pem"), os.path.join(folder, name + "-cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=%s" % name], check=True,
                   capture_output=True)
    return key, cert


def check_signing(src, build, tmp):
    """The development key only when asked for by name; the release says which key and certificate signed."""
    out = os.path.join(tmp, "signing")
    unsigned = release(src, build, out, development=False, env={"TESSARON_SIGNING_KEY": "",
                                                                "TESSARON_SIGNING_CERT": ""})
    expect(unsigned.returncode != 0 and "--development-key" in unsigned.stderr and not os.path.exists(out),
           "release.sh packed without a key it was given:\n" + unsigned.stdout + unsigned.stderr)
    key, cert = new_pair(tmp, "release")
    other_key, _ = new_pair(tmp, "other")
    mismatched = release(src, build, out, development=False, env={"TESSARON_SIGNING_KEY": other_key,
                                                                  "TESSARON_SIGNING_CERT": cert})
    expect(mismatched.returncode != 0 and "is not the one of the certificate" in mismatched.stderr,
           "release.sh signed with a key that is not the certificate's:\n" + mismatched.stderr)
    given = release(src, build, out, development=False, env={"TESSARON_SIGNING_KEY": key,
                                                             "TESSARON_SIGNING_CERT": cert})
    expect(given.returncode == 0 and "signed with %s, certificate %s (CN = release" % (key, cert) in given.stdout,
           "release.sh does not say the key it signed with:\n" + given.stdout + given.stderr)
    dev = release(src, build, out)
    expect("signed with %s, certificate %s" % (os.path.join(src, "scripts/signing/development-key.pem"),
                                               os.path.join(src, "sim/rootfs/etc/swupdate/release-cert.pem"))
           in dev.stdout, "release.sh --development-key does not say so:\n" + dev.stdout)


def check_package(package, image):
    with tarfile.open(package, "r:gz") as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        expect(names == ["Tessaron_D528_V%s.swr" % VERSION, "configUpdate.ini"], "the package holds %s" % names)
        expect(all(m.isfile() and m.uid == 0 for m in members), "the package's members are no plain root files")
        ini = tar.extractfile(members[1]).read().decode()
    expect(ini == "swrMd5Value=%s\n" % hashlib.md5(image).hexdigest(), "configUpdate.ini reads %r" % ini)


def check_image(src, build, image):
    software = imagefile.description(image)["software"]
    expect(software["version"] == SHOWN, "the image's version is %s" % software["version"])
    expect(software[BOARD]["hardware-compatibility"] == [REVISION], "the image is for %s" % software[BOARD])
    chosen = imagefile.selected(image)
    content = imagefile.members(image)
    expect(len(chosen["images"]) == 1 and len(chosen["scripts"]) == 1, "the selection holds %s" % chosen)
    archive, script = chosen["images"][0], chosen["scripts"][0]
    expect(archive["type"] == "archive" and archive["path"] == AREA + "/new" and
           archive["preserve-attributes"] == "true", "the archive's entry is %s" % archive)
    expect(script["type"] == "shellscript", "the script's entry is %s" % script)
    for entry in (archive, script):
        expect(hashlib.sha256(content[entry["filename"]][1]).hexdigest() == entry["sha256"],
               "%s does not match its sum" % entry["filename"])
    with open(os.path.join(src, "scripts/firmware-install.sh"), "rb") as f:
        expect(content[script["filename"]][1] == f.read(), "the image's script is not scripts/firmware-install.sh")

    files = imagefile.firmware(image)
    translations = ["/usr/bin/Tessaron/translation/" + t
                    for t in os.listdir(os.path.join(src, "sim/rootfs/usr/bin/Tessaron/translation"))]
    real_libraries = ["/usr/lib/" + (target or os.path.basename(lib)) for lib, target in LIBRARIES.items()]
    executables = PROGRAMS + real_libraries
    want = set(executables + KEPT + translations + [lib for lib, target in LIBRARIES.items() if target] +
               ["/etc/machine.json", RECORD, LIST])
    pictures = [p for p in files if p.startswith("/usr/bin/Tessaron/resistive_img_png/")]
    expect(want <= set(files), "the archive lacks %s" % sorted(want - set(files)))
    expect(set(files) - want == set(pictures) and len(pictures) > 50,
           "the archive holds more than the firmware: %s" % sorted(set(files) - want - set(pictures)))
    for path, (kind, mode, data, uid, gid) in files.items():
        expect(uid == 0 and gid == 0, "%s is owned by %d:%d" % (path, uid, gid))
        if kind == "link":
            expect(LIBRARIES.get(path) == data, "%s links to %s" % (path, data))
            continue
        expect(mode == (0o755 if path in executables else 0o644), "%s has mode %04o" % (path, mode))
        if path in executables:
            expect(data[:4] == b"\x7fELF", "%s is no program" % path)
            with tempfile.NamedTemporaryFile() as elf:
                elf.write(data)
                elf.flush()
                dynamic = subprocess.run(["readelf", "-d", "-S", elf.name], capture_output=True, text=True).stdout
            expect(not any(w in dynamic for w in ("RUNPATH", "RPATH", ".symtab", ".debug_info")),
                   "%s keeps the build's library paths, its symbols or its debug information" % path)
    # The list of every file and link (a link with the sum of the file it names), itself left out.
    def content(path):
        kind, _, data, _, _ = files[path]
        return content(os.path.join(os.path.dirname(path), data)) if kind == "link" else data
    expect(files[LIST][2].decode() == "".join("%s  %s\n" % (hashlib.sha256(content(p)).hexdigest(), p.lstrip("/"))
                                             for p in sorted(files) if p != LIST),
           "the list of files reads:\n" + files[LIST][2].decode()[:2000])
    record = files[RECORD][2].decode()
    expect(record == "".join("%s  %s\n" % (hashlib.sha256(files[p][2]).hexdigest(), p.lstrip("/"))
                             for p in sorted(executables)), "the record reads:\n" + record)
    machine = json.loads(files["/etc/machine.json"][2])
    expect(machine["version"] == SHOWN, "machine.json says version %s" % machine["version"])
    # The build's program, unstripped, is larger than what ships.
    expect(len(files["/usr/bin/Tessaron/Tessaron"][2]) <= os.path.getsize(os.path.join(build, "main/Tessaron")),
           "the program grew on the way")


# ---- installing with the real framework

def new_root(src, folder):
    """A device root from the seed, the printer's settings marked (the mask-calibration one missing)."""
    root = os.path.join(folder, "root")
    shutil.copytree(os.path.join(src, "sim/rootfs"), root, symlinks=True)
    for sub in ("tmp", "mnt/UDISK/installPkg"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for path in KEPT:
        with open(root + path, "a") as f:
            f.write("\n# marked %s\n" % path)
    os.remove(root + "/usr/bin/Tessaron/mengCalibrate.ini")
    return root


def snapshot(root):
    """Every file and link of the root but the updaters' records in /tmp and the run's request: path -> what
    it holds (bytes, or "-> target"), with its mode."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel.startswith("tmp/") or rel == "reboot.request":
                continue
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    found[rel] = (f.read(), os.stat(path).st_mode)
    return found


def updater(root, image_path, umask=0o022):
    return subprocess.run([os.path.join(root, "usr/bin/swupdate_cmd.sh"), "-i", image_path, "-e",
                           imagefile.SELECTION], env=dict(os.environ, TESSARON_ROOT=root), capture_output=True,
                          text=True, timeout=600, preexec_fn=lambda: os.umask(umask))


def report(root):
    try:
        with open(os.path.join(root, "tmp/swupdate.log"), encoding="utf-8", errors="replace") as f:
            return f.read()[-1500:]
    except OSError:
        return ""


def place_image(root, data):
    path = os.path.join(root, "mnt/UDISK/installPkg/fw.swr")
    with open(path, "wb") as f:
        f.write(data)
    return path


def bad_images(src, image, tmp):
    ours = (os.path.join(src, "scripts/signing/development-key.pem"),
            os.path.join(src, "sim/rootfs/etc/swupdate/release-cert.pem"))
    other = new_pair(tmp, "someone-else")
    entries = imagefile.entries_of(image)
    without = [e for e in entries if e[0] != "/usr/bin/Tessaron/Tessaron"]
    record = [e for e in entries if e[0] == RECORD][0][3].decode()
    unnamed = "".join(line + "\n" for line in record.splitlines() if "Tessaron/Tessaron" not in line).encode()

    def archive(rows):
        return imagefile.rebuilt(image, archive=imagefile.tar_of(rows), signer=ours)

    def replaced_record(rows, text):
        return [(p, k, m, text if p == RECORD else c) for p, k, m, c in rows]
    return [
        ("a byte of the archive changed", imagefile.flipped(image, "firmware.tar", False)),
        ("a byte of the archive changed, its CPIO checksum agreeing", imagefile.flipped(image, "firmware.tar", True)),
        ("a byte of the script changed, its CPIO checksum agreeing",
         imagefile.flipped(image, "firmware-install.sh", True)),
        ("a byte of the description changed", imagefile.flipped(image, "sw-description", True)),
        ("cut in half", image[:len(image) // 2]),
        ("another machine's",
         imagefile.rebuilt(image, text_edit=lambda t: t.replace("\t%s =" % BOARD, "\tx530 =", 1), signer=ours)),
        ("another hardware revision",
         imagefile.rebuilt(image, text_edit=lambda t: t.replace('[ "%s" ]' % REVISION, '[ "2.0" ]'), signer=ours)),
        ("signed with another key", imagefile.rebuilt(image, signer=other)),
        ("unpacked elsewhere after signing", imagefile.rebuilt(
            image, text_edit=lambda t: t.replace('"%s/new"' % AREA, '"/usr/bin"'))),
        ("older than the running firmware",
         imagefile.rebuilt(image, text_edit=lambda t: t.replace('version = "%s"' % SHOWN, 'version = "1.0.0"'),
                           signer=ours)),
        ("without the program", archive(without)),
        ("a picture missing", archive([e for e in entries if not e[0].endswith("/mainPageLogo.png")])),
        ("without the program, its record not naming it", archive(replaced_record(without, unnamed))),
        ("the program not executable",
         archive([(p, k, 0o644 if p == "/usr/bin/Tessaron/Tessaron" else m, c) for p, k, m, c in entries])),
        ("a file outside the firmware's places", archive(entries + [("/etc/passwd", "file", 0o644, b"x:0:0\n")])),
        ("a file on the stick", archive(entries + [("/mnt/exUDISK/escape.txt", "file", 0o644, b"out\n")])),
        ("a link out of its folder",
         archive(entries + [("/usr/lib/libevil.so.1", "link", 0o777, "/devroot/mnt/exUDISK/escape.so")])),
        ("a file below a link to the stick",
         archive(entries + [("/usr/bin/Tessaron/stick", "link", 0o777, "/devroot/mnt/exUDISK"),
                            ("/usr/bin/Tessaron/stick/escape.txt", "file", 0o644, b"out\n")])),
    ]


def refused(root, stick, name, data):
    image_path = place_image(root, data)
    before = snapshot(root)
    result = updater(root, image_path)
    expect(result.returncode == 1, "%s: the updater ended %d\n%s%s" % (name, result.returncode, result.stderr,
                                                                      report(root)))
    after = snapshot(root)
    changed = sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k))
    expect(not changed, "%s: %d files of the root changed, %s ..." % (name, len(changed), changed[:3]))
    expect(not os.listdir(stick), "%s: written outside the root: %s" % (name, os.listdir(stick)))
    expect(not os.path.exists(os.path.join(root, "reboot.request")), "%s: the updater rebooted" % name)


def check_refusals(src, image, tmp):
    root = new_root(src, os.path.join(tmp, "refusals"))
    # The stick, as the simulated printer has it: a link to a folder outside the root.
    stick = os.path.join(tmp, "stick")
    os.makedirs(stick)
    shutil.rmtree(os.path.join(root, "mnt/exUDISK"), ignore_errors=True)
    os.symlink(stick, os.path.join(root, "mnt/exUDISK"))
    bad = bad_images(src, image, tmp)
    for name, data in bad:
        refused(root, stick, name, data)
    # Roots the image cannot be whole in.
    os.makedirs(os.path.join(root, "usr/bin/rfprobe"))
    refused(root, stick, "a folder where a program goes", image)
    os.rmdir(os.path.join(root, "usr/bin/rfprobe"))
    lib = os.path.join(root, "usr/lib")
    shutil.rmtree(lib, ignore_errors=True)
    os.symlink(stick, lib)
    refused(root, stick, "the libraries' folder a link to the stick", image)
    os.remove(lib)
    os.makedirs(os.path.join(root, "mnt/UDISK/libs"))
    os.symlink("../mnt/UDISK/libs", lib)
    refused(root, stick, "the libraries' folder a link to another folder of the root", image)
    os.remove(lib)
    os.rmdir(os.path.join(root, "mnt/UDISK/libs"))
    share = os.path.join(root, "usr/share")
    os.rename(share, share + ".real")
    os.symlink(stick, share)
    refused(root, stick, "the update area's folder a link to the stick", image)
    os.remove(share)
    os.rename(share + ".real", share)
    return len(bad) + 4


def expect_record_checks(root, what):
    checked = subprocess.run(["sha256sum", "--strict", "-c", RECORD.lstrip("/")], cwd=root, capture_output=True,
                             text=True)
    expect(checked.returncode == 0, "%s: the installed record does not check:\n%s%s"
           % (what, checked.stdout, checked.stderr))


def check_install(src, image, tmp):
    root = new_root(src, os.path.join(tmp, "install"))
    marked = {path: open(root + path, "rb").read() for path in KEPT if os.path.exists(root + path)}
    made = {path: mode for path, mode in imagefile.folders(image).items() if not os.path.lexists(root + path)}
    expect(made, "the root already has every folder of the image")
    # A board's start may leave its updater a narrow umask: the modes are the build's all the same.
    result = updater(root, place_image(root, image), umask=0o077)
    expect(result.returncode == 0, "the good image was not installed:\n%s%s" % (result.stderr, report(root)))
    expect(os.path.exists(os.path.join(root, "reboot.request")), "no reboot after the installation")
    expect(not os.path.lexists(root + AREA), "the update area stayed")
    for path, (kind, mode, content, _, _) in imagefile.firmware(image).items():
        full = root + path
        if path == LIST:
            expect(not os.path.lexists(full), "the list of files was installed")
        elif path in marked:
            expect(open(full, "rb").read() == marked[path], "the printer's %s was replaced" % path)
        elif kind == "link":
            expect(os.path.islink(full) and os.readlink(full) == content, "%s is no link to %s" % (path, content))
        else:
            expect(not os.path.islink(full) and open(full, "rb").read() == content, "%s is not the image's" % path)
            st = os.stat(full)
            expect(st.st_mode & 0o7777 == mode and st.st_uid == os.getuid(), "%s: mode %04o, owner %d"
                   % (path, st.st_mode & 0o7777, st.st_uid))
    for path, mode in made.items():
        expect(os.stat(root + path).st_mode & 0o7777 == mode, "the folder %s was made with mode %04o"
               % (path, os.stat(root + path).st_mode & 0o7777))
    expect_record_checks(root, "the install")
    # The installed programs run from the root with the root's libraries (the board build's through qemu-arm,
    # which the kernel's binfmt_misc entry starts).
    program = root + "/usr/bin/Tessaron/Tessaron"
    headers = subprocess.run(["readelf", "-l", program], capture_output=True, text=True).stdout
    loader = re.search(r"Requesting program interpreter: ([^\]]+)\]", headers)
    expect(loader is not None, "the program names no loader:\n%s" % headers)
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, "usr/lib"))
    ldd = subprocess.run([loader.group(1), "--list", program], capture_output=True, text=True, env=env).stdout
    for lib in LIBRARIES:
        expect("%s => %s" % (os.path.basename(lib), root + lib) in ldd, "the program loads %s elsewhere:\n%s"
               % (lib, ldd))
    for tool, args in (("/usr/bin/rfprobe", ["help"]), ("/usr/bin/camrelay", ["--help"])):
        ran = subprocess.run([root + tool] + args, capture_output=True, text=True, env=env, timeout=60)
        expect(ran.returncode == 0 and ran.stdout + ran.stderr, "%s %s ended %d" % (tool, args, ran.returncode))
    # Once more over itself: the printer's settings, the old firmware's files, stay as installed.
    os.remove(os.path.join(root, "reboot.request"))
    image_path = place_image(root, image)
    before = snapshot(root)
    again = updater(root, image_path)
    expect(again.returncode == 0 and snapshot(root) == before, "a second install changed the root")
    return root


def install_twice(root, image):
    """Two installs in a row into the root, each with status 0 and the firmware whole after it (the record
    checking, the image's board identity), the printer's settings and the machine's other files of /etc as
    they were."""
    kept = {rel: held for rel, held in snapshot(root).items()
            if "/" + rel in KEPT or (rel.startswith("etc/") and "/" + rel not in ("/etc/machine.json", RECORD))}
    machine = imagefile.firmware(image)["/etc/machine.json"][2]
    for n in (1, 2):
        result = updater(root, place_image(root, image))
        expect(result.returncode == 0, "install %d of two in a row ended %d:\n%s%s"
               % (n, result.returncode, result.stderr, report(root)))
        os.remove(os.path.join(root, "reboot.request"))
        now = snapshot(root)
        changed = sorted(rel for rel, held in kept.items() if now.get(rel) != held)
        expect(not changed, "install %d of two in a row changed the machine's %s" % (n, changed))
        expect(now["etc/machine.json"][0] == machine, "install %d: /etc/machine.json is not the image's" % n)
        expect(not os.path.lexists(root + AREA), "install %d: the update area stayed" % n)
        expect_record_checks(root, "install %d" % n)


def etc_of_its_own(root, image_path):
    """Run in a mount namespace of its own (main's --etc-of-its-own): the root's /etc moves onto a file system of
    its own, as a board's /etc partition, apart from the update area's; then two installs."""
    etc, seed = root + "/etc", root + "/etc.seed"
    os.rename(etc, seed)
    os.mkdir(etc, 0o755)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "board-etc", etc], check=True)
    shutil.copytree(seed, etc, symlinks=True, dirs_exist_ok=True)
    shutil.rmtree(seed)
    os.makedirs(root + "/usr/share", exist_ok=True)
    expect(os.stat(etc).st_dev != os.stat(root + "/usr/share").st_dev, "/etc is still on the area's file system")
    with open(image_path, "rb") as f:
        install_twice(root, f.read())


def check_layouts(src, image, tmp):
    """The board's /etc on the update area's file system and on one of its own: two installs in a row each."""
    install_twice(new_root(src, os.path.join(tmp, "etc-with-the-area")), image)
    root = new_root(src, os.path.join(tmp, "etc-apart"))
    apart = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private",
                            sys.executable, os.path.abspath(__file__), "--etc-of-its-own", root,
                            place_image(root, image)], capture_output=True, text=True, timeout=1200)
    expect(apart.returncode == 0, "/etc on a file system of its own: %s%s" % (apart.stdout, apart.stderr))


def check_side_by_side(src, image, tmp):
    """Two installs at once, each into its own root with its own work folder: both install."""
    results = {}

    def one(n):
        root = new_root(src, os.path.join(tmp, "side-%d" % n))
        results[n] = (updater(root, place_image(root, image)), root)
    threads = [threading.Thread(target=one, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n, (result, root) in results.items():
        expect(result.returncode == 0, "install %d of two at once: %d\n%s%s" % (n, result.returncode, result.stderr,
                                                                                 report(root)))


def main():
    global SHOWN
    if sys.argv[1] == "--etc-of-its-own":
        try:
            etc_of_its_own(*sys.argv[2:4])
        except Failure as e:
            print("FAIL: %s" % e)
            return 1
        return 0
    src, build = (os.path.abspath(a) for a in sys.argv[1:3])
    SHOWN = shown_version(build)
    tmp = tempfile.mkdtemp(prefix="release-check-")
    try:
        check_signing(src, build, tmp)
        out = os.path.join(tmp, "out")
        image = released_image(src, build, out)
        check_package(os.path.join(out, "Tessaron_D528_Release_V%s.tar.gz" % VERSION), image)
        check_image(src, build, image)
        # A root deeper than a socket's path may be long: the framework must not depend on where the root lies.
        deep = os.path.join(tmp, "a-device-root-deeper-than-a-socket-path-may-be-long" * 2)
        refusals = check_refusals(src, image, deep)
        check_install(src, image, deep)
        check_layouts(src, image, tmp)
        check_side_by_side(src, image, tmp)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("release %s: signed by name, packed, installed by the update framework into a root with its settings "
          "kept, twice in a row with /etc on the update area's file system and on its own, %d bad images and roots "
          "refused, two installs side by side" % (VERSION, refusals))
    return 0


if __name__ == "__main__":
    sys.exit(main())
