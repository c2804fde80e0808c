#!/usr/bin/env python3
"""A stand-in of the platform on 127.0.0.1:443 for the Windows tests under Wine.

platform_server.py trusted|untrusted READY_FILE
  trusted    the sandbox's server certificate (CORVANE_TEST_CERT, CORVANE_TEST_KEY),
             which the sandbox's test CA signed
  untrusted  a self-signed certificate for the same names, made now
Writes READY_FILE once it listens. Routes (POST):
  /status/NNN     status NNN with {"ticket":"0123456789abcdef"}
  /echo           200 with the request's method, path, headers and body as JSON
  /hang           reads the request and never answers
  /trickle        200 whose body arrives one byte every 0.3 s
  /big            200 with a body of 300 KiB
  /api/sso/ticket, /api/sso/client-session, /api/auth/refresh, /api/auth/logout
                  the sign-in API, answering every request
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time

TICKET = "0123456789abcdef"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        path = self.path
        if path.startswith("/status/"):
            self.reply(int(path[len("/status/"):]), {"ticket": TICKET})
        elif path == "/echo":
            headers = {k.lower(): v for k, v in self.headers.items()}
            self.reply(200, {"method": self.command, "path": path, "headers": headers,
                             "body": body, "version": self.request_version})
        elif path == "/hang":
            time.sleep(60)
        elif path == "/trickle":
            data = json.dumps({"ticket": TICKET}).encode() + b" " * 40
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for byte in data:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.3)
        elif path == "/big":
            self.reply(200, b"[" + b" " * (300 * 1024) + b"]")
        elif path == "/api/sso/ticket":
            self.reply(200, {"ticket": TICKET})
        elif path == "/api/sso/client-session":
            self.reply(200, {"user": {"id": "user-7"}, "token": "access",
                             "refreshToken": "refresh-token-0123456789"})
        elif path == "/api/auth/refresh":
            self.reply(200, {"token": "access", "refreshToken": "refresh-token-0123456789"})
        elif path == "/api/auth/logout":
            self.reply(200, {})
        else:
            self.reply(404, {})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    mode, ready = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if mode == "trusted":
        context.load_cert_chain(os.environ["CORVANE_TEST_CERT"], os.environ["CORVANE_TEST_KEY"])
    else:
        folder = tempfile.mkdtemp()
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "2", "-subj", "/CN=app.corvane.test",
                        "-addext", "subjectAltName=DNS:app.corvane.test", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 443), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(ready, "w") as f:
        f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
