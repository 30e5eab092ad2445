"""Windows onto a running velka-server's chat, on Python's own WebSocket library.

usage: chat_peer.py <port> say
       chat_peer.py <port> ask <join key>
       chat_peer.py <port> pinned
       chat_peer.py <port> line <text> <bot id>
       chat_peer.py <port> scripted <join key>

  say   as this machine ("desk"): subscribes to the board's changes and its composing bots,
        says "Hello there" to the chief and prints, one JSON value per line, what arrived
        until the chief stopped composing (each as [topic, payload]) and then the
        conversation's messages
  ask   "desk", and "laptop" with the join key, open the board "work", "phone" (with the key) the
        board "home"; "desk" asks for
        a plug-in built by form, the three windows each list or do not list the ask, "phone"
        answering it is refused, "laptop" answering it is taken and a second answer is
        refused; prints the ask and what "asks:pending" answered each window before the
        answer, one JSON value per line
  pinned    as "desk": waits until "w1" is online, adds the bot Pia pinned to "w1", says
            "@Pia what is new?" and prints Pia's reply message as JSON
  line      as "desk": says the text and prints the first message that bot posts after it
  scripted  as "desk": opens the vault with a plug-in's secret, a stray script secret, a task
            secret and the Claude Code token, and adds Pia pinned to "w1"; then "w1" and "w2"
            join with the key and hear the chat work. Three lines to Pia: the first is
            answered by "w1" after "w2" is refused for it, "w1" answering without an outcome is
            refused and "w1" borrows secrets; the second "w1" fails with an error that is no
            text; the third nobody answers within the limit, and "w1" answering after it is
            refused; "w2" hears none of the three orders. Prints the first order, the secrets
            lent and Pia's three messages, one JSON value per line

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


class Window:
    """One admitted connection that numbers its requests and keeps the events it is sent."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    @classmethod
    async def open(cls, uri, machine_id, board=None, token=""):
        ws = await websockets.connect(uri, **CONNECT)
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": machine_id, "name": machine_id.upper(),
                                                           "platform": "linux", "token": token}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                break
            if got.get("t") != "waiting":
                raise Mismatch(f"{machine_id} was not let in: {json.dumps(got)}")
        window = cls(ws)
        window.name = machine_id
        if board is not None:
            await window.ask("messages:board", board)
        return window

    async def subscribe(self, topics):
        await self.ws.send(json.dumps({"t": "sub", "topics": topics}))

    async def receive(self):
        got = json.loads(await asyncio.wait_for(self.ws.recv(), TIMEOUT))
        if got.get("t") == "ev":
            self.events.append(got)
        return got

    async def ask(self, op, *args):
        """The answer's value; a failed request is a mismatch."""
        self.next_id += 1
        wanted = self.next_id
        await self.ws.send(json.dumps({"t": "req", "id": wanted, "op": op, "args": list(args)}))
        while True:
            got = await self.receive()
            if got.get("t") == "res" and got.get("id") == wanted:
                if got.get("ok") is not True:
                    raise Mismatch(f"{op}: got {json.dumps(got)}")
                return got.get("value")

    async def event(self, topic):
        """The next event of the topic, the ones already kept first."""
        while True:
            for seen in self.events:
                if seen.get("topic") == topic:
                    self.events.remove(seen)
                    return seen["payload"]
            await self.receive()

    async def close(self):
        await self.ws.close()


async def say(uri):
    desk = await Window.open(uri, "desk")
    await desk.subscribe(["board:changed", "board:thinking"])
    await desk.ask("runs:status")  # the subscription is in place once a later request is answered
    if await desk.ask("chat:say", "Hello there") is not True:
        raise Mismatch("chat:say did not answer true")
    # Events that came before the answer are kept too.
    arrived, composed, at = [], False, 0
    while True:
        while at == len(desk.events):
            await desk.receive()
        got = desk.events[at]
        at += 1
        arrived.append([got["topic"], got["payload"]])
        if got["topic"] == "board:thinking":
            if got["payload"].get("botIds"):
                composed = True
            elif composed:
                break
    for item in arrived:
        print(json.dumps(item))
    print(json.dumps(await desk.ask("messages:load")))
    await desk.close()


async def ask(uri, key):
    desk = await Window.open(uri, "desk", "work")
    laptop = await Window.open(uri, "laptop", "work", key)
    phone = await Window.open(uri, "phone", "home", key)
    for window in (desk, laptop, phone):
        await window.subscribe(["board:ask", "board:asked"])
        await window.ask("runs:status")
    if await desk.ask("chat:say", "please set up an mta for outgoing mail") is not True:
        raise Mismatch("chat:say did not answer true")
    raised = await laptop.event("board:ask")
    print(json.dumps(raised))
    if raised.get("kind") != "form" or raised.get("boardId") != "work":
        raise Mismatch(f"not the form ask of the board: {json.dumps(raised)}")
    for window in (desk, laptop, phone):
        print(json.dumps(await window.ask("asks:pending")))
    if await phone.ask("asks:answer", raised["id"], True) is not False:
        raise Mismatch("a window of another board answered the ask")
    if await laptop.ask("asks:answer", raised["id"], True) is not True:
        raise Mismatch("the second window of the board could not answer the ask")
    settled = await desk.event("board:asked")
    if settled != {"id": raised["id"], "boardId": "work"}:
        raise Mismatch(f"board:asked said {json.dumps(settled)}")
    if await desk.ask("asks:answer", raised["id"], True) is not False:
        raise Mismatch("a second answer was taken")
    if await laptop.ask("asks:pending") != []:
        raise Mismatch("the answered ask is still pending")
    for window in (desk, laptop, phone):
        await window.close()


