"""A board client that asks one slow thing and then pings, on Python's own WebSocket library,
talking to a running velka-server as this machine ("desk").

usage: ping_behind_client.py <port> <op> <args JSON>

Says hello, then writes the request (id 1) and a ping right behind it, each a text frame, and
prints one JSON line per answer in the order the answers arrive: {"pong": true} for the ping,
{"res": 1, "ok": ..., "value" or "error": ...} for the request. Exits 0 once both have come;
1 with a line on standard error when a wait ran out.
"""

import asyncio
import json
import sys

import websockets

CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

# Many times what any wait takes on a busy machine: only what never comes fails the run.
TIMEOUT = 600


async def receive(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))


async def ask(uri, op, args):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk",
                                                           "platform": "linux", "token": ""}}))
        while (await receive(ws)).get("t") != "welcome":
            pass
        await ws.send(json.dumps({"t": "req", "id": 1, "op": op, "args": args}))
        await ws.send(json.dumps({"t": "ping"}))
        answered = ponged = False
        while not (answered and ponged):
            frame = await receive(ws)
            if frame.get("t") == "pong":
                ponged = True
                print(json.dumps({"pong": True}), flush=True)
            elif frame.get("t") == "res" and frame.get("id") == 1:
                answered = True
                line = {"res": 1, "ok": frame.get("ok") is True}
                if line["ok"]:
                    line["value"] = frame.get("value")
                else:
                    line["error"] = frame.get("error")
                print(json.dumps(line), flush=True)


def main():
    port, op, args = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    try:
        asyncio.run(ask(f"ws://127.0.0.1:{port}/", op, args))
    except Exception as failure:  # noqa: BLE001 - any failure ends the run with its sentence
        print(f"ping behind client: {type(failure).__name__}: {failure}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
