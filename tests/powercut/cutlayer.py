"""The power-cut layer for scripts: a cutfs mount over a backing folder, its cut, and the namespace it needs.

A script calls in_own_namespace() first: it runs itself again in a user, mount and network namespace of its
own (unshare -rmn), so the FUSE mount and the printer's fixed ports are private to it and vanish with it.
"""
import os
import signal
import subprocess
import sys
import time

NAMESPACE_MARK = "CUTFS_NAMESPACE"


def in_own_namespace():
    """Runs this script again inside unshare -rmn unless it already is there; returns in the namespace."""
    if os.environ.get(NAMESPACE_MARK) == "inside":
        return
    env = dict(os.environ, **{NAMESPACE_MARK: "inside"})
    cmd = ["unshare", "--user", "--map-root-user", "--mount", "--net", "--propagation", "private",
           "bash", "-c", 'ip link set lo up && exec "$@"', "bash", sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd, env=env))


# The two cuts: the metadata since each folder's last sync lost, or all of it committed (see cutfs.cpp).
NAMES_LOST = "names lost"
METADATA_KEPT = "metadata kept"
CUTS = (NAMES_LOST, METADATA_KEPT)


def wait_mounted(proc, ready, mount, seconds=20):
    """Waits until the cutfs process proc made its ready file; it sleeps between looks, since a busy wait would take
    the layer's own share of a loaded machine."""
    end = time.monotonic() + seconds
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > end:
            raise RuntimeError("cutfs did not mount %s" % mount)
        time.sleep(0.002)


