#!/usr/bin/env python3
"""Signatures of many processes on one card (bench_card_processes): 1, 5 and 20 processes start
together on OpenSC's virtual card (pcscd with vsmartcard's reader, libcacard's CAC card, as the
OpenSC tests set it up) and sign about twenty signatures in all (20, 4 and 1 each), every one a
detached CAdES-BES signature of 1 KiB through libjvopenwick's PnwSignCadesDetached on a card store
the process keeps open (its login with the PIN-dialog stand-in's answer, and its logout), against
the same processes doing the card work of a signature with OpenSC's module itself (C_Login, the
key found, C_SignInit + C_Sign with CKM_SHA256_RSA_PKCS, C_Logout). The card serves one process
at a time: the time per signature is the wall time from the moment every process is ready until
the last one has ended, over the signatures made. Every signature is verified, untimed: ours with
`openssl cms -verify` against the test PKI, the peer's with `openssl dgst -verify`.

The processes start one after the other, each ready once it has met the card (library, module
and store set up; the peer's key found), and then all begin together; ours have the user's
runtime folder (XDG_RUNTIME_DIR) of a desktop session. The signing processes of both sides run on
one core (the idlest when the script starts, or JVO_BENCH_CORE); pcscd and the card process are
left to the machine, as a reader and a card are outside the computer. RUNS rounds (default 9, at least 5) per process count, the sides in turns,
starting with the other side every round. Prints the medians and spreads of the time per
signature, the median of the rounds' ratios (ours / OpenSC's module), and the goals: with 20
processes ours at most 1.2 x its time per signature with one (it does not grow with the number of
processes), and at every count at most 1.5 x OpenSC's module.

    bench/card_processes.py

Needs what the OpenSC tests need (pcscd, vsmartcard-vpcd, opensc-pkcs11, libcacard-dev,
libnss3-tools; scripts/install-deps.sh). Builds bench_card_processes in build/bench (Release, no
sanitizers; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import paired

RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))
FLAT = 1.2
PEER = 1.5


def main():
    program = os.path.join(paired.build("bench_card_processes"), "bench", "bench_card_processes")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    done = subprocess.run([program, RUNS, str(core)], stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_card_processes failed")
    print("signing processes on core %d, %s rounds per count\n" % (core, RUNS))
    print("%-13s %12s %10s %12s %10s %7s" % ("processes", "ours s/sig", "spread", "module s/sig", "spread",
                                             "ratio"))
    goals = []
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "flat":
            flat = float(fields[1])
            goals.append(("20 processes at most %.1f x one process's time per signature (%.2f)" % (FLAT, flat),
                          flat <= FLAT))
            continue
        name, mine, mine_spread, theirs, theirs_spread, ratio = fields[1:7]
        print("%-13s %12s %10s %12s %10s %7s" % (name.split("-")[0], mine, mine_spread, theirs, theirs_spread,
                                                 ratio))
        goals.append(("%s: at most %.1f x OpenSC's module (median ratio %s)" % (name, PEER, ratio),
                      float(ratio) <= PEER))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
