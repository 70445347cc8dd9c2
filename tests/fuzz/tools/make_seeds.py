#!/usr/bin/env python3
"""Makes the fuzz targets' seeds from what the tests' own peers send, captured on loopback.

  make_seeds.py BUILD_DIR [KIND...]     (KIND: lan desktop discovery accesscode rtsp mjpeg cloud
                                         files devices; all by default)

Runs in a network namespace of its own (it enters one with unshare when it is not root there), so the
peers' fixed ports meet no other program. Writes tests/fuzz/seeds/<target>/<name>; existing seeds of the
same names are replaced, others stay.

  lan      the python LAN client (wsdriver.py, lanpeer.py's protocol) against the LAN server with the test
           host, through capture.py: a command session, an upload, an upload broken off and resumed
  desktop  lanpeer.py's framed file stream, as it sends it to the printer's file service
  rtsp     ffprobe and ffmpeg (TCP and UDP transport) against the camera server with the feed harness
  discovery  the discovery datagrams of both sides (libwirecart's query, the printer's announcement)
  accesscode the access-code store's file as the printer writes it, typed codes, the client's tokens
  mjpeg    ffmpeg's MJPEG pictures at the capture's sizes
  devices  the motion-board and fixture simulators' replies, scan texts of the simulated station, taps as
           touchtap.py writes them
  files    the stored files of the simulated printer after its first start, masks, service command files,
           firmware packages
  stored   the stored files the printer writes later (saved networks, the light-level table, the sign-in ini,
           upgrade.ini) in the forms it writes them, and the product names run.sh hands over
  board    the DSP mailbox's replies, a USB scanner's events for a serial number, the update framework's progress
           messages of an install
  feed     the camera switch's file as the access-code store writes it, and x264's frames of a short test clip
  cloud    the tests' fake cloud answering the program's HTTP exchanges (through the HTTP target in recording
           mode), and the MQTT requests the tests send, as mosquitto delivers them; the answers of a cloud print,
           a shared user's removal and a model library download as such a cloud gives them
"""
import base64
import ctypes
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FUZZ = os.path.dirname(HERE)
TOP = os.path.dirname(os.path.dirname(FUZZ))
PY = "/usr/bin/python3"
RS = b"\x1e"
# The token of the access code the LAN targets' store holds ("1234").
TOKEN = "i2j4Rcbzbdg="


