"""Peers of a running velka-server that hand it bots' work and take work from it.

usage: work_peer.py <port> here
       work_peer.py <port> worker <join key>

  here     as this machine ("desk"): creates TASK-101 in "backlog" (no testing), moves it to
           "todo" and waits until it stands in "done"; prints the task's stored form as JSON
  worker   sets up a vault with a plug-in's secret, a stray script secret, a task secret and
           the Claude Code token; "w1" and "w2" join with the key and subscribe to work
           orders; "w1" reports its readiness; TASK-201 is created pinned to "w1". Then "w1"
           gets the order (and "w2" does not), "w2" answering for it is refused, "w1" asks for
           secrets and for the person and answers "work:done"; a second answer is refused.
           Prints the order, the secrets lent, the machines list and the landed task, one JSON
           value per line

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


class Peer:
    """One admitted connection that numbers its requests and keeps the events it is sent."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    @classmethod
    async def join(cls, uri, machine_id, token):
        ws = await websockets.connect(uri, **CONNECT)
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": machine_id, "name": machine_id.upper(),
                                                           "platform": "linux", "token": token}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                return cls(ws)
            if got.get("t") != "waiting":
                raise Mismatch(f"{machine_id} was not let in: {json.dumps(got)}")

    async def subscribe(self, topics):
        await self.ws.send(json.dumps({"t": "sub", "topics": topics}))

    async def receive(self):
        got = json.loads(await asyncio.wait_for(self.ws.recv(), TIMEOUT))
        if got.get("t") == "ev":
            self.events.append(got)
        return got

    async def ask(self, op, *args, ok=True):
        self.next_id += 1
        wanted = self.next_id
        await self.ws.send(json.dumps({"t": "req", "id": wanted, "op": op, "args": list(args)}))
        while True:
            got = await self.receive()
            if got.get("t") == "res" and got.get("id") == wanted:
                if got.get("ok") is not ok:
                    raise Mismatch(f"{op}: got {json.dumps(got)}")
                return got.get("value") if ok else got.get("error")

    async def event(self, topic):
        for seen in self.events:
            if seen.get("topic") == topic:
                self.events.remove(seen)
                return seen["payload"]
        while True:
            got = await self.receive()
            if got.get("t") == "ev" and got.get("topic") == topic:
                self.events.remove(got)
                return got["payload"]

    async def close(self):
        await self.ws.close()


async def task_when(peer, task_id, wanted):
    """The stored task once `wanted` holds for it, looked at twice a second."""
    for _ in range(TIMEOUT * 2):
        for task in await peer.ask("tasks:load"):
            if task.get("id") == task_id and wanted(task):
                return task
        await asyncio.sleep(0.5)
    raise Mismatch(f"{task_id} never got where it was going: {json.dumps(await peer.ask('tasks:load'))}")


async def here(uri):
    desk = await Peer.join(uri, "desk", "")
    task = {"id": "t101", "number": "TASK-101", "title": "Count the mail", "body": "How many messages wait?",
            "categoryId": "work", "columnId": "backlog", "testingRequired": False}
    await desk.ask("tasks:create", task)
    await desk.ask("tasks:patch", "t101", {"columnId": "todo"})
    landed = await task_when(desk, "t101", lambda t: t.get("columnId") == "done")
    print(json.dumps(landed))
    await desk.close()


async def worker(uri, key):
    desk = await Peer.join(uri, "desk", "")
    if await desk.ask("vault:set-passphrase", "correct horse battery") is not True:
        raise Mismatch("vault:set-passphrase did not open the vault")
    await desk.ask("plugins:save", [{"id": "mail", "name": "Mail", "command": "mail-server",
                                     "envName": "MAIL_TOKEN", "envValue": "mail-secret-4711"}])
    if await desk.ask("scripts:set-secret", "script.gone.TOKEN", "stray-script-secret") is not True:
        raise Mismatch("scripts:set-secret was not stored")
    if await desk.ask("cli:set-token", " tok en\n0815 ") is not True:
        raise Mismatch("cli:set-token was not stored")

    w1 = await Peer.join(uri, "w1", key)
    w2 = await Peer.join(uri, "w2", key)
    await w1.subscribe(["board:work", "board:work-stop"])
    await w2.subscribe(["board:work", "board:work-stop"])
    report = {"clis": {"claude-code": {"installed": True, "signedIn": True}}, "python": True, "chrome": True,
              "at": "2026-01-02T03:04:05.000Z"}
    if await w1.ask("machine:report", report, []) is not True:
        raise Mismatch("machine:report was refused")
    print(json.dumps(await desk.ask("board:machines")))

    task = {"id": "t201", "number": "TASK-201", "title": "Read the inbox on w1", "body": "Count it there.",
            "categoryId": "work", "columnId": "todo", "testingRequired": False, "machineId": "w1",
            "secrets": {"API_KEY": "task-secret-1234"}}
    await desk.ask("tasks:create", task)
    order = await w1.event("board:work")
    print(json.dumps(order))
    run_id = order["runId"]

    # The other worker was sent nothing, and what it says for the run changes nothing.
    await asyncio.sleep(0.5)
    await w2.ask("runs:status")
    if any(e.get("topic") == "board:work" for e in w2.events):
        raise Mismatch(f"w2 was sent another machine's work: {json.dumps(w2.events)}")
    if await w2.ask("work:secrets", run_id, ["mcp.mail.MAIL_TOKEN"]) != {}:
        raise Mismatch("w2 was lent w1's secrets")
    if await w2.ask("work:done", run_id, {"ok": True, "outcome": {"kind": "work", "summary": "Not mine."}}) \
            is not False:
        raise Mismatch("w2's answer for w1's run was taken")
    if await w2.ask("work:needs-person", run_id, "On w2: hello") is not False:
        raise Mismatch("w2 asked for the person on w1's run")

    lent = await w1.ask("work:secrets", run_id, ["mcp.mail.MAIL_TOKEN", "script.gone.TOKEN", "task.t201.API_KEY",
                                                 "cli.claude-code.token", "mcp.nothing.HERE", 7])
    print(json.dumps(lent))
    if await w1.ask("work:needs-person", run_id, "On w1: please sign in to the mail") is not True:
        raise Mismatch("work:needs-person was refused")
    if await w1.ask("work:done", run_id, {"ok": True}) is not False:
        raise Mismatch("an answer without an outcome was taken")
    outcome = {"kind": "work", "summary": "Three messages wait on w1.",
               "used": [{"name": "mail.inbox", "input": "inbox folder=INBOX", "output": "3 messages"}]}
    if await w1.ask("work:done", run_id, {"ok": True, "outcome": outcome}) is not True:
        raise Mismatch("w1's answer was refused")
    if await w1.ask("work:done", run_id, {"ok": True, "outcome": outcome}) is not False:
        raise Mismatch("a second answer was taken")

    landed = await task_when(desk, "t201", lambda t: t.get("columnId") == "done")
    print(json.dumps(landed))
    for peer in (w1, w2, desk):
        await peer.close()


def main():
    port, mode = sys.argv[1], sys.argv[2]
    uri = f"ws://127.0.0.1:{port}/"
    try:
        if mode == "here":
            asyncio.run(here(uri))
        else:
            asyncio.run(worker(uri, sys.argv[3]))
    except Mismatch as mismatch:
        print(mismatch)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
