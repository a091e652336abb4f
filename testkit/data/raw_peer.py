#!/usr/bin/env python3
"""A raw TCP peer for tests on 127.0.0.1 that records every byte it receives.

Each connection's bytes go to RECORD/conn-N.bin as they arrive. Once a request is complete (its
header and the Content-Length bytes of its body) the peer answers: a CONNECT with --connect-reply
(then it records what follows until the client closes), any other request with the bytes of the
--reply file (read anew for every answer), after which it closes. With --silent it answers nothing and waits until the client
closes.
"""

import argparse
import os
import socket
import sys
import threading

from http_common import request_complete


class Peer:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.lock = threading.Lock()

    def reply(self):
        # Read at every answer: the test may change it between connections.
        if not self.args.reply:
            return b""
        with open(self.args.reply, "rb") as f:
            return f.read()

    def handle(self, conn):
        with self.lock:
            self.count += 1
            path = os.path.join(self.args.record, "conn-%d.bin" % self.count)
        answered = False
        with open(path, "wb") as record:
            conn.settimeout(120)
            data = b""
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
                record.write(chunk)
                record.flush()
                if answered or self.args.silent or not request_complete(data):
                    continue
                answered = True
                if data.startswith(b"CONNECT "):
                    conn.sendall(self.args.connect_reply.encode().decode("unicode_escape").encode("latin-1"))
                    continue
                conn.sendall(self.reply())
                break
        conn.close()

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.args.port))
        listener.listen(16)
        sys.stderr.write("peer: listening on 127.0.0.1:%d\n" % listener.getsockname()[1])
        sys.stderr.flush()
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record", required=True)
    p.add_argument("--reply", default="")
    p.add_argument("--connect-reply", default="HTTP/1.0 200 Connection established\\r\\n\\r\\n")
    p.add_argument("--silent", action="store_true")
    Peer(p.parse_args()).run()


if __name__ == "__main__":
    main()
