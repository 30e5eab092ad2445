#!/usr/bin/python3
"""A small MCP server on standard streams for the plug-in client's tests, with the ways a
real one goes wrong on call: it exits with a code, never answers, floods its output, answers
with an error, or lists a tool badly. The first argument picks how it starts:

  normal            answers everything
  bad-description   lists a tool whose description is a number
  silent-init       never answers "initialize"
  dies-at-start     exits with code 5 before reading anything

Every start appends a line to the file named by FAKE_MCP_STARTS, when set.
"""

import json
import os
import sys
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "normal"

if os.environ.get("FAKE_MCP_STARTS"):
    with open(os.environ["FAKE_MCP_STARTS"], "a") as starts:
        starts.write(f"{os.getpid()}\n")

if mode == "dies-at-start":
    sys.exit(5)

out = sys.stdout


def send(message):
    out.write(json.dumps(message) + "\n")
    out.flush()


def reply(request, result):
    send({"jsonrpc": "2.0", "id": request["id"], "result": result})


def text(value):
    return {"content": [{"type": "text", "text": value}]}


TOOLS = [
    {"name": "echo", "description": "Says the message back", "inputSchema": {
        "type": "object", "properties": {"message": {"type": "string"}}}},
    {"name": "bare"},
    {"title": "a tool without a name"},
    {"name": "secret", "description": None, "inputSchema": "not an object"},
]


def call(request):
    params = request.get("params", {})
    name = params.get("name")
    args = params.get("arguments", {})
    if name == "echo":
        return reply(request, text("echo: " + str(args.get("message", ""))))
    if name == "mixed":
        return reply(request, {"content": [{"type": "text", "text": "the chart"},
                                           {"type": "image", "data": "AAAA", "mimeType": "image/png"},
                                           {"data": "no type"}, "not an object"]})
    if name == "nothing":
        return reply(request, {"content": []})
    if name == "fails":
        return reply(request, {"content": [{"type": "text", "text": "the disk is full"}], "isError": True})
    if name == "refuses":
        return send({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32602, "message": "no such record"}})
    if name == "refuses-plainly":
        return send({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32602}})
    if name == "env":
        return reply(request, text(os.environ.get(args.get("name", ""), "(unset)")))
    if name == "exit3":
        sys.stderr.write("giving up\n")
        sys.stderr.flush()
        os._exit(3)
    if name == "hang":
        sys.stderr.write("waiting for a lock that never comes\n")
        sys.stderr.flush()
        return
    if name == "noise-first":
        # Lines that answer nothing come before the answer and are passed over.
        out.write("not json at all\n[1, 2]\n{\"jsonrpc\": \"2.0\", \"method\": \"notifications/progress\"}\n")
        out.write("{\"id\": \"" + str(request["id"]) + "\", \"result\": {}}\n")
        return reply(request, text("after the noise"))
    if name == "long-line":
        # A line far longer than any reply worth holding, then the real answer.
        chunk = "x" * (1 << 20)
        for _ in range(int(args.get("mib", 40))):
            out.write(chunk)
        out.write("\n")
        return reply(request, text("after the long line"))
    if name == "flood":
        # Output without end and never an answer.
        line = "y" * 4096 + "\n"
        while True:
            out.write(line)
    if name == "sleep":
        time.sleep(float(args.get("seconds", 1)))
        return reply(request, text("slept"))
    return send({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32601, "message": f"unknown tool {name}"}})


def main():
    while True:
        line = sys.stdin.readline()
        if not line:
            return
        line = line.strip()
        if not line:
            continue
        request = json.loads(line)
        method = request.get("method")
        if "id" not in request:
            continue
        if method == "initialize":
            if mode == "silent-init":
                continue
            reply(request, {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                            "serverInfo": {"name": "fake", "version": "1"}})
        elif method == "tools/list":
            tools = list(TOOLS)
            if mode == "bad-description":
                tools.append({"name": "odd", "description": 42})
            reply(request, {"tools": tools})
        elif method == "tools/call":
            call(request)
        else:
            send({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32601, "message": "unknown method"}})


try:
    main()
except BrokenPipeError:
    pass
