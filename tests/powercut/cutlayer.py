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


class Layer:
    """cutfs serving BACKING at MOUNT. cut(kind) is the power cut (every request fails from then on); stop() ends
    the mount, and after a cut the backing folder then holds only what was durable."""

    def __init__(self, cutfs, backing, mount, keep=(), wipe=()):
        self.cutfs, self.backing, self.mount = cutfs, backing, mount
        self.keep, self.wipe = list(keep), list(wipe)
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
        self.proc = subprocess.Popen(args)
        end = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError("cutfs did not mount %s" % self.mount)
            time.sleep(0.02)

    def cut(self, kind=NAMES_LOST):
        self.proc.send_signal(signal.SIGUSR1 if kind == NAMES_LOST else signal.SIGUSR2)

    def changes(self):
        """How many changes (writes, truncations, names, syncs) the layer has served."""
        return int(os.getxattr(self.mount, "user.cutfs.changes"))

    def cut_before(self, change, kind):
        """Arms the cut just before the change'th change (counted from the mount)."""
        word = "names" if kind == NAMES_LOST else "metadata"
        os.setxattr(self.mount, "user.cutfs.cut-at", ("%d %s" % (change, word)).encode())

    def fail_at(self, change):
        """Makes the change'th change (counted from the mount) alone fail, as a failing disk would."""
        os.setxattr(self.mount, "user.cutfs.fail-at", b"%d" % change)

    def has_cut(self):
        return os.path.exists(self.notice)

    def stop(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        if self.proc.wait(120) != 0:
            raise RuntimeError("cutfs ended with status %d" % self.proc.returncode)
        self.proc = None

    def preload_env(self, preload):
        """What a program on the mount needs so that its sync(2) reaches the layer."""
        return preload_env(preload, self.mount)


def preload_env(preload, mount):
    """The preload library for programs on the mount; an AddressSanitizer build lets it load first."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": preload, "CUTFS_MOUNT": mount,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
