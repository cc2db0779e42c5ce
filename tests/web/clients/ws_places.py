"""A WebSocket client we did not write (python3-websockets) asks for three
channels from this machine, keeps those it gets, and prints what became of
each: "open" when the channel opened and answered a request, else the HTTP
status the opening was refused with and the seconds it was asked to wait.

usage: ws_places.py PORT"""
import asyncio
import sys

import websockets


async def main(port):
    held = []
    for _ in range(3):
        try:
            ws = await websockets.connect(f"ws://127.0.0.1:{port}/websocket", compression=None)
        except websockets.exceptions.InvalidStatusCode as refusal:
            print(f"refused {refusal.status_code}, retry after {refusal.headers.get('Retry-After')}")
            continue
        await ws.send("/json-1/{}")
        await ws.recv()
        held.append(ws)
        print("open")
    for ws in held:
        await ws.close()


asyncio.run(main(int(sys.argv[1])))
