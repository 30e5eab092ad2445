"""A board client for the recording operations, on Python's own WebSocket library, talking
to a running velka-server as this machine ("desk").

usage: recordings_client.py <port> <plan JSON>

Says hello, subscribes to "board:changed", "recordings:recorded" and "recordings:progress",
prints {"operations": [...]} with the welcome's list, then works through the plan in order:
  ["op", [args]]     sends the request and waits for its answer; an argument {"$answer": n} is
                     the value the n-th request was answered with, and {"$answer": n, "at": [keys]}
                     what those keys lead to inside it
  {"until": path}    waits until the file exists (the test did something meanwhile)
Every frame it receives is printed as one JSON line as it arrives: {"ev": topic, "payload": ...}
for an event, {"res": n, "op": op, "ok": true, "value": ...} or {"res": n, "op": op, "ok": false,
"error": ...} for the answer to the n-th request of the plan (counted from 1). Prints "done" at
the end and exits 0; exits 1 with a line on standard error when a wait ran out.
"""

import asyncio
import json
import os
import sys

import websockets

CONNECT = {"open_timeout": 120, "ping_interval": None, "max_size": None}

# Many times what any wait takes on a busy machine: only what never comes fails the run.
TIMEOUT = 600

TOPICS = ["board:changed", "recordings:recorded", "recordings:progress"]


def show(value):
    print(json.dumps(value), flush=True)


async def receive_all(ws, answers, names):
    try:
        await show_frames(ws, answers, names)
    finally:
        # An engine that ends answers nothing more: the waits fail at once instead of running out.
        for answer in answers.values():
            if not answer.done():
                answer.set_exception(ConnectionError("the engine closed the connection before answering"))


async def show_frames(ws, answers, names):
    async for text in ws:
        frame = json.loads(text)
        kind = frame.get("t")
        if kind == "ev":
            show({"ev": frame.get("topic"), "payload": frame.get("payload")})
        elif kind == "res":
            number = frame.get("id")
            line = {"res": number, "op": names.get(number), "ok": frame.get("ok") is True}
            if line["ok"]:
                line["value"] = frame.get("value")
            else:
                line["error"] = frame.get("error")
            show(line)
            if number in answers:
                answers[number].set_result(line.get("value"))


def answered(reference, values):
    value = values.get(reference["$answer"])
    for key in reference.get("at", []):
        value = value[key]
    return value


def filled(args, values):
    return [answered(arg, values) if isinstance(arg, dict) and "$answer" in arg else arg for arg in args]


async def until_file(path):
    for _ in range(TIMEOUT * 20):
        if os.path.exists(path):
            return
        await asyncio.sleep(0.05)
    raise TimeoutError(f"{path} never appeared")


async def work(uri, plan):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk",
                                                           "platform": "linux", "token": ""}}))
        while True:
            frame = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if frame.get("t") == "welcome":
                break
            if frame.get("t") == "error":
                raise RuntimeError(f"refused: {frame.get('error')}")
        show({"operations": frame.get("operations")})
        await ws.send(json.dumps({"t": "sub", "topics": TOPICS}))

        answers = {}
        names = {}
        values = {}
        reader = asyncio.ensure_future(receive_all(ws, answers, names))
        number = 0
        for entry in plan:
            if isinstance(entry, dict):
                await until_file(entry["until"])
                continue
            number += 1
            op, args = entry
            names[number] = op
            answers[number] = asyncio.get_running_loop().create_future()
            await ws.send(json.dumps({"t": "req", "id": number, "op": op, "args": filled(args, values)}))
            values[number] = await asyncio.wait_for(answers[number], TIMEOUT)
        # The events a last change published come before its answer; nothing more is awaited.
        reader.cancel()
        show("done")


def main():
    port, plan = sys.argv[1], json.loads(sys.argv[2])
    try:
        asyncio.run(work(f"ws://127.0.0.1:{port}/", plan))
    except Exception as failure:  # noqa: BLE001 - any failure ends the run with its sentence
        print(f"recordings client: {type(failure).__name__}: {failure}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
