#!/usr/bin/env python3
"""Firmware updates on one product, as a user makes them: ./run.sh headless on a fresh root, driven only through
the touch panel, with packages scripts/release.sh made from the build.

The printer, set up before (English, past the first start), starts on the build's program and the root's version,
1.0.8 (A). The packages: B (1.2.0), and a bad one (1.3.0) whose image is damaged inside while the package's own MD5
agrees, so that only the update framework's check, in the root's updater, refuses it.

usb    ./run.sh --usb STICK, the printer's settings marked; Settings, Update, Local update: the bad package ends in
       "Upgrade failed, please go back", the device information still says v1.0.8 and nothing of the package
       stays staged; B, installed by the update framework, moves the progress ring while it installs and reboots
       the printer onto the firmware installed in the root: the device information says v1.2.0, the programs and
       libraries are executable, the marked settings are as they were and nothing stays staged. Then the
       installed program is cut short (a half-written file): run.sh does not start it, and the build's program
       comes up on the printer's settings.
cloud  the same through "Online update": the tests' fake cloud lists each package with its MD5 and serves it.
cut    a USB install cut short, each with a newer package: the program killed as it copies, unpacks and starts
       the updater; the stick pulled after half the package was read, and as the copy starts. After each the
       printer starts again (./run.sh on the same root) on whole firmware, the one it had or the one installed,
       with its settings.

usage: update_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--flow usb|cloud|cut] [--keep DIR] [--board]
  --keep DIR  leave the panel pictures of every step (and the root's logs) in DIR
  --board     the board's program under qemu-arm, updated with packages of the board build
              (TESSARON_BOARD_BUILD_DIR, else build-armhf)
"""
import hashlib
import io
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import time

from firstprint_run_check import Failure, run_check
from wifi_identity_run_check import settings_row

A = "1.0.8"  # the root's version (sim/rootfs/etc/machine.json)
B = "1.2.0"
BAD = "1.3.0"
FAILED = "Upgrade failed, please go back"
UPGRADING = "Upgrading the system, do not switch off"


def package_name(version):
    return "Tessaron_D528_Release_V%s" % version


def imagefile(src):
    sys.path.insert(0, os.path.join(src, "tests/release"))
    import imagefile as module
    return module


def board_build(p):
    return os.environ.get("TESSARON_BOARD_BUILD_DIR", os.path.join(p.src, "build-armhf"))


def release(p, version, out):
    build = board_build(p) if p.args.board else p.build
    subprocess.run([os.path.join(p.src, "scripts/release.sh"), "--development-key", build, version, out],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, package_name(version) + ".tar.gz")


def damage(src, package):
    """The package with one byte of the firmware archive in its image changed (the image's CPIO checksum and the
    package's configUpdate.ini made to agree): a release gone wrong that only the update framework catches."""
    with tarfile.open(package, "r:gz") as tar:
        image_member = tar.getmembers()[0]
        image = imagefile(src).flipped(tar.extractfile(image_member).read(), "firmware.tar", True)
    ini = ("swrMd5Value=%s\n" % hashlib.md5(image).hexdigest()).encode()
    with tarfile.open(package, "w:gz") as tar:
        for name, data in ((image_member.name, image), ("configUpdate.ini", ini)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


def mark_settings(p):
    """The printer's own settings, each with a line of its own added (in place before run.sh fills in the rest of
    the root around them): the firmware's install must keep them as they are. Returns their content."""
    marked = {}
    for path in imagefile(p.src).KEPT:
        with open(os.path.join(p.src, "sim/rootfs") + path, "rb") as f:
            content = f.read() + b"\n# this printer's own, %s\n" % path.encode()
        os.makedirs(os.path.dirname(p.root + path), exist_ok=True)
        with open(p.root + path, "wb") as f:
            f.write(content)
        marked[path] = content
    return marked


def staged(p):
    """The files left in the staging folder."""
    folder = os.path.join(p.root, "mnt/UDISK/installPkg")
    return sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f))) \
        if os.path.isdir(folder) else []


