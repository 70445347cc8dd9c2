#!/usr/bin/env python3
"""The firmware install cut by a power cut: the root's updater (sim/rootfs/usr/bin/swupdate_cmd.sh) installs the
build's release image into a device root on the power-cut layer, cut before one of its changes (points spread
over the whole install, both kinds of cut), then the next start (swupdate_cmd.sh --resume, as run.sh does) on
what the layer kept. After it the root holds the old firmware (no installed record that checks, every file of the
image as before) or the whole new one (the record checks, every file the image's): never some of each.

usage: updater_check.py SOURCE_DIR BUILD_DIR CUTFS CUTSYNC_SO
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cutlayer  # noqa: E402

VERSION = "7.8.9"
CUTS = 8  # cut points over the install; each kind at every other one


def image_files(updater, image):
    """{device path: SHA-256} of the files the image replaces (keep-existing ones left out)."""
    content = updater.members(image)
    described = updater.parse(content["sw-description"][1].decode())
    return {f["path"]: f["sha256"] for f in updater.selection(described, "d528", "stable,upgrade_recovery")
            if f.get("properties", {}).get("keep-existing") != "true"}


def sha256_of(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def fresh(seed, backing):
    shutil.rmtree(backing, ignore_errors=True)
    shutil.rmtree(backing + ".cutfs", ignore_errors=True)
    shutil.copytree(seed, backing, symlinks=True)


def install(tools, backing, mount, image, cut=None):
    """The updater on the layer; cut: (change, kind) or None. The layer's change count at the end."""
    cutfs, preload = tools
    layer = cutlayer.Layer(cutfs, backing, mount, wipe=["tmp"])
    layer.start()
    try:
        if cut:
            layer.cut_before(*cut)
        env = dict(os.environ, TESSARON_ROOT=mount, **cutlayer.preload_env(preload, mount))
        subprocess.run([os.path.join(mount, "usr/bin/swupdate_cmd.sh"), "-i", image, "-e", "stable,upgrade_recovery"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        return layer.changes() if not cut else None
    finally:
        layer.stop()


def verdict(backing, old, new):
    """None when the root holds one whole firmware, else what is mixed."""
    resumed = subprocess.run([os.path.join(backing, "usr/bin/swupdate_cmd.sh"), "--resume"],
                             env=dict(os.environ, TESSARON_ROOT=backing), capture_output=True, text=True)
    record = subprocess.run(["sha256sum", "--quiet", "--strict", "-c", "etc/swupdate/installed.sha256"],
                            cwd=backing, capture_output=True).returncode == 0
    mixed = []
    for path, sha in sorted(new.items()):
        if old[path] == sha:
            continue  # the same in both firmwares
        now = sha256_of(backing + path)
        if now != (sha if record else old[path]):
            mixed.append("%s %s" % (path, "new" if now == sha else "old" if now == old[path] else "neither"))
    if not mixed:
        return None
    return "the record %s, but %s (the start: %s)" % ("checks" if record else "does not check", ", ".join(mixed[:3]),
                                                      (resumed.stderr.strip().splitlines() or ["ok"])[-1])


def main():
    cutlayer.in_own_namespace()
    src, build, cutfs, preload = (os.path.abspath(a) for a in sys.argv[1:5])
    sys.path.insert(0, os.path.join(src, "tests/release"))
    from release_check import load_standin
    updater = load_standin(os.path.join(src, "sim/rootfs/usr/bin/swupdate_cmd.sh"))
    work = tempfile.mkdtemp(prefix="updater-check-")
    failures = []
    try:
        out = os.path.join(work, "out")
        subprocess.run([os.path.join(src, "scripts/release.sh"), build, VERSION, out], check=True,
                       stdout=subprocess.DEVNULL)
        with tarfile.open(os.path.join(out, "Tessaron_D528_Release_V%s.tar.gz" % VERSION), "r:gz") as tar:
            member = [m for m in tar.getmembers() if m.name.endswith(".swr")][0]
            image_data = tar.extractfile(member).read()
        image = os.path.join(work, member.name)
        with open(image, "wb") as f:
            f.write(image_data)
        seed = os.path.join(work, "seed")
        shutil.copytree(os.path.join(src, "sim/rootfs"), seed, symlinks=True)
        for folder in ("tmp", "mnt/UDISK"):
            os.makedirs(os.path.join(seed, folder), exist_ok=True)
        new = image_files(updater, image_data)
        old = {path: sha256_of(seed + path) for path in new}
        backing, mount = os.path.join(work, "backing"), os.path.join(work, "mnt")

        fresh(seed, backing)
        changes = install((cutfs, preload), backing, mount, image)
        if verdict(backing, old, new) is not None or sha256_of(backing + "/usr/bin/Tessaron/Tessaron") is None:
            failures.append("the uncut install did not install the image")
        kinds = (cutlayer.METADATA_KEPT, cutlayer.NAMES_LOST)
        for i in range(CUTS):
            change = 1 + (changes * (i + 1)) // (CUTS + 1)
            fresh(seed, backing)
            install((cutfs, preload), backing, mount, image, (change, kinds[i % 2]))
            found = verdict(backing, old, new)
            if found:
                failures.append("cut (%s) before change %d of %d: %s" % (kinds[i % 2], change, changes, found))
        print("the install: %d changes, cut before %d of them" % (changes, CUTS))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
