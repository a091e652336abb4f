#!/usr/bin/env python3
"""CMS signatures with a key on the card through the crypto library against the token's own
signing with the same key (bench_card_sign): the test kit's SoftHSM2 card through its
card-module stand-in and Debian's libp11 engine, the key loaded once through the token store.
COUNT pairs (default 200) in one process, one after the other, taking turns at going first: a
detached CMS signature (SHA-256, signed attributes, the signer's certificate included) of 1 KiB
through SignedCms::Sign and Encode, and EVP_DigestSign of the same bytes with the engine key.
The ratio is taken per pair; goal: the median at most 2.0. The process is pinned to one core; the
last signature is checked with `openssl cms -verify`.

    bench/card_sign.py [COUNT]

Builds bench_card_sign in JVO_BENCH_BUILD (default build/bench; Release, no sanitizers,
tests on for the test kit).
"""
import os
import statistics
import subprocess
import sys
import tempfile

import paired


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    build = paired.build("bench_card_sign")
    program = os.path.join(build, "bench", "bench_card_sign")
    print("machine: %s" % paired.machine())
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        runner = paired.Pinned(work)
        _, _, out = runner.run([program, str(count), work])
        subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", os.path.join(work, "cms.der"),
                        "-content", os.path.join(work, "content"), "-CAfile", os.path.join(work, "root.pem"),
                        "-purpose", "any", "-out", os.devnull], check=True, stderr=subprocess.DEVNULL)
    pairs = [tuple(float(x) for x in line.split()) for line in out.splitlines() if line.strip()]
    ours = [p[0] for p in pairs]
    token = [p[1] for p in pairs]
    ratios = [a / b for a, b in pairs]
    print("%d pairs on core %d\n" % (len(pairs), runner.core))
    print("library signature: median %.3f ms (%s)" % (statistics.median(ours) * 1e3,
                                                       paired.spread([x * 1e3 for x in ours])))
    print("token EVP_DigestSign: median %.3f ms (%s)" % (statistics.median(token) * 1e3,
                                                         paired.spread([x * 1e3 for x in token])))
    ratio = statistics.median(ratios)
    print("ratio per pair: median %.2f (%s)" % (ratio, paired.spread(ratios)))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals([("card signature at most 2.0 x the token's own (median ratio %.2f)" % ratio,
                                 ratio <= 2.0)]) else 1)


if __name__ == "__main__":
    main()
