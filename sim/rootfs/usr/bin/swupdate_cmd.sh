#!/usr/bin/python3
"""Stand-in for the board's firmware updater in the simulated printer's root.

usage: swupdate_cmd.sh -i IMAGE -e SET,MODE
       swupdate_cmd.sh --resume

Works on a private copy of IMAGE (in a temporary folder of its own). The update framework (swupdate) checks it first: the signature of its
description against the root's release certificate /etc/swupdate/release-cert.pem, the board and hardware
revision of /etc/hwrevision, the selection SET,MODE and every file's SHA-256. swupdate writes files only to the
absolute paths of the board, so the stand-in installs the checked image itself, below the device root: every file
of the selection is written beside its place, synced, and once all are written moved over the old one (files
marked "keep-existing" only where the root has none). The sums of the installed programs and libraries go to
/etc/swupdate/installed.sha256, paths relative to the root (run.sh starts an installed program only when they
check); then the root's reboot runs and run.sh starts the printer again on the new firmware. Status 0 then; 1
when the image was refused or could not be installed, and the root is as it was.

Every call is recorded in /tmp/commands.log, the framework's report in /tmp/swupdate.log. Device paths lie below
$TESSARON_ROOT, which must be set.
"""
import getopt
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

CERT = "/etc/swupdate/release-cert.pem"
HWREVISION = "/etc/hwrevision"
INSTALLED = "/etc/swupdate/installed.sha256"
JOURNAL = "/etc/swupdate/installing.json"
NEW = ".swupdate-new"
CHECK_LIMIT_S = 300
ROOT = ""


class Refused(Exception):
    pass


def dev(path):
    return ROOT + path


