#!/usr/bin/env python3
"""A time-stamp authority for tests: POSTed RFC 3161 queries piped through `openssl ts -reply`.

Listens on 127.0.0.1 only, over HTTP or TLS (optionally demanding a client certificate), and can
demand Basic credentials. Options rewrite the query before it reaches OpenSSL (to provoke nonce
and policy mismatches or a token without certificate), run OpenSSL under libfaketime, re-sign the
token with another certificate (`openssl cms -sign -cades`), replace the certificates the token
carries or serve a fixed reply.
"""

import argparse
import http.server
import os
import subprocess
import sys
import threading

import http_common

QUERY_TYPE = "application/timestamp-query"
REPLY_TYPE = "application/timestamp-reply"
TSTINFO_OID = "1.2.840.113549.1.9.16.1.4"


# --- minimal DER ---------------------------------------------------------------------------------

def read_tlv(data, pos):
    """(tag, content start, content end) of the TLV at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[pos:pos + n], "big")
        pos += n
    return tag, pos, pos + length


def children(data, start, end):
    """[(tag, whole TLV bytes, content bytes)] of the TLVs between start and end."""
    out = []
    pos = start
    while pos < end:
        tag, cstart, cend = read_tlv(data, pos)
        out.append((tag, data[pos:cend], data[cstart:cend]))
        pos = cend
    return out


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def tlv(tag, content):
    return bytes([tag]) + encode_length(len(content)) + content


# --- query rewriting -----------------------------------------------------------------------------

def rewrite_query(query, args):
    """TimeStampReq (RFC 3161 2.4.1) with the requested changes."""
    tag, start, end = read_tlv(query, 0)
    if tag != 0x30:
        return query
    items = children(query, start, end)
    if len(items) < 2:
        return query
    head, optional = items[:2], items[2:]  # version, messageImprint
    if args.strip_policy:
        optional = [i for i in optional if i[0] != 0x06]
    if args.strip_certreq:
        optional = [i for i in optional if i[0] != 0x01]
    if args.nonce == "drop":
        optional = [i for i in optional if i[0] != 0x02]
    elif args.nonce == "change":
        nonces = [n for n, i in enumerate(optional) if i[0] == 0x02]
        if nonces:
            n = nonces[0]
            content = bytearray(optional[n][2])
            content[-1] ^= 0x01
            optional[n] = (0x02, tlv(0x02, bytes(content)), bytes(content))
        else:
            # A nonce the request did not ask for, placed after a policy (field order).
            content = b"\x11" + os.urandom(7)
            at = 1 if optional and optional[0][0] == 0x06 else 0
            optional.insert(at, (0x02, tlv(0x02, content), content))
    return tlv(0x30, b"".join(i[1] for i in head + optional))


def tstinfo_of(token):
    """The DER TSTInfo inside a token (ContentInfo of SignedData)."""
    _, s, e = read_tlv(token, 0)
    content_info = children(token, s, e)
    explicit = content_info[1][2]                      # [0] EXPLICIT SignedData
    _, s, e = read_tlv(explicit, 0)
    signed_data = children(explicit, s, e)
    encap = signed_data[2][2]                          # EncapsulatedContentInfo
    encap_items = children(encap, 0, len(encap))
    econtent = encap_items[1][2]                       # [0] EXPLICIT OCTET STRING
    _, s, e = read_tlv(econtent, 0)
    return econtent[s:e]


def with_certificates(reply, certs):
    """The TimeStampResp with its token's SignedData carrying exactly these DER certificates."""
    _, s, e = read_tlv(reply, 0)
    resp = children(reply, s, e)                       # PKIStatusInfo, token
    token = resp[1][1]
    _, s, e = read_tlv(token, 0)
    content_info = children(token, s, e)               # contentType, [0] EXPLICIT SignedData
    explicit = content_info[1][2]
    _, s, e = read_tlv(explicit, 0)
    signed_data = children(explicit, s, e)
    kept = [i[1] for i in signed_data if i[0] != 0xA0]  # all but [0] IMPLICIT certificates
    fields = kept[:3] + ([tlv(0xA0, b"".join(certs))] if certs else []) + kept[3:]
    signed = tlv(0x30, b"".join(fields))
    token = tlv(0x30, content_info[0][1] + tlv(0xA0, signed))
    return tlv(0x30, resp[0][1] + token)


