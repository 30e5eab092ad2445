"""Says hello to a velka-server (directly or through a relay) over Python's own WebSocket
library and prints how far it got, as one line.

usage: connect_peer.py <port> <machine id> <token> [name length] [message after welcome]

The hello carries a name of the given length (a short one when it is 0 or missing). Prints
"welcome" once let in, "refused" when the board says it did not let the client in, "closed"
when the connection ends first. With a message length, a client let in then sends a ping
padded to that many bytes and prints "pong" too when the answer comes.
"""

import asyncio
import json
import sys

import websockets

# No limit on messages; an opening handshake may take long on a busy machine, and no keep-alive
# pings: the engine's slow answer to one would end the connection, while each wait of this peer
# has its own limit.
CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

TIMEOUT = 60


async def main():
    port, machine_id, token = sys.argv[1], sys.argv[2], sys.argv[3]
    name_length = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    after = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    name = "n" * name_length if name_length else machine_id.title()
    said = []
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}/", **CONNECT) as ws:
            await ws.send(json.dumps({"t": "hello", "client": {"machineId": machine_id, "name": name,
                                                                "platform": "linux", "token": token}}))
            while True:
                frame = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
                if frame.get("t") == "welcome":
                    said.append("welcome")
                    break
                if frame.get("t") == "error":
                    said.append("refused")
                    break
            if said == ["welcome"] and after:
                await ws.send(json.dumps({"t": "ping", "pad": "p" * after}))
                while json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT)).get("t") != "pong":
                    pass
                said.append("pong")
    except websockets.ConnectionClosed:
        said.append("closed")
    print(" ".join(said), flush=True)


asyncio.run(main())
