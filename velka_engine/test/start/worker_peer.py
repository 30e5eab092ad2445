"""The person's side of a board whose work runs on a joined worker engine ("w1").

usage: worker_peer.py <port> pinned|lent|watch|reports

  pinned  waits until w1 has reported what it can run, prints the machines list, creates
          TASK-101 pinned to w1 in the start column of the bot that starts there, and prints
          the task's stored form once it stands in "done" or carries an error
  lent    opens the vault with the Claude Code token, waits for w1's report, then creates
          TASK-101 pinned to w1 and, once it landed, TASK-102 for this machine, printing each
          task once it stands in "done" or carries an error
  watch   waits for w1's report, creates TASK-102 pinned to w1 with the watcher "inbox" and
          that bot assigned, prints the run status once the watch reports itself watching,
          drags the task back to "backlog" and prints the task once its watch has stopped
  reports waits for w1's report, then prints each new time of w1's latest
          report as the machines list shows it, one per line, until three have come

Prints "ok" and exits 0 when every answer was the one expected; otherwise says which one was
not and exits 1.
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


class Mismatch(Exception):
    pass


class Desk:
    # Every connection opened, closed when the scenario ends: one left open holds the
    # interpreter's exit for seconds.
    opened = []

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        Desk.opened.append(ws)

    @classmethod
    async def join(cls, uri):
        ws = await websockets.connect(uri, **CONNECT)
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "desk", "name": "Desk", "platform": "linux"}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                return cls(ws)
            if got.get("t") != "waiting":
                raise Mismatch(f"desk was not let in: {json.dumps(got)}")

    async def ask(self, op, *args):
        self.next_id += 1
        wanted = self.next_id
        await self.ws.send(json.dumps({"t": "req", "id": wanted, "op": op, "args": list(args)}))
        while True:
            got = json.loads(await asyncio.wait_for(self.ws.recv(), TIMEOUT))
            if got.get("t") == "res" and got.get("id") == wanted:
                if got.get("ok") is not True:
                    raise Mismatch(f"{op}: got {json.dumps(got)}")
                return got.get("value")

    async def until(self, what, look):
        """The first truthy answer of `look`, asked twice a second."""
        for attempt in range(TIMEOUT * 2):
            found = await look()
            if found:
                return found
            # A line now and then, so a slow machine is not taken for a stuck one.
            if attempt % 10 == 9:
                print(f"still waiting: {what}", file=sys.stderr, flush=True)
            await asyncio.sleep(0.5)
        # What the board says of its machines, runs and notices, so a failure shows why.
        for op in ("board:machines", "runs:status", "messages:load"):
            print(f"{op}: {json.dumps(await self.ask(op))}", file=sys.stderr, flush=True)
        raise Mismatch(f"never: {what}")

    async def task(self, task_id):
        for task in await self.ask("tasks:load"):
            if task.get("id") == task_id:
                return task
        return None


async def reported(desk):
    async def look():
        machines = await desk.ask("board:machines")
        w1 = [m for m in machines if m.get("id") == "w1"]
        return machines if w1 and w1[0].get("online") and w1[0].get("lastSeen") else None
    return await desk.until("w1 reported what it can run", look)


async def starter(desk):
    for bot in await desk.ask("bots:load"):
        if bot.get("startColumnId") == "todo":
            return bot
    raise Mismatch("no bot starts in todo")


async def pinned(uri):
    desk = await Desk.join(uri)
    print(json.dumps(await reported(desk)))
    bot = await starter(desk)
    await desk.ask("tasks:create", {"id": "t101", "number": "TASK-101", "title": "Count the mail",
                                    "body": "How many messages wait?", "categoryId": "work", "columnId": "todo",
                                    "testingRequired": False, "machineId": "w1", "botId": bot["id"]})

    async def landed():
        task = await desk.task("t101")
        return task if task and (task.get("columnId") == "done" or task.get("error")) else None
    print(json.dumps(await desk.until("TASK-101 landed", landed)))


async def lent(uri):
    desk = await Desk.join(uri)
    if await desk.ask("vault:set-passphrase", "correct horse battery") is not True:
        raise Mismatch("vault:set-passphrase did not open the vault")
    if await desk.ask("cli:set-token", "lent-token-0815") is not True:
        raise Mismatch("cli:set-token was not stored")
    await reported(desk)
    bot = await starter(desk)
    for task_id, number, machine in (("t101", "TASK-101", "w1"), ("t102", "TASK-102", "")):
        task = {"id": task_id, "number": number, "title": "Count the mail", "body": "How many messages wait?",
                "categoryId": "work", "columnId": "todo", "testingRequired": False, "botId": bot["id"]}
        if machine:
            task["machineId"] = machine
        await desk.ask("tasks:create", task)

        async def landed():
            task = await desk.task(task_id)
            return task if task and (task.get("columnId") == "done" or task.get("error")) else None
        print(json.dumps(await desk.until(number + " landed", landed)))


async def watch(uri):
    desk = await Desk.join(uri)
    await reported(desk)
    bot = await starter(desk)
    await desk.ask("tasks:create", {"id": "t102", "number": "TASK-102", "title": "Watch the inbox",
                                    "body": "Tell me when mail comes.", "categoryId": "work", "columnId": "todo",
                                    "testingRequired": False, "machineId": "w1", "botId": bot["id"],
                                    "watch": "inbox"})

    async def watching():
        status = await desk.ask("runs:status")
        return status if any(w.get("taskId") == "t102" and w.get("state") == "watching"
                             for w in status.get("watching", [])) else None
    print(json.dumps(await desk.until("TASK-102 watched", watching)))
    await desk.ask("tasks:patch", "t102", {"columnId": "backlog"})

    async def stopped():
        task = await desk.task("t102")
        said = [c.get("text", "") for c in (task or {}).get("comments", [])]
        return task if any(text.startswith("Stopped watching") for text in said) else None
    print(json.dumps(await desk.until("TASK-102 stopped watching", stopped)))
    print(json.dumps(await desk.ask("runs:status")))


async def reports(uri):
    desk = await Desk.join(uri)
    await reported(desk)
    # Waits for three report times (the start's and two on the timer), however slow the machine.
    seen = []
    deadline = asyncio.get_running_loop().time() + 60
    while len(seen) < 3 and asyncio.get_running_loop().time() < deadline:
        for machine in await desk.ask("board:machines"):
            if machine.get("id") == "w1" and machine.get("lastSeen") and machine["lastSeen"] not in seen:
                seen.append(machine["lastSeen"])
                print(machine["lastSeen"])
        await asyncio.sleep(0.1)


async def closing(scenario):
    try:
        await scenario
    finally:
        for ws in Desk.opened:
            await ws.close()


def main():
    port, mode = sys.argv[1], sys.argv[2]
    uri = f"ws://127.0.0.1:{port}/"
    try:
        asyncio.run(closing({"pinned": pinned, "lent": lent, "watch": watch, "reports": reports}[mode](uri)))
    except Mismatch as mismatch:
        print(mismatch)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