def seed(target, name, data):
    folder = os.path.join(FUZZ, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Capture:
    """capture.py in front of a port; the streams once it is closed."""

    def __init__(self, kind, target_port, work, websocket=False):
        self.port = free_port()
        self.prefix = os.path.join(work, "cap%d" % self.port)
        args = [PY, os.path.join(HERE, "capture.py"), kind, str(self.port), str(target_port), self.prefix]
        if websocket:
            args.append("--websocket")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.proc.stdout.readline()

    def streams(self):
        time.sleep(0.5)  # the relays write their files when their connections end
        self.proc.stdin.close()
        self.proc.wait(10)
        out = []
        n = 1
        while os.path.exists("%s-%d.bin" % (self.prefix, n)):
            with open("%s-%d.bin" % (self.prefix, n), "rb") as f:
                out.append(f.read())
            n += 1
        return out


def lan(build, work):
    server = subprocess.Popen([os.path.join(build, "transfer/klWebsocket/tests/klwebsocket_testserver"), "--out",
                               os.path.join(work, "lanout"), "--token", TOKEN],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    os.makedirs(os.path.join(work, "lanout"), exist_ok=True)
    port = int(server.stdout.readline().split()[1])
    cap = Capture("tcp", port, work, websocket=True)
    driver = subprocess.Popen([PY, os.path.join(TOP, "transfer/klWebsocket/tests/wsdriver.py")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def op(**cmd):
        driver.stdin.write(json.dumps(cmd) + "\n")
        driver.stdin.flush()
        answer = json.loads(driver.stdout.readline())
        if not answer.get("ok"):
            print("lan:", cmd.get("op"), answer, file=sys.stderr)
        return answer

    url = "ws://127.0.0.1:%d" % cap.port
    sample = os.path.join(work, "sample.kldlpv4")
    with open(sample, "wb") as f:
        f.write(bytes(range(256)) * 3)
    # 1 and 2: an upload broken off after its first piece, and its resumption; then a cancelled one
    op(op="open", conn="c", url=url)
    op(op="upload", conn="c", path=sample, name="resumed.kldlpv4", key="k2", piece=256, stop_after=256)
    op(op="open", conn="d", url=url)
    op(op="upload", conn="d", path=sample, name="resumed.kldlpv4", key="k2", piece=256)
    op(op="text", conn="d", data=json.dumps({"cmd": "START_FILE", "filename": "gone.ctb", "size": "700",
                                             "offset": "0", "key": "k3"}))
    op(op="recv", conn="d", timeout=2)
    op(op="text", conn="d", data=json.dumps({"cmd": "CANCEL_FILE"}))
    op(op="recv", conn="d", timeout=2)
    op(op="close", conn="d")
    # 3: an upload in pieces, then its print
    op(op="open", conn="b", url=url)
    op(op="upload", conn="b", path=sample, name="sample.kldlpv4", key="k1", piece=256)
    op(op="text", conn="b", data=json.dumps({"cmd": "START_PRINT", "filename": "sample.kldlpv4", "token": TOKEN}))
    op(op="recv", conn="b", timeout=2)
    op(op="close", conn="b")
    # 4: the commands of a session, each with the token
    op(op="open", conn="a", url=url)
    for request in ({"cmd": "VERSION_CHECK"}, {"cmd": "GET_PRINT_STATUS", "token": TOKEN},
                    {"cmd": "PRINT_PARA_SET", "token": TOKEN, "printHeight": "7", "initExposure": "30",
                     "delayLight": "2", "printExposure": "2.5", "eleSpeed": "3", "bottomExposureNum": "4"},
                    {"cmd": "PRINT_PAUSE", "token": TOKEN}, {"cmd": "PRINT_STOP", "token": TOKEN},
                    {"cmd": "START_PRINT", "filename": "sample.kldlpv4", "token": TOKEN},
                    {"cmd": "GET_PRINT_STATUS", "token": "AAAAAAAAAAA="}):
        op(op="text", conn="a", data=json.dumps(request))
        op(op="recv", conn="a", timeout=2)
    op(op="close", conn="a")
    driver.stdin.write(json.dumps({"op": "quit"}) + "\n")
    driver.stdin.close()
    driver.wait(10)
    streams = cap.streams()
    server.stdin.close()
    server.wait(10)
    names = ["broken", "resumed", "upload", "commands"]
    for name, stream in zip(names, streams):
        seed("lan_frames_fuzz", name, b"\x00" + stream)
        seed("lan_frames_fuzz", name + "-chunked", b"\x07" + stream)
        seed("lan_session_fuzz", name + "-idle", b"\x00\x00" + stream)
    seed("lan_session_fuzz", "commands-printing", b"\x01\x00" + streams[3])
    seed("lan_session_fuzz", "commands-paused", b"\x02\x00" + streams[3])
    seed("lan_session_fuzz", "commands-nocode", b"\x05\x00" + streams[3])
    seed("lan_session_fuzz", "upload-printing", b"\x01\x00" + streams[2])
    # The second connection begins after the first one's frames.
    seed("lan_session_fuzz", "broken-then-resumed", b"\x00" + bytes([frames(streams[0])]) + streams[0] + streams[1])


def frames(stream):
    """How many whole frames a client stream holds."""
    count = 0
    at = 0
    while at + 2 <= len(stream):
        length = stream[at + 1] & 0x7F
        head = 2 + (2 if length == 126 else 8 if length == 127 else 0) + (4 if stream[at + 1] & 0x80 else 0)
        if length >= 126:
            length = int.from_bytes(stream[at + 2:at + (4 if length == 126 else 10)], "big")
        at += head + length
        count += 1
    return count


def desktop(work):
    """lanpeer.py's stream, taken whole by a sink that closes once it has it all."""
    done = []

    def sink(lsn):
        conn, _ = lsn.accept()
        data = b""
        while True:
            piece = conn.recv(65536)
            if not piece:
                break
            data += piece
            if len(data) >= 8 and len(data) >= int.from_bytes(data[:8], "big"):
                break
        conn.close()
        done.append(data)

    for name, content in (("sample.kldlpv4", bytes(range(256)) * 2), ("model.ctb", b"\x12\xfd" * 40)):
        lsn = socket.socket()
        lsn.bind(("127.0.0.1", 0))
        lsn.listen(1)
        t = threading.Thread(target=sink, args=(lsn,))
        t.start()
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(content)
        subprocess.check_call([PY, os.path.join(TOP, "main/tests/lanbridge/net/lanpeer.py"), "send", "127.0.0.1",
                               str(lsn.getsockname()[1]), name, path, "[]"], stdout=subprocess.DEVNULL)
        t.join(10)
        lsn.close()
        seed("desktop_filesend_fuzz", name.replace(".", "-"), done[-1])


def rtsp(build, work):
    root = os.path.join(work, "camroot")
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    with open(os.path.join(root, "etc", "PLAINCODE"), "w") as f:
        f.write("PlainCode=\nCameraState=ON\n")
    clip = os.path.join(work, "clip.h264")
    subprocess.check_call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                           "-frames:v", "50", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "main",
                           "-bf", "0", "-g", "25", "-x264-params", "repeat-headers=1:slices=1", "-f", "h264", clip])
    port = free_port()
    env = dict(os.environ, TESSARON_ROOT=root)
    harness = subprocess.Popen([os.path.join(build, "camrelay/tests/camrelay_feed_harness"), "--file", clip,
                                "--port", str(port), "--bind", "127.0.0.1", "--period-ms", "200",
                                "--settle-ms", "100"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    cap = Capture("tcp", port, work)
    url = "rtsp://127.0.0.1:%d/ch0_0" % cap.port
    runs = [["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name", url],
            ["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "5", "-f", "null", "-"],
            ["ffmpeg", "-v", "error", "-rtsp_transport", "udp", "-i", url, "-frames:v", "5", "-f", "null", "-"]]
    for run in runs:
        subprocess.call(run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    streams = cap.streams()
    harness.terminate()
    harness.wait(10)
    for name, stream in zip(["ffprobe-tcp", "ffmpeg-tcp", "ffmpeg-udp"], streams):
        # One record a request, as the client sent them one after another.
        requests = [r + b"\r\n\r\n" for r in stream.split(b"\r\n\r\n") if r]
        seed("camera_rtsp_fuzz", name, RS.join(requests))


def discovery():
    """The datagrams of the two sides: the desktop's query (libwirecart's "10001\t<its port>") and its request
    to open the file service, the printer's announcement (serial, machine, state, protocol, camera) and its
    answer to that request."""
    for name, datagram in (("query", b"10001\t45454"), ("open-file-service", b"10010"),
                           ("announcement", b"20001\tFZ0001\tQX31\t00\t01\t00"), ("service-open", b"20010")):
        seed("desktop_discovery_fuzz", name, datagram)
    seed("desktop_discovery_fuzz", "exchange", RS.join([b"10001\t45454", b"20001\tFZ0001\tQX31\t00\t01\t01",
                                                         b"10010", b"20010"]))


def accesscode():
    """The store's file as the printer writes it, codes a user types, the tokens the LAN client sends (the
    right one and a wrong one)."""
    seed("lan_accesscode_fuzz", "no-code", b"PlainCode=\nCameraState=OFF\n")
    seed("lan_accesscode_fuzz", "code-and-tokens",
         RS.join([b"PlainCode=1234\nCameraState=ON\n", b"98765432", b"tokens", TOKEN.encode(), b"AAAAAAAAAAA="]))
    seed("lan_accesscode_fuzz", "codes", RS.join([b"PlainCode=1234\nCameraState=OFF\n", b"", "\u00e9t\u00e9 1".encode(),
                                                  b"a=b", b"tokens", TOKEN.encode()]))


def png(width, height):
    """A small RGB PNG of python's own making."""
    import struct
    import zlib
    rows = b"".join(b"\0" + b"".join(bytes((x * 40 % 256, y * 60 % 256, 128)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def cloud(build, work):
    """The tests' fake cloud answering the program's own requests, each exchange through the HTTP target's
    stand-in in recording mode; the MQTT requests the tests send, as mosquitto delivers them."""
    folder = os.path.join(work, "fakecloud")
    os.makedirs(os.path.join(folder, "files", "covers"), exist_ok=True)
    stand_in = "http://127.0.0.1:8181/"
    for name in ("m1", "m2", "a1", "s1"):
        with open(os.path.join(folder, "files", "covers", name + ".png"), "wb") as f:
            f.write(png(4, 3))
    with open(os.path.join(folder, "files", "model.kldlpv4"), "wb") as f:
        f.write(bytes(range(256)))
    models = [{"id": "m%d" % i, "name": "Model %d" % i, "thumbnail": stand_in + "files/covers/m%d.png" % i,
               "addTime": 1700000000, "x": 30, "y": 20.5, "z": 10, "size": 2091008, "layerCount": 200,
               "authorInfo": {"nickName": "Cy"}, "downloadLink": stand_in + "files/model.kldlpv4",
               "covers": [stand_in + "files/covers/m%d.png" % i]} for i in (1, 2)]
    for name in ("models.json", "own_models.json"):
        with open(os.path.join(folder, name), "w") as f:
            json.dump(models, f)
    with open(os.path.join(folder, "users.json"), "w") as f:
        json.dump({"owner": {"nickName": "Ann", "avatar": stand_in + "files/covers/a1.png", "userId": 7},
                   "shareUsers": [{"nickName": "Bo", "avatar": stand_in + "files/covers/s1.png", "id": 31}]}, f)
    with open(os.path.join(folder, "routes.json"), "w") as f:
        json.dump({"/api/klw/v2/firmware/list": {"body": json.dumps({"code": 0, "msg": "ok", "result": {"list": [{
            "name": "Tessaron", "versionNumber": "Tessaron_D528_Release_V1.2.0",
            "downloadUrl": stand_in + "files/0123456789abcdef0123456789abcdef/Tessaron_D528_Release_V1.2.0.tar.gz",
            "createTime": 1700000000000, "updateDescription": ["Faster prints.", "Fixes."]}]}})},
            "/api/klw/v2/device/preSubmitTimelapse": {"body": json.dumps({"code": 0, "msg": "ok", "result": {
                "vodCredential": {"regionId": "eu", "accessKeyId": "k", "accessKeySecret": "s",
                                  "securityToken": "t"},
                "createUploadVideoRequest": {"tags": "t", "workflowId": "w", "userData": "{}"},
                "storageSpace": {"maxStorageSpace": 1000000, "usedStorageSpace": 10}, "enough": True}})},
            "/files/model.kldlpv4": {"file": "model.kldlpv4",
                                     "headers": {"Content-Disposition": 'attachment;filename="a-model.kldlpv4"'}}},
                  f)
    # The pictures it serves, and covers of the other kinds the screens decode, as the link stores them.
    seed("cloud_preview_fuzz", "cover-png", png(4, 3))
    for kind in ("jpg", "bmp"):
        out = os.path.join(work, "cover." + kind)
        subprocess.check_call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v",
                               "1", out])
        with open(out, "rb") as f:
            seed("cloud_preview_fuzz", "cover-" + kind, f.read())
    fake = subprocess.Popen([PY, "-B", os.path.join(TOP, "tests/tools/fake_cloud.py"), "--dir", folder, "--no-https"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = json.loads(fake.stdout.readline())["http"]
    replay = os.path.join(build, "tests/fuzz/cloud_http_fuzz_replay")
    names = ["registration", "users", "models", "own-models", "firmware-list", "print-record", "video-upload",
             "cloud-print"]
    for exchange, name in enumerate(names):
        request = os.path.join(work, "exchange")
        with open(request, "wb") as f:
            f.write(bytes([exchange]))
        out = os.path.join(FUZZ, "seeds", "cloud_http_fuzz", name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        env = dict(os.environ, TESSARON_FUZZ_CLOUD_RECORD="%d:%s" % (port, out), TESSARON_FUZZ_SHARED_NETWORK="1")
        subprocess.check_call([replay, request], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fake.stdin.close()
    fake.wait(10)
    cloud_answers()

    broker_port = free_port()
    conf = os.path.join(work, "broker.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\nuser root\n" % broker_port)
    broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker_port), "-t", "#", "-F", "%t\n%p\x1e"],
                           stdout=subprocess.PIPE)
    time.sleep(0.5)
    requests = [
        ("set", {"printId": "p-1001", "jwtToken": "jwt-abc", "print": stand_in + "files/model.kldlpv4"}),
        ("set", {"initExposure": 30000, "printExposure": 2500, "delayLight": 1000, "eleSpeed": 3,
                 "printHeight": 6, "bottomExposureLayer": 4}),
        ("set", {"pause": 1}), ("set", {"stop": 1}), ("set", {"reboot": 1}),
        ("set", {"upgrade": stand_in + "files/0123456789abcdef0123456789abcdef/Tessaron_D528_Release_V1.2.0.tar.gz"}),
        ("set", {"livestream": 1, "offer": "v=0"}),
        ("lapse/getFileList", {"page": 1, "pageSize": 10}),
        ("lapse/uploadFile", {"md5": "0123456789abcdef0123456789abcdef", "token": "vod-token", "name": "clip"}),
        ("lapse/getUploadState", {"dn": "fake-device-0001", "md5": "0123456789abcdef0123456789abcdef"}),
        ("lapse/deleteFile", {"md5": "0123456789abcdef0123456789abcdef"}),
    ]
    for number, (method, params) in enumerate(requests, 1):
        subprocess.check_call(["mosquitto_pub", "-p", str(broker_port), "-t", "v1/devices/me/rpc/request/%d" % number,
                               "-m", json.dumps({"method": method, "params": params})])
    subprocess.check_call(["mosquitto_pub", "-p", str(broker_port), "-t", "v1/devices/me/telemetry",
                           "-m", json.dumps({"code": 0})])
    time.sleep(1)
    sub.terminate()
    messages = [m for m in sub.communicate()[0].split(RS) if m.strip()]
    broker.terminate()
    broker.wait(10)
    messages = [m.lstrip(b"\n") for m in messages]
    for number, message in enumerate(messages, 1):
        seed("cloud_mqtt_fuzz", "message-%02d" % number, b"\x00" + message)
    seed("cloud_mqtt_fuzz", "session-printing", b"\x01" + RS.join(messages))


def cloud_answers():
    """A cloud print: the header answer names the file and its digest, then the file comes (the recording gets
    no answer to the header request). A shared user's removal; a library download, with and without a length."""
    body = bytes(b for b in range(256) if b != RS[0]) * 4  # the separator would split the answer
    digest = base64.b64encode(hashlib.md5(body).digest())
    length = b"Content-Length: %d\r\n" % len(body)
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + length +
            b"Content-Disposition: attachment;filename=\"17000-a-model.kldlpv4\"\r\nContent-MD5: " + digest +
            b"\r\n\r\n")
    whole = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + length + b"\r\n" + body
    seed("cloud_http_fuzz", "cloud-print", b"\x07" + RS.join([head, whole]))
    seed("cloud_http_fuzz", "delete-user", b"\x08" + json.dumps({"code": 0, "msg": "ok", "reqId": "r1"}).encode())
    seed("cloud_http_fuzz", "library-download", b"\x09" + whole)
    seed("cloud_http_fuzz", "library-download-until-close",
         b"\x09HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body)


# The files the settings target may replace, in its order (files_settings_fuzz.cpp, kFiles).
SETTINGS_FILES = ["/usr/bin/Tessaron/torvemachine.ini", "/usr/bin/Tessaron/torvemachine-bak.ini",
                  "/device/config/userMachinePara.ini", "/device/config/userCustom.ini", "/device/maintainCofig.json",
                  "/usr/bin/Tessaron/TORVE_UIConfig.ini", "/etc/machine.json", "/usr/bin/Tessaron/config.json",
                  "/device/factorySetting.ini", "/usr/bin/Tessaron/logging.rules",
                  "/usr/bin/Tessaron/translation/trans_en.ini", "/device/VBK/factory/product.txt",
                  "/usr/bin/Tessaron/mengCalibrate.ini", "/usr/bin/Tessaron/SaveSliceLayer.ini",
                  "/etc/wifi/wpa_supplicant.conf", "/device/lightValue.ini", "/usr/bin/Tessaron/klwBingMsg.ini",
                  "/usr/bin/Tessaron/upgrade.ini"]


def files(work):
    """The files the simulated printer holds after its first start (./run.sh, headless, for a while): its stored
    settings and machine files, its plain mask; a calibrated mask of the QX31 grid in the format the
    calibration writes; service command files of every command; firmware packages as scripts/release.sh names
    them, each with its configUpdate.ini and image."""
    root = os.path.join(work, "printer")
    printer = subprocess.Popen([os.path.join(TOP, "run.sh"), "--root", root, "--png", os.path.join(work, "p.png")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.time() + 120
    while time.time() < deadline and not os.path.exists(os.path.join(root, "device", "maintainCofig.json")):
        time.sleep(1)
    time.sleep(5)
    os.killpg(printer.pid, 15)
    printer.wait(30)
    for index, path in enumerate(SETTINGS_FILES):
        host = root + path
        if os.path.exists(host):
            with open(host, "rb") as f:
                seed("files_settings_fuzz", "%02d-%s" % (index, os.path.basename(path)), bytes([index]) + f.read())
    with open(os.path.join(root, "device", "mengData.doc"), "rb") as f:
        seed("files_mask_fuzz", "plain", b"\x00" + f.read())
    cells = bytes(200 + (r * 7 + c * 3) % 56 for r in range(32) for c in range(20))
    seed("files_mask_fuzz", "calibrated-32x20", b"\x00" + bytes(20) + (32).to_bytes(4, "big") + (20).to_bytes(4, "big") + cells)

    commands = {
        "move": "[PARAMS]\nCmd=Cmd1\nfDemand_high=20\niDemand_speed=5\n",
        "logs": "[PARAMS]\nCmd=Cmd2\n",
        "print-files": "[PARAMS]\nCmd=Cmd3\n",
        "z-ageing": "[PARAMS]\nCmd=Cmd4\niMotorSpeed=5\nfHigh_dowm=20\nfHigh_up=60\n",
        "panel-ageing": "[PARAMS]\nCmd=Cmd5\niLedOnTime=3\niLedOffTime=2\n",
        "files": "[PARAMS]\nCmd=Cmd6\nbExDevice=1\nbExMachineParas=1\nbExKlwBing=1\nbInMachineParas=1\n"
                 "bInUserConfig=1\nbRmMengData=1\n",
        "identity": "[PARAMS]\nCmd=Cmd7\nstrProduct=QX31\nstrSnum=SN0001\nstrDn=DN0001\nstrMac=02:00:00:00:00:01\n",
        "list": "[CUS_CMD_LIST]\nCmd1=ID\nCmd2=LOG\nCmd3=EXPORT\n[ID]\nCmd=Cmd7\nstrSnum=SN0002\n[LOG]\nCmd=Cmd2\n"
                "[EXPORT]\nCmd=Cmd6\nbExDevice=true\n",
    }
    for name, text in commands.items():
        seed("files_cuscmd_fuzz", name, text.encode())

    image = b"07070100000000" + bytes(b for b in range(64) if b != RS[0])
    for version in ("V1.2.0", "V1.0.9"):
        name = "Tessaron_D528_Release_%s.tar.gz" % version
        ini = ("[General]\nswrMd5Value=%s\n" % hashlib.md5(image).hexdigest()).encode()
        seed("files_firmware_fuzz", "package-" + version, RS.join([name.encode(), ini, image]))
    seed("files_firmware_fuzz", "package-older", RS.join([b"Tessaron_D528_Release_V1.0.1.tar.gz", b"", b""]))


def stored(work):
    """The stored files the printer writes in use, in the forms its writers give them (QSettings ini files, the
    station's configuration as wpa_supplicant saves it), and product names as run.sh hands them over."""
    conf = ("ctrl_interface=/etc/wifi/sockets\ndisable_scan_offload=1\nupdate_config=1\nwowlan_triggers=any\n\n"
            "network={\n\tssid=\"Workshop\"\n\tpsk=\"resin-printer-1\"\n\tkey_mgmt=WPA-PSK\n}\n\n"
            "network={\n\tssid=4c61622d68696464656e\n\tscan_ssid=1\n\tpsk=0123456789abcdef0123456789abcdef"
            "0123456789abcdef0123456789abcdef\n}\n")
    light = "[LightToCurrent]\n0=120\n50=400\n100=900\n150=1500\n200=2200\n\n[settingValue]\nlightValue=100\n"
    bing = ("[MEMBER1]\nEabled=true\nID=31\nImgUrl=http://127.0.0.1:8181/files/covers/s1.png\nName=Bo\n\n"
            "[MEMBER2]\nEabled=false\nID=\nImgUrl=\nName=\n\n[USER]\nEabled=true\n"
            "ImgUrl=http://127.0.0.1:8181/files/covers/a1.png\nName=Ann\nUserId=7\njwtToken=jwt-abc\n")
    for name, text in (("wpa_supplicant.conf", conf), ("lightValue.ini", light), ("klwBingMsg.ini", bing),
                       ("upgrade.ini", "[General]\nupgV=2\n")):
        index = [os.path.basename(p) for p in SETTINGS_FILES].index(name)
        seed("files_settings_fuzz", "%02d-%s-in-use" % (index, name), bytes([index]) + text.encode())
    product = SETTINGS_FILES.index("/device/VBK/factory/product.txt")
    for name in ("QX31R", "QV58P"):
        seed("files_settings_fuzz", "%02d-product-%s" % (product, name), bytes([product]) + name.encode() + b"\n")


def board(work):
    """The DSP mailbox's replies (one a command; the second answers the command after it first; a reply after
    each command, and every command sent before the replies are read), a scanner's
    key events for "SN0001" as a USB HID scanner sends them (scan code, key, report end), the update
    framework's progress messages of an install of three steps."""
    replies = RS.join([b"\x00M105_OK T:25.4 /0.0", b"\x01M105_OK T:25.6 /0.0", b"\x00M105_OK",
                       b"\x00M105_OK T:26.0 /0.0"])
    seed("devices_board_fuzz", "mailbox", b"\x00\x00" + replies)
    seed("devices_board_fuzz", "mailbox-sent-first", b"\x00\x01" + replies)
    keys = {"S": 31, "N": 49, "0": 11, "1": 2, "\n": 28}

    def event(kind, code, value, at):
        return (at // 1000000).to_bytes(8, "little") + (at % 1000000).to_bytes(8, "little") + \
            kind.to_bytes(2, "little") + code.to_bytes(2, "little") + value.to_bytes(4, "little", signed=True)
    events = b""
    at = 1700000000000000
    for ch in "SN0001\n":
        for value in (1, 0):
            events += event(4, 4, 0x70000 + keys[ch], at) + event(1, keys[ch], value, at) + event(0, 0, 0, at)
            at += 8000
    seed("devices_board_fuzz", "scanner-serial", b"\x01" + events)

    class Progress(ctypes.Structure):
        _fields_ = [("magic", ctypes.c_uint), ("status", ctypes.c_int), ("dwl_percent", ctypes.c_uint),
                    ("dwl_bytes", ctypes.c_ulonglong), ("nsteps", ctypes.c_uint), ("cur_step", ctypes.c_uint),
                    ("cur_percent", ctypes.c_uint), ("cur_image", ctypes.c_char * 256),
                    ("hnd_name", ctypes.c_char * 64), ("source", ctypes.c_int), ("infolen", ctypes.c_uint),
                    ("info", ctypes.c_char * 2048)]
    run, success, progress = 2, 3, 8
    messages = [(run, 0, 0, b""), (progress, 1, 40, b"rootfs.ext4.gz"), (progress, 2, 100, b"Tessaron"),
                (progress, 3, 60, b"machine.json"), (success, 3, 100, b"")]
    stream = b""
    for status, step, percent, image in messages:
        m = Progress(magic=0, status=status, nsteps=3, cur_step=step, cur_percent=percent, cur_image=image,
                     hnd_name=b"raw" if image else b"", source=4)
        stream += bytes(m)
    seed("devices_board_fuzz", "install-progress", b"\x02" + stream)


def feed(work):
    """The camera switch's file as the access-code store writes it (on and off), and the frames of a short
    x264 clip, one access unit each after its length, as the encoder hands them to the feed."""
    seed("camera_feed_fuzz", "switch-on", b"\x00PlainCode=1234\nCameraState=ON\n")
    seed("camera_feed_fuzz", "switch-off", b"\x00PlainCode=1234\nCameraState=OFF\n")
    out = os.path.join(work, "clip.h264")
    subprocess.check_call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                           "-frames:v", "6", "-c:v", "libx264", "-g", "4", "-bf", "0", "-bsf:v",
                           "filter_units=remove_types=6", "-f", "h264", out])
    with open(out, "rb") as f:
        stream = f.read()
    # Units start at "00 00 01", the four-byte form's zero before it belonging to the unit.
    starts = [i - 1 if i > 0 and stream[i - 1] == 0 else i
              for i in range(len(stream) - 3) if stream[i:i + 3] == b"\x00\x00\x01"]
    # A frame begins at a parameter set or at a slice that follows a slice.
    frames, begin, slice_seen = [], 0, False
    for at in starts:
        kind = stream[stream.index(b"\x00\x00\x01", at) + 3] & 0x1f
        if at > begin and (kind == 7 or (kind in (1, 5) and slice_seen)):
            frames.append(stream[begin:at])
            begin, slice_seen = at, False
        slice_seen = slice_seen or kind in (1, 5)
    frames.append(stream[begin:])
    seed("camera_feed_fuzz", "x264-clip", b"\x01" + b"".join(len(f).to_bytes(2, "big") + f for f in frames))


def pty_peer(args):
    """A simulator on a pseudo-terminal (its path is its first line), opened raw."""
    import termios
    import tty
    sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    path = sim.stdout.readline().strip()
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    termios.tcflush(fd, termios.TCIOFLUSH)
    return sim, fd


def exchange(fd, text, frame=False, quiet=0.3, limit=5.0):
    """Writes a command (a board frame: 96 blank-padded bytes, "UUUU", newline) and reads the answer until it
    pauses."""
    import select
    data = (text.rstrip(" ").ljust(96)[:96] + "UUUU\n") if frame else text + "\n"
    os.write(fd, data.encode())
    answer = b""
    end = time.time() + limit
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            if answer:
                break
            continue
        answer += os.read(fd, 4096)
    return answer


def devices(build, work):
    """The motion-board simulator's replies to the calls of the motion target, in its order; the fixture
    simulator's lines of a fixture-walked run and of a printer-driven one; scan texts in wpa_supplicant's form
    of the simulated station's networks; taps as the tests' touchtap.py writes them."""
    board, fd = pty_peer([os.path.join(build, "sim/motionboard/motionboard_sim"), "--time-scale", "0.001"])
    calls = ["MODELS:QX31 ", "M355 P1 C180 ", "M42 P2 M1 S0 ", "M42 P2 M1 S1 ", "G0 Z5.5 F3 D1 S1 H4 ", "M114 ",
             "M114 ", "IMG_END ", "M678 Z6 U3 D3 T0.05 P2500 M500 C12 P2 ", "M106 P2 S11 ", "M410 S0 "]
    replies = [exchange(fd, c, frame=True) for c in calls]
    os.close(fd)
    board.terminate()
    board.wait(10)
    seed("devices_motion_fuzz", "session", RS.join(replies))

    fixture, fd = pty_peer([os.path.join(build, "sim/fixture/fixture_sim"), "--time-scale", "0.001", "--grid", "3x4"])
    exchange(fd, "V114 ")
    walk = exchange(fd, "5MF1 ", quiet=0.5)
    done = exchange(fd, "reboot ")
    seed("devices_fixture_fuzz", "walked-calibration", b"\x00" + RS.join([walk, done]))
    seed("devices_fixture_fuzz", "walked-check", b"\x01" + RS.join([walk, done]))
    os.close(fd)
    fixture.terminate()
    fixture.wait(10)
    # The printer-driven runs: the answers the tests' scripted sensor gives (the maskcal run tests): "OK" and a
    # reading once the motors stand still, a reading on request, "OK" to the closing reset.
    readings = [("OK\nM%d.4\n" % (4000 + i % 50)).encode() for i in range(40)]
    seed("devices_fixture_fuzz", "printer-driven-calibration", b"\x02" + RS.join([b"OK\n"] + readings))
    seed("devices_fixture_fuzz", "printer-driven-check", b"\x03" + RS.join([b"OK\n"] + readings))

    with open(os.path.join(TOP, "sim/rootfs/etc/wifi/simstation.json")) as f:
        air = json.load(f)
    networks = air.get("networks", air if isinstance(air, list) else [])
    lines = ["bssid / frequency / signal level / flags / ssid"]
    for i, n in enumerate(networks):
        flags = "[WPA2-PSK-CCMP][ESS]" if n.get("psk") else "[ESS]"
        lines.append("%s\t%d\t%d\t%s\t%s" % (n.get("bssid", "02:00:00:00:00:%02x" % i), n.get("freq", 2437),
                                              n.get("level", -60), flags, n.get("ssid", "")))
    text = ("\n".join(lines) + "\n").encode()
    joined = networks[0].get("ssid", "") if networks else ""
    seed("devices_wifiscan_fuzz", "station", joined.encode() + b"\n" + text)
    seed("devices_wifiscan_fuzz", "not-joined", b"\n" + text)

    touch = os.path.join(work, "event0")
    for name, points in (("tap-centre", ["160", "120"]), ("taps-corners", ["0", "0", "319", "239", "10", "230"])):
        subprocess.check_call([PY, os.path.join(TOP, "main/tests/gui/touchtap.py"), touch] + points,
                              env=dict(os.environ), stdout=subprocess.DEVNULL)
        with open(touch, "rb") as f:
            seed("devices_touch_fuzz", name, f.read())


def mjpeg(work):
    for index, size in enumerate(("640x480", "320x240", "16x16")):
        out = os.path.join(work, "frame%d.jpg" % index)
        subprocess.check_call(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=%s" % size,
                               "-frames:v", "1", "-q:v", "20", "-f", "mjpeg", out])
        with open(out, "rb") as f:
            seed("camera_mjpeg_fuzz", "testsrc-%s" % size, bytes([index]) + f.read())


def main():
    if os.environ.get("TESSARON_SEEDS_NETNS") != "1":
        os.environ["TESSARON_SEEDS_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "-rn", PY] + sys.argv)
    subprocess.check_call(["ip", "link", "set", "lo", "up"])
    build = os.path.abspath(sys.argv[1])
    kinds = sys.argv[2:] or ["lan", "desktop", "discovery", "accesscode", "rtsp", "mjpeg", "cloud", "files",
                             "stored", "devices", "board", "feed"]
    work = tempfile.mkdtemp(prefix="tessaron-seeds-")
    try:
        for kind in kinds:
            {"lan": lambda: lan(build, work), "desktop": lambda: desktop(work), "rtsp": lambda: rtsp(build, work),
             "discovery": discovery, "accesscode": accesscode, "cloud": lambda: cloud(build, work),
             "files": lambda: files(work), "devices": lambda: devices(build, work),
             "mjpeg": lambda: mjpeg(work), "stored": lambda: stored(work), "board": lambda: board(work),
             "feed": lambda: feed(work)}[kind]()
            print("seeds:", kind, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
