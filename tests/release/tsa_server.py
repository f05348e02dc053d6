#!/usr/bin/env python3
"""A time-stamp authority for tests: RFC 3161 over HTTP on 127.0.0.1. Each
POSTed time-stamp query is answered by `openssl ts -reply` with the TSA
section of CONFIG. Prints the port it listens on, then serves until killed.

Usage: tsa_server.py CONFIG
"""

import http.server
import pathlib
import subprocess
import sys
import tempfile


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    config = ""

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as tmp:
            query_file, reply_file = pathlib.Path(tmp, "query.tsq"), pathlib.Path(tmp, "reply.tsr")
            query_file.write_bytes(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", self.config,
                                   "-queryfile", str(query_file), "-out", str(reply_file)],
                                  capture_output=True, timeout=60)
            reply = reply_file.read_bytes() if made.returncode == 0 else b""
        if not reply:
            sys.stderr.write(made.stderr.decode(errors="replace"))
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: tsa_server.py CONFIG\n")
        return 2
    TimeStampHandler.config = sys.argv[1]
    server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
