#!/usr/bin/env python3
"""A C caller of libjvopenwick's Pnw interface signing a file of SIZE_MB (default 100 MiB) as a
detached CMS signature (and as CAdES-BES): PnwBase64Encode of the content held in memory (read
from the file and gone over once by the caller before the timed calls: on a virtual machine the
first touch of freshly read pages costs more than the encoding itself), then
PnwSignCmsDetached / PnwSignCadesDetached of that text (bench_pnw_cms, the key from a PKCS#12
file in a memory store), against the whole `openssl cms -sign -binary` (with -cades) process on
the same file with the same key. Rounds interleaved, both sides pinned to one core. Two ratios
per round, each with its median: the whole caller's process (start, reading the file, the store,
the calls, writing the signature) over openssl's whole process, like with like, on which the
goal is: at most 3.0; and, beside it, the library's two calls alone over openssl's process (the
calls run in a process that has already started and read the file). Peak memory of the caller's process (its content, the Base64 text and
what the library adds) against the content's size: at most 3.0. Every signature is checked with
`openssl cms -verify`.

    bench/pnw_cms.py [SIZE_MB]

Builds bench_pnw_cms and libjvopenwick in JVO_BENCH_BUILD (default build/bench; Release,
no sanitizers). RUNS rounds (default 7).
"""
import os
import subprocess
import sys
import tempfile

import cms_sign
import paired

RUNS = max(3, int(os.environ.get("RUNS", "7")))
PASSWORD = "bench"


def openssl(*args):
    subprocess.run(("openssl",) + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    build = paired.build("bench_pnw_cms", "jvopenwick")
    program = os.path.join(build, "bench", "bench_pnw_cms")
    library = os.path.join(build, "sign", "api", "libjvopenwick.so")
    print("machine: %s" % paired.machine())
    results = []
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        cert, key, p12 = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "signer.p12"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                "-subj", "/CN=JVO bench signer", "-addext", "keyUsage=critical,digitalSignature,nonRepudiation",
                "-keyout", key, "-out", cert)
        openssl("pkcs12", "-export", "-in", cert, "-inkey", key, "-passout", "pass:" + PASSWORD, "-out", p12)
        content = os.path.join(work, "content")
        cms_sign.make_content(content, size_mb)
        runner = paired.Pinned(work)
        print("both sides on core %d, %d rounds, %d MiB\n" % (runner.core, RUNS, size_mb))
        print("%-6s %9s %9s %9s %9s %8s %8s %8s" % ("kind", "process s", "calls s", "encode s", "openssl s",
                                                   "process x", "calls x", "peak x"))
        for kind in ("cms", "cades"):
            ours_out, peer_out = os.path.join(work, "ours.der"), os.path.join(work, "peer.der")
            peer = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert, "-inkey", key,
                    "-in", content, "-outform", "DER", "-out", peer_out]
            if kind == "cades":
                peer.insert(3, "-cades")

            def ours():
                seconds, _, out = runner.run([program, library, kind, p12, PASSWORD, cert, content, ours_out])
                calls, encode, peak = out.split()
                return {"seconds": seconds, "calls": float(calls), "encode": float(encode), "peak": int(peak)}

            def theirs():
                seconds, peak, _ = runner.run(peer)
                return {"seconds": seconds, "peak": peak}

            mine, others, ratios = paired.rounds(RUNS, ours, theirs)
            for der in (ours_out, peer_out):
                openssl("cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-content", content,
                        "-CAfile", cert, "-out", os.devnull)
            peak_ratio = paired.median([m["peak"] for m in mine]) * 1024 / (size_mb << 20)
            ratio = paired.median(ratios)
            calls = paired.median([m["calls"] / o["seconds"] for m, o in zip(mine, others)])
            print("%-6s %9.3f %9.3f %9.3f %9.3f %9.2f %8.2f %8.2f   (process ratios %s)" % (
                kind, paired.median([m["seconds"] for m in mine]), paired.median([m["calls"] for m in mine]),
                paired.median([m["encode"] for m in mine]), paired.median([o["seconds"] for o in others]), ratio,
                calls, peak_ratio, paired.spread(ratios)))
            results.append(("%s: the caller's process at most 3.0 x openssl cms -sign (median ratio %.2f; "
                            "the calls alone %.2f)" % (kind, ratio, calls), ratio <= 3.0))
            results.append(("%s: peak at most 3.0 x the content (%.2f)" % (kind, peak_ratio), peak_ratio <= 3.0))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(results) else 1)


if __name__ == "__main__":
    main()
