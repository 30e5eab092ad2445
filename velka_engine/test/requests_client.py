"""Sends requests to a running velka-server over Python's own WebSocket library.

usage: requests_client.py <port> <requests file>

The file holds a JSON list of requests, each [op, args]. The client says hello as this
machine ("desk"), sends them one after another, each once the one before is answered, and
prints one JSON list: per request {"ok": true, "value": ...} or {"ok": false, "error": ...}.
Events that arrive in between are passed over.
"""

import asyncio
import json
import sys

import websockets

# No limit on messages; an opening handshake may take long on a busy machine, and no keep-alive
# pings: the engine's slow answer to one would end the connection, while each wait of this peer
# has its own limit.
CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

# The longest wait for the next message: many times what it takes on a busy machine, so only
# a message that never comes fails the run.
TIMEOUT = 120


async def receive(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))


async def ask_all(uri, requests):
    answers = []
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk",
                                                            "platform": "linux", "token": ""}}))
        while (await receive(ws)).get("t") != "welcome":
            pass
        for number, (op, args) in enumerate(requests, start=1):
            await ws.send(json.dumps({"t": "req", "id": number, "op": op, "args": args}))
            while True:
                got = await receive(ws)
                if got.get("t") == "res" and got.get("id") == number:
                    break
            if got.get("ok") is True:
                answers.append({"ok": True, "value": got.get("value")})
            else:
                answers.append({"ok": False, "error": got.get("error")})
    return answers


def main():
    port, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        requests = json.load(f)
    print(json.dumps(asyncio.run(ask_all(f"ws://127.0.0.1:{port}/", requests))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