class Layer:
    """cutfs serving BACKING at MOUNT. cut(kind) is the power cut (every request fails from then on); stop() ends
    the mount, and after a cut the backing folder then holds only what was durable."""

    def __init__(self, cutfs, backing, mount, keep=(), wipe=(), not_stored=(), log=None, copies=None):
        self.cutfs, self.backing, self.mount = cutfs, backing, mount
        self.keep, self.wipe, self.not_stored = list(keep), list(wipe), list(not_stored)
        self.log, self.copies = log, copies  # the stored changes and durable contents (cutfs --log, --copies)
        self.proc = None
        self.notice = backing + ".cut"  # made when the layer cut by itself (cut_before)

    def start(self):
        os.makedirs(self.mount, exist_ok=True)
        ready = self.backing + ".ready"
        if os.path.exists(ready):
            os.unlink(ready)
        if os.path.exists(self.notice):
            os.unlink(self.notice)
        args = [self.cutfs, self.backing, self.mount, "--ready", ready, "--cut-notice", self.notice]
        for k in self.keep:
            args += ["--keep", k]
        for w in self.wipe:
            args += ["--wipe", w]
        for n in self.not_stored:
            args += ["--not-stored", n]
        if self.log:
            args += ["--log", self.log]
        if self.copies:
            os.makedirs(self.copies, exist_ok=True)
            args += ["--copies", self.copies]
        self.proc = subprocess.Popen(args)
        wait_mounted(self.proc, ready, self.mount)

    def cut(self, kind=NAMES_LOST):
        self.proc.send_signal(signal.SIGUSR1 if kind == NAMES_LOST else signal.SIGUSR2)

    def changes(self):
        """How many changes (writes, truncations, names, syncs) the layer has served."""
        return int(os.getxattr(self.mount, "user.cutfs.changes"))

    def cut_before(self, change, kind):
        """Arms the cut just before the change'th change (counted from the mount)."""
        word = "names" if kind == NAMES_LOST else "metadata"
        os.setxattr(self.mount, "user.cutfs.cut-at", ("%d %s" % (change, word)).encode())

    def stored(self):
        """How many stored changes (see cutfs --not-stored) the layer has served."""
        return int(os.getxattr(self.mount, "user.cutfs.stored"))

    def cut_before_stored(self, change, kind):
        """Arms the cut just before the change'th stored change (counted from the mount)."""
        word = "names" if kind == NAMES_LOST else "metadata"
        os.setxattr(self.mount, "user.cutfs.cut-at-stored", ("%d %s" % (change, word)).encode())

    def cut_after_path(self, path, count, kind):
        """Arms the cut just after the count'th stored change of path from now on (a path ending in ".XXXXXX":
        any temporary of that file), before the next stored change."""
        word = "names" if kind == NAMES_LOST else "metadata"
        os.setxattr(self.mount, "user.cutfs.cut-after-path", ("%d %s %s" % (count, word, path)).encode())

    def fail_at(self, change):
        """Makes the change'th change (counted from the mount) alone fail, as a failing disk would."""
        os.setxattr(self.mount, "user.cutfs.fail-at", b"%d" % change)

    def has_cut(self):
        return os.path.exists(self.notice)

    def stop(self):
        if self.proc is None:
            return
        # A closed file or folder reaches the layer as a release the kernel sends later: ended before it, the
        # layer would leave that handle's memory behind (a leak report in the sanitizer build).
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                if int(os.getxattr(self.mount, "user.cutfs.open")) == 0:
                    break
            except OSError:
                break  # cut, or gone: no release comes any more
            time.sleep(0.01)
        self.proc.send_signal(signal.SIGTERM)
        proc, self.proc = self.proc, None
        try:
            status = proc.wait(120)
        except subprocess.TimeoutExpired:
            # A fault of the harness, for the caller to report: the layer does not hold the mount any longer.
            proc.kill()
            proc.wait()
            subprocess.run(["umount", "-l", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            raise RuntimeError("cutfs did not end within 120 s of its stop; killed")
        if status != 0:
            raise RuntimeError("cutfs ended with status %d" % status)

    def preload_env(self, preload):
        """What a program on the mount needs so that its sync(2) reaches the layer."""
        return preload_env(preload, self.mount)


def preload_env(preload, mount):
    """The preload library for programs on the mount; an AddressSanitizer build lets it load first."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": preload, "CUTFS_MOUNT": mount,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


# ---- the layer's log (cutfs --log)

def fnv64(data):
    """The content hash of the log's "durable" lines: 64-bit FNV-1a, in hex."""
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class Log:
    """A run's log read back: changes [(number, what, inode, path, second path)], durable [(path, size, hash)] in
    order, gone [path], and cut: the stored changes made before the cut (None when the run was not cut)."""

    def __init__(self, path):
        self.changes, self.durable, self.gone, self.cut = [], [], [], None
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if fields[0] == "durable":
                    self.durable.append((fields[1], int(fields[2]), fields[3]))
                elif fields[0] == "gone":
                    self.gone.append(fields[1])
                elif fields[0] == "cut":
                    self.cut = int(fields[1])
                else:
                    self.changes.append((int(fields[0]), fields[1], int(fields[2]), fields[3],
                                         fields[4] if len(fields) > 4 else None))


def folder_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else "."


class Pending:
    """Which stored files have a write under way: changed since their data and their name were last made durable
    (data by fsync, a name made, moved or removed by a sync of its folder; everything by sync(2)). A folder made
    or removed is a stored change but no file's write."""

    def __init__(self):
        self.data = set()  # inodes whose data changed since their last fsync
        self.names = {}    # inode: {folders whose sync its name change waits for}
        self.path = {}     # inode: its latest path
        self.last = {}     # inode: the number of its latest change
        self.removed = set()  # inodes whose name is gone
        self.folders = set()  # inodes of folders
        self.unpublished = {}  # inode: the number of its first data change not yet published

    def apply(self, n, what, ino, path, path2):
        if what == "rename":
            # What held the new name is removed with the rename.
            for other in [i for i, p in self.path.items() if p == path2 and i != ino and i not in self.removed]:
                self.apply(n, "unlink", other, path2, None)
        self.path[ino] = path2 if what in ("rename", "link") else path
        self.last[ino] = n
        if what in ("write", "truncate", "fallocate"):
            self.unpublished.setdefault(ino, n)
        elif what in ("rename", "unlink"):
            self.unpublished.pop(ino, None)
        if what in ("create", "write", "truncate", "fallocate"):
            self.data.add(ino)
        elif what == "fsync":
            self.data.discard(ino)
        elif what in ("unlink", "rmdir"):
            self.data.discard(ino)  # its data no longer matters
            self.removed.add(ino)
        if what in ("create", "mknod", "symlink", "mkdir"):
            self.removed.discard(ino)  # an inode number used again
        if what in ("mkdir", "rmdir"):
            self.folders.add(ino)
        if what in ("create", "mknod", "symlink", "mkdir", "unlink", "rmdir"):
            self.names.setdefault(ino, set()).add(folder_of(path))
        elif what == "rename":
            self.names.setdefault(ino, set()).update({folder_of(path), folder_of(path2)})
        elif what == "link":
            self.names.setdefault(ino, set()).add(folder_of(path2))
        elif what == "fsyncdir":
            for folders in self.names.values():
                folders.discard(path)
            self.names = {i: f for i, f in self.names.items() if f}
        elif what == "sync":
            self.data, self.names = set(), {}
        # Written in place: published once its data and its name are on the disk.
        for i in [i for i in self.unpublished if i not in self.data and i not in self.names]:
            del self.unpublished[i]

    def files(self, since=0):
        """{inode: path} of the files with a write under way that changed at or after the change numbered since
        (what a start wrote and left unsynced is not the activity's write)."""
        return {i: self.path[i] for i in self.data | set(self.names) if self.last[i] >= since and i not in self.folders}


    def data_files(self, since=0):
        """{inode: path} of the files inside a data write: written (at or after the change numbered since) and
        not yet published, by a rename or, written in place, by its data and its name made durable. A lock
        ("<name>.lock", its owner written into it) is never published: no data write of a stored file."""
        return {i: self.path[i] for i, n in self.unpublished.items()
                if n >= since and i not in self.folders and not self.path[i].endswith(".lock")}


def places(changes, first, last):
    """Where a cut may come among the stored changes numbered first..last (a cut at n comes just before change n;
    last + 1 is just after the last): (inside a data write, at another unsynced change), each a sorted list."""
    pending, data, other = Pending(), [], []
    for n, what, ino, path, path2 in changes:
        if n > last:
            break
        if n > first:
            if pending.data_files(first):
                data.append(n)
            elif pending.files(first):
                other.append(n)
        pending.apply(n, what, ino, path, path2)
    if pending.data_files(first):
        data.append(last + 1)
    elif pending.files(first):
        other.append(last + 1)
    return data, other


def data_writing_at(changes, made, since):
    """The paths of the stored files inside a data write (changed at or after the change numbered since) when a cut
    came once the first `made` stored changes were made."""
    pending = Pending()
    for n, what, ino, path, path2 in changes:
        if n > made:
            break
        pending.apply(n, what, ino, path, path2)
    return sorted(pending.data_files(since).values())


def writes(changes, first, last):
    """The writes that the stored changes numbered first..last take part in: [(start, end, path, durable)], a write
    from the change that began it to the one that made it durable (durable True), or, never made durable in the
    range, to its own last change (durable False: after that change the write is over, only not on the disk). A
    cut just before a change numbered in (start, end] lands inside it."""
    pending, open_since, out = Pending(), {}, []
    for n, what, ino, path, path2 in changes:
        if n > last:
            break
        before = pending.files(first)
        pending.apply(n, what, ino, path, path2)
        after = pending.files(first)
        for i in set(after) - set(before):
            open_since[i] = n
        for i in set(before) - set(after):
            out.append((open_since.pop(i), n, before[i], True))
    out += [(start, pending.last[i], pending.path[i], False) for i, start in open_since.items()]
    return sorted(w for w in out if w[1] >= first)


def writing_at(changes, made, since):
    """The paths of the stored files whose write a cut that came once the first `made` stored changes were made
    lands inside: not yet durable, and changed by the last change before the cut (one whose last change lies
    further back is counted out: past its write if it is never made durable, and a write that another file's
    change interrupts is counted only when its own change came last). Among the files changed at or after the
    change numbered since."""
    pending = Pending()
    for n, what, ino, path, path2 in changes:
        if n > made:
            break
        pending.apply(n, what, ino, path, path2)
    return sorted(p for i, p in pending.files(since).items() if pending.last[i] == made)
