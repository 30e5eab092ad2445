"""A board client on Python's own WebSocket library, talking to a running velka-server.

usage: board_client.py <port> session|stranger|load|garbage

  session   this machine ("desk") is refused before its hello, let in after it, then
            subscribes and creates, patches and removes a task, checking each change
            arrives as an event before the answer; leaves one task on the board
  stranger  an unlisted machine is kept waiting, refused and disconnected
  load      prints the ids and titles of the board's tasks, one per line
  garbage   text that is not a frame, and a frame only the server sends
  unsaved   on a board whose folder cannot be written: the bots are read, and creating a
            task is answered with a failure that names the folder
  move      creates TASK-101 in the column "backlog", then moves it to "todo" and prints
            "started after N ms" once the run status shows it running; then creates TASK-102
            in "todo" and prints "waiting: ..." with the run status's waiting list
  task ID   prints the task's stored form as JSON
  ask JSON  prints the welcome's operations as a JSON line, then sends each [op, args] of the
            JSON list in turn and prints each answer as a JSON line: {"ok", "value"} or
            {"ok", "error"}
  relayed KEY  through a relay that reports every client as 127.0.0.1: this machine ("desk")
            is refused all the same, and "laptop" with the join key KEY is let in and loads
            the board's tasks

Prints "ok" and exits 0 when every frame was the one expected; otherwise says which one
was not and exits 1.
"""

import asyncio
import json
import sys

import websockets

# An opening handshake may take long on a busy machine, and no keep-alive pings: the engine's
# slow answer to one would end the connection, while each wait of this client has its own limit.
CONNECT = {"open_timeout": 120, "ping_interval": None}

# The longest wait for the next message: many times what it takes on a busy machine, so only
# a message that never comes fails the run.
TIMEOUT = 120

# The recording operations velka-server answers while it holds a board, in the order they are
# registered.
RECORDING_OPERATIONS = [
    "recordings:chrome-state", "recordings:personal-profiles", "recordings:seed-cookies",
    "recordings:chrome-probe", "recordings:chrome-restart", "recordings:list", "recordings:load",
    "recordings:check", "recordings:save", "recordings:remove", "recordings:runs",
    "recordings:vault-refs", "recordings:set-secret", "recordings:screenshot",
    "recordings:record-start", "recordings:record-state", "recordings:record-pause",
    "recordings:record-resume", "recordings:record-stop", "recordings:record-cancel",
    "recordings:record-one", "recordings:page-text", "recordings:responses",
    "recordings:propose-params", "recordings:apply-params", "recordings:propose-extract",
    "recordings:apply-extract", "recordings:split-field", "recordings:peek-file",
    "recordings:plan-loop", "recordings:plan-calling", "recordings:delete-step",
    "recordings:replace-step", "recordings:run", "recordings:person-done",
]

BOARD_OPERATIONS = sorted([
    "asks:answer", "asks:pending",
    "board:clear-user-photo", "board:load", "board:me", "board:path", "board:save",
    "board:save-me", "board:set-user-name", "board:set-user-photo", "board:user-name",
    "bots:create", "bots:load", "bots:patch", "bots:path", "bots:remove", "bots:save",
    "categories:load", "categories:save",
    "chat:greet", "chat:say", "chat:thinking",
    "mirror:manifest", "mirror:read", "mirror:remove", "mirror:write",
    "plugins:load", "plugins:path", "plugins:save", "plugins:set-secrets",
    "providers:encryption", "providers:load", "providers:path", "providers:save",
    "roles:load", "roles:save",
    "scripts:create", "scripts:file", "scripts:list", "scripts:load", "scripts:remove", "scripts:run",
    "scripts:save",
    "sessions:start",
    "skills:load", "skills:path", "skills:save",
    "tasks:add-comment", "tasks:adopt-secrets", "tasks:create", "tasks:edit-comment", "tasks:load", "tasks:patch",
    "tasks:remove", "tasks:remove-comment", "tasks:save",
    "vault:lock", "vault:set-passphrase", "vault:status", "vault:unlock",
    "watchers:list", "work:latest", "workflows:bind", "workflows:list",
    # the board's own requests
    "board:machine-name", "board:connected", "clis:list", "ai:stop-task", "ai:draft-plugin", "ai:run-task",
    "ai:run-tests",
    "ai:write-plugin", "photos:get", "templates:load", "templates:settings", "templates:match",
    "templates:build", "messages:board", "messages:load", "messages:append", "history:load",
    "history:add", "messages:redact", "messages:path", "memory:load", "memory:save", "memory:forget",
    "sessions:list", "sessions:current", "sessions:new", "sessions:select", "sessions:rename",
    "plugins:tools", "plugins:call", "messages:mentions", "chat:run", "machines:answer",
    "machines:known", "machines:forget",
    # the run requests, with the remote chat's
    "board:machines", "chat:done", "chat:secrets", "cli:set-token", "machine:report", "runs:start",
    "runs:status", "runs:stop", "scripts:secrets", "scripts:set-secret", "work:done", "work:needs-person",
    "work:secrets",
    # the watch requests of a worker
    "watch:comment", "watch:post", "watch:record", "watch:report",
] + RECORDING_OPERATIONS)


