#!/usr/bin/env python3
"""Key generation with its PKCS#10 request and CMS signing (1 KiB and 10 MiB) with a card key,
through the PKI engine and through the peer tools on the same SoftHSM2 token, whole process
against whole process (bench_pki_card): a process that initializes the engine, logs in and does
the one operation, against pkcs11-tool --keypairgen plus `openssl req -new -engine pkcs11
-keyform engine`, and `openssl cms -sign -nodetach -binary -noattr -engine pkcs11 -keyform
engine`, each starting and logging in. Every side goes through the test kit's card-module
stand-in; the engine's PIN and confirmation dialogs are the test kit's stand-ins answering at
once. Every request is checked with `openssl req -verify`, every signature with `openssl cms
-verify` and its content compared with the data.

The whole benchmark runs on one core (the idlest when it starts, or JVO_BENCH_CORE), the
machine's load printed before and after. RUNS rounds (default 9, at least 5); within a round the
two sides run one after the other, starting with the other side every round. Prints the medians
and spreads of both sides, the median of the rounds' ratios (engine / peer), the goal (at most
1.5) with ok or MISS, and the peak memories: the largest engine process and peer command, each
run once more under /usr/bin/time (Debian package "time").

    bench/pki_card.py

Builds bench_pki_card in build/bench (Release, no sanitizers, tests on: the program uses the test
kit; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import paired

RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))


def main():
    program = os.path.join(paired.build("bench_pki_card"), "bench", "bench_pki_card")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    done = subprocess.run(["taskset", "-c", str(core), program, RUNS], stdout=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_card failed")
    print("on core %d, %s rounds\n" % (core, RUNS))
    print("%-18s %10s %10s %10s %10s %7s %6s" % ("case", "engine s", "spread", "peer s", "spread", "ratio", "goal"))
    goals = []
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "peak":
            print("\npeak memory: engine process %.1f MB, largest peer command %.1f MB"
                  % (int(fields[1]) / 1024, int(fields[2]) / 1024))
            continue
        name, goal, mine, mine_spread, theirs, theirs_spread, ratio = fields[1:8]
        print("%-18s %10s %10s %10s %10s %7s %6s" % (name, mine, mine_spread, theirs, theirs_spread, ratio,
                                                    "<= " + goal))
        goals.append(("%s: at most %s x the peer (median ratio %s)" % (name, goal, ratio),
                      float(ratio) <= float(goal)))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
