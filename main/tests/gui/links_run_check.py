#!/usr/bin/env python3
"""The printer's links on one product, as its owner meets them: ./run.sh headless on a fresh root inside a
network namespace of its own (the printer's ports are fixed), with a mosquitto broker on the namespace's
127.0.0.1:1883 and tests/tools/fake_cloud.py named in the root's /etc/machine.json.

First start by touches; the cloud registration: the printer, which holds no cloud identity, registers itself
with the cloud (POST api/klw/v2/device/registerDevice, signed), keeps the identity the cloud gave in
config.json and connects its device link to the broker with that identity's token, then publishes. A LAN
print: the python LAN client (main/tests/lanbridge/net/lanpeer.py session) uploads the sample print file
without a token, starts it with the access token and follows it while the panel shows the print to
"Print finished".

usage: links_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--keep DIR] [--board]
  --board  the board's Tessaron under qemu-arm (run.sh --board)
Exit status 0 when both links worked, 1 otherwise, 77 when the host lacks unshare.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

import firstprint_run_check
from firstprint_run_check import Failure, run_check

NETNS_MARK = "TESSARON_LINKS_NETNS"
ACCESS_CODE = "4321"
# The identity fake_cloud.py gives a device that registers.
DEVICE = "fake-device-0001"
DEVICE_TOKEN = "fake-token-0001"


class Peers:
    """The broker and the fake cloud on the namespace's loopback."""

    def __init__(self, src, folder):
        self.folder = folder
        self.broker_log = os.path.join(folder, "broker.log")
        conf = os.path.join(folder, "broker.conf")
        with open(conf, "w") as f:
            f.write("listener 1883 127.0.0.1\nallow_anonymous true\nconnection_messages true\nlog_type all\n"
                    "log_dest stderr\npersistence false\nuser root\n")
        with open(self.broker_log, "wb") as log:
            self.broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=log, stderr=log)
        self.cloud_dir = os.path.join(folder, "cloud")
        os.makedirs(self.cloud_dir)
        self.cloud = subprocess.Popen([sys.executable, os.path.join(src, "tests/tools/fake_cloud.py"), "--dir",
                                       self.cloud_dir, "--no-https"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True)
        self.http = json.loads(self.cloud.stdout.readline())["http"]
        end = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", 1883), timeout=0.5).close()
                break
            except OSError:
                if self.broker.poll() is not None or time.monotonic() > end:
                    raise Failure("mosquitto did not start: " + self.broker_said()[-500:])
                time.sleep(0.05)

    def broker_said(self):
        with open(self.broker_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def cloud_requests(self):
        try:
            with open(os.path.join(self.cloud_dir, "requests.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        self.broker.terminate()
        self.broker.wait(10)
        self.cloud.stdin.close()
        self.cloud.wait(10)


def prepare_root(p, peers):
    """The seed's files that name the cloud and the access code, before run.sh lays the rest of the seed
    around them; no cloud identity, so the printer registers."""
    def write(path, text):
        full = os.path.join(p.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    with open(os.path.join(p.src, "sim/rootfs/etc/machine.json")) as f:
        machine = json.load(f)
    url = "http://127.0.0.1:%d/" % peers.http
    machine.update({"mqtt_abroad_url": "127.0.0.1:1883", "mqtt_home_url": "127.0.0.1:1883",
                    "klw_abroad_url": url, "klw_home_url": url})
    write("etc/machine.json", json.dumps(machine, indent=4))
    write("etc/PLAINCODE", "PlainCode=%s\nCameraState=OFF\n" % ACCESS_CODE)
    # The device's network check finds the internet through this file.
    write("tmp/pingnetstate.log", "")


def read_root(p, path):
    try:
        with open(os.path.join(p.root, path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def cloud_registration(p, peers):
    def registered():
        asked = [r for r in peers.cloud_requests() if r["path"].endswith("api/klw/v2/device/registerDevice")]
        return asked and DEVICE in read_root(p, "usr/bin/Tessaron/config.json")
    p.wait(registered, 180, "the printer never registered with the cloud (requests: %s)"
           % [r["path"] for r in peers.cloud_requests()])
    # The device link on the broker with the token the cloud gave, and its first reports.
    p.wait(lambda: "u'%s'" % DEVICE_TOKEN in peers.broker_said() and "Received PUBLISH" in peers.broker_said(),
           120, "the device link never connected with the registered identity and published: "
           + peers.broker_said()[-800:])
    return len([line for line in peers.broker_said().splitlines() if "Received PUBLISH" in line])


def lan_print(p):
    token = ""
    for line in read_root(p, "etc/CENCRYPT").splitlines():
        if line.startswith("cencrypt="):
            token = line.split("=", 1)[1].strip()
    if not token:
        raise Failure("no access token in /etc/CENCRYPT")
    # The sample of the fresh root, sent from outside it: an upload clears the printer's print files.
    sample = os.path.join(os.path.dirname(p.root), "lan-sample.kldlpv4")
    shutil.copy(os.path.join(p.root, "mnt/UDISK", "sample-%s.kldlpv4" % p.product), sample)
    name = "lan %s.kldlpv4" % p.product
    lanpeer = os.path.join(p.src, "main/tests/lanbridge/net/lanpeer.py")
    client = subprocess.run([sys.executable, lanpeer, "session", "ws://127.0.0.1:18188", token, sample, name],
                            capture_output=True, text=True, timeout=900)
    try:
        out = json.loads(client.stdout)
    except ValueError:
        raise Failure("the LAN client ended without its report: " + client.stderr[-1500:])
    start = [r.get("status") for r in out.get("start_print", [])]
    if out.get("check_data", {}).get("checkstate") != 1 or start != ["CHECKING", "STARTED"]:
        raise Failure("the upload or the start failed: %s" % json.dumps(out)[:1500])
    if not (out.get("printing") and out.get("paused") and out.get("resumed")):
        raise Failure("the print did not run, pause and resume as asked: %s" % json.dumps(out)[:1500])
    p.wait_text("Print finished", 600)
    p.snap("LAN print finished")
    if out["last"].get("printStatus") != "PRINT_COMPLETE":
        # The client follows the print for two minutes after its resume; the emulated program takes longer.
        statuses = [s.get("printStatus") for s in out["status"]]
        print("the LAN client stopped following at %s; the panel reads \"Print finished\"" % statuses[-1])
    return name


def main():
    if os.environ.get(NETNS_MARK) != "1":
        return firstprint_run_check.in_own_namespace(NETNS_MARK)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    def steps(p):
        peers = Peers(p.src, os.path.dirname(p.root))
        try:
            prepare_root(p, peers)
            p.start()
            firstprint_run_check.first_start(p)
            publishes = cloud_registration(p, peers)
            name = lan_print(p)
        finally:
            peers.close()
        return ("registered as %s and published %d reports on the broker; LAN print of \"%s\" to \"Print finished\""
                % (DEVICE, publishes, name))
    return run_check("links", steps, ("board.log", "tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt",
                                      "usr/bin/Tessaron/config.json"))


if __name__ == "__main__":
    sys.exit(main())
