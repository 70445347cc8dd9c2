#!/usr/bin/python3
"""Stand-in for the board's firmware updater script in the simulated printer's root.

usage: swupdate_cmd.sh -i IMAGE -e SET,MODE
       swupdate_cmd.sh --resume

As the board's script does: runs the update framework (swupdate) on IMAGE with the selection SET,MODE, the
board's release certificate /etc/swupdate/release-cert.pem and hardware revision /etc/hwrevision, refusing an
image older than the running firmware (the "version" of /etc/machine.json); once the framework has installed the
image, the reboot. The image itself installs the firmware: the framework unpacks its archive into the update area
/usr/share/tessaron-update and runs its install script (scripts/firmware-install.sh in the sources), which leaves a
copy of itself there. After a failed install, and with --resume at the board's start, whatever an install left
in the area is ended by that script (the firmware whole, old or new) or, without one, removed.

The framework runs in a mount namespace of its own (unshare), chrooted into a root made for it: the host's
programs and libraries read-only, the device root's /usr/share at /usr/share (where the image unpacks), the device
root itself at /devroot (the install script's $TESSARON_ROOT), its work folder at /tmp and four device nodes. So
what it installs lands in the device root as on a board, and nothing outside the device root can be written.
IMAGE must lie in the device root.

TMPDIR is the framework's work folder, the caller's own for this one run (the framework's progress socket,
"swupdateprog", appears in it); without one, a fresh folder under the root's /tmp, removed afterwards. Status 0
once the image is installed (the reboot is under way), 1 when the framework refused it or failed, 2 on a bad call.
Every call is recorded in /tmp/commands.log, the framework's report in /tmp/swupdate.log. Device paths lie below
$TESSARON_ROOT, which must be set.
"""
import getopt
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

AREA = "/usr/share/tessaron-update"
CERT = "/etc/swupdate/release-cert.pem"
HWREVISION = "/etc/hwrevision"
MACHINE = "/etc/machine.json"
INSIDE_ROOT = "/devroot"
LIMIT_S = 300
ROOT = ""

# Run by unshare in the new mount namespace: builds the framework's root in the folder $1 from the device root $2
# and the work folder $3, then runs the framework there with the arguments that follow.
NAMESPACE = r"""
set -eu
top=$1 root=$2 work=$3
shift 3
mount -t tmpfs -o mode=0755 swupdate-root "$top"
cd "$top"
readonly_bind() {
  mkdir -p "$2"
  mount --bind "$1" "$2"
  mount -o remount,bind,ro "$2"
}
for d in bin sbin lib lib32 lib64 libx32 etc; do
  if [ -L "/$d" ]; then
    ln -s "$(readlink "/$d")" "$d"
  elif [ -d "/$d" ]; then
    readonly_bind "/$d" "$d"
  fi
done
for d in /usr/*; do
  if [ "$d" = /usr/share ]; then
    continue
  elif [ -L "$d" ]; then
    mkdir -p usr
    ln -s "$(readlink "$d")" "usr/${d#/usr/}"
  elif [ -d "$d" ]; then
    readonly_bind "$d" "usr/${d#/usr/}"
  fi
done
mkdir -p usr/share devroot tmp dev
# With the mounts below them, as a board's /etc on a partition of its own.
mount --rbind "$root/usr/share" usr/share
mount --rbind "$root" devroot
mount --bind "$work" tmp
for node in null zero random urandom; do
  : > "dev/$node"
  mount --bind "/dev/$node" "dev/$node"
done
cd /
exec chroot "$top" "$@"
"""


class Refused(Exception):
    pass


def dev(path):
    return ROOT + path


