#!/usr/bin/env python3
"""The release package of a build, as the printer's update paths read it and its updater installs it.

scripts/release.sh packs the build; the package is named with four "_"-separated parts, the fourth "V" and the
version; it holds the firmware image and configUpdate.ini whose "swrMd5Value" is the image's MD5. The image's
description lists the six deliverables and the firmware's files with their SHA-256, and the update framework
(swupdate -c) accepts it for the simulated printer's board and certificate (a board build linking stand-ins of the
board's libraries carries the version with "-standins"); damaged, foreign or re-signed copies
are refused. The simulated system's updater (sim/rootfs/usr/bin/swupdate_cmd.sh) installs the good image into a
device root, keeping the printer's settings, and refuses each bad one with the root left as it was.

usage: release_check.py SOURCE_DIR BUILD_DIR
"""
import hashlib
import importlib.machinery
import importlib.util
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

VERSION = "7.8.9"
BOARD, REVISION = "d528", "1.0"
DELIVERABLES = ["/usr/bin/Tessaron/Tessaron", "/usr/bin/camrelay", "/usr/bin/rfprobe", "/usr/lib/libkldlp.so",
                "/usr/lib/libklWebsocket.so.1", "/usr/lib/libwirecart.so.1"]
KEPT = ["/usr/bin/Tessaron/torvemachine.ini", "/usr/bin/Tessaron/torvemachine-bak.ini",
        "/usr/bin/Tessaron/mengCalibrate.ini", "/usr/bin/Tessaron/SaveSliceLayer.ini",
        "/usr/bin/Tessaron/logging.rules"]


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


def expect(condition, what):
    if not condition:
        raise Failure(what)


def load_standin(path):
    loader = importlib.machinery.SourceFileLoader("swupdate_cmd", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("swupdate_cmd", loader))
    loader.exec_module(module)
    return module


def release(src, build, out, env=None):
    result = subprocess.run([os.path.join(src, "scripts/release.sh"), build, VERSION, out], capture_output=True,
                            text=True, env=dict(os.environ, **(env or {})))
    expect(result.returncode == 0, "release.sh failed:\n" + result.stdout + result.stderr)
    return result.stdout


def package_contents(package):
    """(image name, image bytes, configUpdate.ini text) after checking the archive's members."""
    with tarfile.open(package, "r:gz") as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        expect(len(names) == 2 and names[1] == "configUpdate.ini" and names[0].endswith(".swr"),
               "the package holds %s" % names)
        expect(all(m.isfile() and m.uid == 0 for m in members), "the package's members are no plain root files")
        image = tar.extractfile(members[0]).read()
        ini = tar.extractfile(members[1]).read().decode()
    return names[0], image, ini


def described_files(standin, image):
    members = standin.members(image)
    description = standin.parse(members["sw-description"][1].decode())
    files = standin.selection(description, BOARD, "stable,upgrade_recovery")
    return members, description, {f["path"]: f for f in files}


def check_description(standin, src, build, image):
    members, description, files = described_files(standin, image)
    expect(description["software"]["version"] == shown_version(build), "the image's version is %s"
           % description["software"]["version"])
    expect(description["software"][BOARD]["hardware-compatibility"] == [REVISION], "the image is for %s"
           % description["software"][BOARD])
    translations = sorted(os.listdir(os.path.join(src, "sim/rootfs/usr/bin/Tessaron/translation")))
    want = set(DELIVERABLES + KEPT + ["/etc/machine.json"] +
               ["/usr/bin/Tessaron/translation/" + t for t in translations])
    pictures = [p for p in files if p.startswith("/usr/bin/Tessaron/resistive_img_png/")]
    expect(want <= set(files), "the description lacks %s" % sorted(want - set(files)))
    expect(set(files) - want == set(pictures) and len(pictures) > 50,
           "the description lists more than the firmware: %s" % sorted(set(files) - want - set(pictures)))
    for path, f in files.items():
        data = members[f["filename"]][1]
        expect(hashlib.sha256(data).hexdigest() == f["sha256"], "%s does not match its sum" % path)
        executable = path in DELIVERABLES
        expect(f["properties"]["mode"] == ("0755" if executable else "0644"), "%s has mode %s"
               % (path, f["properties"]["mode"]))
        expect((f["properties"].get("keep-existing") == "true") == (path in KEPT), "%s: keep-existing %s"
               % (path, f["properties"].get("keep-existing")))
        if executable:
            expect(data[:4] == b"\x7fELF", "%s is no program" % path)
            with tempfile.NamedTemporaryFile() as elf:
                elf.write(data)
                elf.flush()
                dynamic = subprocess.run(["readelf", "-d", "-S", elf.name], capture_output=True, text=True).stdout
            expect(not any(w in dynamic for w in ("RUNPATH", "RPATH", ".symtab", ".debug_info")),
                   "%s keeps the build's library paths, its symbols or its debug information" % path)
    machine = json.loads(members[files["/etc/machine.json"]["filename"]][1])
    expect(machine["version"] == shown_version(build), "machine.json says version %s" % machine["version"])
    # The build's program, unstripped, is larger than what ships.
    expect(len(members["Tessaron"][1]) <= os.path.getsize(os.path.join(build, "main/Tessaron")),
           "the program grew on the way")


