#!/usr/bin/env python3
"""Signs one file as a detached CMS signature (SHA-256, signed attributes, RSA 2048 key held in
memory) through the crypto library and through `openssl cms -sign -binary`, and prints the
wall-clock time and peak memory of both and their ratio (library / openssl).

    bench/cms_sign.py [SIZE_MB]        (default 100)

Builds bench_cms_sign in build/bench (Release, no sanitizers; JVO_BENCH_BUILD names another
folder). Each side runs RUNS times (default 5); the fastest run counts. Peak memory needs
/usr/bin/time (Debian package "time").
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = int(os.environ.get("RUNS", "5"))
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run(argv, work):
    """Seconds, peak resident kilobytes (0 when unknown) and standard output of one run.

    The peak comes from /usr/bin/time: a program started from this interpreter would inherit the
    interpreter's own peak (Linux keeps it across exec)."""
    out_path, peak_path = os.path.join(work, "run.out"), os.path.join(work, "run.peak")
    timed = [TIME, "-f", "%M", "-o", peak_path] + argv if TIME else argv
    start = time.perf_counter()
    with open(out_path, "w") as out:
        done = subprocess.run(timed, stdout=out, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (argv[0], done.stderr.decode(errors="replace")))
    peak = 0
    if TIME:
        with open(peak_path) as f:
            peak = int(f.read().split()[-1])
    with open(out_path) as f:
        return seconds, peak, f.read()


def best(argv, work):
    return min((run(argv, work) for _ in range(RUNS)), key=lambda r: r[0])


def make_content(path, size_mb):
    """A file of size_mb megabytes of random bytes, read once into the page cache."""
    with open(path, "wb") as f:
        for _ in range(size_mb):
            f.write(os.urandom(1024 * 1024))
    with open(path, "rb") as f:  # into the page cache for both sides
        while f.read(1 << 24):
            pass


def report(title, size_mb, lib, ossl):
    """The table of both sides (best runs), their ratios, and the library's own "name seconds"
    output; returns that output as a dict."""
    inside = dict(zip(lib[2].split()[::2], map(float, lib[2].split()[1::2])))
    print("content: %d MB, %s, best of %d runs" % (size_mb, title, RUNS))
    print("%-9s %8s %10s %8s" % ("", "time s", "peak MB", "MB/s"))
    for name, (seconds, kb, _) in (("library", lib), ("openssl", ossl)):
        peak = "%10.1f" % (kb / 1024) if kb else "%10s" % "n/a"
        print("%-9s %8.3f %s %8.0f" % (name, seconds, peak, size_mb / seconds))
    print("time ratio library/openssl: %.2f" % (lib[0] / ossl[0]))
    if lib[1] and ossl[1]:
        print("peak memory ratio library/openssl: %.2f" % (lib[1] / ossl[1]))
    return inside


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "bench_cms_sign", "-j",
                    str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "bench_cms_sign")

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        content = os.path.join(work, "content")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", "2", "-subj", "/CN=JVO bench signer",
                        "-addext", "keyUsage=critical,digitalSignature,nonRepudiation",
                        "-addext", "extendedKeyUsage=emailProtection",
                        "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        make_content(content, size_mb)

        outputs = {side: os.path.join(work, side + ".der") for side in ("library", "openssl")}
        lib = best([program, cert, key, content, outputs["library"]], work)
        ossl = best(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert,
                     "-inkey", key, "-in", content, "-outform", "DER", "-out", outputs["openssl"]], work)
        for side, der in outputs.items():
            subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der,
                            "-content", content, "-CAfile", cert, "-out", os.devnull],
                           check=True, stderr=subprocess.DEVNULL)

    inside = report("detached CMS signature, SHA-256, RSA 2048", size_mb, lib, ossl)
    print("library inside: %.3f s loading the content into memory, %.3f s signing it" %
          (inside.get("load", 0), inside.get("sign", 0)))


if __name__ == "__main__":
    main()