class Mismatch(Exception):
    pass


async def receive(ws):
    text = await asyncio.wait_for(ws.recv(), TIMEOUT)
    return json.loads(text)


async def expect(ws, wanted, label):
    got = await receive(ws)
    if got.get("t") == "ev":
        at = got.pop("at", "")
        if not (isinstance(at, str) and at.endswith("Z") and "T" in at):
            raise Mismatch(f"{label}: the event's time {at!r} is not UTC ISO-8601")
    if got != wanted:
        raise Mismatch(f"{label}: expected {json.dumps(wanted)}, got {json.dumps(got)}")
    return got


def hello(machine_id, name):
    return json.dumps({"t": "hello", "client": {"machineId": machine_id, "name": name,
                                                "platform": "linux", "token": ""}})


def changed(seq, op, task_id):
    """A change of one task, which the announcement names by its id."""
    return {"t": "ev", "topic": "board:changed", "seq": seq,
            "payload": {"family": "tasks", "op": op, "id": task_id}}


def own_change(frame):
    """A change the engine made by itself (its run loop picking up a task in a start column):
    it may come between a client's change and that change's answer whenever the loop runs."""
    return (frame.get("t") == "ev" and frame.get("topic") == "board:changed"
            and str(frame.get("payload", {}).get("op", "")).endswith(":server"))


async def receive_skipping_own(ws):
    """The next frame that is not one of the engine's own changes."""
    while True:
        got = await receive(ws)
        if not own_change(got):
            return got


async def expect_changed(ws, seq, op, task_id, label):
    """The change `op` as the next event but for the engine's own changes, numbered `seq` or
    later (the numbers count every event of every topic, the engine's own and those of topics
    this client did not ask for); returns the least number the next change may have."""
    got = await receive_skipping_own(ws)
    at = got.pop("at", "")
    if not (isinstance(at, str) and at.endswith("Z") and "T" in at):
        raise Mismatch(f"{label}: the event's time {at!r} is not UTC ISO-8601")
    number = got.get("seq")
    wanted = changed(number, op, task_id)
    if not isinstance(number, int) or number < seq or got != wanted:
        raise Mismatch(f"{label}: expected {json.dumps(changed(seq, op, task_id))} or a later number, got {json.dumps(got)}")
    return number + 1


async def expect_skipping_own(ws, wanted, label):
    got = await receive_skipping_own(ws)
    if got != wanted:
        raise Mismatch(f"{label}: expected {json.dumps(wanted)}, got {json.dumps(got)}")


