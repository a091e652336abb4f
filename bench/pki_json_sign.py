#!/usr/bin/env python3
"""JSON "CreateSign" through the built libjvopkijni's JVOpki_ProcessJSON (a size query and the
call, as the native-messaging host makes them) on a SoftHSM2 token of the test kit, reached
through SoftHSM2's own module by every side (the test kit's card-module stand-in reads the
token's information again on every call it forwards, a cost no card module has), the PIN and
confirmation dialogs being the test kit's stand-ins answering at once (bench_pki_json). Each
case pairs like with like:

  - a 1 KiB text, warm against warm: the library loaded and the card taken up in the benchmark's
    process, against the crypto library's own card signature of the same bytes doing the same
    card work per signature (log in through the PIN-dialog library, load the key, sign, log out:
    a JSON signature leaves nothing logged in); goal: at most 2 x. Beside it, without a goal, the
    same against the crypto library signing with a key it loaded and logged in once;
  - 1, 10 and 48 MiB in "base64" mode (requests of 1.3, 13 and 64 MiB), whole process against
    whole process: a process that loads the library, takes up the card, signs the request and
    writes the reply, against `base64 -d`, `openssl cms -sign -nodetach -binary -engine pkcs11
    -keyform engine` and `base64` with the same card key; goal: 10 MiB at most 1.5 x; and the
    memory the library takes for the request (each call's peak above the process's size before
    the request was read, less what the caller holds during that call: its request, and in the
    second call the reply buffer of the size query) at most 3 x the request. The memory the request adds to the whole process is printed
    beside it: under the size-query protocol the caller's request and buffer and the library's
    kept reply are about 3 x the request at the moment the reply is copied.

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
            name, request, before, peak, library_kb, peer = (fields[1], int(fields[2]), int(fields[3]),
                                                             int(fields[4]), int(fields[5]), int(fields[6]))
            added = (peak - before) * 1024 / request
            library = library_kb * 1024 / request
            memory.append("%-32s %9.1f MB %8.1f MB %8.1f MB %8.1f MB %8.1f MB %7.2f %9.2f" % (
                name, request / 1e6, before / 1024, peak / 1024, library_kb / 1024, peer / 1024, added, library))
            goals.append(("%s: the library's memory at most %.0f x the request (%.2f)" % (name, MEMORY_GOAL, library),
                          library <= MEMORY_GOAL))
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
    print("\n%-32s %12s %11s %11s %11s %11s %7s %9s" % ("memory (medians)", "request", "before", "peak", "library",
                                                          "peer peak", "added x", "library x"))
    print("\n".join(memory))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals(goals) else 1)


if __name__ == "__main__":
    main()
