"""Helpers shared by the camrelay end-to-end scripts: failing, skipping for a missing tool, loopback ports and
waiting for the server."""
import os
import shutil
import socket
import sys
import time

CLIENT_TIMEOUT = 40
SKIP = 77  # the scripts' SKIP_RETURN_CODE
# The look-up of test.sh's skip check: PATH, then the sbin folders (ip lives there).
TOOL_PATH = os.pathsep.join(filter(None, [os.environ.get("PATH"), "/usr/sbin", "/sbin"]))


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def tool(name):
    """The program's path, or None when the host lacks it."""
    return shutil.which(name, path=TOOL_PATH)


def skip_lacking(name):
    """Ends the script as skipped, in the one form test.sh's skip check accepts (and only when it agrees)."""
    print("SKIP: host lacks %s" % name)
    sys.exit(SKIP)


def need_tools(*names):
    for name in names:
        if tool(name) is None:
            skip_lacking(name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(pred, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def describe_ok(port):
    """True once the server has the parameter sets for its session description."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
            s.sendall(b"DESCRIBE rtsp://127.0.0.1/ch0_0 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
            return s.recv(64).startswith(b"RTSP/1.0 200 OK")
    except OSError:
        return False