async def session(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "tasks:load", "args": []}))
        await expect(ws, {"t": "res", "id": 1, "ok": False, "error": "this board has not let you in yet"},
                     "a request before hello")
        await ws.send(json.dumps({"t": "sub", "topics": ["board:changed"]}))
        await expect(ws, {"t": "error", "error": "this board has not let you in yet"}, "a subscription before hello")

        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        await expect(ws, {"t": "welcome", "board": "board", "seq": 0, "operations": BOARD_OPERATIONS}, "welcome")

        await ws.send(json.dumps({"t": "ping"}))
        await expect(ws, {"t": "pong"}, "pong")

        await ws.send(json.dumps({"t": "sub", "topics": ["board:changed"]}))
        task = {"id": "t101", "number": "TASK-101", "title": "Water the plants", "categoryId": "work",
                "columnId": "todo"}
        await ws.send(json.dumps({"t": "req", "id": 2, "op": "tasks:create", "args": [task]}))
        seq = await expect_changed(ws, 1, "tasks:create", "t101", "the change of tasks:create")
        await expect_skipping_own(ws, {"t": "res", "id": 2, "ok": True, "value": None}, "the answer to tasks:create")

        await ws.send(json.dumps({"t": "req", "id": 3, "op": "tasks:patch",
                                  "args": ["t101", {"title": "Water the ferns"}]}))
        seq = await expect_changed(ws, seq, "tasks:patch", "t101", "the change of tasks:patch")
        await expect_skipping_own(ws, {"t": "res", "id": 3, "ok": True, "value": None}, "the answer to tasks:patch")

        await ws.send(json.dumps({"t": "req", "id": 4, "op": "tasks:load", "args": []}))
        loaded = await receive_skipping_own(ws)
        titles = [t.get("title") for t in loaded.get("value", [])]
        if loaded.get("id") != 4 or titles != ["Water the ferns"]:
            raise Mismatch(f"the patched task: got {json.dumps(loaded)}")

        await ws.send(json.dumps({"t": "req", "id": 5, "op": "tasks:remove", "args": ["t101"]}))
        seq = await expect_changed(ws, seq, "tasks:remove", "t101", "the change of tasks:remove")
        await expect_skipping_own(ws, {"t": "res", "id": 5, "ok": True, "value": None}, "the answer to tasks:remove")

        await ws.send(json.dumps({"t": "req", "id": 6, "op": "tasks:nope", "args": []}))
        await expect_skipping_own(ws, {"t": "res", "id": 6, "ok": False, "error": "no handler for tasks:nope"},
                                  "an unknown request")

        kept = {"id": "t102", "number": "TASK-102", "title": "Keep me", "categoryId": "work", "columnId": "todo"}
        await ws.send(json.dumps({"t": "req", "id": 7, "op": "tasks:create", "args": [kept]}))
        await expect_changed(ws, seq, "tasks:create", "t102", "the change of the kept task")
        await expect_skipping_own(ws, {"t": "res", "id": 7, "ok": True, "value": None}, "the answer for the kept task")


async def stranger(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(hello("phone", "Phone"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        await expect(ws, {"t": "error", "error": "this board did not let you in"}, "the refusal")
        try:
            extra = await asyncio.wait_for(ws.recv(), TIMEOUT)
            raise Mismatch(f"the connection stayed open after the refusal and sent {extra!r}")
        except websockets.ConnectionClosed:
            pass


async def load(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        welcome = await receive(ws)
        if welcome.get("t") != "welcome":
            raise Mismatch(f"welcome: got {json.dumps(welcome)}")
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "tasks:load"}))
        loaded = await receive(ws)
        if loaded.get("ok") is not True:
            raise Mismatch(f"tasks:load: got {json.dumps(loaded)}")
        for task in loaded.get("value", []):
            print(f"{task.get('id')} {task.get('title')}")


async def garbage(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send("this is not json")
        await expect(ws, {"t": "error", "error": "that was not a message"}, "text that is not a frame")
        await ws.send(json.dumps({"t": "welcome", "board": "x", "seq": 1, "operations": []}))
        await expect(ws, {"t": "error", "error": "this board has not let you in yet"}, "a server frame before hello")
        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        await receive(ws)
        await ws.send(json.dumps({"t": "pong"}))
        await expect(ws, {"t": "error", "error": "that is not something to say"}, "a server frame after welcome")

async def unsaved(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        await receive(ws)
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "bots:load"}))
        bots = await receive(ws)
        names = [bot.get("name") for bot in bots.get("value", [])]
        if bots.get("ok") is not True or "Velka" not in names:
            raise Mismatch(f"bots:load: got {json.dumps(bots)}")
        task = {"id": "t101", "number": "TASK-101", "title": "Nowhere to keep", "categoryId": "work"}
        await ws.send(json.dumps({"t": "req", "id": 2, "op": "tasks:create", "args": [task]}))
        created = await receive(ws)
        if created.get("ok") is not False or "/plain/board" not in created.get("error", ""):
            raise Mismatch(f"tasks:create: got {json.dumps(created)}")


async def let_in(ws):
    await ws.send(hello("desk", "Desk"))
    await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
    welcome = await receive(ws)
    if welcome.get("t") != "welcome":
        raise Mismatch(f"welcome: got {json.dumps(welcome)}")


# The "board:runs" statuses that came while an answer was awaited, oldest first: the run loop
# reacts to a change in memory, so its status may come before the change's answer.
PASSED_RUNS = []


async def answer(ws, request_id):
    """The answer to one request; events that come first are passed over (run statuses kept)."""
    while True:
        got = await receive(ws)
        if got.get("t") == "ev" and got.get("topic") == "board:runs":
            PASSED_RUNS.append((asyncio.get_running_loop().time(), got))
        if got.get("t") == "res" and got.get("id") == request_id:
            if got.get("ok") is not True:
                raise Mismatch(f"request {request_id}: got {json.dumps(got)}")
            return got.get("value")


