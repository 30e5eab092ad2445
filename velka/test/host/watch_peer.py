"""The board's side of a watch pinned to the machine "desk", which works for the board.

usage: watch_peer.py <port>

Joins as the board's own machine ("holder"), waits until "desk" has reported what it can run,
creates TASK-102 pinned to "desk" with the watcher "inbox" and the bot that starts in "todo",
and prints the run status's entry for the task as one JSON line once the watch running on desk
has reported that a script the watcher names is missing there. Exits 1 with a line when an
answer never came or was not the one expected.
"""

import asyncio
import json
import sys

import websockets

CONNECT = {"max_size": None, "open_timeout": 120, "ping_interval": None}

# Many times what any wait takes on a busy machine: only what never comes fails the run.
TIMEOUT = 300


class Mismatch(Exception):
    pass


async def ask(ws, number, op, *args):
    await ws.send(json.dumps({"t": "req", "id": number, "op": op, "args": list(args)}))
    while True:
        got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
        if got.get("t") == "res" and got.get("id") == number:
            if got.get("ok") is not True:
                raise Mismatch(f"{op}: got {json.dumps(got)}")
            return got.get("value")


async def until(what, look):
    for _ in range(TIMEOUT * 4):
        found = await look()
        if found:
            return found
        await asyncio.sleep(0.25)
    raise Mismatch(f"never: {what}")


async def scenario(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "holder", "name": "Holder", "platform": "linux"}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                break
            if got.get("t") != "waiting":
                raise Mismatch(f"not let in: {json.dumps(got)}")
        numbers = iter(range(1, 1 << 30))

        async def desk_reported():
            machines = await ask(ws, next(numbers), "board:machines")
            return any(m.get("id") == "desk" and m.get("online") and m.get("lastSeen") for m in machines)
        await until("desk reported what it can run", desk_reported)

        bots = [b for b in await ask(ws, next(numbers), "bots:load") if b.get("startColumnId") == "todo"]
        if not bots:
            raise Mismatch("no bot starts in todo")
        await ask(ws, next(numbers), "tasks:create", {
            "id": "t102", "number": "TASK-102", "title": "Watch the inbox", "body": "Tell me when mail comes.",
            "categoryId": "work", "columnId": "todo", "testingRequired": False, "machineId": "desk",
            "botId": bots[0]["id"], "watch": "inbox"})

        async def reported_from_desk():
            status = await ask(ws, next(numbers), "runs:status")
            for entry in status.get("watching", []):
                if entry.get("taskId") == "t102" and "there is no script called " in json.dumps(entry):
                    return entry
            # A watch that ended before it said so ends the wait with what the task shows.
            task = next((t for t in await ask(ws, next(numbers), "tasks:load") if t.get("id") == "t102"), {})
            if task.get("error") or any(c.get("text", "").startswith("Stopped watching") for c in task.get("comments", [])):
                raise Mismatch(f"the watch ended: {json.dumps(task)} with the run status {json.dumps(status)}")
            return None
        print(json.dumps(await until("the watch on desk reported", reported_from_desk)), flush=True)


def main():
    try:
        asyncio.run(scenario(f"ws://127.0.0.1:{sys.argv[1]}/"))
    except Exception as failure:  # noqa: BLE001 - any failure ends the run with its sentence
        print(f"watch peer: {type(failure).__name__}: {failure}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
