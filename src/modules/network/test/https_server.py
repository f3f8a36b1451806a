"""Loopback HTTPS server for the network tests.

Routes:
  /echo...            JSON with the raw request path and the request headers
                      (a POST also with its body as text)
  /app/v1/common/X    the file ROOT/answers/X, status from ROOT/answers/X.status;
                      each request's path and headers are appended to
                      ROOT/asked.log as a line of JSON
  /files/X            the file ROOT/files/X
  /short/X            announces the size of ROOT/files/X, sends half, closes
  /stall/X            announces the size of ROOT/files/X, sends half, then a
                      byte every 0.2 s until the client closes (at most 300);
                      also for a POST, after its body
  /gzip/X             the file ROOT/files/X sent gzip-encoded
  /status/N           status N with a small error page
  /resume/X           without Range like /short/X; with "Range: bytes=N-" the
                      rest of ROOT/files/X (of X.rest when that exists) as a
                      206 part; every Range asked is appended to ROOT/ranges.log
  /resume-other/X     like /resume/X, but the part claims a package one byte
                      longer
Prints the port on its first line once it listens.
"""
import gzip
import json
import os
import sys
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../..", "simulator", "testing"))
import tls_test_server  # noqa: E402

ROOT = sys.argv[1]
CERT = sys.argv[2]
KEY = sys.argv[3]


class Handler(tls_test_server.QuietHandler):
    def send_body(self, status, body, headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("/echo"):
            body = json.dumps({"path": path, "headers": {k: v for k, v in self.headers.items()}}).encode()
            return self.send_body(200, body, {"Content-Type": "application/json"})
        if path.startswith("/app/v1/common/"):
            with open(os.path.join(ROOT, "asked.log"), "a") as asked:
                asked.write(json.dumps({"path": path, "headers": {k: v for k, v in self.headers.items()}}) + "\n")
            name = os.path.join(ROOT, "answers", path[len("/app/v1/common/"):].split("?")[0])
            if not os.path.isfile(name):
                return self.send_body(404, b"no such answer")
            status = 200
            if os.path.isfile(name + ".status"):
                status = int(open(name + ".status").read().strip())
            return self.send_body(status, open(name, "rb").read())
        if path.startswith("/status/"):
            return self.send_body(int(path[len("/status/"):]), b"<html>error page</html>")
        for prefix in ("/resume/", "/resume-other/"):
            if path.startswith(prefix):
                base = os.path.basename(path[len(prefix):])
                name = os.path.join(ROOT, "files", base)
                if not os.path.isfile(name):
                    return self.send_body(404, b"missing")
                data = open(name, "rb").read()
                asked = self.headers.get("Range")
                if not asked:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                with open(os.path.join(ROOT, "ranges.log"), "a") as log:
                    log.write(asked + "\n")
                first = int(asked[len("bytes="):].rstrip("-"))
                if os.path.isfile(name + ".rest"):
                    data = open(name + ".rest", "rb").read()
                total = len(data) + (1 if prefix == "/resume-other/" else 0)
                return self.send_body(206, data[first:], {"Content-Range": "bytes %d-%d/%d" % (first, len(data) - 1, total)})
        if path.startswith("/nolength/"):
            # No Content-Length: the body ends with the connection. Its first
            # half is heard of before the rest arrives.
            data = open(os.path.join(ROOT, "files", os.path.basename(path[len("/nolength/"):])), "rb").read()
            self.send_response(200)
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(0.5)
            self.wfile.write(data[len(data) // 2:])
            self.wfile.flush()
            self.close_connection = True
            return
        for prefix in ("/files/", "/short/", "/gzip/", "/stall/"):
            if path.startswith(prefix):
                name = os.path.join(ROOT, "files", os.path.basename(path[len(prefix):]))
                if not os.path.isfile(name):
                    return self.send_body(404, b"missing")
                data = open(name, "rb").read()
                if prefix == "/files/":
                    return self.send_body(200, data, {"Content-Type": "application/octet-stream"})
                if prefix == "/gzip/":
                    return self.send_body(200, gzip.compress(data), {"Content-Encoding": "gzip"})
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                if prefix == "/stall/":
                    # A byte every 0.2 s, so that the client keeps hearing
                    # of progress, until it closes (or a minute has passed).
                    rest = data[len(data) // 2:]
                    try:
                        for i in range(min(len(rest), 300)):
                            time.sleep(0.2)
                            self.wfile.write(rest[i:i + 1])
                            self.wfile.flush()
                    except OSError:
                        pass
                self.close_connection = True
                return
        self.send_body(404, b"unknown route")


    def do_POST(self):
        path = self.path
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length > 0 else b""
        if path.startswith("/echo"):
            body = json.dumps({"path": path, "headers": {k: v for k, v in self.headers.items()},
                               "body": data.decode("utf-8", "replace")}).encode()
            return self.send_body(200, body, {"Content-Type": "application/json"})
        if path.startswith("/stall/"):
            return self.do_GET()
        self.send_body(404, b"unknown route")


def main():
    tls_test_server.serve(Handler, CERT, KEY)


main()
