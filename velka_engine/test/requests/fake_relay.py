"""A relay for the tunnel's tests, on Python's own WebSocket library.

usage: fake_relay.py <token> relay|script

Prints "<tunnel port> <client port>" on one line once it listens on the loopback. A tunnel
that says "tunnel-hello" with another token is closed before any welcome.

  relay   carries clients: every WebSocket connection to the client port becomes a channel
          (1, 2, …) opened with "mux-open" from "127.0.0.1", its messages go to the tunnel as
          "mux" and the tunnel's "mux" for it come back; either side's close is passed on.
          Serves until it is stopped.
  script  checks the tunnel's answers once it is welcomed, prints "ok" (or what differed,
          exiting 1), closes that tunnel and welcomes the next one, then prints "again" and
          serves it until the tunnel ends it, printing "ended".
"""

import asyncio
import json
import sys

import websockets

# The longest wait for the next message: many times what it takes on a busy machine, so only
# a message that never comes fails the run.
TIMEOUT = 120


class Mismatch(Exception):
    pass


def mux(ch, frame):
    return json.dumps({"t": "mux", "ch": ch, "frame": frame})


def hello(machine_id):
    return {"t": "hello", "client": {"machineId": machine_id, "name": machine_id.title(),
                                     "platform": "linux", "token": ""}}


async def receive(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))


async def expect(ws, wanted, label):
    got = await receive(ws)
    for key, value in wanted.items():
        if got.get(key) != value:
            raise Mismatch(f"{label}: expected {json.dumps(wanted)}, got {json.dumps(got)}")
    return got


async def expect_frame(ws, ch, wanted, label):
    got = await expect(ws, {"t": "mux", "ch": ch}, label)
    frame = got.get("frame", {})
    for key, value in wanted.items():
        if frame.get(key) != value:
            raise Mismatch(f"{label}: expected a frame with {json.dumps(wanted)}, got {json.dumps(got)}")


async def checks(ws):
    # What is not a tunnel frame gets no answer; the next answer is the one to the unknown channel.
    await ws.send("not json")
    await ws.send(json.dumps({"t": "bogus"}))
    await ws.send(json.dumps({"t": "mux", "ch": "x", "frame": {"t": "ping"}}))
    await ws.send(json.dumps({"t": "tunnel-hello", "token": "", "board": ""}))
    await ws.send(mux(99, {"t": "ping"}))
    await expect(ws, {"t": "mux-close", "ch": 99}, "a frame for a channel never opened")

    # A client the board refuses: waiting, the refusal, then the channel is closed.
    await ws.send(json.dumps({"t": "mux-open", "ch": 5, "from": "127.0.0.1"}))
    await ws.send(mux(5, hello("stranger")))
    await expect_frame(ws, 5, {"t": "waiting"}, "the stranger waits")
    await expect_frame(ws, 5, {"t": "error", "error": "this board did not let you in"}, "the stranger's refusal")
    await expect(ws, {"t": "mux-close", "ch": 5}, "the refused channel is closed")

    # A channel opened twice: the first session ends without a word, the second serves.
    await ws.send(json.dumps({"t": "mux-open", "ch": 7, "from": "10.0.0.2"}))
    await ws.send(json.dumps({"t": "mux-open", "ch": 7, "from": "10.0.0.2"}))
    await ws.send(mux(7, hello("friend")))
    await expect_frame(ws, 7, {"t": "waiting"}, "the friend waits")
    await expect_frame(ws, 7, {"t": "welcome"}, "the friend's welcome")
    await ws.send(mux(7, {"t": "ping"}))
    await expect_frame(ws, 7, {"t": "pong"}, "the friend's pong")

    # Closed by the relay: nothing comes back, and later frames for it are refused.
    await ws.send(json.dumps({"t": "mux-close", "ch": 7}))
    await ws.send(mux(7, {"t": "ping"}))
    await expect(ws, {"t": "mux-close", "ch": 7}, "a frame for a closed channel")


async def main():
    token, mode = sys.argv[1], sys.argv[2]
    state = {"tunnel": None, "next": 1, "channels": {}, "welcomed": 0}
    done = asyncio.get_running_loop().create_future()

    async def on_tunnel(ws, path=None):
        first = await receive(ws)
        if first.get("t") != "tunnel-hello" or first.get("token") != token:
            await ws.close()
            return
        await ws.send(json.dumps({"t": "tunnel-welcome"}))
        state["welcomed"] += 1
        if mode == "script":
            if state["welcomed"] == 1:
                try:
                    await checks(ws)
                    print("ok", flush=True)
                except Exception as error:  # a mismatch or a closed socket ends the script
                    print(f"{type(error).__name__}: {error}", flush=True)
                    done.set_result(1)
                await ws.close()
                return
            print("again", flush=True)
            try:
                async for _ in ws:
                    pass
            finally:
                print("ended", flush=True)
                if not done.done():
                    done.set_result(0)
            return
        state["tunnel"] = ws
        async for text in ws:
            frame = json.loads(text)
            client = state["channels"].get(frame.get("ch"))
            if frame.get("t") == "mux" and client is not None:
                await client.send(json.dumps(frame["frame"]))
            elif frame.get("t") == "mux-close" and client is not None:
                state["channels"].pop(frame["ch"], None)
                await client.close()

    async def on_client(ws, path=None):
        tunnel = state["tunnel"]
        if tunnel is None:
            await ws.close()
            return
        ch = state["next"]
        state["next"] += 1
        state["channels"][ch] = ws
        await tunnel.send(json.dumps({"t": "mux-open", "ch": ch, "from": "127.0.0.1"}))
        try:
            async for text in ws:
                await tunnel.send(mux(ch, json.loads(text)))
        except websockets.ConnectionClosed:
            pass
        finally:
            if state["channels"].pop(ch, None) is not None:
                await tunnel.send(json.dumps({"t": "mux-close", "ch": ch}))

    async with websockets.serve(on_tunnel, "127.0.0.1", 0) as tunnels, \
            websockets.serve(on_client, "127.0.0.1", 0) as clients:
        ports = [server.sockets[0].getsockname()[1] for server in (tunnels, clients)]
        print(f"{ports[0]} {ports[1]}", flush=True)
        code = await done
    sys.exit(code)


asyncio.run(main())
