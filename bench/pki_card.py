#!/usr/bin/env python3
"""Key generation with its PKCS#10 request and CMS signing (1 KiB and 10 MiB) with a card key,
through the PKI engine and through the peer tools on the same SoftHSM2 token: pkcs11-tool
--keypairgen plus `openssl req -new -engine pkcs11 -keyform engine`, and `openssl cms -sign
-nodetach -binary -engine pkcs11 -keyform engine`. The engine's PIN and confirmation dialogs are
the test kit's stand-ins answering at once (bench_pki_card).

RUNS rounds (default 9, at least 5); within a round the two sides run one after the other,
starting with the other side every round. Prints the medians and spreads of both sides, the
median of the rounds' ratios (engine / peer), the goal (at most 1.5) with ok or MISS, and the
peak memories: the engine's process and the largest peer command, each peer command run once
more under /usr/bin/time (Debian package "time").

    bench/pki_card.py

Builds bench_pki_card in build/bench (Release, no sanitizers, tests on: the program uses the test
kit; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import cms_sign

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))


def main():
    program = os.path.join(cms_sign.build_targets("bench_pki_card"), "bench", "bench_pki_card")
    done = subprocess.run([program, RUNS], stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_card failed")
    print("%-18s %12s %10s %12s %10s %7s %6s" % ("case (%s rounds)" % RUNS, "engine s", "spread", "peer s", "spread",
                                               "ratio", "goal"))
    missed = False
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "peak":
            print("peak memory: engine process %s KB, largest peer command %s KB" % (fields[1], fields[2]))
            continue
        name, goal, mine, mine_spread, theirs, theirs_spread, ratio = fields[1:8]
        verdict = "ok" if float(ratio) <= float(goal) else "MISS"
        missed = missed or verdict == "MISS"
        print("%-18s %12s %10s %12s %10s %7s %6s %s" % (name, mine, mine_spread, theirs, theirs_spread, ratio,
                                                       "<= " + goal, verdict))
    print("goal: at most 1.5 x the peer's time in every case: %s" % ("MISS" if missed else "ok"))


if __name__ == "__main__":
    main()
