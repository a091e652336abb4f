"""Pieces shared by the test servers: a threaded HTTP server on 127.0.0.1 that can speak TLS
(optionally demanding a client certificate), a check of Basic credentials, and the end of a raw
request for the peers that read sockets themselves."""

import base64
import http.server
import ssl
import sys


def log_sni(sslsocket, server_name, ctx):
    sys.stderr.write("tls: server name %s\n" % (server_name or "(none)"))
    sys.stderr.flush()


def tls_context(cert, key, client_ca=""):
    """A server context; every handshake logs the server name the client sent (SNI)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.sni_callback = log_sni
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(client_ca)
    return ctx


class Server(http.server.ThreadingHTTPServer):
    """Threaded server; with a TLS context every connection is wrapped, the handshake running in
    the connection's own thread (a client that never shakes hands blocks nobody else)."""

    daemon_threads = True
    tls = None
    tag = "http"

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        sys.stderr.write("%s: connection error: %s\n" % (self.tag, sys.exc_info()[1]))
        sys.stderr.flush()


def request_complete(data):
    """Whether the bytes hold a whole request: its header and the Content-Length bytes behind it."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return False
    length = 0
    for line in data[:end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    return len(data) >= end + 4 + length


def basic_ok(headers, expected):
    """True when the Authorization header carries exactly the user:password text expected."""
    value = headers.get("Authorization", "")
    if not value.startswith("Basic "):
        return False
    try:
        return base64.b64decode(value[6:].strip(), validate=True).decode("utf-8") == expected
    except Exception:
        return False


def client_subject(request):
    """The subject of the client's certificate on a TLS connection, as "CN=..." text."""
    getpeercert = getattr(request, "getpeercert", None)
    cert = getpeercert() if getpeercert else None
    if not cert:
        return ""
    return ",".join("%s=%s" % item for rdn in cert.get("subject", ()) for item in rdn)


def serve(server, tag):
    server.tag = tag
    sys.stderr.write("%s: listening on 127.0.0.1:%d\n" % (tag, server.server_address[1]))
    sys.stderr.flush()
    server.serve_forever()
