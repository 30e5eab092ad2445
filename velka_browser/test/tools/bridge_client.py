"""Drives the recordings bridge over a real TCP socket and prints what came back.

Usage: bridge_client.py BRIDGE_FILE
Prints one JSON object: for each scenario, the answers read (in the order they arrived).
"""
import json
import socket
import sys
import time

with open(sys.argv[1]) as f:
    bridge = json.load(f)
host, port = bridge["address"].split(":")
token = bridge["token"]


def connect():
    s = socket.create_connection((host, int(port)), timeout=5)
    return s


def read_answers(s, count, wait=3.0):
    """Reads up to `count` answer lines, giving up after `wait` seconds of silence."""
    answers, pending = [], b""
    s.settimeout(wait)
    while len(answers) < count:
        try:
            chunk = s.recv(65536)
        except (socket.timeout, OSError):
            break
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            answers.append(json.loads(line))
    return answers


def send(s, *requests, sep=b"\n"):
    s.sendall(sep.join(r if isinstance(r, bytes) else json.dumps(r).encode() for r in requests) + sep)


def signed(request):
    return dict(request, token=token)


out = {}

s = connect()
send(s, signed({"op": "list"}))
out["list"] = read_answers(s, 1)

send(s, b"hello", b"[1]", b"   ", signed({"id": "after", "op": "list"}))
out["malformed"] = read_answers(s, 2, wait=1.5)

send(s, signed({"id": 7, "op": "call"}), signed({"id": 8, "op": "run"}), signed({"id": 9}),
     signed({"id": 10, "op": "call", "tool": ""}), signed({"id": 11, "op": "call", "tool": "nope"}))
out["errors"] = sorted(read_answers(s, 5), key=lambda a: a["id"])

send(s, signed({"id": "slow", "op": "call", "tool": "shops", "args": {"delayMs": 700, "city": "Oslo"}}),
     signed({"id": "quick", "op": "list"}))
out["order"] = [a["id"] for a in read_answers(s, 2)]

s.sendall((json.dumps(signed({"id": "a", "op": "call", "tool": "shops", "args": "not an object"})) + "\r\n" +
           json.dumps(signed({"id": "b", "op": "call", "tool": "shops", "args": {"dry_run": True}})) + "\r\n").encode())
out["crlf"] = sorted(read_answers(s, 2), key=lambda a: a["id"])

send(s, signed({"id": "fails", "op": "call", "tool": "broken"}))
out["failure"] = read_answers(s, 1)
s.close()


def ended(s):
    """Whether the bridge let the connection go: end of stream or a reset."""
    s.settimeout(30)
    try:
        return s.recv(1) == b""
    except OSError:
        return True


def ended_after_answers(s):
    """Whether the bridge let the connection go once its answers were read."""
    s.settimeout(30)
    try:
        while s.recv(65536) != b"":
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


# A request without the right token is answered once, then the connection ends; a line after
# it is not answered.
out["token"], out["token-ended"] = [], []
for unsigned in ({"id": "none", "op": "call", "tool": "shops"}, dict(signed({"id": "wrong", "op": "list"}), token=token[:-1] + "x"),
                 {"id": "number", "op": "list", "token": 5}):
    s = connect()
    send(s, unsigned)
    out["token"] += read_answers(s, 1)
    try:
        send(s, signed({"id": "after-refusal", "op": "list"}))
    except OSError:
        pass
    out["token-ended"].append(ended(s))
    s.close()
out["token"].sort(key=lambda a: a["id"])

# Lines without the token sent as fast as they go, never reading: the bridge answers the first
# and lets the connection go instead of queueing an answer for each.
s = connect()
flood = b"{}\n" * (700 * 1024)
sent = 0
try:
    s.settimeout(30)
    while sent < len(flood):
        sent += s.send(flood[sent:sent + 65536])
except OSError:
    pass
out["flood-sent"] = sent
out["flood-ended"] = ended_after_answers(s)
s.close()

# A line over 1 MiB ends reading that connection; another connection is served.
s = connect()
try:
    s.sendall(b'{"pad": "' + b"x" * (1024 * 1024 + 10))
    time.sleep(0.3)
    s.sendall(b'"}\n' + json.dumps(signed({"id": "after-long", "op": "list"})).encode() + b"\n")
except OSError:
    pass  # the bridge stopped reading and let the connection go
out["long"] = read_answers(s, 1, wait=1.5)
s.close()

# Bytes that are not UTF-8 end reading too.
s = connect()
try:
    send(s, b'{"id": "\xff"}', signed({"id": "after-bad", "op": "list"}))
except OSError:
    pass
out["bad-utf8"] = read_answers(s, 1, wait=1.5)
s.close()

s = connect()
send(s, signed({"id": "fresh", "op": "list"}))
out["fresh"] = [a["id"] for a in read_answers(s, 1)]
s.close()

print(json.dumps(out))
