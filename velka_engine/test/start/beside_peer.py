"""Sends one request to a velka-server and pings on a second connection until it is answered.

usage: beside_peer.py <port> <requests file>

The file holds a JSON list of requests, each [op, args]. Both connections say hello as this
machine ("desk"). For each request in turn, the first connection sends it while the second
pings, each ping once the one before is answered, until the request's answer arrives. Prints
one JSON list: per request {"ok": true or false, "pongs": the pongs that came before the
answer}.
"""

import asyncio
import json
import sys

import websockets

# No limit on messages; an opening handshake may take long on a busy machine, and no keep-alive
# pings: the engine's slow answer to one would end the connection, while each wait of this peer
# has its own limit.
CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

TIMEOUT = 120
# The big request's own answer may take long on a busy disk (thousands of files, each synced);
# the pongs meanwhile show the engine alive, so its wait is bounded more loosely.
ANSWER_TIMEOUT = 900


async def joined(uri):
    ws = await websockets.connect(uri, **CONNECT)
    await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk",
                                                        "platform": "linux", "token": ""}}))
    while json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT)).get("t") != "welcome":
        pass
    return ws


async def answer_of(ws, number):
    while True:
        got = json.loads(await asyncio.wait_for(ws.recv(), ANSWER_TIMEOUT))
        if got.get("t") == "res" and got.get("id") == number:
            return got


async def beside(asker, pinger, number, op, args):
    await asker.send(json.dumps({"t": "req", "id": number, "op": op, "args": args}))
    answer = asyncio.ensure_future(answer_of(asker, number))
    pongs = 0
    while not answer.done():
        await pinger.send(json.dumps({"t": "ping"}))
        while json.loads(await asyncio.wait_for(pinger.recv(), TIMEOUT)).get("t") != "pong":
            pass
        if not answer.done():
            pongs += 1
            if pongs % 200 == 0:
                # Signs of life for the test, which ends a client silent for a minute.
                print(".", end="", file=sys.stderr, flush=True)
    got = await answer
    return {"ok": got.get("ok") is True, "pongs": pongs}


async def main():
    port, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        requests = json.load(f)
    uri = f"ws://127.0.0.1:{port}/"
    asker, pinger = await joined(uri), await joined(uri)
    out = []
    for number, (op, args) in enumerate(requests, start=1):
        out.append(await beside(asker, pinger, number, op, args))
    await asker.close()
    await pinger.close()
    print(json.dumps(out))


asyncio.run(main())
