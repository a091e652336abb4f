#!/usr/bin/env python3
"""An HTTP(S) server for tests on 127.0.0.1, over http.server.

GET and HEAD of /files/NAME serve the file NAME of the root folder; POST to any path echoes the
body; any other path answers "ok". Query parameters shape the answer:
  status=N     the status code (default 200; 404 for a missing file)
  ctype=TEXT   the Content-Type (default application/octet-stream)
  auth=U:P     demand Basic credentials U:P (401 otherwise)
  hold=1       keep the connection open after the reply until the client closes it
  nolen=1      no Content-Length: the end of the body is the close
  cut=N        announce the whole body but send only N bytes of it, then close
  early=1      close in the middle of the header
  silent=1     read the request, answer nothing, wait until the client closes
  notify=1     TLS: send close_notify after the reply
Every request is logged with its request line and header lines ("http: header Name: value"),
and on TLS the client certificate's subject.
"""

import argparse
import http.server
import os
import select
import sys
import urllib.parse

import http_common


def make_handler(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *a):
            sys.stderr.write("http: " + (fmt % a) + "\n")
            sys.stderr.flush()

        def log_request_details(self):
            sys.stderr.write("http: request %s\n" % self.requestline)
            for name, value in self.headers.items():
                sys.stderr.write("http: header %s: %s\n" % (name, value))
            subject = http_common.client_subject(self.request)
            if subject:
                sys.stderr.write("http: client certificate %s\n" % subject)
            sys.stderr.flush()

        def wait_for_close(self):
            """Reads and drops what the client sends until it closes (at most 120 s)."""
            self.wfile.flush()
            sock = self.request
            for _ in range(1200):
                readable, _, _ = select.select([sock], [], [], 0.1)
                if readable:
                    try:
                        if not sock.recv(4096):
                            return
                    except Exception:
                        return

        def answer(self, body):
            url = urllib.parse.urlsplit(self.path)
            q = dict(urllib.parse.parse_qsl(url.query))
            if q.get("silent"):
                self.wait_for_close()
                self.close_connection = True
                return
            if q.get("early"):
                self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-")
                self.wfile.flush()
                self.close_connection = True
                return
            status = int(q.get("status", "200"))
            if body is None:
                status, body = 404, b"no such file"
            if q.get("auth") and not http_common.basic_ok(self.headers, q["auth"]):
                status, body = 401, b"credentials needed"
            self.send_response(status)
            if status == 401:
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Type", q.get("ctype", "application/octet-stream"))
            if not q.get("nolen"):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD" and status not in (204, 304):
                self.wfile.write(body[:int(q["cut"])] if "cut" in q else body)
            self.wfile.flush()
            if q.get("hold"):
                self.wait_for_close()
            elif q.get("notify") and hasattr(self.request, "unwrap"):
                try:
                    self.request.unwrap()
                except Exception:
                    pass
            self.close_connection = True

        def file_body(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if not path.startswith("/files/"):
                return b"ok"
            name = path[len("/files/"):]
            full = os.path.join(root, name)
            if "/" in name or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                return f.read()

        def do_GET(self):
            self.log_request_details()
            self.answer(self.file_body())

        def do_HEAD(self):
            self.do_GET()

        def do_POST(self):
            self.log_request_details()
            length = int(self.headers.get("Content-Length") or 0)
            self.answer(self.rfile.read(length))

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--root", default=".")
    p.add_argument("--cert", default="")
    p.add_argument("--key", default="")
    p.add_argument("--client-ca", default="")
    args = p.parse_args()
    server = http_common.Server(("127.0.0.1", args.port), make_handler(args.root))
    if args.cert:
        server.tls = http_common.tls_context(args.cert, args.key, args.client_ca)
    http_common.serve(server, "http")


if __name__ == "__main__":
    main()