async def runs_until(ws, wanted):
    """The first "board:runs" status for which `wanted` holds, counting those passed over, and
    the loop's time it arrived at."""
    while True:
        if PASSED_RUNS:
            at, got = PASSED_RUNS.pop(0)
        else:
            got = await receive(ws)
            at = asyncio.get_running_loop().time()
        if got.get("t") == "ev" and got.get("topic") == "board:runs" and wanted(got.get("payload", {})):
            return got["payload"], at


async def move(uri):
    async with websockets.connect(uri, **CONNECT) as ws:
        await let_in(ws)
        await ws.send(json.dumps({"t": "sub", "topics": ["board:runs"]}))
        task = {"id": "t101", "number": "TASK-101", "title": "Water the plants", "categoryId": "work",
                "columnId": "backlog"}
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "tasks:create", "args": [task]}))
        await answer(ws, 1)
        await asyncio.sleep(1.0)
        moved = asyncio.get_running_loop().time()
        await ws.send(json.dumps({"t": "req", "id": 2, "op": "tasks:patch", "args": ["t101", {"columnId": "todo"}]}))
        await answer(ws, 2)
        _, started = await runs_until(ws, lambda status: (status.get("running") or {}).get("taskId") == "t101")
        print(f"started after {round((started - moved) * 1000)} ms")
        second = {"id": "t102", "number": "TASK-102", "title": "Feed the cat", "categoryId": "work",
                  "columnId": "todo"}
        await ws.send(json.dumps({"t": "req", "id": 3, "op": "tasks:create", "args": [second]}))
        await answer(ws, 3)
        status, _ = await runs_until(ws, lambda status: status.get("waiting"))
        print(f"waiting: {json.dumps(status['waiting'])}")


async def show_task(uri, task_id):
    async with websockets.connect(uri, **CONNECT) as ws:
        await let_in(ws)
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "tasks:load", "args": []}))
        for task in await answer(ws, 1):
            if task.get("id") == task_id:
                print(json.dumps(task))


async def ask(uri, requests):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "waiting")
        welcome = await receive(ws)
        if welcome.get("t") != "welcome":
            raise Mismatch(f"welcome: got {json.dumps(welcome)}")
        print(json.dumps(welcome.get("operations")))
        for number, (op, args) in enumerate(requests, start=1):
            await ws.send(json.dumps({"t": "req", "id": number, "op": op, "args": args}))
            while True:
                got = await receive(ws)
                if got.get("t") == "res" and got.get("id") == number:
                    break
            if got.get("ok") is True:
                print(json.dumps({"ok": True, "value": got.get("value")}))
            else:
                print(json.dumps({"ok": False, "error": got.get("error")}))


MODES = {"session": session, "stranger": stranger, "load": load, "garbage": garbage, "unsaved": unsaved,
         "move": move}


async def relayed(uri, key):
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(hello("desk", "Desk"))
        await expect(ws, {"t": "waiting", "board": "board"}, "desk waits")
        await expect(ws, {"t": "error", "error": "this board did not let you in"}, "desk through the relay is refused")
    async with websockets.connect(uri, **CONNECT) as ws:
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": "laptop", "name": "Laptop",
                                                           "platform": "linux", "token": key}}))
        await expect(ws, {"t": "waiting", "board": "board"}, "laptop waits")
        welcome = await receive(ws)
        if welcome.get("t") != "welcome":
            raise Mismatch(f"laptop's welcome: got {json.dumps(welcome)}")
        await ws.send(json.dumps({"t": "req", "id": 1, "op": "tasks:load", "args": []}))
        await expect(ws, {"t": "res", "id": 1, "ok": True, "value": []}, "the tasks through the relay")


def main():
    port, mode = sys.argv[1], sys.argv[2]
    try:
        uri = f"ws://127.0.0.1:{port}/"
        if mode == "task":
            asyncio.run(show_task(uri, sys.argv[3]))
            return 0
        if mode == "ask":
            asyncio.run(ask(uri, json.loads(sys.argv[3])))
            return 0
        if mode == "relayed":
            asyncio.run(relayed(uri, sys.argv[3]))
            print("ok")
            return 0
        asyncio.run(MODES[mode](uri))
    except Mismatch as mismatch:
        print(mismatch)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
