"""Loopback HTTPS collector for the analytics tests: each POST /collect body
is appended as one line to ROOT/received.jsonl; while ROOT/refuse exists it
answers 503. Arguments: ROOT CERT KEY. Prints its port."""
import json
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "simulator", "testing"))
import tls_test_server  # noqa: E402

ROOT, CERT, KEY = sys.argv[1:4]


class Handler(tls_test_server.QuietHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        status = 503 if os.path.exists(os.path.join(ROOT, "refuse")) else 200
        if status == 200:
            with open(os.path.join(ROOT, "received.jsonl"), "a") as f:
                f.write(json.dumps(json.loads(body)) + "\n")
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


tls_test_server.serve(Handler, CERT, KEY)