def expect_installed(p, image, marked):
    """The root holds the image's firmware: every file of it, the programs and libraries executable and owned by
    root, the printer's settings as they were."""
    files = imagefile(p.src).firmware(image)
    for path, (kind, mode, content, _, _) in files.items():
        full = p.root + path
        if path in marked:
            if open(full, "rb").read() != marked[path]:
                raise Failure("the install replaced the printer's %s" % path)
        elif kind == "file" and path != imagefile(p.src).LIST:
            st = os.stat(full)
            with open(full, "rb") as f:
                same = f.read() == content
            if not same or stat.S_IMODE(st.st_mode) != mode or st.st_uid != os.getuid():
                raise Failure("%s is not the image's: %s, mode %04o, owner %d" % (path, "same" if same else "other",
                                                                                 stat.S_IMODE(st.st_mode), st.st_uid))
    for path in ("/usr/bin/Tessaron/Tessaron", "/usr/bin/camrelay", "/usr/bin/rfprobe", "/usr/lib/libkldlp.so",
                 "/usr/lib/libklWebsocket.so.1", "/usr/lib/libwirecart.so.1"):
        if not os.access(p.root + path, os.X_OK):
            raise Failure("%s is not executable" % path)


def keep_listing(p, marked):
    """What the install left in the root, for the record: the programs and libraries as ls -l shows them, and the
    sums of the marked settings before the install and now."""
    programs = ["usr/bin/Tessaron/Tessaron", "usr/bin/camrelay", "usr/bin/rfprobe", "usr/lib"]
    listing = subprocess.run(["ls", "-l"] + programs, cwd=p.root, capture_output=True, text=True).stdout
    sums = "".join("%s  %s  %s\n" % (hashlib.sha256(content).hexdigest(),
                                     imagefile(p.src).now_in(p.root, path), path) for path, content in marked.items())
    with open(os.path.join(p.keep, "installed.txt"), "w") as f:
        f.write("$ ls -l %s\n%s\nthe printer's settings (SHA-256 marked, now, path):\n%s" % (" ".join(programs),
                                                                                         listing, sums))


