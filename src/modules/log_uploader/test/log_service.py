"""Loopback common service for the log upload tests.

POST /app/service/common/info      answers ROOT/info.json (status 200)
POST /app/service/common/callback  answers ROOT/callback.json (status 200)
Every request body is appended, as one JSON line with its path, to
ROOT/requests.jsonl. Arguments: ROOT CERT KEY. Prints its port.
"""
import json
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, CERT, KEY = sys.argv[1:4]
ANSWERS = {"/app/service/common/info": "info.json", "/app/service/common/callback": "callback.json"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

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
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
