#!/usr/bin/env python3
"""JSON "CreateSign" of 1 MB and 10 MB in "base64" mode through the built libjvopkijni's
JVOpki_ProcessJSON (a size query and the call, as the host makes them) against `base64 -d`,
`openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine` and `base64` with the same
key on the same SoftHSM2 token. The PIN and confirmation dialogs are the test kit's stand-ins
answering at once. Prints both times (best of RUNS, default 3), their ratio (library / peer;
goal at most 2) and peak memory against the request's size.

    bench/pki_json_sign.py

Builds bench_pki_json and libjvopkijni in build/bench (Release, no sanitizers, tests on: the
program uses the test kit; JVO_BENCH_BUILD names another folder).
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
    subprocess.run(["cmake", "--build", BUILD, "-j3", "--target", "bench_pki_json", "jvopkijni"], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "bench_pki_json")
    library = os.path.join(BUILD, "pki", "frontends", "libjvopkijni.so")
    done = subprocess.run([program, library, RUNS], stdout=subprocess.PIPE, universal_newlines=True)
    if done.returncode != 0:
        sys.exit("bench_pki_json failed")
    print("%-16s %10s %10s %7s" % ("case", "library s", "peer s", "ratio"))
    worst = 0.0
    for line in done.stdout.splitlines():
        name, mine, theirs = line.split()
        if name == "peak":
            print("peak memory: library process %s KB, largest peer process %s KB "
                  "(largest request: 10 MB of data as 14 MB of Base64)" % (mine, theirs))
            continue
        ratio = float(mine) / float(theirs) if float(theirs) > 0 else 0.0
        worst = max(worst, ratio)
        print("%-16s %10s %10s %7.2f" % (name, mine, theirs, ratio))
    print("worst ratio %.2f (goal at most 2)" % worst)


if __name__ == "__main__":
    main()
