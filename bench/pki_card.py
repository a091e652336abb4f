#!/usr/bin/env python3
"""Key generation with its PKCS#10 request and CMS signing (1 KB and 10 MB) with a card key,
through the PKI engine and through the peer tools on the same SoftHSM2 token: pkcs11-tool
--keypairgen plus `openssl req -new -engine pkcs11 -keyform engine`, and `openssl cms -sign
-nodetach -binary -engine pkcs11 -keyform engine`. The engine's PIN and confirmation dialogs are
the test kit's stand-ins answering at once. Prints both times (best of RUNS, default 3), their
ratio (engine / peer; goal at most 1.5) and peak memory.

    bench/pki_card.py

Builds bench_pki_card in build/bench (Release, no sanitizers, tests on: the program uses the test
kit; JVO_BENCH_BUILD names another folder).
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = os.environ.get("RUNS", "3")


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DJVO_SANITIZE=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j3", "--target", "bench_pki_card"], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "bench_pki_card")
    done = subprocess.run([program, RUNS], stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_card failed")
    print("%-16s %10s %10s %7s" % ("case", "engine s", "peer s", "ratio"))
    worst = 0.0
    for line in done.stdout.splitlines():
        name, mine, theirs = line.split()
        if name == "peak":
            print("peak memory: engine process %s KB, largest peer process %s KB" % (mine, theirs))
            continue
        ratio = float(mine) / float(theirs) if float(theirs) > 0 else 0.0
        worst = max(worst, ratio)
        print("%-16s %10s %10s %7.2f" % (name, mine, theirs, ratio))
    print("worst ratio %.2f (goal at most 1.5)" % worst)


if __name__ == "__main__":
    main()
