#!/usr/bin/env python3
"""Desktop peers of the printer, independent of the printer's code.

  lanpeer.py session URL TOKEN FILE NAME
      A LAN client's whole job: requests without and with a wrong token, the upload without a token (as a
      desktop client sends it), the start with the token, parameter changes, a pause and a resume, and status
      requests until the print has ended. Prints one JSON object: the replies by step.
  lanpeer.py send HOST PORT NAME FILE PLAN
      Streams FILE under NAME in the framed TCP format. PLAN is a JSON list of [offset, pause_ms]: the bytes
      up to each offset go out, then the sender waits up to pause_ms, and sends nothing more once the printer
      closed meanwhile. Prints {"closed": bool} (the printer closed first).
  lanpeer.py start URL TOKEN NAME
      Starts the print file NAME the printer already holds. Prints {"start_print": [the replies]} (two, or
      one that refuses).
  lanpeer.py status URL TOKEN
      Prints the reply to one status request.
  lanpeer.py pausestop URL TOKEN NAME LAYER
      Starts NAME, waits until the print is at layer LAYER or later, asks a pause, reads the status until it
      says pausing and asks a stop at once; then reads the status until the print is over or 120 s have
      passed. Prints {"start_print": [...], "stop_after": the status read just before the stop, "events":
      [[time, what, reply], ...]}: the pause's and the stop's replies at the wall-clock time (time.time()) they
      were asked, every status that changed (with its layer) at the time it came.
"""
import asyncio
import json
import select
import socket
import struct
import sys
import time
import zlib

STATE_CHANGING = ("START_FILE", "START_PRINT", "PRINT_PAUSE", "PRINT_STOP", "PRINT_PARA_SET")


def chunk(data):
    return struct.pack(">I", len(data)) + zlib.compress(data)


