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

Then a pause and a stop at once, from each door in turn, during a layer: the cloud's print request through the
broker (the fake cloud serves the file), then "set" {"pause":1} and {"stop":1} published together by
mosquitto_pub; a LAN start of the same file, then PRINT_PAUSE and, once the status reads pausing, PRINT_STOP
at once by the python LAN client. Each print must end stopped: the status (the cloud's reports as a subscriber
on the device topics gets them, the LAN status), the stop record the fake cloud receives, the board simulator's
log (every move ended, the platform home and still), the panel (no stop left to confirm), and the machine free
after it (a new LAN start answered as started). Each case prints its timeline: the answers beside the board's
moves, in seconds from the pause.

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
import threading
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
    token = access_token(p)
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


class Tail:
    """A file as it grows, each new line with the wall-clock time it was read (read every 10 ms): the board
    simulator's log carries no times of its own. Starts at the file's end."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self._stop = threading.Event()
        self._offset = os.path.getsize(path) if os.path.exists(path) else 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        rest = b""
        while not self._stop.is_set():
            try:
                with open(self.path, "rb") as f:
                    f.seek(self._offset)
                    data = f.read()
            except FileNotFoundError:
                data = b""
            self._offset += len(data)
            at = time.time()
            rest += data
            *whole, rest = rest.split(b"\n")
            self.lines.extend((at, line.decode("utf-8", "replace")) for line in whole)
            self._stop.wait(0.01)

    def close(self):
        self._stop.set()
        self._thread.join(5)


class Subscriber:
    """mosquitto_sub on the device topics: what the broker delivers, each message at the time it came
    (mosquitto_sub's own clock)."""

    CLIENT = "links-check-watcher"

    def __init__(self, peers):
        self.messages = []
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", "1883", "-i", self.CLIENT, "-F",
                                      "%U %t %x", "-t", "v1/devices/me/#"], stdout=subprocess.PIPE, text=True)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        end = time.monotonic() + 10
        while "Received SUBSCRIBE from " + self.CLIENT not in peers.broker_said():
            if time.monotonic() > end:
                self.close()
                raise Failure("mosquitto_sub did not subscribe: " + peers.broker_said()[-500:])
            time.sleep(0.05)

    def _run(self):
        # The payload in hex: a report's JSON spans lines.
        for line in self.proc.stdout:
            at, topic, payload = (line.split() + [""])[:3]
            self.messages.append((float(at), topic, bytes.fromhex(payload).decode("utf-8", "replace")))

    def states(self):
        """The "state" of each report on the attributes topic: (time, state)."""
        out = []
        for at, topic, payload in list(self.messages):
            if topic.endswith("/attributes"):
                try:
                    report = json.loads(payload)
                except ValueError:
                    continue
                if isinstance(report, dict) and "state" in report:
                    out.append((at, report["state"]))
        return out

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self._thread.join(5)


def one_line(payload):
    try:
        return json.dumps(json.loads(payload), separators=(",", ":"))
    except ValueError:
        return payload


def publish(topic, *payloads):
    """The payloads on topic through the broker, in order on one connection."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", "1883", "-t", topic, "-l"],
                   input="".join(json.dumps(m) + "\n" for m in payloads), text=True, check=True, timeout=10)


MOTION = ("frame G0 ", "frame M678 ", "frame M410")


def board_moves(lines):
    """The board log's lines that tell its moves, (time, text): the move commands, where the platform stopped or
    turned outside a layer, and each move's end."""
    moves = []
    in_layer = False
    for at, line in lines:
        if line.startswith(MOTION):
            in_layer = line.startswith("frame M678 ")
            text = line[len("frame "):]
            if line.startswith("frame G0 "):
                text += "  (up)" if " D1" in line else "  (down)"
            elif in_layer:
                text = "layer " + text
            moves.append((at, text))
        elif line.startswith("end ") or (line.startswith("z ") and not in_layer):
            moves.append((at, line))
    return moves


def board_at_rest(lines):
    """The board has ended every move it was given and the platform is home (depth 0)."""
    started = sum(1 for _, line in lines if line.startswith(("frame G0 ", "frame M678 ")))
    ended = sum(1 for _, line in lines if line.startswith("end "))
    depths = [line for _, line in lines if line.startswith("z ")]
    return started > 0 and ended == started and depths and depths[-1] == "z 0.000"


def board_still(tail):
    """Every move has ended with the platform home, and no move has begun for 2 s since."""
    lines = list(tail.lines)
    moved = [at for at, line in lines if line.startswith(MOTION) or line.startswith("z ")]
    return bool(board_at_rest(lines) and moved and time.time() - moved[-1] > 2)