def set_up_printer(p):
    """A root whose printer was set up before (English, the international region, past the first start): the
    seed's UI settings so changed, in place before run.sh fills in the rest of the root around them."""
    with open(os.path.join(p.src, "sim/rootfs/usr/bin/Tessaron/TORVE_UIConfig.ini"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    changed = {"currentLang": "English", "currentLangIndex": "0", "currentArea": "0", "loginNum": "1"}
    lines = ["%s=%s" % (line.split("=")[0], changed[line.split("=")[0]]) if line.split("=")[0] in changed else line
             for line in lines]
    os.makedirs(os.path.join(p.root, "usr/bin/Tessaron"), exist_ok=True)
    with open(os.path.join(p.root, "usr/bin/Tessaron/TORVE_UIConfig.ini"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def program_process(p):
    """The process id of the printer program run.sh runs, once there is one, and the program it runs (the board's
    runs under qemu-arm, which names it first)."""
    def found():
        for pid in subprocess.run(["pgrep", "-P", str(p.proc.pid)], capture_output=True, text=True).stdout.split():
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().decode(errors="replace").split("\0")
            except OSError:
                continue
            if os.path.basename(exe) == "Tessaron":
                return int(pid), exe
            if os.path.basename(exe).startswith("qemu-arm") and len(args) > 1 and args[1].endswith("/Tessaron"):
                return int(pid), args[1]
        return None
    return p.wait(found, 30, "run.sh runs no printer program")


def program_pid(p):
    return program_process(p)[0]


def expect_firmware(p, version, installed):
    """Home screen to the device information: it says the version, and the program running is the root's
    installed one or the build's."""
    p.wait_text("Settings", 60)
    p.tap_text("Settings")
    settings_row(p, "Device information")
    p.wait(lambda: p.find("v" + version), 30, "the device information does not say v%s: %s" % (version, p.describe()))
    p.snap("device information v" + version)
    program = program_process(p)[1]
    built = os.path.join(board_build(p) if p.args.board else p.build, "main/Tessaron")
    want = os.path.join(p.root, "usr/bin/Tessaron/Tessaron") if installed else built
    if os.path.realpath(program) != os.path.realpath(want):
        raise Failure("the printer runs %s, not %s" % (program, want))
    p.tap_image("S:returnIcon")
    p.tap_image("S:returnIcon")


def open_update_menu(p):
    p.wait_text("Settings", 60)
    p.tap_text("Settings")
    settings_row(p, "Update")
    p.wait_text("Local update", 30)


def upgrade_from_stick_to_info(p, version):
    """Update menu to the version information of the stick's package of that version."""
    open_update_menu(p)
    p.tap_text("Local update")
    p.tap_text(package_name(version))
    p.wait_text("v" + version, 30)
    p.snap("version information v" + version)


def upgrade_from_stick(p, version):
    upgrade_from_stick_to_info(p, version)
    p.tap_text("Upgrade")


def upgrade_from_cloud(p, version):
    open_update_menu(p)
    # As a user waits for the title bar's Wi-Fi symbol to say the printer is online: right after a start the
    # station has not joined yet, and the menu answers "WLAN not connected".
    p.wait(lambda: [t for t in p.texts() if t[4].startswith("image:S:wifiTitle_") and "_connected" in t[4]], 60,
           "the printer never came online: " + p.describe())
    p.tap_text("Online update")
    p.wait(lambda: p.find("v" + version), 60, "the version information does not offer v%s: %s"
           % (version, p.describe()))
    p.snap("version information v" + version)
    p.tap_text("Upgrade")


def refused(p):
    """The download screen says the upgrade failed; OK and back to the home screen."""
    p.wait_text(FAILED, 120)
    p.snap("upgrade failed")
    p.tap_text("OK")
    for _ in range(4):
        if p.find("Print") and p.find("Settings"):
            return
        p.tap_image("S:returnIcon")
    p.wait(lambda: p.find("Print") and p.find("Settings"), 10, "not back home: " + p.describe())


def rebooted(p, starts_before):
    """The printer rebooted onto the firmware installed in the root."""
    p.wait(lambda: p.run_out().count("run.sh: the printer reboots") > starts_before, 120,
           "the printer did not reboot after the upgrade: " + p.describe())
    p.wait(lambda: "run.sh: starting the firmware installed in the root" in p.run_out(), 30,
           "run.sh did not start the installed firmware")


def ring(p):
    """The per cent the progress ring shows, or None."""
    shown = [int(t[4][:-1]) for t in p.texts() if re.fullmatch(r"\d+%", t[4])]
    return shown[-1] if shown else None


def updated(p, upgrade, version):
    """Upgrades to the version; the ring's values while the printer upgraded."""
    before = p.run_out().count("run.sh: the printer reboots")
    upgrade(p, version)
    p.wait(lambda: p.find(UPGRADING) or p.run_out().count("run.sh: the printer reboots") > before, 60,
           "the download screen never said it upgrades: " + p.describe())
    # The ring, read as often as the panel changes, until the reboot takes the screen away; a picture of each
    # value it shows.
    values = []
    end = time.monotonic() + 300
    while p.run_out().count("run.sh: the printer reboots") == before and time.monotonic() < end:
        value = ring(p) if p.find(UPGRADING) else None
        if value is not None and (not values or values[-1] != value):
            values.append(value)
            p.snap("upgrading %d%%" % value)
        time.sleep(0.02)
    rebooted(p, before)
    expect_firmware(p, version, True)
    return values


def half_written_program(p):
    """The installed program cut short: run.sh starts the build's program, which comes up on the settings."""
    p.stop()
    program = os.path.join(p.root, "usr/bin/Tessaron/Tessaron")
    with open(program, "r+b") as f:
        f.truncate(os.path.getsize(program) // 2)
    p.start()
    if "does not match" not in p.run_out():
        raise Failure("run.sh said nothing of the half-written program:\n" + p.run_out())
    expect_firmware(p, B, False)


def usb_flow(p, packages):
    stick = os.path.join(os.path.dirname(p.root), "stick")
    os.makedirs(stick)
    for version in (B, BAD):
        shutil.copy(packages[version], stick)
    p.options += ["--usb", stick]
    set_up_printer(p)
    marked = mark_settings(p)
    p.start()
    upgrade_from_stick(p, BAD)
    refused(p)
    if staged(p):
        raise Failure("the refused package stays staged: %s" % staged(p))
    expect_firmware(p, A, False)
    values = updated(p, upgrade_from_stick, B)
    if not [v for v in values if 0 < v < 100]:
        raise Failure("the progress ring did not move while the firmware was installed: %s" % values)
    if staged(p):
        raise Failure("the installed package stays staged: %s" % staged(p))
    with tarfile.open(packages[B], "r:gz") as tar:
        expect_installed(p, tar.extractfile(tar.getmembers()[0]).read(), marked)
    if p.keep:
        keep_listing(p, marked)
    half_written_program(p)
    return ("USB: the bad package refused on v%s, v%s installed with the ring at %s and the settings kept, a "
            "half-written program not started" % (A, B, ", ".join("%d%%" % v for v in values)))


class Cloud:
    """The tests' fake cloud in the root's /tmp/fakecloud, named by the root's /etc/machine.json."""

    def __init__(self, p):
        self.p = p
        self.dir = os.path.join(p.root, "tmp/fakecloud")
        os.makedirs(self.dir)
        self.proc = subprocess.Popen([sys.executable, "-B", os.path.join(p.src, "tests/tools/fake_cloud.py"), "--dir",
                                      self.dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["https"]
        # The seed's board identity naming this cloud; run.sh fills in the rest of the root around it.
        with open(os.path.join(p.src, "sim/rootfs/etc/machine.json"), encoding="utf-8") as f:
            config = json.load(f)
        base = "https://127.0.0.1:%d/" % self.port
        config.update(klw_home_url=base, klw_abroad_url=base, ca_file="/tmp/fakecloud/tls/ca.pem")
        os.makedirs(os.path.join(p.root, "etc"), exist_ok=True)
        with open(os.path.join(p.root, "etc/machine.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, indent=4)
        # The device's own check of the internet answers.
        open(os.path.join(p.root, "tmp/pingnetstate.log"), "w").close()

    def offer(self, package):
        """The firmware list names the package; its address carries the package's MD5, as the cloud's does."""
        with open(package, "rb") as f:
            data = f.read()
        name = os.path.basename(package)
        served = "fw/%s/%s" % (hashlib.md5(data).hexdigest(), name)
        os.makedirs(os.path.join(self.dir, "files", os.path.dirname(served)), exist_ok=True)
        with open(os.path.join(self.dir, "files", served), "wb") as f:
            f.write(data)
        element = {"name": "Tessaron", "versionNumber": name[:-len(".tar.gz")],
                   "downloadUrl": "https://127.0.0.1:%d/files/%s" % (self.port, served),
                   "createTime": 1767225600, "updateDescription": ["Firmware of the release check."]}
        with open(os.path.join(self.dir, "routes.json"), "w") as f:
            json.dump({"/api/klw/v2/firmware/list": {"body": json.dumps({"result": {"list": [element]}})}}, f)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def cloud_flow(p, packages):
    cloud = Cloud(p)
    set_up_printer(p)
    try:
        p.start()
        cloud.offer(packages[BAD])
        upgrade_from_cloud(p, BAD)
        refused(p)
        expect_firmware(p, A, False)
        cloud.offer(packages[B])
        values = updated(p, upgrade_from_cloud, B)
    finally:
        cloud.stop()
    return "cloud: the bad package refused on v%s, v%s downloaded and installed with the ring at %s" % (
        A, B, ", ".join("%d%%" % v for v in values))


def cut_flow(p, packages):
    """Each cut with a newer package on the stick; after it the printer starts again (./run.sh on the same root) on
    whole firmware, the one it ran before or the new one, with its settings."""
    stick = os.path.join(os.path.dirname(p.root), "stick")
    os.makedirs(stick)
    p.options += ["--usb", stick]
    log = os.path.join(p.root, "mnt/UDISK/trovRunning.log")

    def logged(line):
        with open(log, "rb") as f:
            return f.read().count(line.encode())

    def at_log_line(line, act):
        def cut(package):
            seen = logged(line)
            p.tap_text("Upgrade")
            p.wait(lambda: logged(line) > seen, 60, "the log never said: " + line)
            act(package)
        return cut

    def kill(_):
        os.kill(program_pid(p), signal.SIGKILL)

    def pull(_):
        subprocess.run([os.path.join(p.src, "scripts/usbstick.sh"), "pull", p.root], check=True)

    def half_read(package):
        # What a stick pulled halfway through the copy leaves: the printer reads half the package.
        with open(package, "r+b") as f:
            f.truncate(os.path.getsize(package) // 2)
        p.tap_text("Upgrade")
        p.wait_text(FAILED, 120)

    cuts = [("the program killed as it copies", at_log_line("copy pkg file, the command is", kill)),
            ("the program killed as it unpacks", at_log_line("unzip pkg file, the command is", kill)),
            ("the program killed as the updater starts", at_log_line("install soft pkg, the command is", kill)),
            ("the stick pulled after half the package was read", half_read),
            ("the stick pulled as the copy starts", at_log_line("copy pkg file, the command is", pull))]
    before = (A, False)  # the version running and whether it is the installed firmware
    said = []
    for n, (what, cut) in enumerate(cuts):
        version = "1.2.%d" % (n + 1)
        for old in os.listdir(stick):
            os.remove(os.path.join(stick, old))
        package = shutil.copy(packages[version], stick)
        if n == 0:
            set_up_printer(p)
        p.start()
        upgrade_from_stick_to_info(p, version)
        cut(package)
        settle_updater(p)
        p.snap(what)
        subprocess.run([os.path.join(p.src, "scripts/usbstick.sh"), "plug", p.root, stick], check=True)
        # Whatever run.sh did meanwhile, the printer starts again on the same root.
        p.stop()
        p.start()
        with open(os.path.join(p.root, "etc/machine.json"), encoding="utf-8") as f:
            now = json.load(f)["version"]
        if now == version:
            after = (version, True)
        elif now == before[0]:
            after = before
        else:
            raise Failure("%s: the root says version %s, neither %s nor %s" % (what, now, before[0], version))
        if p.find("Next step") or p.find("Language"):
            raise Failure("%s: the printer lost its settings (the welcome screen)" % what)
        expect_firmware(p, *after)
        p.stop()
        before = after
        said.append("%s: v%s" % (what, now))
    return "cuts: " + "; ".join(said)


def settle_updater(p):
    """Waits until no updater of this root runs (a killed program's updater goes on to its end)."""
    def idle():
        found = subprocess.run(["pgrep", "-f", "swupdate_cmd.sh -i %s" % p.root], capture_output=True).stdout
        return not found
    end = time.monotonic() + 120
    while time.monotonic() < end and not idle():
        time.sleep(0.2)
    if not idle():
        raise Failure("the updater is still running")


def main():
    def flow(ap):
        ap.add_argument("--flow", choices=("usb", "cloud", "cut"), default="usb")

    def steps(p):
        out = os.path.join(os.path.dirname(p.root), "packages")
        versions = ["1.2.%d" % n for n in range(1, 6)] if p.args.flow == "cut" else [B, BAD]
        packages = {v: release(p, v, out) for v in versions}
        if BAD in packages:
            damage(p.src, packages[BAD])
        return {"usb": usb_flow, "cloud": cloud_flow, "cut": cut_flow}[p.args.flow](p, packages)
    return run_check("update", steps, ("tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt", "tmp/commands.log",
                                       "tmp/swupdate.log"), arguments=flow)

if __name__ == "__main__":
    sys.exit(main())
