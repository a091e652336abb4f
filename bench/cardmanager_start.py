#!/usr/bin/env python3
"""Start-up of the card manager: Obelin from its start to its main window (the tree is filled
before the window is loaded) on a token holding 20 containers and 5 CA certificates, against the
peers doing the same work in the same run: `pkcs11-tool --list-objects --login` on the same token
plus `qmlscene` (Debian package "qmlscene") showing a bare Controls 1 window. Windows are found
with xdotool. The script and the programs it starts run on one core (the idlest when it starts,
or JVO_BENCH_CORE); RUNS rounds (default 9, at least 5), each running both sides, starting with
the other side every round. Prints the machine and its load before and after, the median and
spread of each side, and the median of the rounds' ratios Obelin / (pkcs11-tool + qmlscene), on
which the goal is: at most 1.5.

    xvfb-run -a bench/cardmanager_start.py      (re-runs itself under xvfb-run without DISPLAY)

Builds Obelin and the test card's module in build/bench (Release, no sanitizers; JVO_BENCH_BUILD
names another folder). The token is SoftHSM2's, reached through the test kit's card module.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cms_sign
import paired

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = max(5, int(os.environ.get("RUNS", "9")))
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
LABEL = "BENCH"
PIN = "1234"


def run(args, env=None, **kw):
    return subprocess.run(args, env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kw)


def build():
    build = cms_sign.build_targets("Obelin", "jvo_testcard")
    obelin = os.path.join(build, "cardmanager", "Obelin")
    module = os.path.join(build, "testkit", "libjvo_testcard.so")
    for path in (obelin, module):
        if not os.path.exists(path):
            sys.exit("not built: " + path)
    return obelin, module


def make_token(work, module, env):
    tokens = os.path.join(work, "tokens")
    os.mkdir(tokens)
    with open(os.path.join(work, "softhsm2.conf"), "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                "slots.removable = false\n" % tokens)
    with open(os.path.join(work, "testcard.conf"), "w") as f:
        f.write("module = %s\nshow_uninitialized = 0\nlate_reader = 0\nlist_too_small = 0\n" % SOFTHSM)
    run(["softhsm2-util", "--init-token", "--free", "--label", LABEL, "--so-pin", "12345678", "--pin", PIN],
        env)
    login = ["--token-label", LABEL, "--login", "--pin", PIN]
    for i in range(25):
        key, pub, der = (os.path.join(work, "k%d.%s" % (i, s)) for s in ("pem", "pub", "der"))
        run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", key], env)
        run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER", "-out", pub], env)
        ca = i >= 20
        run(["openssl", "req", "-x509", "-key", key, "-subj", "/O=JVO/CN=%s %d" % ("Root" if ca else "Holder", i),
             "-days", "30", "-addext", "basicConstraints=critical,CA:%s" % ("TRUE" if ca else "FALSE"),
             "-outform", "DER", "-out", der], env)
        if ca:
            # Through the card module, which files it as an authority.
            run(["pkcs11-tool", "--module", module] + login + ["--write-object", der, "--type", "cert"], env)
        else:
            ident = "%02x" % (i + 1)
            for kind, path in (("cert", der), ("pubkey", pub)):
                run(["pkcs11-tool", "--module", SOFTHSM] + login +
                    ["--write-object", path, "--type", kind, "--id", ident, "--label", "k%d" % i], env)


def wait_for_window(process, name, said, limit=60.0):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", name],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if found.returncode == 0 and found.stdout.strip():
            return
        if process.poll() is not None:
            said.seek(0)
            text = said.read().decode(errors="replace").strip()
            sys.exit("%s ended (exit %s) before its window showed%s" %
                     (name, process.returncode, ": " + text[-2000:] if text else ""))
        time.sleep(0.01)
    sys.exit("no window %s" % name)


def timed_window(args, name, env):
    start = time.monotonic()
    said = tempfile.TemporaryFile()
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=said)
    try:
        wait_for_window(process, name, said)
        return time.monotonic() - start
    finally:
        process.kill()
        process.wait()
        said.close()


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", sys.executable] + sys.argv)
    obelin, module = build()
    work = tempfile.mkdtemp(prefix="jvo-bench-cm")
    try:
        env = dict(os.environ, SOFTHSM2_CONF=os.path.join(work, "softhsm2.conf"),
                   JVO_TESTCARD_CONF=os.path.join(work, "testcard.conf"), HOME=work,
                   XDG_CONFIG_HOME=os.path.join(work, "config"), DBUS_SESSION_BUS_ADDRESS="disabled:",
                   JVO_ROOT=os.path.join(work, "root"))
        make_token(work, module, env)
        os.makedirs(os.path.join(work, "root", "etc", "jvo"))
        with open(os.path.join(work, "root", "etc", "jvo", "jvo.Obelin.ini"), "w") as f:
            f.write("[PKCS11]\npath=%s\n" % module)
        bare = os.path.join(work, "bare.qml")
        with open(bare, "w") as f:
            f.write('import QtQuick.Controls 1.4\nApplicationWindow { visible: true; title: "bare"; '
                    'width: 1100; height: 600 }\n')
        print("machine: %s" % paired.machine())
        core = paired.idlest_core()
        os.sched_setaffinity(0, {core})

        def ours():
            return {"seconds": timed_window([obelin], "^Obelin$", env)}

        def peer():
            start = time.monotonic()
            run(["pkcs11-tool", "--module", module, "--token-label", LABEL, "--list-objects", "--login",
                 "--pin", PIN], env)
            listing = time.monotonic() - start
            scene = timed_window(["qmlscene", bare], "^bare$", env)
            return {"seconds": listing + scene, "listing": listing, "scene": scene}

        mine, theirs, ratios = paired.rounds(RUNS, ours, peer)

        def line(name, values):
            print("%-36s %7.3f s  (%s)" % (name, paired.median(values), paired.spread(values)))

        print("%d rounds on core %d; medians (fastest - slowest)\n" % (RUNS, core))
        line("Obelin to its main window:", [m["seconds"] for m in mine])
        line("pkcs11-tool --list-objects --login:", [t["listing"] for t in theirs])
        line("qmlscene bare Controls 1 window:", [t["scene"] for t in theirs])
        ratio = paired.median(ratios)
        print("ratios per round: %s" % paired.spread(ratios))
        print("\nload after: %s\n" % paired.machine())
        met = paired.goals([("Obelin's start at most 1.5 x the peers' (median ratio %.2f)" % ratio, ratio <= 1.5)])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
