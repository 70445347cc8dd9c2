#!/usr/bin/env python3
"""Records what a real peer sends, to make fuzz seeds of it.

  capture.py tcp LISTEN_PORT TARGET_PORT OUT_PREFIX [--websocket]
      Relays every connection to 127.0.0.1:LISTEN_PORT on to 127.0.0.1:TARGET_PORT until stdin closes, and
      writes what each client sent to OUT_PREFIX-N.bin. --websocket drops the HTTP upgrade request and
      writes the frames again with a zero masking key (the same stream, with its payloads in the clear, so a
      fuzzer's mutations land on the text rather than on masked bytes).
  capture.py udp LISTEN_PORT TARGET_PORT OUT_PREFIX
      The same for datagrams: each one a file, relayed on; the answers go back to the sender.
"""
import os
import select
import socket
import struct
import sys
import threading


def unmasked_frames(stream):
    """The frames of a client's stream with zero masking keys; a cut frame at the end is kept as it is."""
    out = bytearray()
    at = 0
    while at + 2 <= len(stream):
        b0, b1 = stream[at], stream[at + 1]
        length = b1 & 0x7F
        head = 2
        if length == 126:
            if at + 4 > len(stream):
                break
            length = struct.unpack(">H", stream[at + 2:at + 4])[0]
            head = 4
        elif length == 127:
            if at + 10 > len(stream):
                break
            length = struct.unpack(">Q", stream[at + 2:at + 10])[0]
            head = 10
        if not b1 & 0x80 or at + head + 4 + length > len(stream):
            break
        key = stream[at + head:at + head + 4]
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(stream[at + head + 4:at + head + 4 + length]))
        out += stream[at:at + head] + bytes(4) + payload
        at += head + 4 + length
    return bytes(out + stream[at:])


def relay_tcp(client, target_port, out_path, websocket):
    server = socket.create_connection(("127.0.0.1", target_port))
    sent = bytearray()
    ends = {client: server, server: client}
    open_ends = 2
    while open_ends:
        readable, _, _ = select.select(list(ends), [], [], 30)
        if not readable:
            break
        for s in readable:
            try:
                data = s.recv(1 << 16)
            except OSError:
                data = b""
            if not data:
                try:
                    ends[s].shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                del ends[s]
                open_ends -= 1
                continue
            if s is client:
                sent += data
            try:
                ends[s].sendall(data)
            except OSError:
                pass
    client.close()
    server.close()
    stream = bytes(sent)
    if websocket:
        end = stream.find(b"\r\n\r\n")
        stream = unmasked_frames(stream[end + 4:] if end >= 0 else stream)
    with open(out_path, "wb") as f:
        f.write(stream)


def serve_tcp(listen_port, target_port, prefix, websocket):
    lsn = socket.socket()
    lsn.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsn.bind(("127.0.0.1", listen_port))
    lsn.listen(16)
    count = 0
    while True:
        client, _ = lsn.accept()
        count += 1
        threading.Thread(target=relay_tcp, args=(client, target_port, "%s-%d.bin" % (prefix, count), websocket),
                         daemon=True).start()


def serve_udp(listen_port, target_port, prefix):
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", listen_port))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer = None
    count = 0
    while True:
        readable, _, _ = select.select([front, back], [], [])
        for s in readable:
            data, sender = s.recvfrom(65536)
            if s is front:
                peer = sender
                count += 1
                with open("%s-%d.bin" % (prefix, count), "wb") as f:
                    f.write(data)
                back.sendto(data, ("127.0.0.1", target_port))
            elif peer is not None:
                front.sendto(data, peer)


def main():
    kind, listen_port, target_port, prefix = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
    serve = (lambda: serve_udp(listen_port, target_port, prefix)) if kind == "udp" else \
        (lambda: serve_tcp(listen_port, target_port, prefix, "--websocket" in sys.argv))
    threading.Thread(target=serve, daemon=True).start()
    print("listening", flush=True)
    sys.stdin.read()


main()
