"""Loopback object-storage server for the upload tests.

Accepts PUT /<bucket>/<key> only when the Authorization header carries the
HMAC-SHA1 signature of the request under the test key and Content-MD5
matches the body; stores accepted objects under ROOT/<bucket>/<key>.
Arguments: ROOT CERT KEY ACCESS_KEY_ID SECRET TOKEN. Prints its port.
"""
import base64
import hashlib
import hmac
import os
import sys
import urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../..", "simulator", "testing"))
import tls_test_server  # noqa: E402

ROOT, CERT, KEY, KEY_ID, SECRET, TOKEN = sys.argv[1:7]


def error(handler, status, code):
    body = f"<Error><Code>{code}</Code><Message>{code}</Message></Error>".encode()
    handler.send_response(status)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class Handler(tls_test_server.QuietHandler):
    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path = urllib.parse.unquote(self.path)
        bucket, _, key = path.lstrip("/").partition("/")
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        if self.headers.get("Content-MD5") != md5:
            return error(self, 400, "InvalidDigest")
        token = self.headers.get("x-oss-security-token", "")
        if token != TOKEN:
            return error(self, 403, "InvalidSecurityToken")
        text = "PUT\n%s\n%s\n%s\n" % (md5, self.headers.get("Content-Type", ""), self.headers.get("Date", ""))
        if token:
            text += "x-oss-security-token:" + token + "\n"
        text += "/" + bucket + "/" + key
        signature = base64.b64encode(hmac.new(SECRET.encode(), text.encode(), hashlib.sha1).digest()).decode()
        if self.headers.get("Authorization") != "OSS " + KEY_ID + ":" + signature:
            return error(self, 403, "SignatureDoesNotMatch")
        target = os.path.realpath(os.path.join(ROOT, "objects", bucket, key))
        if not target.startswith(os.path.realpath(os.path.join(ROOT, "objects")) + os.sep):
            return error(self, 400, "InvalidObjectName")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(body)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


tls_test_server.serve(Handler, CERT, KEY)