PIA = {"id": "pia", "name": "Pia", "role": "Researcher", "machineId": "w1"}


async def reply_of(window, bot_id, after):
    """The first message of the bot after the given number of messages, looked at twice a second."""
    for _ in range(TIMEOUT * 2):
        messages = await window.ask("messages:load", 1000)
        for message in messages[after:]:
            if message.get("botId") == bot_id:
                return message
        await asyncio.sleep(0.5)
    raise Mismatch(f"{bot_id} never answered: {json.dumps(await window.ask('messages:load'))}")


async def said(window, text, bot_id):
    before = len(await window.ask("messages:load", 1000))
    if await window.ask("chat:say", text) is not True:
        raise Mismatch("chat:say did not answer true")
    return await reply_of(window, bot_id, before)


async def online(window, machine):
    for _ in range(TIMEOUT * 2):
        for known in await window.ask("board:machines"):
            if known.get("id") == machine and known.get("online") is True:
                return
        await asyncio.sleep(0.5)
    raise Mismatch(f"{machine} never came online")


async def pinned(uri):
    desk = await Window.open(uri, "desk")
    await online(desk, "w1")
    await desk.ask("bots:create", PIA)
    print(json.dumps(await said(desk, "@Pia what is new?", "pia")))
    await desk.close()


async def line(uri, text, bot_id):
    desk = await Window.open(uri, "desk")
    print(json.dumps(await said(desk, text, bot_id)))
    await desk.close()


async def refused(window, op, *args, wanted=False):
    got = await window.ask(op, *args)
    if got != wanted:
        raise Mismatch(f"{op} from {window.name} answered {json.dumps(got)}")


async def scripted(uri, key):
    desk = await Window.open(uri, "desk")
    if await desk.ask("vault:set-passphrase", "correct horse battery") is not True:
        raise Mismatch("vault:set-passphrase did not open the vault")
    await desk.ask("plugins:save", [{"id": "mail", "name": "Mail", "command": "mail-server",
                                     "envName": "MAIL_TOKEN", "envValue": "mail-secret-4711"}])
    await desk.ask("scripts:set-secret", "script.gone.TOKEN", "stray-script-secret")
    await desk.ask("cli:set-token", "sign-in-0815")
    await desk.ask("tasks:create", {"id": "t201", "number": "TASK-201", "title": "Parked", "categoryId": "work",
                                    "columnId": "backlog", "secrets": {"API_KEY": "task-secret-1234"}})
    await desk.ask("bots:create", PIA)
    w1 = await Window.open(uri, "w1", None, key)
    w2 = await Window.open(uri, "w2", None, key)
    w1.name, w2.name = "w1", "w2"
    for worker in (w1, w2):
        await worker.subscribe(["board:chat-work"])
        await worker.ask("runs:status")
    answer = {"ok": True, "outcome": {"reply": "From w1.", "actions": [], "userName": "", "mentions": [],
                                      "remember": []}}

    before = len(await desk.ask("messages:load", 1000))
    await desk.ask("chat:say", "@Pia first")
    order = await w1.event("board:chat-work")
    print(json.dumps(order))
    run_id = order["runId"]
    await refused(w2, "chat:done", run_id, answer)
    await refused(w2, "chat:secrets", run_id, ["mcp.mail.MAIL_TOKEN", "cli.claude-code.token"], wanted={})
    await refused(w1, "chat:done", run_id, {"ok": True})
    print(json.dumps(await w1.ask("chat:secrets", run_id, ["mcp.mail.MAIL_TOKEN", "cli.claude-code.token",
                                                           "task.t201.API_KEY", "script.gone.TOKEN",
                                                           "mcp.nothing.HERE", 7])))
    await refused(w1, "chat:done", run_id, answer, wanted=True)
    await refused(w1, "chat:done", run_id, answer)
    print(json.dumps(await reply_of(desk, "pia", before)))

    before = len(await desk.ask("messages:load", 1000))
    await desk.ask("chat:say", "@Pia second")
    order = await w1.event("board:chat-work")
    await refused(w1, "chat:done", order["runId"], {"ok": False, "error": 7}, wanted=True)
    print(json.dumps(await reply_of(desk, "pia", before)))

    before = len(await desk.ask("messages:load", 1000))
    await desk.ask("chat:say", "@Pia third")
    order = await w1.event("board:chat-work")
    print(json.dumps(await reply_of(desk, "pia", before)))
    await refused(w1, "chat:done", order["runId"], answer)
    await refused(w1, "chat:secrets", order["runId"], ["cli.claude-code.token"], wanted={})
    # The three orders went to w1 alone: w2, which subscribed as well, heard none of them (its
    # last answer comes after any event published before it).
    await w2.ask("runs:status")
    if any(e.get("topic") == "board:chat-work" for e in w2.events):
        raise Mismatch(f"w2 was sent another machine's chat turn: {json.dumps(w2.events)}")
    for window in (w1, w2, desk):
        await window.close()


def main():
    port, mode = sys.argv[1], sys.argv[2]
    uri = f"ws://127.0.0.1:{port}/"
    try:
        if mode == "say":
            asyncio.run(say(uri))
        elif mode == "ask":
            asyncio.run(ask(uri, sys.argv[3]))
        elif mode == "pinned":
            asyncio.run(pinned(uri))
        elif mode == "line":
            asyncio.run(line(uri, sys.argv[3], sys.argv[4]))
        else:
            asyncio.run(scripted(uri, sys.argv[3]))
    except Mismatch as mismatch:
        print(mismatch)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
