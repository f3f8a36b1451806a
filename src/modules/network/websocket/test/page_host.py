"""A stand-in for the remote-control page host, for the proxy tests.

HTTPS on 127.0.0.1 with a certificate of the test's own CA. Writes its port
to --port-file once it listens and one JSON line per request it receives to
--log (method, path and headers). The pages name the host's own origin in
plain and escaped form, so the proxy's rewriting shows.
"""

import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
args = parser.parse_args()
log_lock = threading.Lock()


class PageHost(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def record(self):
        with log_lock, open(args.log, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")

    def answer(self, status, content_type, body, extra=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        origin = "https://" + self.headers.get("Host", "")
        escaped = origin.replace("/", "\\/")
        path = self.path.split("?", 1)[0]
        if path == "/v3/veyra/index.html" or path == "/v3/veyra/":
            body = ("<html><head><meta http-equiv='Content-Security-Policy' content=\"default-src 'self'\">"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"x\">"
                    "<META HTTP-EQUIV='Content-Security-Policy' content='y'>"
                    "<script src=\"%s/v3/veyra/app.js\"></script></head><body>page</body></html>" % origin)
            self.answer(200, "text/html; charset=UTF-8", body.encode())
        elif path == "/v3/veyra/app.js":
            body = 'const a = "%s/api"; const b = "%s\\/api";' % (origin, escaped)
            self.answer(200, "application/javascript", body.encode())
        elif path == "/v3/veyra/logo.png":
            self.answer(200, "image/png", b"\x89PNG\r\n\x1a\n" + origin.encode())
        elif path == "/v3/veyra/plain":
            self.answer(200, None, ("see %s" % origin).encode())
        elif path == "/v3/veyra/missing":
            self.answer(404, "text/html", ("<a href='%s/v3/veyra/'>back</a>" % origin).encode())
        elif path == "/v3/veyra/fail":
            self.answer(503, "text/plain", b"down")
        elif path == "/v3/veyra/broken":
            self.answer(500, "text/plain", b"oops")
        elif path == "/v3/veyra/hangup":
            # The connection ends without a status line.
            self.close_connection = True
        elif path == "/v3/veyra/partial":
            self.answer(206, "text/plain", b"part")
        elif path == "/v3/veyra/slow":
            time.sleep(30)
            self.answer(200, "text/plain", b"late")
        elif path == "/v3/veyra/redirect-in":
            self.answer(302, "text/plain", b"", {"Location": "/v3/veyra/app.js"})
        elif path == "/v3/veyra/redirect-out":
            self.answer(302, "text/plain", b"", {"Location": "/admin/secret"})
        elif path == "/v3/veyra/big":
            self.answer(200, "application/octet-stream", b"x" * (40 * 1024 * 1024))
        else:
            self.answer(404, "text/plain", b"no such page")


server = ThreadingHTTPServer(("127.0.0.1", 0), PageHost)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
