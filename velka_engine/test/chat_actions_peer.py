"""Windows onto a running velka-server whose chief answers from a script, carrying out the
actions of its replies, on Python's own WebSocket library.

usage: chat_actions_peer.py <port> filed
       chat_actions_peer.py <port> delete <join key>
       chat_actions_peer.py <port> secret <join key>
       chat_actions_peer.py <port> details <join key>

  filed    as "desk": adds Ann (start column "todo", pinned to the machine "w9" that never
           comes) and says one line; prints the tasks and then the messages, one JSON value
           per line
  delete   "desk" files TASK-101 and says one line; "laptop" (with the key) answers the
           confirmation it is asked with yes; prints the ask, the tasks and the messages
  secret   "desk" opens the vault and says a line (a plug-in is added), locks the vault and says
           another (the vault ask comes), opens it and says a third: "laptop" answers the secure
           box it is shown with the password, and the chief's next turn follows; prints the
           asks shown and the messages
  details  "desk" says a line, "laptop" answers the details form it is shown with a secret in
           it, and the chief's next turn follows; prints the ask and the messages

Prints "ok" and exits 0 when every answer was the one expected; otherwise says which one was
not and exits 1.
"""

import asyncio
import json
import sys

from chat_peer import Mismatch, Window

PASSWORD = "pw-5ecret-77"
DETAIL = "Zq-99-secret"


class Turns:
    """Follows the chief's composing: a turn is over once the chief was composing and stopped."""

    def __init__(self, window):
        self.window = window
        self.at = 0

    async def finished(self):
        composing = False
        while True:
            while self.at == len(self.window.events):
                await self.window.receive()
            got = self.window.events[self.at]
            self.at += 1
            if got.get("topic") != "board:thinking":
                continue
            if "velka" in got["payload"].get("botIds", []):
                composing = True
            elif composing:
                return


async def opened(uri, key=None):
    desk = await Window.open(uri, "desk", "work")
    await desk.subscribe(["board:thinking"])
    await desk.ask("runs:status")
    laptop = None
    if key is not None:
        laptop = await Window.open(uri, "laptop", "work", key)
        await laptop.subscribe(["board:ask"])
        await laptop.ask("runs:status")
    return desk, laptop


async def closed(*windows):
    """Ends each window's connection: one left open holds the interpreter's exit for seconds."""
    for window in windows:
        if window is not None:
            await window.close()


async def say(desk, turns, text):
    if await desk.ask("chat:say", text) is not True:
        raise Mismatch("chat:say did not answer true")
    await turns.finished()


async def filed(uri):
    desk, _ = await opened(uri)
    turns = Turns(desk)
    await desk.ask("bots:create", {"id": "ann", "name": "Ann", "role": "Developer", "machineId": "w9",
                                   "startColumnId": "todo", "doneColumnId": "done"})
    await say(desk, turns, "File the leak and its fix")
    print(json.dumps(await desk.ask("tasks:load")))
    print(json.dumps(await desk.ask("messages:load")))
    await closed(desk)


async def delete(uri, key):
    desk, laptop = await opened(uri, key)
    turns = Turns(desk)
    await desk.ask("tasks:create", {"id": "t101", "number": "TASK-101", "title": "Old news", "columnId": "backlog"})
    if await desk.ask("chat:say", "Delete TASK-101") is not True:
        raise Mismatch("chat:say did not answer true")
    asked = await laptop.event("board:ask")
    print(json.dumps(asked))
    if await laptop.ask("asks:answer", asked["id"], True) is not True:
        raise Mismatch("the yes was not taken")
    await turns.finished()
    print(json.dumps(await desk.ask("tasks:load")))
    print(json.dumps(await desk.ask("messages:load")))
    await closed(desk, laptop)


async def secret(uri, key):
    desk, laptop = await opened(uri, key)
    turns = Turns(desk)
    await desk.ask("vault:set-passphrase", "correct horse")
    await say(desk, turns, "Add the outgoing mail plug-in")
    await desk.ask("vault:lock")
    await say(desk, turns, "Ask me for its password")
    shown = [await laptop.event("board:ask")]
    await desk.ask("vault:unlock", "correct horse")
    if await desk.ask("chat:say", "The vault is open now") is not True:
        raise Mismatch("chat:say did not answer true")
    box = await laptop.event("board:ask")
    shown.append(box)
    await turns.finished()
    if await laptop.ask("asks:answer", box["id"], {"SMTP_PASSWORD": PASSWORD}) is not True:
        raise Mismatch("the secure box's answer was not taken")
    await turns.finished()
    for each in shown:
        print(json.dumps(each))
    print(json.dumps(await desk.ask("messages:load")))
    await closed(desk, laptop)


async def details(uri, key):
    desk, laptop = await opened(uri, key)
    turns = Turns(desk)
    if await desk.ask("chat:say", "Log in to the site for me") is not True:
        raise Mismatch("chat:say did not answer true")
    form = await laptop.event("board:ask")
    await turns.finished()
    answer = {"shown": "User: ann\nPassword: " + DETAIL, "given": "user=ann password=" + DETAIL, "secrets": [DETAIL]}
    if await laptop.ask("asks:answer", form["id"], answer) is not True:
        raise Mismatch("the form's answer was not taken")
    await turns.finished()
    print(json.dumps(form))
    print(json.dumps(await desk.ask("messages:load")))
    await closed(desk, laptop)


def main():
    uri = f"ws://127.0.0.1:{sys.argv[1]}"
    what = sys.argv[2]
    scenarios = {"filed": lambda: filed(uri), "delete": lambda: delete(uri, sys.argv[3]),
                 "secret": lambda: secret(uri, sys.argv[3]), "details": lambda: details(uri, sys.argv[3])}
    try:
        asyncio.run(scenarios[what]())
    except Mismatch as e:
        print(f"mismatch: {e}")
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
