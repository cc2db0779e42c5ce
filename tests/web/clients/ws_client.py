"""A WebSocket client we did not write (python3-websockets) on one channel:
alternating update and JSON requests, every reply checked.

usage: ws_client.py PORT COUNT
prints "ok COUNT" when every reply was right, else the first fault."""
import asyncio
import json
import struct
import sys

import websockets


async def main(port, count):
    async with websockets.connect(f"ws://127.0.0.1:{port}/websocket", max_size=None, compression=None) as ws:
        for i in range(count):
            if i % 2 == 0:
                await ws.send("/update-1/64/")
                reply = await ws.recv()
                if not isinstance(reply, bytes):
                    return f"update {i}: a text reply"
                words = struct.unpack("<%dH" % ((len(reply) - 2) // 2), reply[2:])
                if reply[:2] != b"\0\0" or words[:6] != (13, 1, 0, 100, 0, 7) or words[-1] != 9999:
                    return f"update {i}: {reply!r}"
            else:
                await ws.send('/json-1/{"102":{"new_value":"%d"}}' % i)
                reply = await ws.recv()
                if not isinstance(reply, str):
                    return f"json {i}: a binary reply"
                value = json.loads(reply)["102"]["value"]
                if value != str(i):
                    return f"json {i}: {reply}"
        await ws.ping(b"still there")
    return f"ok {count}"


print(asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]))))
