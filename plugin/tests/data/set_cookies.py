#!/usr/bin/env python3
"""Answers every GET on 127.0.0.1:PORT with the cookies named on the command line
(NAME=VALUE ...), one Set-Cookie header each; the last one HttpOnly."""

import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        cookies = sys.argv[2:]
        for i, cookie in enumerate(cookies):
            extra = "; HttpOnly" if i == len(cookies) - 1 else ""
            self.send_header("Set-Cookie", cookie + "; Path=/" + extra)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, fmt, *args):
        sys.stderr.write("cookies: " + (fmt % args) + "\n")


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
