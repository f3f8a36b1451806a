"""Loopback common service for the log upload tests.

POST /app/service/common/info      answers ROOT/info.json (status 200)
POST /app/service/common/callback  answers ROOT/callback.json (status 200)
Every request body is appended, as one JSON line with its path, to
ROOT/requests.jsonl. Arguments: ROOT CERT KEY. Prints its port.
"""
import json
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../..", "simulator", "testing"))
import tls_test_server  # noqa: E402

ROOT, CERT, KEY = sys.argv[1:4]
ANSWERS = {"/app/service/common/info": "info.json", "/app/service/common/callback": "callback.json"}


class Handler(tls_test_server.QuietHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(ROOT, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"path": self.path, "content_type": self.headers.get("Content-Type", ""),
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        name = ANSWERS.get(self.path)
        answer = os.path.join(ROOT, name) if name else None
        if not answer or not os.path.isfile(answer):
            status, data = 404, b"no answer"
        else:
            status, data = 200, open(answer, "rb").read()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    tls_test_server.serve(Handler, CERT, KEY)


if __name__ == "__main__":
    main()