def settles(p, condition, seconds=90):
    """Whether condition came true within seconds (run.sh ending fails the check at once)."""
    try:
        p.wait(condition, seconds, "")
        return True
    except Failure:
        if p.proc.poll() is not None:
            raise
        return False


def board_fault(tail):
    """What keeps the board from being at rest at home, or None."""
    if board_still(tail):
        return None
    return "the board did not come to rest at home; its last moves: " + "; ".join(
        text for _, text in board_moves(tail.lines)[-8:])


def program_log_since(p, offset):
    text = read_root(p, "mnt/UDISK/trovRunning.log")
    return text[offset:] if len(text) >= offset else text


def print_timeline(case, answers, tail, since):
    """The answers beside the board's moves, in seconds from the first answer."""
    t0 = answers[0][0]
    rows = [(at, "answer", text) for at, text in answers]
    rows += [(at, "board ", text) for at, text in board_moves(tail.lines) if at >= since]
    print("%s: seconds from the pause; the %s answers and reports beside the board's log" % (case, case))
    for at, source, text in sorted(rows, key=lambda r: r[0]):
        print("  %+8.3f s  %s  %s" % (at - t0, source, text))


def lan(p, *args):
    """The python LAN client's report of one of its jobs against the printer."""
    lanpeer = os.path.join(p.src, "main/tests/lanbridge/net/lanpeer.py")
    client = subprocess.run([sys.executable, lanpeer, args[0], "ws://127.0.0.1:18188"] + list(args[1:]),
                            capture_output=True, text=True, timeout=400)
    try:
        return json.loads(client.stdout)
    except ValueError:
        raise Failure("the LAN client (%s) ended without its report: %s" % (args[0], client.stderr[-1500:]))


def access_token(p):
    for line in read_root(p, "etc/CENCRYPT").splitlines():
        if line.startswith("cencrypt="):
            return line.split("=", 1)[1].strip()
    raise Failure("no access token in /etc/CENCRYPT")


def ended_stopped(p, case, token, said, board):
    """What the printer shows at the end of a case (board: what kept the board from rest at home, or None): the
    LAN status reads ended, the board rests at home, the log says the stop was kept while the print paused; on
    the panel no wait box is left, the print screen's stop button takes no tap (a paused print would ask to
    confirm a stop) and its return leads off the print screen (a paused print keeps it), which frees the
    machine for a new LAN start."""
    status = lan(p, "status", token).get("printStatus")
    if status != "PRINT_END":
        raise Failure("%s: the LAN status reads %s at the end; the stop was answered as taken" % (case, status))
    if board:
        raise Failure("%s: %s" % (case, board))
    if "stop kept while pausing" not in said:
        raise Failure("%s: the printer's log says no stop was kept while the print paused" % case)
    if p.find("Please wait..."):
        raise Failure("%s: the panel still shows \"Please wait...\": %s" % (case, p.describe()))
    p.tap_image("S:printStopIcon")
    time.sleep(1.5)
    if p.find("Stop this print?"):
        raise Failure("%s: the print screen's stop button still asks to stop the print: %s" % (case, p.describe()))
    p.snap(case + " ended stopped")
    p.tap_image("S:returnIcon")
    p.wait(lambda: not p.find_image("S:printStopIcon"), 15,
           "%s: the print screen's return did not leave it: %s" % (case, p.describe()))


def stop_records(peers):
    return [r for r in peers.cloud_requests() if r["path"].endswith("api/klw/v2/device/user/printStopReport")]


