#!/usr/bin/env python3
"""The fake cloud of the tests: one HTTP and one HTTPS listener on loopback (or a given address), scripted by
files in its folder, logging every request it sees.

usage: fake_cloud.py --dir DIR [--bind 127.0.0.1] [--http-port 0] [--https-port 0 | --no-https]

DIR/tls/                 a test CA and a server certificate for 127.0.0.1 and localhost, made on first start
                         (ca.pem is what a client trusts, "ca_file" of /etc/machine.json in the tests)
DIR/files/NAME           served at /files/NAME: Content-Length, "Range: bytes=N-" answered with 206
DIR/routes.json          {"/path": {answer}}, read on every request; an answer overrides the built-in ones:
                           status (200), body | body_b64 | file (a name under files/), headers {},
                           length (true: send Content-Length; false: close the connection to end the body),
                           range (true for files: honour "Range"), stall_after (bytes sent, then nothing),
                           delay (seconds before the answer), until (a name in DIR: the answer waits until
                           that file exists), silent (read the request, never answer),
                           get_status (the status of a GET, where HEAD keeps status), get_until (as until,
                           for a GET only: the header answer comes at once)
DIR/models.json          model elements of the official library (POST api/klw/v2/gcode/dlplist pages it)
DIR/own_models.json      the owner's model elements (POST api/klw/v2/gcodev2/deviceOwnerList)
DIR/users.json           {"owner": {nickName, avatar, userId}, "shareUsers": [{nickName, avatar, id}]}: the
                         printer's cloud users (POST api/klw/v2/device/user/onwerInfo and .../shareUsersJwt)
                         print records (POST api/klw/v2/device/user/localPrint and .../printStopReport)
                         and removals (.../removeShareUserJwt) are answered {"code": 0, "msg": "ok"}; the
                         request log holds their bodies
DIR/registration.json    {"sign_key": text, "result": {...}}: POST api/klw/v2/device/registerDevice checks the
                         body's "sign" (SHA-256 of mac, the "__KLW_REQUESTID_" header and the key) and answers
                         {"code": 0, "result": ...} (a full identity by default), else {"code": 401}
DIR/vod.json             {"secret": text}: the video store (POST vod/CreateUploadVideo, vod/upload/ID?part=N&offset=O,
                         vod/upload/ID?complete=1&size=S) checks "X-Vod-Signature" under that secret when given;
                         parts land in DIR/vod/ID.part, a completed upload of the right size in DIR/vod/ID.mp4;
                         part bodies are not logged
DIR/requests.jsonl       one JSON line per request: method, path, query, headers, body (text), body_b64
DIR/connections.jsonl    one JSON line per connection when it ends: path (of its last request, null when none
                         came), seconds (from its accept to its end, on this server's clock), peer_closed (the
                         client closed it while an answer was held)
/echo                    answers the request's headers and body as JSON

Prints one JSON line {"http": port, "https": port, "ca": path} when it listens. Exits when its standard
input closes, so it never outlives the test that started it; a stall or silence lasts until the client closes
the connection, at most 30 s.
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import re
import select
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

STALL_LIMIT = 30.0
SIGN_KEY = "Tq7Lw2Xc9Rb4Nm6Vd1Hs8Kp3Zf5G"
IDENTITY = {"deviceName": "fake-device-0001", "productKey": "pk01", "deviceSecret": "secret-0001",
            "networkType": 1, "region": "eu", "regionId": 2, "iotId": "iot01", "macAddress": "",
            "wifiSsid": "", "tbToken": "fake-token-0001", "tbId": "tb01", "iotType": 2, "parentDevice": ""}
CHUNK = 1 << 20
log_lock = threading.Lock()
vod_lock = threading.Lock()
vod_count = 0


def make_certificates(tls):
    if os.path.exists(os.path.join(tls, "server.pem")):
        return
    os.makedirs(tls, exist_ok=True)
    env = dict(os.environ, HOME=tls, RANDFILE=os.path.join(tls, ".rnd"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, env=env, cwd=tls,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    with open(os.path.join(tls, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Tessaron Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "1",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def read_json(path, default):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read() or b"null") or default
    except (OSError, ValueError):
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def handle(self):
        opened = time.monotonic()
        self.last_path = None
        self.peer_closed = False
        try:
            super().handle()
        finally:
            entry = {"path": self.last_path, "seconds": round(time.monotonic() - opened, 3),
                     "peer_closed": self.peer_closed}
            with log_lock, open(os.path.join(self.root, "connections.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.answer(b"")

    def do_HEAD(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.answer(self.rfile.read(length) if length > 0 else b"")

    # ---- dispatch ----

    def answer(self, body):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        self.record(path, url.query, body)
        route = read_json(os.path.join(self.root, "routes.json"), {}).get(path)
        if route is not None:
            return self.scripted(route)
        if path == "/echo":
            return self.send(200, json.dumps({"headers": dict(self.headers.items()),
                                              "body": body.decode("utf-8", "replace")}).encode(),
                             {"Content-Type": "application/json"})
        if path == "/vod/CreateUploadVideo":
            return self.vod_create(body)
        if path.startswith("/vod/upload/"):
            return self.vod_upload(path[len("/vod/upload/"):], url.query, body)
        if path.startswith("/files/"):
            return self.scripted({"file": path[len("/files/"):]})
        if path.endswith("api/klw/v2/gcode/dlplist"):
            return self.model_page(body, "models.json")
        if path.endswith("api/klw/v2/gcodev2/deviceOwnerList"):
            return self.model_page(body, "own_models.json")
        if path.endswith("api/klw/v2/device/user/onwerInfo"):
            return self.users(lambda users: users.get("owner"))
        if path.endswith("api/klw/v2/device/user/shareUsersJwt"):
            return self.users(lambda users: {"shareUsers": users.get("shareUsers", [])})
        if path.endswith("api/klw/v2/device/registerDevice"):
            return self.register(body)
        if path.endswith("api/klw/v2/device/user/localPrint") or path.endswith(
                "api/klw/v2/device/user/printStopReport") or path.endswith(
                "api/klw/v2/device/user/removeShareUserJwt"):
            return self.send(200, json.dumps({"code": 0, "msg": "ok", "reqId": "fake"}).encode(),
                             {"Content-Type": "application/json"})
        return self.send(404, b"not found", {})

    def record(self, path, query, body):
        self.last_path = path
        if path.startswith("/vod/upload/"):
            body = b""
        entry = {"method": self.command, "path": path, "query": query, "headers": dict(self.headers.items()),
                 "body": body.decode("utf-8", "replace"), "body_b64": base64.b64encode(body).decode()}
        with log_lock, open(os.path.join(self.root, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def model_page(self, body, name):
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        models = read_json(os.path.join(self.root, name), [])
        page = max(int(request.get("page", 1)), 1)
        size = max(int(request.get("pageSize", 8)), 1)
        reply = {"code": 0, "msg": "ok", "reqId": "fake",
                 "result": {"list": models[(page - 1) * size: page * size], "count": len(models)}}
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"})

    def users(self, result):
        users = read_json(os.path.join(self.root, "users.json"), {})
        reply = {"code": 0, "msg": "ok", "reqId": "fake", "result": result(users)}
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"})

    def register(self, body):
        script = read_json(os.path.join(self.root, "registration.json"), {})
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        key = script.get("sign_key", SIGN_KEY)
        text = str(request.get("mac", "")) + (self.headers.get("__KLW_REQUESTID_") or "") + key
        good = (self.headers.get("__KLW_REQUESTID_") and request.get("type") == 4 and request.get("iotType") == 2
                and request.get("sign") == hashlib.sha256(text.encode()).hexdigest())
        reply = {"code": 0, "msg": "ok", "result": script.get("result", IDENTITY)} if good else {"code": 401}
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"})

    def vod_signed(self, text):
        secret = read_json(os.path.join(self.root, "vod.json"), {}).get("secret")
        if secret is None:
            return True
        good = hmac.new(secret.encode(), text, hashlib.sha256).hexdigest()
        return hmac.compare_digest(good, self.headers.get("X-Vod-Signature") or "")

    def vod_create(self, body):
        if not self.vod_signed(body):
            return self.send(403, b'{"Code":"SignatureDoesNotMatch"}', {})
        with vod_lock:
            global vod_count
            vod_count += 1
            video = "vid-%d" % vod_count
        reply = {"RequestId": "fake", "VideoId": video, "UploadAddress": "upload/" + video}
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"})

    def vod_upload(self, video, query, body):
        q = urllib.parse.parse_qs(query)
        if not re.fullmatch(r"[A-Za-z0-9-]+", video):
            return self.send(400, b"", {})
        folder = os.path.join(self.root, "vod")
        os.makedirs(folder, exist_ok=True)
        part = os.path.join(folder, video + ".part")
        if "complete" in q:
            size = int(q.get("size", ["-1"])[0])
            if not self.vod_signed(("upload/%s %d 0" % (video, size)).encode()):
                return self.send(403, b"", {})
            if not os.path.exists(part) or os.path.getsize(part) != size:
                return self.send(400, b"", {})
            os.replace(part, os.path.join(folder, video + ".mp4"))
            return self.send(200, b"{}", {})
        offset = int(q.get("offset", ["0"])[0])
        if not self.vod_signed(("upload/%s %d %d" % (video, offset, len(body))).encode()):
            return self.send(403, b"", {})
        with open(part, "r+b" if os.path.exists(part) else "wb") as f:
            f.seek(offset)
            f.write(body)
        self.send(200, b"{}", {})

    # ---- answers ----

    def scripted(self, route):
        if route.get("silent"):
            return self.hold()
        time.sleep(min(float(route.get("delay", 0)), STALL_LIMIT))
        gate_name = route.get("get_until") if self.command == "GET" else None
        gate_name = gate_name or route.get("until")
        if gate_name:
            gate = os.path.join(self.root, os.path.basename(gate_name))
            deadline = time.monotonic() + STALL_LIMIT
            while not os.path.exists(gate) and time.monotonic() < deadline:
                time.sleep(0.02)
        status = int(route.get("status", 200))
        if self.command == "GET" and "get_status" in route:
            status = int(route["get_status"])
        headers = dict(route.get("headers", {}))
        if "file" in route:
            name = os.path.normpath(route["file"])
            if name.startswith("..") or os.path.isabs(name):
                return self.send(403, b"", {})
            try:
                with open(os.path.join(self.root, "files", name), "rb") as f:
                    size = os.fstat(f.fileno()).st_size
                    start = self.range_start(route, size)
                    if start is None:
                        return self.send(416, b"", {"Content-Range": "bytes */%d" % size})
                    if start > 0 or (route.get("range", True) and self.headers.get("Range")):
                        if status == 200:
                            status = 206
                        headers["Content-Range"] = "bytes %d-%d/%d" % (start, size - 1, size)
                    f.seek(start)
                    return self.send(status, f, headers, size - start, route)
            except FileNotFoundError:
                return self.send(404, b"no such file", {})
        if "body_b64" in route:
            data = base64.b64decode(route["body_b64"])
        else:
            data = route.get("body", "").encode()
        if "location" in route:
            headers["Location"] = route["location"]
        self.send(status, data, headers, len(data), route)

    def range_start(self, route, size):
        value = self.headers.get("Range")
        if not value or not route.get("range", True):
            return 0
        m = re.fullmatch(r"bytes=(\d+)-", value.strip())
        if not m:
            return 0
        start = int(m.group(1))
        if start == 0 and size == 0:
            return 0
        return start if start < size else None

    def send(self, status, data, headers, size=None, route=None):
        route = route or {}
        if size is None:
            size = len(data)
        with_length = route.get("length", True)
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if with_length:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        stall = route.get("stall_after")
        sent = 0
        limit = size if stall is None else min(size, int(stall))
        while sent < limit:
            chunk = data.read(min(CHUNK, limit - sent)) if hasattr(data, "read") else data[sent:sent + CHUNK]
            chunk = chunk[:limit - sent]
            if not chunk:
                break
            self.wfile.write(chunk)
            sent += len(chunk)
        self.wfile.flush()
        if stall is not None:
            self.hold()

    def hold(self):
        # Nothing more is sent; the client's time-out or abort ends the exchange, or the limit here does.
        self.close_connection = True
        deadline = time.monotonic() + STALL_LIMIT
        while time.monotonic() < deadline:
            if self.closed_by_peer():
                self.peer_closed = True
                return

    def closed_by_peer(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            return bool(readable) and self.connection.recv(1) == b""
        except ssl.SSLWantReadError:
            return False
        except OSError:  # a reset, or a TLS connection cut without its closing message
            return True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away is no failure of the server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--no-https", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.dir)
    os.makedirs(os.path.join(root, "files"), exist_ok=True)
    Handler.root = root

    servers = [Server((args.bind, args.http_port), Handler)]
    ports = {"http": servers[0].server_address[1], "https": 0, "ca": ""}
    if not args.no_https:
        tls = os.path.join(root, "tls")
        make_certificates(tls)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
        secure = Server((args.bind, args.https_port), Handler)
        # The handshake happens on the handler's thread, so a silent client cannot hold up the others.
        secure.socket = ctx.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(secure)
        ports["https"] = secure.server_address[1]
        ports["ca"] = os.path.join(tls, "ca.pem")
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()  # until the test closes our input or goes away
    os._exit(0)


if __name__ == "__main__":
    main()
