"""A subscriber of a running board: joins as "desk", subscribes to the topics given, then
prints each event as one line "<topic> <payload as JSON>" until the board closes the
connection, then "closed".

usage: subscriber_peer.py <port> <topic>...

Prints "subscribed" once the board has taken the subscription (an answered request after it).
"""

import asyncio
import json
import sys

import websockets

# No limit on messages; an opening handshake may take long on a busy machine, and no keep-alive
# pings: the engine's slow answer to one would end the connection, while each wait of this peer
# has its own limit.
CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

# The longest wait for the welcome and the first answer: many times what a busy machine takes.
TIMEOUT = 120


async def main(port, topics):
    async with websockets.connect(f"ws://127.0.0.1:{port}", **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk", "platform": "linux"}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                break
            if got.get("t") != "waiting":
                print(f"not let in: {json.dumps(got)}", file=sys.stderr, flush=True)
                return 1
        await ws.send(json.dumps({"t": "sub", "topics": topics}))
        # Frames are taken in order: once this is answered, the subscription stands.
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "board:load", "args": []}))
        try:
            async for text in ws:
                got = json.loads(text)
                if got.get("t") == "res" and got.get("id") == 1:
                    print("subscribed", flush=True)
                elif got.get("t") == "ev":
                    print(got.get("topic", "") + " " + json.dumps(got.get("payload")), flush=True)
        except websockets.ConnectionClosed:
            pass
    print("closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2:])))