def cloud_pause_stop(p, peers, token, name):
    """A cloud print, paused and stopped at once by the cloud during its fourth layer."""
    case = "cloud"
    os.makedirs(os.path.join(peers.cloud_dir, "files"), exist_ok=True)
    shutil.copy(os.path.join(os.path.dirname(p.root), "lan-sample.kldlpv4"), os.path.join(peers.cloud_dir, "files", name))
    records = len(stop_records(peers))
    log_at = len(read_root(p, "mnt/UDISK/trovRunning.log"))
    tail = Tail(os.path.join(p.root, "board.log"))
    watcher = Subscriber(peers)
    try:
        url = "http://127.0.0.1:%d/files/%s" % (peers.http, name)
        publish("v1/devices/me/rpc/request/70", {"method": "set", "params": {"print": url}})
        p.wait(lambda: sum(1 for _, line in tail.lines if line.startswith("frame M678 ")) >= 4, 180,
               "%s: the print did not reach its fourth layer: %s" % (case, p.describe()))
        asked = time.time()
        publish("v1/devices/me/rpc/request/71", {"method": "set", "params": {"pause": 1}},
                {"method": "set", "params": {"stop": 1}})
        # Until the cloud was told the print ended and the board rests; judged after the timeline.
        if settles(p, lambda: [s for at, s in watcher.states() if at >= asked and s == 4] and board_still(tail)):
            time.sleep(1)  # a report after the rest would show here
        answers = [(asked, "cloud set {\"pause\":1} then {\"stop\":1} published")]
        for at, topic, payload in list(watcher.messages):
            if at >= asked and topic.endswith("/rpc/response/71"):
                answers.append((at, "cloud rpc response " + one_line(payload)))
            elif at >= asked and topic.endswith("/attributes") and '"state"' in payload:
                answers.append((at, "cloud report " + one_line(payload)))
        print_timeline(case, answers, tail, asked - 3)
        board = board_fault(tail)
    finally:
        watcher.close()
        tail.close()
    codes = [json.loads(text.split(" ", 3)[3]).get("code") for _, text in answers if "rpc response" in text]
    if codes != [0, 0]:
        raise Failure("%s: the pause and the stop were answered with codes %s" % (case, codes))
    states = [s for at, s in watcher.states() if at >= asked]
    if 6 not in states or states[-1] != 4:
        raise Failure("%s: the cloud was told states %s; pausing (6) and, at the end, ended (4) were due"
                      % (case, states))
    new_records = [json.loads(r["body"]) for r in stop_records(peers)[records:]]
    if [r.get("state") for r in new_records] != [4]:
        raise Failure("%s: the fake cloud's print records after the stop: %s; one of a stop (state 4) was due"
                      % (case, new_records))
    ended_stopped(p, case, token, program_log_since(p, log_at), board)
    return states


def lan_pause_stop(p, token, name):
    """A LAN print, paused at its third layer and stopped while it pauses by the python LAN client."""
    case = "LAN"
    log_at = len(read_root(p, "mnt/UDISK/trovRunning.log"))
    tail = Tail(os.path.join(p.root, "board.log"))
    try:
        out = lan(p, "pausestop", token, name, "3")
        start = [r.get("status") for r in out.get("start_print", [])]
        if start != ["CHECKING", "STARTED"]:
            raise Failure("%s: the LAN start after the stopped cloud print was answered %s" % (case, start))
        events = out["events"]
        asked = [e for e in events if e[1] in ("PRINT_PAUSE", "PRINT_STOP")]
        if not asked:
            raise Failure("%s: the print never reached its third layer: %s" % (case, events))
        settles(p, lambda: board_still(tail))
        answers = [(e[0], "LAN status %s (layer %s)" % (e[2], e[3])) if e[1] == "status" else
                   (e[0], "LAN %s asked -> %s" % (e[1], e[2])) for e in events if e[0] >= asked[0][0]]
        print_timeline(case, answers, tail, asked[0][0] - 3)
        board = board_fault(tail)
    finally:
        tail.close()
    if out.get("stop_after") != "PRINT_STOPING":
        raise Failure("%s: the status after the pause read %s: the stop was not sent while pausing"
                      % (case, out.get("stop_after")))
    if [e[2] for e in asked] != ["CMD_SUCCES", "CMD_SUCCES"]:
        raise Failure("%s: the pause and the stop were answered %s" % (case, [e[2] for e in asked]))
    ended_stopped(p, case, token, program_log_since(p, log_at), board)
    return [e[2] for e in events if e[1] == "status"]


def pause_stop_at_once(p, peers):
    """The cloud's case; the LAN start that shows the machine free after it is the LAN's case; a LAN start shows
    it free after that."""
    token = access_token(p)
    name = "cloud-%s.kldlpv4" % p.product
    states = cloud_pause_stop(p, peers, token, name)
    statuses = lan_pause_stop(p, token, name)
    again = [r.get("status") for r in lan(p, "start", token, name)["start_print"]]
    if again != ["CHECKING", "STARTED"]:
        raise Failure("LAN: a new start after the stopped print was answered %s" % again)
    return ("a pause and a stop at once ended the print stopped by the cloud (states %s) and by the LAN "
            "(statuses %s), the machine free after each" % (states, statuses))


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
            stopped = pause_stop_at_once(p, peers)
        finally:
            peers.close()
        return ("registered as %s and published %d reports on the broker; LAN print of \"%s\" to \"Print finished\"; %s"
                % (DEVICE, publishes, name, stopped))
    return run_check("links", steps, ("board.log", "tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt",
                                      "usr/bin/Tessaron/config.json"))


if __name__ == "__main__":
    sys.exit(main())
