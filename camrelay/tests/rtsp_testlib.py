"""Helpers shared by the camrelay end-to-end scripts: failing, loopback ports and waiting for the server."""
import socket
import sys
import time

CLIENT_TIMEOUT = 40


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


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