async def session(url, token, path, name):
    import websockets

    with open(path, "rb") as f:
        content = f.read()
    out = {"refused": {}, "status": []}
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        async def ask(request):
            await ws.send(json.dumps(request))
            return json.loads(await asyncio.wait_for(ws.recv(), 10))

        def request(cmd, tok):
            r = {"cmd": cmd, "filename": name, "size": str(len(content)), "offset": "0", "key": "k1",
                 "printExposure": "3"}
            if tok is not None:
                r["token"] = tok
            return r

        # An upload without a token is judged only by whether the printer is free: it is the one left out.
        for label, tok, cmds in (("none", None, STATE_CHANGING[1:]), ("wrong", "AAAAAAAAAAA=", STATE_CHANGING)):
            out["refused"][label] = {cmd: await ask(request(cmd, tok)) for cmd in cmds}

        reply = await ask(request("START_FILE", None))
        out["start_file"] = reply
        offset = int(reply.get("offset", "0"))
        while offset < len(content):
            await ws.send(chunk(content[offset:offset + 65536]))
            ack = json.loads(await asyncio.wait_for(ws.recv(), 10))
            if ack.get("errorcode") != 0:
                out["upload_error"] = ack
                return out
            offset = int(ack["received"])
        out["check_data"] = json.loads(await asyncio.wait_for(ws.recv(), 10))
        if out["check_data"].get("checkstate") != 1:
            return out

        out["start_print"] = await start_print(ws, token, name)

        async def status():
            s = await ask({"cmd": "GET_PRINT_STATUS", "token": token})
            out["status"].append(s)
            return s

        async def until(state, seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                s = await status()
                if s["printStatus"] == state:
                    return True
                await asyncio.sleep(0.1)
            return False

        out["printing"] = await until("PRINT_PROCESSING", 60)
        # Parameters the request does not carry (the file's own) cannot fail it; a value past its field can.
        for label, height in (("para_in_range", "7"), ("para_wrapping", "65541")):
            out[label] = await ask({"cmd": "PRINT_PARA_SET", "token": token, "printHeight": height})
        out["pause"] = await ask({"cmd": "PRINT_PAUSE", "token": token})
        out["paused"] = await until("PRINT_STOP", 30)
        out["resume"] = await ask({"cmd": "PRINT_PAUSE", "token": token})
        out["resumed"] = await until("PRINT_PROCESSING", 30)
        # A finished print passes through "ended" (the platform going up) on its way to complete.
        await until("PRINT_COMPLETE", 120)
        out["last"] = out["status"][-1]
    return out


async def start_print(ws, token, name):
    await ws.send(json.dumps({"cmd": "START_PRINT", "filename": name, "token": token}))
    replies = [json.loads(await asyncio.wait_for(ws.recv(), 10))]
    if replies[0].get("status") == "CHECKING":
        replies.append(json.loads(await asyncio.wait_for(ws.recv(), 10)))
    return replies


async def start(url, token, name):
    import websockets

    async with websockets.connect(url, max_size=None, compression=None) as ws:
        return {"start_print": await start_print(ws, token, name)}


async def one_status(url, token):
    import websockets

    async with websockets.connect(url, max_size=None, compression=None) as ws:
        await ws.send(json.dumps({"cmd": "GET_PRINT_STATUS", "token": token}))
        return json.loads(await asyncio.wait_for(ws.recv(), 10))


# The statuses a print leaves only by a new start.
OVER = ("PRINT_COMPLETE", "PRINT_FAIL", "PRINT_END", "PRINT_GENERAL")


async def pause_stop(url, token, name, layer):
    import websockets

    out = {"events": []}
    events = out["events"]
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        async def ask(request):
            sent = time.time()
            await ws.send(json.dumps(request))
            reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
            return sent, reply

        last = [None]

        async def status():
            _, s = await ask({"cmd": "GET_PRINT_STATUS", "token": token})
            at = time.time()
            if s.get("printStatus") != last[0]:
                events.append([at, "status", s.get("printStatus"), s.get("curSliceLayer")])
                last[0] = s.get("printStatus")
            return s

        out["start_print"] = await start_print(ws, token, name)
        if [r.get("status") for r in out["start_print"]] != ["CHECKING", "STARTED"]:
            return out
        end = time.monotonic() + 120
        while time.monotonic() < end:
            s = await status()
            if s.get("printStatus") == "PRINT_PROCESSING" and int(s.get("curSliceLayer") or 0) >= layer:
                break
            await asyncio.sleep(0.05)
        else:
            return out
        at, reply = await ask({"cmd": "PRINT_PAUSE", "token": token})
        events.append([at, "PRINT_PAUSE", reply.get("status")])
        # The pause is carried out on the printer's print thread: the status says pausing a moment later.
        end = time.monotonic() + 10
        while time.monotonic() < end:
            s = await status()
            if s.get("printStatus") != "PRINT_PROCESSING":
                break
        if s.get("printStatus") == "PRINT_STOPING":
            at, reply = await ask({"cmd": "PRINT_STOP", "token": token})
            events.append([at, "PRINT_STOP", reply.get("status")])
            out["stop_after"] = "PRINT_STOPING"
        else:
            out["stop_after"] = s.get("printStatus")
            return out
        end = time.monotonic() + 120
        while time.monotonic() < end and (await status()).get("printStatus") not in OVER:
            await asyncio.sleep(0.05)
    return out


def closed_within(s, seconds):
    """Whether the printer closed the connection within seconds (it sends nothing on this stream)."""
    readable, _, _ = select.select([s], [], [], seconds)
    if not readable:
        return False
    try:
        return s.recv(1) == b""
    except OSError:
        return True


def send(host, port, name, path, plan):
    with open(path, "rb") as f:
        content = f.read()
    raw = name.encode()
    stream = struct.pack(">qqI", 16 + 4 + len(raw) + len(content), 4 + len(raw), len(raw)) + raw + content
    s = socket.create_connection((host, port), timeout=5)
    sent = 0
    closed = False
    try:
        for offset, pause_ms in plan + [[len(stream), 0]]:
            s.sendall(stream[sent:offset])
            sent = max(sent, offset)
            if pause_ms > 0 and closed_within(s, pause_ms / 1000.0):
                closed = True
                break
    except OSError:
        closed = True
    s.settimeout(4)
    try:
        closed = closed or s.recv(1) == b""
    except OSError as e:
        closed = closed or not isinstance(e, socket.timeout)
    s.close()
    return {"closed": closed}


def main():
    if sys.argv[1] == "session":
        result = asyncio.run(session(*sys.argv[2:6]))
    elif sys.argv[1] == "start":
        result = asyncio.run(start(*sys.argv[2:5]))
    elif sys.argv[1] == "status":
        result = asyncio.run(one_status(*sys.argv[2:4]))
    elif sys.argv[1] == "pausestop":
        result = asyncio.run(pause_stop(*sys.argv[2:5], int(sys.argv[5])))
    else:
        host, port, name, path, plan = sys.argv[2:7]
        result = send(host, int(port), name, path, json.loads(plan))
    print(json.dumps(result))


main()
