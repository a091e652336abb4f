#!/usr/bin/env python3
"""The card manager open beside the user's signing programs (bench_card_processes beside): 10
processes sign 2 detached CAdES-BES signatures of 1 KiB each through libjvopenwick's
PnwSignCadesDetached on a kept card store (each with its login, PIN-dialog answer and logout), on
the test kit's card (SoftHSM2 behind the card-module stand-in, each process on its own copy of the
token), with the card manager Obelin open over the card and idle, against the same processes
without it. The card manager is started before the round, its main window shown, and ended after
it; all processes share the user's runtime folder (XDG_RUNTIME_DIR) of a desktop session, so that
they and the card manager take turns on the card. The time per signature is the wall time from
the moment every process is ready until the last one has ended, over the 20 signatures; every
signature is verified with `openssl cms -verify` against the test PKI, untimed. Every process, the
card manager's included, runs on one core (the idlest when the script starts, or JVO_BENCH_CORE).
RUNS rounds (default 9, at least 5), the sides in turns. Prints the medians and spreads of the time
per signature with and without the card manager, the median of the rounds' ratios, and what the
open card manager did: its card calls to show its window, and its card calls and processor time
while the others signed (the stand-in's call log, /proc); and how long a card read of the card
manager would wait for its turn while they sign (the turn taken every 20 ms as the card manager
takes it). Goals: beside the card manager at most
1.2 x the time per signature without it, and no card call of the idle card manager.

    bench/cardmanager_beside.py      (re-runs itself under xvfb-run without DISPLAY)

Builds bench_card_processes and Obelin in build/bench (Release, no sanitizers; JVO_BENCH_BUILD
names another folder).
"""
import os
import subprocess
import sys

import cms_sign
import paired

RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))
GOAL = 1.2


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-noreset", sys.executable] + sys.argv)
    build = cms_sign.build_targets("bench_card_processes", "Obelin")
    program = os.path.join(build, "bench", "bench_card_processes")
    obelin = os.path.join(build, "cardmanager", "Obelin")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    done = subprocess.run([program, "beside", RUNS, str(core), obelin], stdout=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_card_processes beside failed")
    print("every process on core %d, %s rounds\n" % (core, RUNS))
    goals = []
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "case":
            with_, with_spread, without, without_spread, ratio = fields[2:7]
            print("%-36s %9s s  (spread %s)" % ("10 processes beside the manager:", with_, with_spread))
            print("%-36s %9s s  (spread %s)" % ("10 processes without it:", without, without_spread))
            print("%-36s %9s" % ("median of the rounds' ratios:", ratio))
            goals.append(("beside the open card manager at most %.1f x the time per signature without it "
                          "(median ratio %s)" % (GOAL, ratio), float(ratio) <= GOAL))
        elif fields[0] == "wait":
            count, median, longest = fields[1:4]
            print("a card read of the card manager's waits for its turn while they sign: median %s s, "
                  "longest %s s (%s reads)" % (median, longest, count))
        elif fields[0] == "manager":
            start, calls, cpu, wall = fields[1:5]
            print("the card manager: %s card calls to show its window; while the others signed (%s s in all) "
                  "%s card calls and %s s of processor time" % (start, wall, calls, cpu))
            goals.append(("no card call of the idle card manager (%s)" % calls, int(calls) == 0))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
