"""Loopback HTTPS stand-in for the AI meeting service, for the upload tests.

Usage: ai_meeting_server.py ROOT CERT KEY
Every request is appended to ROOT/requests.jsonl as {"op", "body", "headers"}.
Uploaded files are kept in ROOT/uploads/<name>. What the service answers is
read from ROOT/config.json at each request:
  create          the "data" of the meeting/create answer
  refuse          {op: code}: answer that op with {"code": code}
  busy            {op: n}: answer that op n times with status 503 first
  upload_scheme   scheme of the upload addresses handed out (default https)
  pending_polls   how many summary polls answer "processing" first
  summary         the "data" of the final summary answer
  generation      a name for the counts above; a new one starts them afresh
  redirect        {op: where}: answer that op with a 307 to the same path on
                  "other-host" (127.0.0.1 instead of localhost), "http" (a
                  plain-text listener of this program) or "same-host"; the
                  redirected request is recorded as "<op> redirected"
  drip            {op: seconds}: send that op's answer one byte at a time, the
                  given seconds apart
  oversize        {op: bytes}: answer that op with a JSON object of that many
                  bytes; how many were sent before the client went is
                  recorded as {"op": "<op> sent", "body": {"bytes": n}}
Prints the port on its first line once it listens.
"""
import json
import os
import sys
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../..", "simulator", "testing"))
import tls_test_server  # noqa: E402

ROOT = sys.argv[1]
CERT = sys.argv[2]
KEY = sys.argv[3]
LOCK = threading.Lock()
COUNTS = {}
PREFIX = "/ai-meeting/v1/"


def config():
    try:
        with open(os.path.join(ROOT, "config.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def record(op, body, headers):
    with LOCK:
        with open(os.path.join(ROOT, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"op": op, "body": body, "headers": headers}) + "\n")


def count(key):
    key = config().get("generation", "") + " " + key
    with LOCK:
        COUNTS[key] = COUNTS.get(key, 0) + 1
        return COUNTS[key]


class Handler(tls_test_server.QuietHandler):
    op = ""

    def send_json(self, status, obj):
        cfg = config()
        oversize = cfg.get("oversize", {}).get(self.op, 0)
        if oversize:
            return self.send_oversized(status, obj, oversize)
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        drip = cfg.get("drip", {}).get(self.op, 0)
        if not drip:
            self.wfile.write(body)
            return
        # A client that gives up ends the drip with a broken connection.
        for i in range(len(body)):
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
            time.sleep(drip)

    def send_oversized(self, status, obj, size):
        head = json.dumps(obj).encode()[:-1] + b', "pad": "'
        tail = b'"}'
        body_size = max(size, len(head) + len(tail))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(body_size))
        self.end_headers()
        sent = 0
        try:
            self.wfile.write(head)
            sent += len(head)
            chunk = b"x" * 65536
            left = body_size - len(head) - len(tail)
            while left > 0:
                block = chunk[:min(left, len(chunk))]
                self.wfile.write(block)
                sent += len(block)
                left -= len(block)
            self.wfile.write(tail)
            sent += len(tail)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        record(self.op + " sent", {"bytes": sent, "of": body_size}, {})

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def do_PUT(self):
        data = self.read_body()
        name = os.path.basename(self.path)
        os.makedirs(os.path.join(ROOT, "uploads"), exist_ok=True)
        with open(os.path.join(ROOT, "uploads", name), "wb") as f:
            f.write(data)
        record("put", {"name": name, "size": len(data)}, dict(self.headers.items()))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        raw = self.read_body()
        if not self.path.startswith(PREFIX):
            return self.send_json(404, {"code": 404})
        path, _, query = self.path.partition("?")
        op = path[len(PREFIX):]
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            return self.send_json(400, {"code": 400})
        cfg = config()
        if query == "redirected":
            record(op + " redirected", body, dict(self.headers.items()))
        else:
            record(op, body, dict(self.headers.items()))
            where = cfg.get("redirect", {}).get(op)
            if where:
                port = self.server.server_address[1]
                target = {"other-host": "https://127.0.0.1:%d", "http": "http://localhost:%d",
                          "same-host": "https://localhost:%d"}[where] % port
                if where == "http":
                    target = "http://localhost:%d" % PLAIN_PORT[0]
                self.send_response(307)
                self.send_header("Location", target + path + "?redirected")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.op = op
        busy = cfg.get("busy", {}).get(op, 0)
        if busy and count("busy " + op) <= busy:
            return self.send_json(503, {"code": 503})
        if op in cfg.get("refuse", {}):
            return self.send_json(200, {"code": cfg["refuse"][op], "message": "refused"})
        if op == "meeting/create":
            return self.send_json(200, {"code": 0, "data": cfg.get("create", {"meetingId": "cloud-1"})})
        if op == "file/upload-url":
            n = count("upload")
            name = "%d-%s-%d.%s" % (n, body["fileType"], body["index"], body["suffix"])
            scheme = cfg.get("upload_scheme", "https")
            port = self.server.server_address[1]
            return self.send_json(200, {"code": 0, "data": {
                "fileUrl": "%s://localhost:%d/upload/%s" % (scheme, port, name),
                "fileObjectName": "objects/" + name,
                "fileHeader": {"name": "x-upload-token", "value": "token-%d" % n},
                "contentType": "application/octet-stream"}})
        if op == "meeting/summary":
            if count("poll") <= cfg.get("pending_polls", 0):
                return self.send_json(200, {"code": 0, "data": {"status": "processing"}})
            data = dict(cfg.get("summary", {"result": 0, "link": "https://summary.example/1"}))
            data["status"] = "done"
            return self.send_json(200, {"code": 0, "data": data})
        return self.send_json(200, {"code": 0, "data": {}})


# A plain-text listener beside the service: a client that followed a
# redirect to plain text would be heard here.
PLAIN_PORT = [0]


def serve_plain():
    from http.server import ThreadingHTTPServer
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    PLAIN_PORT[0] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    serve_plain()
    tls_test_server.serve(Handler, CERT, KEY)


main()
