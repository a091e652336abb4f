#!/usr/bin/env python3
"""JSON "CreateSign" through the built libjvopkijni's JVOpki_ProcessJSON (a size query and the
call, as the native-messaging host makes them) on a SoftHSM2 token of the test kit, reached
through SoftHSM2's own module by every side (the test kit's card-module stand-in reads the
token's information again on every call it forwards, a cost no card module has), the PIN and
confirmation dialogs being the test kit's stand-ins answering at once (bench_pki_json). Each
case pairs like with like:

  - a 1 KiB text, warm against warm: the library loaded and the card taken up in the benchmark's
    process, against the crypto library's own card signature of the same bytes in a process that
    loaded the card key once; goal: at most 2 x;
  - 1, 10 and 48 MiB in "base64" mode (requests of 1.3, 13 and 64 MiB), whole process against
    whole process: a process that loads the library, takes up the card, signs the request and
    writes the reply, against `base64 -d`, `openssl cms -sign -nodetach -binary -engine pkcs11
    -keyform engine` and `base64` with the same card key; goal: 10 MiB at most 1.5 x; and the
    memory the request adds to its process (peak less the size before it was read) at most 3 x
    the request.

Every signature of every round is verified with `openssl cms -verify` and the content it
carries compared with the data. The whole benchmark runs on one core (the idlest when it starts,
or JVO_BENCH_CORE), the machine's load printed before and after. RUNS rounds (default 9, at
least 5); within a round the two sides run one after the other, starting with the other side
every round; each goal is on the median of the rounds' ratios (library / peer).

    bench/pki_json_sign.py

Builds bench_pki_json, bench_pki_crypt and libjvopkijni in build/bench (Release, no sanitizers,
tests on: the program uses the test kit; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import paired

RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))
MEMORY_GOAL = 3.0


def main():
    build = paired.build("bench_pki_json", "bench_pki_crypt", "jvopkijni")
    program = os.path.join(build, "bench", "bench_pki_json")
    helper = os.path.join(build, "bench", "bench_pki_crypt")
    library = os.path.join(build, "pki", "frontends", "libjvopkijni.so")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    done = subprocess.run(["taskset", "-c", str(core), program, library, helper, RUNS], stdout=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_json failed")
    print("on core %d, %s rounds\n" % (core, RUNS))
    print("%-32s %10s %10s %10s %10s %7s %6s" % ("case", "library s", "spread", "peer s", "spread", "ratio", "goal"))
    goals, memory = [], []
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "memory":
            name, request, before, peak, peer = fields[1], int(fields[2]), int(fields[3]), int(fields[4]), int(fields[5])
            added = (peak - before) * 1024 / request
            memory.append("%-32s %9.1f MB %8.1f MB %8.1f MB %8.1f MB %7.2f" % (
                name, request / 1e6, before / 1024, peak / 1024, peer / 1024, added))
            goals.append(("%s: memory added at most %.0f x the request (%.2f)" % (name, MEMORY_GOAL, added),
                          added <= MEMORY_GOAL))
            continue
        if fields[0] == "helper":
            memory.append("crypto helper's peak: %.1f MB" % (int(fields[1]) / 1024))
            continue
        name, goal, mine, mine_spread, theirs, theirs_spread, ratio = fields[1:8]
        print("%-32s %10s %10s %10s %10s %7s %6s" % (name, mine, mine_spread, theirs, theirs_spread, ratio,
                                                    "<= " + goal if float(goal) else "-"))
        if float(goal):
            goals.append(("%s: at most %s x the peer (median ratio %s)" % (name, goal, ratio),
                          float(ratio) <= float(goal)))
    print("\n%-32s %12s %11s %11s %11s %7s" % ("memory (medians)", "request", "before", "peak", "peer peak",
                                                "added x"))
    print("\n".join(memory))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
