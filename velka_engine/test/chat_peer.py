"""Windows onto a running velka-server's chat, on Python's own WebSocket library.

usage: chat_peer.py <port> say
       chat_peer.py <port> ask <join key>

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

Prints "ok" and exits 0 when every answer was the one expected; otherwise says which one was
not and exits 1.
"""

import asyncio
import json
import sys

import websockets

TIMEOUT = 30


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
        ws = await websockets.connect(uri, max_size=None)
        await ws.send(json.dumps({"t": "hello", "client": {"machineId": machine_id, "name": machine_id.upper(),
                                                           "platform": "linux", "token": token}}))
        while True:
            got = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if got.get("t") == "welcome":
                break
            if got.get("t") != "waiting":
                raise Mismatch(f"{machine_id} was not let in: {json.dumps(got)}")
        window = cls(ws)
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


def main():
    port, mode = sys.argv[1], sys.argv[2]
    uri = f"ws://127.0.0.1:{port}/"
    try:
        asyncio.run(say(uri) if mode == "say" else ask(uri, sys.argv[3]))
    except Mismatch as mismatch:
        print(mismatch)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