# --- the server ----------------------------------------------------------------------------------

class Authority:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.count = 0

    def run(self, argv):
        env = None
        if self.args.faketime:
            env = dict(os.environ, LD_PRELOAD=self.args.faketime_preload, FAKETIME=self.args.faketime)
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))

    def reply(self, query):
        if self.args.canned:
            with open(self.args.canned, "rb") as f:
                return f.read()
        with self.lock:
            self.count += 1
            base = os.path.join(self.args.workdir, "q%d" % self.count)
            with open(base + ".tsq", "wb") as f:
                f.write(rewrite_query(query, self.args))
            cmd = [self.args.openssl, "ts", "-reply", "-config", self.args.config,
                   "-queryfile", base + ".tsq", "-out", base + ".tsr"]
            if not self.args.resign_cert:
                self.run(cmd)
                with open(base + ".tsr", "rb") as f:
                    return self.carried(f.read())
            # The same TSTInfo, signed by another certificate.
            self.run(cmd + ["-token_out"])
            with open(base + ".tsr", "rb") as f:
                tstinfo = tstinfo_of(f.read())
            with open(base + ".tst", "wb") as f:
                f.write(tstinfo)
            self.run([self.args.openssl, "cms", "-sign", "-binary", "-nodetach", "-cades",
                      "-nosmimecap", "-md", "sha256", "-econtent_type", TSTINFO_OID,
                      "-in", base + ".tst", "-signer", self.args.resign_cert,
                      "-inkey", self.args.resign_key, "-outform", "DER", "-out", base + ".tok"])
            with open(base + ".tok", "rb") as f:
                token = f.read()
            return self.carried(tlv(0x30, tlv(0x30, b"\x02\x01\x00") + token))

    def carried(self, reply):
        if not self.args.carry:
            return reply
        certs = []
        for path in self.args.carry.split(","):
            with open(path, "rb") as f:
                certs.append(f.read())
        return with_certificates(reply, certs)


def make_handler(authority):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def answer(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            subject = http_common.client_subject(self.request)
            if subject:
                sys.stderr.write("tsa: client certificate %s\n" % subject)
            if authority.args.basic and not http_common.basic_ok(self.headers, authority.args.basic):
                self.answer(401, b"credentials needed", "text/plain")
                return
            if self.headers.get("Content-Type", "").split(";")[0].strip() != QUERY_TYPE:
                self.answer(415, b"expected " + QUERY_TYPE.encode(), "text/plain")
                return
            try:
                reply = authority.reply(body)
            except Exception as e:  # the test reads the log and sees the status
                sys.stderr.write("tsa: %s\n" % e)
                self.answer(500, str(e).encode(), "text/plain")
                return
            self.answer(200, reply, REPLY_TYPE)

        def log_message(self, fmt, *a):
            sys.stderr.write("tsa: " + (fmt % a) + "\n")

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--openssl", default="openssl")
    p.add_argument("--faketime", default="", help="libfaketime's FAKETIME for OpenSSL")
    p.add_argument("--faketime-preload", default="", help="path of libfaketime")
    p.add_argument("--nonce", choices=["keep", "change", "drop"], default="keep")
    p.add_argument("--strip-policy", action="store_true")
    p.add_argument("--strip-certreq", action="store_true")
    p.add_argument("--resign-cert", default="")
    p.add_argument("--resign-key", default="")
    p.add_argument("--carry", default="", help="DER certificates (comma-separated) the token carries instead")
    p.add_argument("--canned", default="")
    p.add_argument("--cert", default="", help="TLS: the server's certificate")
    p.add_argument("--key", default="", help="TLS: its key")
    p.add_argument("--client-ca", default="", help="TLS: demand a client certificate of these CAs")
    args = p.parse_args()
    # Basic credentials user:password to demand come in the environment, not the argument list.
    args.basic = os.environ.get("JVO_TSA_BASIC", "")
    server = http_common.Server(("127.0.0.1", args.port), make_handler(Authority(args)))
    if args.cert:
        server.tls = http_common.tls_context(args.cert, args.key, args.client_ca)
    http_common.serve(server, "tsa")


if __name__ == "__main__":
    main()
