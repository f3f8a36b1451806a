"""What the tests' loopback HTTPS stand-ins share: a quiet HTTP/1.1 request
handler to build on, and serving it over TLS on a free loopback port.

A stand-in imports it by this folder's path, so that it runs from wherever a
test starts it:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "<to>/simulator/testing"))
"""
import ssl
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class QuietHandler(BaseHTTPRequestHandler):
    """Keeps connections open between requests and logs nothing: the tests
    read what the stand-in recorded, not its access log."""
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass


def serve(handler, cert, key):
    """Serves `handler` with the certificate chain `cert` and its key on
    127.0.0.1 at a port of the system's choosing, printed on the first line
    of the standard output once it listens, until interrupted."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
