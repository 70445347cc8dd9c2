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
watchers = {}
bombs = {}


def chunk(data, declared=None):
    size = len(data) if declared is None else declared
    return struct.pack(">I", size) + zlib.compress(data)


def bomb(declared, inflated):
    """A chunk declaring `declared` bytes whose zlib stream inflates to `inflated` zero bytes (a multiple of
    16 MiB). One flushed run of deflated zeros is repeated: its matches reach back one byte, which is always
    a zero, so the copies chain into one valid stream without deflating the whole size."""
    key = (declared, inflated)
    if key not in bombs:
        run = 16 << 20
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        block = c.compress(bytes(run)) + c.flush(zlib.Z_SYNC_FLUSH)
        adler = ((inflated % 65521) << 16) | 1
        body = b"\x78\xda" + block * (inflated // run) + b"\x03\x00" + struct.pack(">I", adler)
        bombs[key] = struct.pack(">I", declared) + body
    return bombs[key]


async def watch(conn, interval):
    """Asks for the version again and again until stopped; the slowest answer tells how long the server's
    event loop was held."""
    worst = 0.0
    count = 0
    loop = asyncio.get_running_loop()
    try:
        while True:
            start = loop.time()
            await conn.send(json.dumps({"cmd": "VERSION_CHECK"}))
            await conn.recv()
            worst = max(worst, loop.time() - start)
            count += 1
            await asyncio.sleep(interval)
    except asyncio.CancelledError:
        return worst, count, False
    except websockets.ConnectionClosed:
        return worst, count, True


async def bigframe(conn, size, text=False, hold=0, header_wait=2.0):
    """One binary (or text) frame of `size` bytes, written straight to the transport: with a zero masking
    key the payload goes out as it is, where the library would mask it byte by byte in python. The header
    goes first, alone for up to `header_wait` seconds, so a server that refuses the frame there closes a connection with
    nothing unread (unread data would turn its close into a reset that can swallow the close frame); then
    the payload a piece at a time as fast as the server takes it, until all but the last `hold` bytes are
    sent (those never are: the frame stays unfinished) or the server closes. Text is blanks."""
    transport = conn.transport
    transport.write(struct.pack(">BBQ", 0x81 if text else 0x82, 0x80 | 127, size) + bytes(4))
    loop = asyncio.get_running_loop()
    give_up = loop.time() + header_wait
    while not transport.is_closing() and loop.time() < give_up:
        await asyncio.sleep(0.01)
    piece = (b" " if text else b"\0") * (1 << 20)
    give_up = loop.time() + 60
    sent = 0
    while sent < size - hold and not transport.is_closing() and loop.time() < give_up:
        if transport.get_write_buffer_size() > 4 * len(piece):
            await asyncio.sleep(0.001)
            continue
        n = min(len(piece), size - hold - sent)
        transport.write(piece[:n])
        sent += n
        await asyncio.sleep(0)
    return {"ok": True, "sent": sent, "closing": transport.is_closing()}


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
    """START_FILE, then pieces one at a time, each after the previous START_DATA; optionally breaks off
    (stop_after: closes the connection) or goes silent (silent_after: keeps it open and sends nothing)."""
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
    silent_after = cmd.get("silent_after")
    sent = 0
    while offset < len(content) or (len(content) == 0 and sent == 0):
        if stop_after is not None and sent >= stop_after:
            await conn.close()
            return {"ok": True, "replies": replies, "broken_off_at": offset}
        if silent_after is not None and sent >= silent_after:
            return {"ok": True, "replies": replies, "silent_at": offset}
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
            # "source": the local address to connect from, to stand for another host.
            extra = {"local_addr": (cmd["source"], 0)} if "source" in cmd else {}
            conns[cmd["conn"]] = await websockets.connect(cmd["url"], max_size=None, compression=None,
                                                          open_timeout=cmd.get("open_timeout", 10), **extra)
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
    if op == "bomb":
        await conns[cmd["conn"]].send(bomb(cmd["declared"], cmd["inflated"]))
        return {"ok": True}
    if op == "bigframe":
        return await bigframe(conns[cmd["conn"]], cmd["size"], cmd.get("text", False), cmd.get("hold", 0),
                              cmd.get("header_wait", 2.0))
    if op == "watch":
        watchers[cmd["conn"]] = asyncio.ensure_future(watch(conns[cmd["conn"]], cmd.get("interval", 0.05)))
        return {"ok": True}
    if op == "watched":
        task = watchers.pop(cmd["conn"])
        if not task.done():
            task.cancel()
        worst, count, closed = await task
        return {"ok": True, "worst": worst, "count": count, "closed": closed}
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
