#!/usr/bin/env python3
"""An HTTP peer on 127.0.0.1 that misbehaves in one chosen way, for tests of clients' limits.

Each connection reads the request (its header and the Content-Length bytes of its body; a TLS
client's hello is never complete, so the TLS handshake stays unanswered) and then, by --mode:
  silent       answers nothing; waits until the client closes
  drip         a 200 header announcing 1000 bytes, then one byte of body a second
  endless      a 200 header without Content-Length, then body bytes until the client closes
  huge-length  a 200 header with Content-Length 4000000000, then body bytes until the client closes
  huge-error   a 500 header without Content-Length, then 50 MB of text, then it closes
Every connection ends after at most 300 s. --type sets the Content-Type of the 200 replies.
"""

import argparse
import socket
import sys
import threading
import time

from http_common import request_complete


def wait_for_close(conn, seconds):
    conn.settimeout(1)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def handle(conn, args):
    try:
        conn.settimeout(300)
        data = b""
        while not request_complete(data):
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        if args.mode == "silent":
            wait_for_close(conn, 300)
            return
        head = "Content-Type: %s\r\n" % args.type
        end = time.monotonic() + 300
        if args.mode == "drip":
            conn.sendall(("HTTP/1.0 200 OK\r\n%sContent-Length: 1000\r\n\r\n" % head).encode())
            while time.monotonic() < end:
                conn.sendall(b"x")
                time.sleep(1)
        elif args.mode in ("endless", "huge-length"):
            length = "Content-Length: 4000000000\r\n" if args.mode == "huge-length" else ""
            conn.sendall(("HTTP/1.0 200 OK\r\n%s%s\r\n" % (head, length)).encode())
            piece = b"A" * 65536
            while time.monotonic() < end:
                conn.sendall(piece)
        elif args.mode == "huge-error":
            conn.sendall(b"HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n")
            line = (b"error text " * 9) + b"\n"
            piece = line * (65536 // len(line))
            for _ in range(50 * 1000 * 1000 // len(piece)):
                conn.sendall(piece)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--mode", required=True,
                   choices=["silent", "drip", "endless", "huge-length", "huge-error"])
    p.add_argument("--type", default="application/octet-stream")
    args = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    sys.stderr.write("hostile: listening on 127.0.0.1:%d\n" % listener.getsockname()[1])
    sys.stderr.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
