#!/usr/bin/env python3
"""JSON "CreateSign" through the built libjvopkijni's JVOpki_ProcessJSON (a size query and the
call, as the native-messaging host makes them) on a SoftHSM2 token of the test kit, reached
through SoftHSM2's own module by every side (the test kit's card-module stand-in reads the
token's information again on every call it forwards, a cost no card module has), the PIN and
confirmation dialogs being the test kit's stand-ins answering at once (bench_pki_json):

  - a 1 KiB text against the crypto library's own card signature of the same bytes (a process
    that loaded the card key once and makes one CMS signature per request); goal: at most 3 x;
  - 1 MB and 10 MB in "base64" mode against `base64 -d`, `openssl cms -sign -nodetach -binary
    -engine pkcs11 -keyform engine` and `base64` with the same card key; goal: at most 2 x.

RUNS rounds (default 9, at least 5); within a round the two sides run one after the other,
starting with the other side every round. Prints the medians and spreads of both sides, the
median of the rounds' ratios (library / peer), the goal and ok or MISS, and the peak memories
(the library's process, the largest peer command under /usr/bin/time, the crypto helper).

    bench/pki_json_sign.py

Builds bench_pki_json, bench_pki_crypt and libjvopkijni in build/bench (Release, no sanitizers,
tests on: the program uses the test kit; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

import cms_sign

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = str(max(5, int(os.environ.get("RUNS", "9"))))


def main():
    build = cms_sign.build_targets("bench_pki_json", "bench_pki_crypt", "jvopkijni")
    program = os.path.join(build, "bench", "bench_pki_json")
    helper = os.path.join(build, "bench", "bench_pki_crypt")
    library = os.path.join(build, "pki", "frontends", "libjvopkijni.so")
    done = subprocess.run([program, library, helper, RUNS], stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_json failed")
    print("%-28s %12s %10s %12s %10s %7s %6s" % ("case (%s rounds)" % RUNS, "library s", "spread", "peer s", "spread",
                                               "ratio", "goal"))
    missed = False
    for line in done.stdout.splitlines():
        fields = line.split()
        if fields[0] == "memory":
            request, peak = int(fields[1]), int(fields[2]) * 1024
            ratio = peak / request
            verdict = "ok" if ratio <= 3.0 else "MISS"
            missed = missed or verdict == "MISS"
            print("memory: a request of %.1f MiB takes %.1f MiB above what the caller held (%.2f x, goal <= 3 x) %s"
                  % (request / 2**20, peak / 2**20, ratio, verdict))
            continue
        if fields[0] == "peak":
            print("peak memory: library process %s KB, largest peer command %s KB, crypto helper %s KB "
                  "(largest request: 10 MB of data as 14 MB of Base64)" % tuple(fields[1:4]))
            continue
        name, goal, mine, mine_spread, theirs, theirs_spread, ratio = fields[1:8]
        verdict = "ok" if float(ratio) <= float(goal) else "MISS"
        missed = missed or verdict == "MISS"
        print("%-28s %12s %10s %12s %10s %7s %6s %s" % (name, mine, mine_spread, theirs, theirs_spread, ratio,
                                                       "<= " + goal, verdict))
    print("goals: 1 KiB text at most 3 x the crypto library's card signature; Base64 at most 2 x the peer: %s"
          % ("MISS" if missed else "ok"))


if __name__ == "__main__":
    main()