def log(line):
    with open(dev("/tmp/commands.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def inside(host_path):
    """A host path in the device root as the framework's root sees it."""
    path = os.path.realpath(host_path)
    if os.path.commonpath([path, ROOT]) != ROOT:
        raise Refused("%s does not lie in the device root" % host_path)
    return INSIDE_ROOT + path[len(ROOT):]


def running_version():
    try:
        with open(dev(MACHINE), encoding="utf-8") as f:
            version = str(json.load(f).get("version", ""))
    except (OSError, ValueError):
        return None
    return version if version.replace(".", "").isdigit() else None


def framework(image, chosen, work):
    """Runs the framework on the image; its report goes to /tmp/swupdate.log. True when it installed it."""
    with open(dev(HWREVISION), encoding="utf-8") as f:
        board, revision = f.read().split()[:2]
    args = ["/usr/bin/swupdate", "-i", inside(image), "-e", chosen, "-H", "%s:%s" % (board, revision),
            "-k", INSIDE_ROOT + CERT]
    version = running_version()
    if version:
        args += ["-N", version]  # never an older firmware over the running one
    # The framework writes below the root's /usr/share: a link there would lead it out of the root.
    os.makedirs(dev("/usr/share"), exist_ok=True)
    if os.path.realpath(dev("/usr/share")) != dev("/usr/share"):
        raise Refused("the root's /usr/share is no folder of its own")
    top = tempfile.mkdtemp(prefix=".root-", dir=work)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TMPDIR": "/tmp", "TESSARON_ROOT": INSIDE_ROOT,
           "LC_ALL": "C"}
    command = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "sh", "-c",
               NAMESPACE, "sh", top, ROOT, work] + args
    with open(os.path.join(work, "report"), "w+", encoding="utf-8", errors="replace") as report:
        # A process group of its own, so its helpers end with it below; not a session of its own, which would be a
        # scheduling group of its own that a busy machine can starve past the limit.
        runner = subprocess.Popen(command, env=env, stdout=report, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  process_group=0)
        try:
            status = runner.wait(LIMIT_S)
        except subprocess.TimeoutExpired:
            status = None
        # swupdate 2022.12 forks helper processes, and now and then one outlives it, waiting for ever: they end
        # with it.
        try:
            os.killpg(runner.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        runner.wait()
        report.seek(0)
        text = report.read()
    os.rmdir(top)
    with open(dev("/tmp/swupdate.log"), "a", encoding="utf-8") as f:
        f.write("swupdate -i %s (status %s)\n%s\n" % (image, "time-out" if status is None else status, text))
    return status == 0


def end_install():
    """Ends what an install left in the update area; False when the root could not be made whole."""
    area = dev(AREA)
    if not os.path.lexists(area):
        return True
    script = os.path.join(area, "firmware-install.sh")
    if os.path.isfile(script):
        ended = subprocess.run(["sh", script, "resume"], env=dict(os.environ, TESSARON_ROOT=ROOT),
                               capture_output=True, text=True)
        log("swupdate_cmd.sh: the install's script ended it: %s" % (ended.stdout + ended.stderr).strip())
        return ended.returncode == 0
    if os.path.isdir(area) and not os.path.islink(area):
        shutil.rmtree(area, ignore_errors=True)
    else:
        os.remove(area)
    log("swupdate_cmd.sh: removed what an install left in %s" % AREA)
    return True


def main():
    global ROOT
    ROOT = os.path.realpath(os.environ.get("TESSARON_ROOT", "") or "/")
    if ROOT == "/":
        print("swupdate_cmd.sh: TESSARON_ROOT is not set; nothing is installed outside a device root", file=sys.stderr)
        return 2
    log("swupdate_cmd.sh " + " ".join(sys.argv[1:]))
    if sys.argv[1:] == ["--resume"]:
        if end_install():
            return 0
        print("swupdate_cmd.sh: the install in %s could not be ended" % AREA, file=sys.stderr)
        return 1
    try:
        options, rest = getopt.getopt(sys.argv[1:], "i:e:")
    except getopt.GetoptError as e:
        options, rest = [], [str(e)]
    given = dict(options)
    if "-i" not in given or rest:
        print("usage: swupdate_cmd.sh -i IMAGE -e SET,MODE", file=sys.stderr)
        return 2
    given_work = os.environ.get("TMPDIR")
    work = given_work or tempfile.mkdtemp(prefix="swupdate-", dir=dev("/tmp"))
    try:
        installed = framework(given["-i"], given.get("-e", "stable,upgrade_recovery"), work)
    except (Refused, OSError, ValueError) as e:
        print("swupdate_cmd.sh: not installed: %s" % e, file=sys.stderr)
        log("swupdate_cmd.sh: not installed: %s" % e)
        return 1
    finally:
        if not given_work:
            shutil.rmtree(work, ignore_errors=True)
    if not installed:
        end_install()
        print("swupdate_cmd.sh: the update framework did not install %s (see /tmp/swupdate.log)" % given["-i"],
              file=sys.stderr)
        log("swupdate_cmd.sh: not installed: the update framework refused or failed")
        return 1
    log("swupdate_cmd.sh: installed %s" % given["-i"])
    subprocess.run([dev("/sbin/reboot"), "-f"], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