def rewritten(standin, swimage, image, edit=None, signer=None):
    """The image with its description edited, signed again by signer (key, certificate) or, without one, carrying
    the signature it had."""
    members = list(standin.members(image).items())
    text = members[0][1][1].decode()
    text = edit(text) if edit else text
    signature = swimage.sign(text, *signer) if signer else members[1][1][1]
    out = io.BytesIO()
    swimage.write_cpio(out, [("sw-description", text.encode(), 0o644), ("sw-description.sig", signature, 0o644)] +
                       [(name, data, mode & 0o777) for name, (mode, data) in members[2:]])
    return out.getvalue()


def flipped(image, member, fix_checksum):
    """The image with one byte of a member changed; with fix_checksum its CPIO checksum is made to agree."""
    data = bytearray(image)
    at = 0
    while True:
        size = int(data[at + 54:at + 62], 16)
        namesize = int(data[at + 94:at + 102], 16)
        name = data[at + 110:at + 109 + namesize].decode()
        body = at + 110 + namesize + (-(110 + namesize) % 4)
        if name == member:
            data[body + size // 2] ^= 0x01
            if fix_checksum:
                data[at + 102:at + 110] = b"%08X" % (sum(data[body:body + size]) & 0xFFFFFFFF)
            return bytes(data)
        at = body + size + (-size % 4)


def bad_images(src, standin, swimage, image, tmp):
    ours = (os.path.join(src, "scripts/signing/development-key.pem"),
            os.path.join(src, "sim/rootfs/etc/swupdate/release-cert.pem"))
    other = (os.path.join(tmp, "other-key.pem"), os.path.join(tmp, "other-cert.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", other[0], "-out", other[1], "-days", "2", "-subj", "/CN=someone else"],
                   check=True, capture_output=True)
    board = lambda t: t.replace("\t%s =" % BOARD, "\tx530 =", 1)
    revision = lambda t: t.replace('[ "%s" ]' % REVISION, '[ "2.0" ]')
    moved = lambda t: t.replace('"/usr/bin/rfprobe"', '"/sbin/reboot"')
    return [
        ("a byte of the program changed", flipped(image, "Tessaron", False)),
        ("a byte of the program changed, its CPIO checksum agreeing", flipped(image, "Tessaron", True)),
        ("a byte of the description changed", flipped(image, "sw-description", True)),
        ("cut in half", image[:len(image) // 2]),
        ("another machine's", rewritten(standin, swimage, image, board, ours)),
        ("another hardware revision", rewritten(standin, swimage, image, revision, ours)),
        ("signed with another key", rewritten(standin, swimage, image, None, other)),
        ("a file moved after signing", rewritten(standin, swimage, image, moved)),
    ]


def framework_accepts(standin, path):
    try:
        standin.check(path, "stable,upgrade_recovery", BOARD, REVISION, os.path.dirname(path))
        return True
    except standin.Refused:
        return False


def snapshot(root):
    """Every file of the root but the stand-ins' records in /tmp and the run's request: path -> bytes."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if not rel.startswith("tmp/") and rel != "reboot.request" and not os.path.islink(path):
                with open(path, "rb") as f:
                    files[rel] = f.read()
    return files


def run_updater(root, image_path):
    return subprocess.run([os.path.join(root, "usr/bin/swupdate_cmd.sh"), "-i", image_path, "-e",
                           "stable,upgrade_recovery"], env=dict(os.environ, TESSARON_ROOT=root),
                          capture_output=True, text=True)


def check_installs(src, standin, image, bad, tmp):
    # A root deeper than a socket's path may be long: the updater's check must not depend on where the root lies.
    root = os.path.join(tmp, "a-device-root-deeper-than-a-socket-path-may-be-long" * 2, "root")
    shutil.copytree(os.path.join(src, "sim/rootfs"), root, symlinks=True)
    for folder in ("tmp", "mnt/UDISK/installPkg"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    tessaron = os.path.join(root, "usr/bin/Tessaron")
    # The printer's own settings: a changed machine parameter file and a missing mask-calibration one.
    with open(os.path.join(tessaron, "torvemachine.ini"), "a") as f:
        f.write("\n[Mine]\nchanged=1\n")
    os.remove(os.path.join(tessaron, "mengCalibrate.ini"))
    image_path = os.path.join(root, "mnt/UDISK/installPkg/fw.swr")

    def refused(name, data):
        with open(image_path, "wb") as f:
            f.write(data)
        before = snapshot(root)
        result = run_updater(root, image_path)
        expect(result.returncode == 1, "%s: the updater ended %d\n%s" % (name, result.returncode, result.stderr))
        after = snapshot(root)
        changed = sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k))
        expect(not changed, "%s: %d files of the root changed, %s ..." % (name, len(changed), changed[:3]))
        expect(not os.path.exists(os.path.join(root, "reboot.request")), "%s: the updater rebooted" % name)

    for name, data in bad:
        refused(name, data)
    # A good image the updater cannot write (a file where a folder must be): nothing is left beside the old files.
    blocker = os.path.join(root, "usr/lib")
    with open(blocker, "w"):
        pass
    refused("a file in the way", image)
    os.remove(blocker)

    with open(image_path, "wb") as f:
        f.write(image)
    result = run_updater(root, image_path)
    expect(result.returncode == 0, "the good image was not installed:\n" + result.stderr)
    expect(os.path.exists(os.path.join(root, "reboot.request")), "no reboot after the installation")
    members, _, files = described_files(standin, image)
    for path, f in files.items():
        with open(root + path, "rb") as installed:
            data = installed.read()
        if path == "/usr/bin/Tessaron/torvemachine.ini":
            expect(data.endswith(b"[Mine]\nchanged=1\n"), "the printer's machine parameters were replaced")
        else:
            expect(data == members[f["filename"]][1], "%s is not the image's" % path)
        expect(os.stat(root + path).st_mode & 0o777 == int(f["properties"]["mode"], 8), "%s: wrong mode" % path)
    leftovers = [os.path.join(d, n) for d, _, ns in os.walk(root) for n in ns if n.endswith(".swupdate-new")]
    expect(not leftovers, "left behind: %s" % leftovers)
    record = subprocess.run(["sha256sum", "--strict", "-c", "etc/swupdate/installed.sha256"], cwd=root,
                            capture_output=True, text=True)
    listed = sorted("/" + line.split(": ")[0] for line in record.stdout.splitlines())
    expect(record.returncode == 0 and listed == sorted(DELIVERABLES), "the installed record: %s" % record.stdout)
    # The installed program finds its libraries in the root, under the names it asks for: its own loader lists
    # them, as ldd has the host's do (the board build's loader runs under qemu-arm through binfmt_misc; the
    # host's ldd knows no other machine's).
    program = os.path.join(tessaron, "Tessaron")
    headers = subprocess.run(["readelf", "-l", program], capture_output=True, text=True).stdout
    loader = re.search(r"Requesting program interpreter: ([^\]]+)\]", headers)
    expect(loader is not None, "the program names no loader:\n%s" % headers)
    ldd = subprocess.run([loader.group(1), "--list", program], capture_output=True, text=True,
                         env=dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, "usr/lib"))).stdout
    for lib in ("libkldlp.so", "libklWebsocket.so.1", "libwirecart.so.1"):
        expect("%s => %s" % (lib, os.path.join(root, "usr/lib", lib)) in ldd, "the program loads %s elsewhere:\n%s"
               % (lib, ldd))


def main():
    src, build = (os.path.abspath(a) for a in sys.argv[1:3])
    standin = load_standin(os.path.join(src, "sim/rootfs/usr/bin/swupdate_cmd.sh"))
    sys.path.insert(0, os.path.join(src, "scripts"))
    import swimage
    tmp = tempfile.mkdtemp(prefix="release-check-")
    try:
        said = release(src, build, os.path.join(tmp, "out"))
        package = os.path.join(tmp, "out", "Tessaron_D528_Release_V%s.tar.gz" % VERSION)
        expect(os.path.isfile(package), "release.sh made no %s:\n%s" % (package, said))
        name, image, ini = package_contents(package)
        expect(name == "Tessaron_D528_V%s.swr" % VERSION, "the image is named %s" % name)
        expect(ini == "swrMd5Value=%s\n" % hashlib.md5(image).hexdigest(), "configUpdate.ini reads %r" % ini)
        check_description(standin, src, build, image)

        # The framework's own check, in the simulated printer's terms (its certificate and board).
        standin.ROOT = os.path.join(tmp, "checks")
        os.makedirs(standin.ROOT + "/tmp")
        os.makedirs(standin.ROOT + "/etc/swupdate")
        shutil.copy(os.path.join(src, "sim/rootfs/etc/swupdate/release-cert.pem"), standin.ROOT + standin.CERT)
        checked = os.path.join(standin.ROOT, "tmp/checked.swr")
        with open(checked, "wb") as f:
            f.write(image)
        expect(framework_accepts(standin, checked), "swupdate -c refused the release:\n" +
               open(standin.ROOT + "/tmp/swupdate.log").read()[-2000:])
        bad = bad_images(src, standin, swimage, image, tmp)
        for what, data in bad:
            with open(checked, "wb") as f:
                f.write(data)
            expect(not framework_accepts(standin, checked), "swupdate -c accepted an image %s" % what)

        check_installs(src, standin, image, bad, tmp)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("release %s: packed, accepted by swupdate -c, %d damaged images refused, installed into a root"
          % (VERSION, len(bad)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