def log(line):
    with open(dev("/tmp/commands.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


# ---- the image: CPIO members and the description ----

def members(data):
    """The members of a CPIO archive ("newc" or "crc" form): name -> (mode, bytes)."""
    found, at = {}, 0
    while True:
        header = data[at:at + 110]
        if len(header) < 110 or header[:6] not in (b"070701", b"070702"):
            raise Refused("no CPIO header at byte %d" % at)
        fields = [int(header[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        mode, size, namesize, checksum = fields[1], fields[6], fields[11], fields[12]
        name = data[at + 110:at + 110 + namesize - 1].decode()
        at += 110 + namesize + (-(110 + namesize) % 4)
        if name == "TRAILER!!!":
            return found
        body = data[at:at + size]
        if len(body) < size or (header[:6] == b"070702" and sum(body) & 0xFFFFFFFF != checksum):
            raise Refused("member %s is damaged" % name)
        found[name] = (mode, body)
        at += size + (-size % 4)


TOKEN = re.compile(r'\s+|/\*.*?\*/|(?://|#)[^\n]*|("(?:[^"\\]|\\.)*")|([-A-Za-z0-9_.*+]+)|(.)', re.S)


def parse(text):
    """The description's settings (libconfig: groups {}, lists (), arrays [], strings, numbers) as dicts and
    lists."""
    tokens = []
    for m in TOKEN.finditer(text):
        if m.group(1):
            tokens.append(("s", re.sub(r"\\(.)", r"\1", m.group(1)[1:-1])))
        elif m.group(2):
            tokens.append(("w", m.group(2)))
        elif m.group(3):
            tokens.append(("p", m.group(3)))
    at = 0

    def take(kind=None, value=None):
        nonlocal at
        if at >= len(tokens) or (kind and tokens[at][0] != kind) or (value and tokens[at][1] != value):
            raise Refused("the description does not parse at token %d" % at)
        at += 1
        return tokens[at - 1][1]

    def peek(value):
        return at < len(tokens) and tokens[at] == ("p", value)

    def settings(end):
        group = {}
        while not (end and peek(end)) and at < len(tokens):
            name = take("w")
            if not (peek("=") or peek(":")):
                raise Refused("the description does not parse after %s" % name)
            take()
            group[name] = value()
            if peek(";") or peek(","):
                take()
        return group

    def items(end):
        result = []
        while not peek(end):
            result.append(value())
            if peek(","):
                take()
        take("p", end)
        return result

    def value():
        if peek("{"):
            take()
            group = settings("}")
            take("p", "}")
            return group
        if peek("("):
            take()
            return items(")")
        if peek("["):
            take()
            return items("]")
        kind = tokens[at][0] if at < len(tokens) else None
        return take("s") if kind == "s" else take("w")

    return settings(None)


def selection(description, board, chosen):
    """The files of the chosen set and mode, for this board where the description names it."""
    software = description.get("software", {})
    chosen_set, _, mode = chosen.partition(",")
    for node in (software.get(board, {}), software):
        files = node.get(chosen_set, {}).get(mode, {}).get("files")
        if files is not None:
            return files
    raise Refused("the image holds nothing for %s" % chosen)


# ---- installing ----

def plan(files, content):
    """(device path, bytes, mode) of each file to install, every one checked before anything is written."""
    todo = []
    for f in files:
        name, path = f.get("filename", ""), f.get("path", "")
        if name not in content:
            raise Refused("the image lacks %s" % name)
        if not path.startswith("/") or os.path.normpath(path) != path or path == "/":
            raise Refused("refused path %r" % path)
        data = content[name][1]
        if hashlib.sha256(data).hexdigest() != f.get("sha256"):
            raise Refused("%s does not match its sum" % name)
        properties = f.get("properties", {})
        if properties.get("keep-existing") == "true" and os.path.lexists(dev(path)):
            continue
        todo.append((path, data, int(properties.get("mode", "0644"), 8) & 0o755))
    # The program and the board identity with its version go last.
    last = ("/usr/bin/Tessaron/Tessaron", "/etc/machine.json")
    return sorted(todo, key=lambda t: last.index(t[0]) + 1 if t[0] in last else 0)


def parents(folder):
    """A device folder and every folder above it, up to the root."""
    while True:
        yield folder
        if folder == "/":
            return
        folder = os.path.dirname(folder)


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_synced(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, mode)


def install(todo):
    written = []
    try:
        for path, data, mode in todo:
            written.append(path)
            write_synced(dev(path) + NEW, data, mode)
    except OSError as e:
        for done in written:
            if os.path.lexists(dev(done) + NEW):
                os.remove(dev(done) + NEW)
        raise Refused("writing %s failed: %s" % (written[-1], e))
    # The old record goes before the first file moves: a root caught between two firmwares has no record that
    # checks, so no half-installed program is started.
    if os.path.exists(dev(INSTALLED)):
        os.remove(dev(INSTALLED))
        sync_folder(os.path.dirname(dev(INSTALLED)))
    # Every new file is on the disk, with its name: from the moment the journal is, the install goes to its
    # end, at the next start if the power goes meanwhile (finish), so the printer never starts on part of each
    # firmware.
    # (A folder the install made, /usr/lib on a first install, has its own name in its parent.)
    folders = {os.path.dirname(path) for path in written}
    for folder in sorted({parent for f in folders for parent in parents(f)}, reverse=True):
        sync_folder(dev(folder))
    record = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), path.lstrip("/"))
                     for path, data, mode in todo if mode & 0o111)
    journal = json.dumps({"files": written, "record": record}).encode()
    write_synced(dev(JOURNAL) + NEW, journal, 0o644)
    os.replace(dev(JOURNAL) + NEW, dev(JOURNAL))
    sync_folder(os.path.dirname(dev(JOURNAL)))
    finish()


def finish():
    """Moves each new file of the journal's install that still waits under its temporary name over the old
    one, writes the record and ends the journal; what a power cut stopped halfway is done again from the start."""
    with open(dev(JOURNAL), "rb") as f:
        journal = json.loads(f.read())
    for path in journal["files"]:
        if os.path.lexists(dev(path) + NEW):
            os.replace(dev(path) + NEW, dev(path))
            sync_folder(os.path.dirname(dev(path)))
    write_synced(dev(INSTALLED) + NEW, journal["record"].encode(), 0o644)
    os.replace(dev(INSTALLED) + NEW, dev(INSTALLED))
    sync_folder(os.path.dirname(dev(INSTALLED)))
    os.remove(dev(JOURNAL))
    sync_folder(os.path.dirname(dev(JOURNAL)))


def check(image, chosen, board, revision, scratch):
    """The update framework's verdict on the image, with its report appended to /tmp/swupdate.log. scratch: a
    folder of its own for its work files and sockets (a socket's path must stay short)."""
    env = dict(os.environ, TMPDIR=scratch)
    with open(os.path.join(scratch, "report"), "w+", encoding="utf-8", errors="replace") as report:
        checker = subprocess.Popen(["swupdate", "-c", "-i", image, "-e", chosen, "-H", "%s:%s" % (board, revision),
                                    "-k", dev(CERT)], env=env, stdout=report, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            status = checker.wait(CHECK_LIMIT_S)
        except subprocess.TimeoutExpired:
            status = None
        # swupdate 2022.12 forks helper processes, and now and then one outlives it, waiting for ever: they end
        # with it.
        try:
            os.killpg(checker.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        checker.wait()
        report.seek(0)
        text = report.read()
    with open(dev("/tmp/swupdate.log"), "a", encoding="utf-8") as f:
        f.write("swupdate -c %s (status %s)\n%s\n" % (image, status, text))
    # Its own report decides: in check mode it also ends now and then with status 1 after a check it reports as
    # passed (its end races with its helpers'); a refusal always reports an error.
    if status is None or "[ERROR]" in text or "SWUPDATE successful" not in text:
        raise Refused("the update framework refused the image (see /tmp/swupdate.log)")


def update(image, chosen):
    scratch = tempfile.mkdtemp(prefix="swupdate-")
    try:
        copy = os.path.join(scratch, "image.swr")
        shutil.copyfile(image, copy)
        with open(dev(HWREVISION), encoding="utf-8") as f:
            board, revision = f.read().split()[:2]
        check(copy, chosen, board, revision, scratch)
        with open(copy, "rb") as f:
            content = members(f.read())
        if "sw-description" not in content:
            raise Refused("the image has no description")
        described = parse(content["sw-description"][1].decode("utf-8", "replace"))
        install(plan(selection(described, board, chosen), content))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    global ROOT
    ROOT = os.environ.get("TESSARON_ROOT", "").rstrip("/")
    if not ROOT:
        sys.exit("swupdate_cmd.sh: TESSARON_ROOT is not set; nothing is installed outside a device root")
    log("swupdate_cmd.sh " + " ".join(sys.argv[1:]))
    if sys.argv[1:] == ["--resume"]:
        # At the board's start: an install the power cut short is finished first.
        if os.path.exists(dev(JOURNAL)):
            finish()
            log("swupdate_cmd.sh: finished the install a power cut had stopped")
        return 0
    options, _ = getopt.getopt(sys.argv[1:], "i:e:")
    given = dict(options)
    if "-i" not in given:
        sys.exit("usage: swupdate_cmd.sh -i IMAGE -e SET,MODE")
    try:
        update(given["-i"], given.get("-e", "stable,upgrade_recovery"))
    except (Refused, OSError, ValueError, UnicodeDecodeError) as e:
        print("swupdate_cmd.sh: not installed: %s" % e, file=sys.stderr)
        log("swupdate_cmd.sh: not installed: %s" % e)
        return 1
    log("swupdate_cmd.sh: installed %s" % given["-i"])
    subprocess.run([dev("/sbin/reboot"), "-f"], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
