#!/usr/bin/env python3
"""Runs a program built for the board (armhf) on this machine under qemu-arm (user mode).

  board_emulator.py PROGRAM [ARGS...]

The board build's test launcher (cmake/arm-linux-gnueabihf.cmake) and ./run.sh --board start armhf programs
through this. Two things of the emulator are set right on the way:
- qemu-arm finds the armhf loader and libraries of Debian's multiarch packages under /lib and /usr/lib
  (no -L prefix: the cross compilers' own copy of the C library in /usr/arm-linux-gnueabihf is another build
  than the multiarch one, and a loader of one with the C library of the other crashes at the first thread
  with thread-local data);
- qemu-arm 7.2 refuses clone(CLONE_PIDFD) without asking the kernel, while the kernel's waitid(P_PIDFD)
  that it passes through says pidfds exist: Qt's QProcess then believes in pidfds, gets no child and
  reports every program it starts as crashed. A seccomp filter makes waitid(P_PIDFD) answer EINVAL (as a
  kernel without pidfds does), and Qt starts its children with a plain fork, which qemu emulates.
Programs for the board that a program starts (armhf children) run through the kernel's binfmt_misc entry
for qemu-arm (scripts/board.sh registers it); they inherit the filter.
"""
import ctypes
import os
import shutil
import struct
import sys

# (audit architecture, waitid's system call number) of the machine qemu runs on.
HOSTS = {"x86_64": (0xC000003E, 247), "aarch64": (0xC00000B7, 95)}
P_PIDFD = 3
EINVAL = 22
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
LD_W_ABS, JEQ_K, RET_K = 0x20, 0x15, 0x06


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


def refuse_pidfd_waits():
    arch, waitid = HOSTS[os.uname().machine]
    # struct seccomp_data: nr at 0, arch at 4, args[0] from 16 (its low word first on these hosts).
    program = [
        (LD_W_ABS, 0, 0, 4),
        (JEQ_K, 0, 5, arch),
        (LD_W_ABS, 0, 0, 0),
        (JEQ_K, 0, 3, waitid),
        (LD_W_ABS, 0, 0, 16),
        (JEQ_K, 0, 1, P_PIDFD),
        (RET_K, 0, 0, SECCOMP_RET_ERRNO | EINVAL),
        (RET_K, 0, 0, SECCOMP_RET_ALLOW),
    ]
    code = b"".join(struct.pack("HBBI", *op) for op in program)
    buffer = ctypes.create_string_buffer(code, len(code))
    fprog = SockFprog(len(program), ctypes.addressof(buffer))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(fprog), 0, 0) != 0:
        sys.exit("board_emulator.py: cannot install the seccomp filter: " + os.strerror(ctypes.get_errno()))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: board_emulator.py PROGRAM [ARGS...]")
    qemu = shutil.which("qemu-arm-static") or shutil.which("qemu-arm")
    if qemu is None:
        sys.exit("board_emulator.py: qemu-arm is not installed (./scripts/board.sh deps)")
    refuse_pidfd_waits()
    os.execv(qemu, [qemu] + sys.argv[1:])


if __name__ == "__main__":
    main()
