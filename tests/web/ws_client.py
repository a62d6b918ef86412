#!/usr/bin/python3
"""A web terminal's caller, played by Python's websockets library.

usage: ws_client.py PORT SCENARIO

Connects to ws://127.0.0.1:PORT/, prints each message that arrives until the
result screen's last line as "message <hex>", then plays SCENARIO:
  esc    text "abc", a ping (prints "pong" when answered), binary ESC
  ctrlx  text "ab<Ctrl-X>cd"
  ctrlc  text "<Ctrl-C>"
  close  a close frame (prints "closed <code>" once the close is answered)
  early  before the screens: binary ESC, text "<Ctrl-X>" and a ping; after
         them "pong" once answered, "still waiting" when no message comes
         within a second, then binary ESC
After a key it prints the next message as "after <hex>". Exit code 0 when
every step went through, 1 otherwise (with the reason on standard error).
"""
import asyncio
import sys

import websockets

TAIL = b"finished downloading.\r\n\x1b[0m\r\n"
LIMIT = 120


async def play(port, scenario):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None,
                                  max_size=None, open_timeout=LIMIT, close_timeout=LIMIT) as ws:
        if scenario == "early":
            await ws.send(b"\x1b")
            await ws.send("\x18")
            pong = await ws.ping(b"early")
        while True:
            msg = await asyncio.wait_for(ws.recv(), LIMIT)
            if isinstance(msg, str):
                raise RuntimeError("a text message arrived: %r" % msg)
            print("message", msg.hex(), flush=True)
            if msg.endswith(TAIL):
                break
        if scenario == "close":
            await ws.close()
            print("closed", ws.close_code, flush=True)
            return
        if scenario == "early":
            await asyncio.wait_for(pong, LIMIT)
            print("pong", flush=True)
            try:
                msg = await asyncio.wait_for(ws.recv(), 1)
                raise RuntimeError("the door answered the keys typed ahead: %r" % msg)
            except asyncio.TimeoutError:
                print("still waiting", flush=True)
            await ws.send(b"\x1b")
        elif scenario == "esc":
            await ws.send("abc")
            pong = await ws.ping(b"drovlin")
            await asyncio.wait_for(pong, LIMIT)
            print("pong", flush=True)
            await ws.send(b"\x1b")
        elif scenario == "ctrlx":
            await ws.send("ab\x18cd")
        elif scenario == "ctrlc":
            await ws.send("\x03")
        else:
            raise RuntimeError("unknown scenario " + scenario)
        msg = await asyncio.wait_for(ws.recv(), LIMIT)
        print("after", msg.hex() if isinstance(msg, bytes) else "text", flush=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        asyncio.run(play(int(sys.argv[1]), sys.argv[2]))
    except Exception as e:  # the test shows the reason
        print("ws_client.py: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
