#!/usr/bin/python3
"""A stand-in for the local model server's HTTP interface, for the engine's tests. It answers
"/api/tags" and "/api/chat" from a script and writes every chat request body it gets, one JSON
object per line, to a log. Usage: ollama_server.py SCRIPT LOG; prints "port N" once listening.

The script is a JSON object:
  "models": the model names "/api/tags" lists (absent: the tags request answers 500);
  "chat": a list of answers, one per chat request in order, the last repeated when the list
          runs out. An answer is {"status", "json"} (a JSON body), {"status", "text"} (a plain
          body) or {"message": {...}, "done_reason": ...} (a 200 reply with that message);
          "delay" (seconds) holds any answer back that long.
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

script_path, log_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()
seen = [0]


def script():
    with open(script_path) as f:
        return json.load(f)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("content-type", kind)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path != "/api/tags":
            return self.answer(404, "404 page not found", "text/plain")
        models = script().get("models")
        if models is None:
            return self.answer(500, json.dumps({"error": "not ready"}))
        self.answer(200, json.dumps({"models": [{"name": m, "size": 1} for m in models]}))

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length).decode()
        if self.path != "/api/chat":
            return self.answer(404, "404 page not found", "text/plain")
        with lock:
            index = seen[0]
            seen[0] += 1
            with open(log_path, "a") as log:
                log.write(json.dumps({"contentType": self.headers.get("content-type"),
                                      "body": json.loads(body)}) + "\n")
        answers = script().get("chat", [])
        step = answers[min(index, len(answers) - 1)] if answers else {"status": 500, "text": "no script"}
        if step.get("delay"):
            time.sleep(step["delay"])
        if "message" in step:
            reply = {"model": "fake", "message": step["message"], "done": True,
                     "done_reason": step.get("done_reason", "stop")}
            return self.answer(200, json.dumps(reply))
        if "json" in step:
            return self.answer(step.get("status", 200), json.dumps(step["json"]))
        return self.answer(step.get("status", 200), step.get("text", ""), "text/plain")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_address[1]}", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
