#!/usr/bin/env python3
"""Signatures one after the other in one process on each card stack (bench_card_stacks): SoftHSM2
through the test kit's card-module stand-in, p11-kit's proxy over SoftHSM2 (with the system's
other modules), a key in a TPM (tpm2-pkcs11 over swtpm behind tpm2-abrmd) and OpenSC's virtual
card over pcscd. Each side is one process: ours signs COUNT (default 20) detached CAdES-BES
signatures of 1 KiB through libjvopenwick's PnwSignCadesDetached on a card store it keeps open, each
with its login, the PIN-dialog stand-in's answer and its logout, as a signing application does;
the peer does the card work of each with the module itself (C_Login, the key found, C_SignInit +
C_Sign with CKM_SHA256_RSA_PKCS, C_Logout). The time per signature is taken inside the process,
from its first signature to its last. Every signature is verified, untimed: ours with `openssl cms
-verify` against the test PKI, the peer's with `openssl dgst -verify`.

With JVO_BENCH_BEFORE naming another libjvopenwick.so (a build of the code before a change), its
processes are a third side in the same rounds, and the median of the rounds' ratios of ours to it
is printed beside: the goal there is at most 1.2 x.

    bench/card_stacks.py [COUNT]

Needs what the OpenSC and TPM tests need (scripts/install-deps.sh). All sides run on one core (the
idlest when the script starts, or JVO_BENCH_CORE); pcscd, the card, the TPM and its broker are
left to the machine. RUNS rounds (default 9, at least 5), the sides in turns, starting with another
side every round. Builds bench_card_stacks in build/bench (Release, no sanitizers;
JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import paired

RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))
BEFORE = 1.2


def main():
    count = sys.argv[1] if len(sys.argv) > 1 else "20"
    program = os.path.join(paired.build("bench_card_stacks"), "bench", "bench_card_stacks")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    argv = [program, RUNS, str(core), count]
    before = os.environ.get("JVO_BENCH_BEFORE")
    if before:
        argv.append(before)
    done = subprocess.run(argv, stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_card_stacks failed")
    print("sides on core %d, %s rounds, %s signatures per process\n" % (core, RUNS, count))
    print("%-18s %11s %9s %13s %9s %7s %13s %9s %7s" % ("stack", "ours s/sig", "spread", "module s/sig", "spread",
                                                        "ratio", "before s/sig", "spread", "ratio"))
    rows = {}
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields and fields[0] in ("case", "before"):
            rows.setdefault(fields[1], {})[fields[0]] = fields[2:]
    goals = []
    for name, row in rows.items():
        mine, mine_spread, theirs, theirs_spread, ratio = row["case"]
        was = row.get("before", ["-", "-", "-"])
        print("%-18s %11s %9s %13s %9s %7s %13s %9s %7s" % (name, mine, mine_spread, theirs, theirs_spread, ratio,
                                                            was[0], was[1], was[2]))
        if before:
            goals.append(("%s: at most %.1f x the library before (median ratio %s)" % (name, BEFORE, was[2]),
                          float(was[2]) <= BEFORE))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
