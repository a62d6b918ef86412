#!/usr/bin/python3
"""The caller of bench/idle-wait.sh: connects to the test node on 127.0.0.1,
reads what the door sends, presses ESC after WAIT seconds and reads on until
the node hangs up. With --websocket it first makes the WebSocket upgrade and
sends ESC as a masked binary message.

usage: idle_caller.py PORT WAIT [--websocket]
"""
import base64
import os
import socket
import sys
import time


def main():
    port, wait = int(sys.argv[1]), float(sys.argv[2])
    websocket = "--websocket" in sys.argv[3:]
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    if websocket:
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                sys.exit("the node closed during the upgrade")
            reply += chunk
    until = time.monotonic() + wait
    while (left := until - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            if not s.recv(65536):
                sys.exit("the node hung up before ESC")
        except socket.timeout:
            break
    if websocket:
        mask = os.urandom(4)
        s.sendall(bytes([0x82, 0x81]) + mask + bytes([0x1B ^ mask[0]]))
    else:
        s.sendall(b"\x1b")
    s.settimeout(60)
    while s.recv(65536):
        pass


main()
