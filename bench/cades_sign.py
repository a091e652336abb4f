#!/usr/bin/env python3
"""Signs files as detached CAdES-BES signatures (SHA-256, signingCertificateV2, signed
attributes, RSA 2048 key held in memory) through the crypto library's public interface and
through `openssl cms -sign -cades -binary`, each side one process doing the same work, in paired
rounds; prints medians, spreads, both peak memories and the ratios (library / openssl).

    bench/cades_sign.py [SIZE_MB ...]        (default: 100 1024)

The signature time stamp of CAdES-T is left out of both sides: openssl has no one-process way to
add it, and a pipeline of programs against one library process would measure process starts,
not signing. See cms_sign.py for the sides, the build and RUNS.
"""
import sys

from cms_sign import compare, sizes_from


def main():
    compare("cades", "detached CAdES-BES signature, SHA-256, RSA 2048", sizes_from(sys.argv))


if __name__ == "__main__":
    main()
