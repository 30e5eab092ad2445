#!/usr/bin/python3
"""A small stand-in for Chrome's debugging side, for tests that need a browser to misbehave.

Takes Chrome's own arguments ("--remote-debugging-port=N", "--user-data-dir=D"; the others are
ignored), marks the profile folder the way Chrome does (a "SingletonLock" link naming this host
and process), answers "/json/version" and speaks the DevTools Protocol on one WebSocket.
Port 0 picks a free port; the port is printed as "listening N".

Traits in FAKE_BROWSER (comma-separated):
  stubborn  ignores SIGTERM and "Browser.close"
  deaf      opens no port at all (a browser that hangs before it listens)
  replacing the page changes documents while a picture is asked: the first
            "Page.captureScreenshot" is never answered and its page announces a new document
            soon after, the second is refused as Chrome refuses one between two documents, and
            the later ones answer the Base64 of "picture of the new page"
"Target.createTarget" opens a blank page of its own (listed by "Target.getTargets" until
"Target.closeTarget"); "Runtime.enable" and the rest of what a page is instrumented with are
refused as unknown, so a start that needs them fails half way.
Methods of its own: "Fake.targets" answers {"targetIds": [...]} of the open pages; "Fake.big" {"size": n} answers {"data": n times "x"}; "Fake.silent" never
answers; "Fake.crash" ends the process at once; "Fake.deep" answers a result nested 200 deep.
"""
import asyncio
import base64
import itertools
import json
import os
import signal
import socket
import sys
from http import HTTPStatus

import websockets

traits = set(filter(None, os.environ.get("FAKE_BROWSER", "").split(",")))
port = 9227
profile = None
for arg in sys.argv[1:]:
    if arg.startswith("--remote-debugging-port="):
        port = int(arg.split("=", 1)[1])
    elif arg.startswith("--user-data-dir="):
        profile = arg.split("=", 1)[1]

if "stubborn" in traits:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)

lock = None
if profile:
    os.makedirs(profile, exist_ok=True)
    lock = os.path.join(profile, "SingletonLock")
    try:
        os.unlink(lock)
    except FileNotFoundError:
        pass
    os.symlink(f"{socket.gethostname()}-{os.getpid()}", lock)


def leave(code=0):
    if lock:
        try:
            os.unlink(lock)
        except FileNotFoundError:
            pass
    os._exit(code)


def compact(value):
    # As Chrome writes its messages: no blanks, the id first.
    return json.dumps(value, separators=(",", ":"))


pictures_asked = 0
opened = []
created = itertools.count(1)

PAGE = {"targetId": "PAGE1", "type": "page", "title": "", "url": "about:blank", "attached": False,
        "browserContextId": "CTX"}


async def new_document(ws, session_id):
    await asyncio.sleep(0.2)
    await ws.send(compact({"method": "Page.frameNavigated", "sessionId": session_id,
                           "params": {"frame": {"id": "PAGE1", "loaderId": "L2", "url": "http://127.0.0.1/next"},
                                      "type": "Navigation"}}))


async def picture(ws, message, reply):
    global pictures_asked
    pictures_asked += 1
    if pictures_asked == 1:
        asyncio.ensure_future(new_document(ws, message.get("sessionId")))
        return None
    if pictures_asked == 2:
        reply["error"] = {"code": -32000, "message": "Not attached to an active page"}
    else:
        reply["result"] = {"data": base64.b64encode(b"picture of the new page").decode()}
    return reply


async def answer(ws, message):
    method = message.get("method")
    params = message.get("params", {})
    reply = {"id": message["id"]}
    if "sessionId" in message:
        reply["sessionId"] = message["sessionId"]
    if method == "Fake.silent":
        return
    if method == "Fake.crash":
        leave(1)
    if method == "Browser.close":
        if "stubborn" in traits:
            return
        reply["result"] = {}
        await ws.send(compact(reply))
        leave(0)
    if method == "Page.captureScreenshot" and "replacing" in traits:
        reply = await picture(ws, message, reply)
        if reply is None:
            return
    elif method in ("Target.setDiscoverTargets", "Page.enable", "Network.enable"):
        reply["result"] = {}
    elif method == "Target.getTargets":
        reply["result"] = {"targetInfos": [PAGE] + opened}
    elif method == "Target.createTarget":
        page = dict(PAGE, targetId=f"NEW{next(created)}")
        opened.append(page)
        reply["result"] = {"targetId": page["targetId"]}
    elif method == "Target.closeTarget":
        opened[:] = [page for page in opened if page["targetId"] != params.get("targetId")]
        reply["result"] = {"success": True}
    elif method == "Fake.targets":
        reply["result"] = {"targetIds": [page["targetId"] for page in [PAGE] + opened]}
    elif method == "Target.getTargetInfo":
        reply["result"] = {"targetInfo": PAGE}
    elif method == "Target.attachToTarget":
        reply["result"] = {"sessionId": "SESSION-" + params.get("targetId", "")}
    elif method == "Runtime.evaluate":
        if "sessionId" not in message:
            reply["error"] = {"code": -32601, "message": "'Runtime.evaluate' wasn't found"}
        elif params.get("expression") == "1+1":
            reply["result"] = {"result": {"type": "number", "value": 2, "description": "2"}}
        else:
            reply["result"] = {"result": {"type": "string", "value": params.get("expression")}}
    elif method == "Fake.big":
        reply["result"] = {"data": "x" * int(params.get("size", 0))}
    elif method == "Fake.deep":
        text = compact(reply)[:-1] + ',"result":' + "[" * 200 + "]" * 200 + "}"
        await ws.send(text)
        return
    else:
        reply["error"] = {"code": -32601, "message": f"'{method}' wasn't found"}
    await ws.send(compact(reply))


async def session(ws, path):
    async for text in ws:
        await answer(ws, json.loads(text))


async def main():
    holder = {}

    async def version(path, headers):
        if path == "/json/version":
            body = json.dumps({"Browser": "Fake/1.0",
                               "webSocketDebuggerUrl": f"ws://127.0.0.1:{holder['port']}/devtools/browser/fake"})
            return HTTPStatus.OK, [("Content-Type", "application/json")], body.encode()
        return None

    if "deaf" in traits:
        print("listening 0", flush=True)
        await asyncio.Event().wait()
    # Chrome sends no keep-alive pings; a busy machine's slow answer to one would end the socket.
    async with websockets.serve(session, "127.0.0.1", port, process_request=version, max_size=None,
                                compression=None, ping_interval=None) as server:
        holder["port"] = server.sockets[0].getsockname()[1]
        print(f"listening {holder['port']}", flush=True)
        await asyncio.Event().wait()


asyncio.run(main())
