#!/usr/bin/env python3
"""An independent LAN-protocol client, driven line by line.

Reads one JSON command per line on stdin and answers each with one JSON line on stdout. Connections are
named, so one driver can play several desktop clients at once. Data chunks are framed as the printer
expects: a 4-byte big-endian count of the uncompressed bytes, then a zlib stream.
"""
import asyncio
import json
import struct
import sys
import zlib

import websockets

conns = {}


def chunk(data, declared=None):
    size = len(data) if declared is None else declared
    return struct.pack(">I", size) + zlib.compress(data)


async def recv(conn, timeout):
    try:
        frame = await asyncio.wait_for(conn.recv(), timeout)
    except asyncio.TimeoutError:
        return {"ok": False, "timeout": True}
    except websockets.ConnectionClosed as e:
        return {"ok": False, "closed": True, "code": e.code}
    if isinstance(frame, bytes):
        return {"ok": True, "binary": frame.hex()}
    return {"ok": True, "frame": frame}


async def upload(cmd):
    """START_FILE, then pieces one at a time, each after the previous START_DATA; optionally breaks off."""
    conn = conns[cmd["conn"]]
    with open(cmd["path"], "rb") as f:
        content = f.read()
    request = {"cmd": "START_FILE", "filename": cmd["name"], "size": str(len(content)), "offset": "0",
               "key": cmd["key"]}
    if "token" in cmd:
        request["token"] = cmd["token"]
    await conn.send(json.dumps(request))
    reply = json.loads(await asyncio.wait_for(conn.recv(), 5))
    replies = [reply]
    if reply.get("cmd") != "START_FILE" or reply.get("errorcode", 0) != 0:
        return {"ok": False, "replies": replies}
    offset = int(reply["offset"])
    piece = cmd.get("piece", 65536)
    stop_after = cmd.get("stop_after")
    sent = 0
    while offset < len(content) or (len(content) == 0 and sent == 0):
        if stop_after is not None and sent >= stop_after:
            await conn.close()
            return {"ok": True, "replies": replies, "broken_off_at": offset}
        data = content[offset:offset + piece]
        await conn.send(chunk(data))
        sent += len(data) if data else 1
        ack = json.loads(await asyncio.wait_for(conn.recv(), 5))
        replies.append(ack)
        if ack.get("cmd") != "START_DATA" or ack.get("errorcode") != 0:
            return {"ok": False, "replies": replies}
        offset = int(ack["received"])
        if offset >= len(content):
            break
    replies.append(json.loads(await asyncio.wait_for(conn.recv(), 5)))  # CHECK_DATA
    return {"ok": True, "replies": replies}


async def handle(cmd):
    op = cmd["op"]
    if op == "open":
        try:
            conns[cmd["conn"]] = await websockets.connect(cmd["url"], max_size=None, compression=None)
            return {"ok": True}
        except Exception as e:  # refused or closed during the handshake
            return {"ok": False, "error": repr(e)}
    if op == "text":
        await conns[cmd["conn"]].send(cmd["data"])
        return {"ok": True}
    if op == "chunk":
        data = bytes.fromhex(cmd.get("hex", ""))
        await conns[cmd["conn"]].send(chunk(data, cmd.get("declared")))
        return {"ok": True}
    if op == "binary":
        await conns[cmd["conn"]].send(bytes.fromhex(cmd["hex"]))
        return {"ok": True}
    if op == "recv":
        return await recv(conns[cmd["conn"]], cmd.get("timeout", 2.0))
    if op == "close":
        await conns.pop(cmd["conn"]).close()
        return {"ok": True}
    if op == "upload":
        return await upload(cmd)
    return {"ok": False, "error": "unknown op " + op}


async def main():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        cmd = json.loads(line)
        if cmd.get("op") == "quit":
            break
        try:
            result = await handle(cmd)
        except Exception as e:
            result = {"ok": False, "error": repr(e)}
        sys.stdout.write(json.dumps(result) + "\n")
        sys.stdout.flush()
    for conn in conns.values():
        await conn.close()


asyncio.run(main())
