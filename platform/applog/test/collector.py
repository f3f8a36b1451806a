"""Loopback HTTPS collector for the analytics tests: each POST /collect body
is appended as one line to ROOT/received.jsonl; while ROOT/refuse exists it
answers 503. Arguments: ROOT CERT KEY. Prints its port."""
import json
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, CERT, KEY = sys.argv[1:4]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        status = 503 if os.path.exists(os.path.join(ROOT, "refuse")) else 200
        if status == 200:
            with open(os.path.join(ROOT, "received.jsonl"), "a") as f:
                f.write(json.dumps(json.loads(body)) + "\n")
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
