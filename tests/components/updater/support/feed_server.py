#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for update tests.

Answers GET requests from a routes file that the test rewrites while the server runs:
{"/path": {"status": 200, "body_file": "...", "content_type": "...", "delay": 0.0,
           "chunk_size": 65536, "chunk_delay": 0.0, "never_end": false, "location": ""}}
Bodies are streamed from their files. Each request is appended to the log file as one JSON
line. Prints the port on stdout. With --plain it speaks HTTP without TLS.
"""
import argparse
import io
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Bounds every answer that trickles, so no thread outlives a test for long.
MAX_TRICKLE_SECONDS = 60


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context, routes, log):
        self.context = context
        self.routes = routes
        self.log = log
        super().__init__(address, handler)

    def handle_error(self, request, client_address):
        pass  # clients that hang up or time out are part of the tests

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is None:
            return sock, addr
        # The handshake happens in the request's own thread, on its first read.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(self.server.log, "a", encoding="utf-8") as log:
            log.write(json.dumps({
                "path": self.path,
                "accept": self.headers.get("Accept"),
                "user_agent": self.headers.get("User-Agent"),
            }) + "\n")
        try:
            with open(self.server.routes, encoding="utf-8") as f:
                route = json.load(f).get(path)
        except (OSError, ValueError):
            route = None
        if route is None:
            route = {"status": 404}
        time.sleep(float(route.get("delay", 0)))
        status = int(route.get("status", 200))
        body_file = route.get("body_file")
        self.send_response(status)
        if route.get("location"):
            self.send_header("Location", route["location"])
        if status == 204:
            self.send_header("Connection", "close")
            self.end_headers()
            return
        self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
        self.send_header("Connection", "close")
        never_end = bool(route.get("never_end"))
        size = os.path.getsize(body_file) if body_file else 0
        if never_end:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk_size = max(1, int(route.get("chunk_size", 65536)))
        chunk_delay = float(route.get("chunk_delay", 0))
        started = time.monotonic()
        try:
            with open(body_file, "rb") if body_file else io.BytesIO() as body:
                if never_end:
                    piece = body.read(chunk_size) or b" "
                    while time.monotonic() - started < MAX_TRICKLE_SECONDS:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        self.wfile.flush()
                        time.sleep(chunk_delay or 0.05)
                    return
                while True:
                    piece = body.read(chunk_size)
                    if not piece:
                        break
                    self.wfile.write(piece)
                    self.wfile.flush()
                    if chunk_delay and time.monotonic() - started < MAX_TRICKLE_SECONDS:
                        time.sleep(chunk_delay)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler, context, args.routes, args.log)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
