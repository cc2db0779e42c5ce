"""A WebSocket client we did not write (python3-websockets) asks for the
channel as pages of several origins would, and prints what became of each:
"open" when the channel opened and answered a request, else "refused" (the
server's HTTP/1.0 refusal is no handshake this client reads further).

usage: ws_origin.py PORT"""
import asyncio
import sys

import websockets


async def attempt(port, origin, headers):
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}/websocket", origin=origin, extra_headers=headers,
                                      compression=None) as ws:
            await ws.send("/json-1/{}")
            await ws.recv()
            return "open"
    except websockets.exceptions.InvalidHandshake:
        return "refused"


async def main(port):
    own = f"http://127.0.0.1:{port}"
    cases = [
        ("another site", "http://evil.example", {}),
        ("another port", f"http://127.0.0.1:{port + 1}", {}),
        ("same site", own, {"Sec-Fetch-Site": "same-site"}),
        ("own page", own, {"Sec-Fetch-Site": "same-origin"}),
        ("no origin", None, {}),
    ]
    for name, origin, headers in cases:
        print(f"{name}: {await attempt(port, origin, headers)}")


asyncio.run(main(int(sys.argv[1])))
