#!/usr/bin/env python3
"""A local HTTPS server for the download tests.

Usage: https_server.py CERT KEY. Prints the port on the first line of stdout,
then serves until killed:
  /bytes/N          N bytes of a fixed pattern
  /slow/MS/N        the same after MS milliseconds
  /redirect-http    302 to the plain-http form of /bytes/10
  /redirect-https   302 to /bytes/10 over https
  /status/CODE      an empty answer with that status
  /hits/PATH        how many times /PATH was served (text)
PUT /status/CODE reads the body and answers with that status (302 with a
Location); GET /last-put then tells the last PUT's Content-Type and Expect
headers (empty when absent; "(none)" when missing) and its body length, one a
line.
"""
import http.server
import ssl
import sys
import threading
import time
from collections import Counter

hits = Counter()
lock = threading.Lock()
last_put = ["", "", 0]


def pattern(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        if parts[0] == "last-put":
            with lock:
                text = "\n".join(str(x) for x in last_put)
            return self.send_body(200, text.encode())
        if parts[0] == "hits":
            with lock:
                n = hits["/" + "/".join(parts[1:])]
            return self.send_body(200, str(n).encode())
        with lock:
            hits[self.path] += 1
        port = self.server.server_address[1]
        if parts[0] == "bytes":
            return self.send_body(200, pattern(int(parts[1])))
        if parts[0] == "slow":
            time.sleep(int(parts[1]) / 1000.0)
            return self.send_body(200, pattern(int(parts[2])))
        if parts[0] == "redirect-http":
            return self.send_body(302, b"", [("Location", f"http://127.0.0.1:{port}/bytes/10")])
        if parts[0] == "redirect-https":
            return self.send_body(302, b"", [("Location", f"https://127.0.0.1:{port}/bytes/10")])
        if parts[0] == "status":
            return self.send_body(int(parts[1]), b"")
        return self.send_body(404, b"")

    def do_PUT(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        with lock:
            last_put[0] = self.headers.get("Content-Type", "(none)")
            last_put[1] = self.headers.get("Expect", "(none)")
            last_put[2] = len(body)
        parts = self.path.strip("/").split("/")
        port = self.server.server_address[1]
        if parts[0] == "status":
            return self.send_body(int(parts[1]), b"", [("Location", f"https://127.0.0.1:{port}/bytes/10")])
        return self.send_body(404, b"")


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
