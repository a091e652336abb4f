#!/usr/bin/env python3
"""Signs files as detached CMS signatures (SHA-256, signed attributes, RSA 2048 key held in
memory, the signer's certificate included) through the crypto library's public interface and
through `openssl cms -sign -binary`, each side one process doing the same work, and prints the
median and spread of the paired rounds, both peak memories and the ratios (library / openssl).

    bench/cms_sign.py [SIZE_MB ...]        (default: 100 1024)

The library runs twice per round: `stream` (SignDetached over a std::ifstream of the file, the
path for files) and `memory` (the file read into a CryptArray, handed over with std::move, Sign:
the path for content already in memory). Builds bench_cms_sign in build/bench (Release, no
sanitizers; JVO_BENCH_BUILD names another folder, JOBS the compile jobs, default one per core).
RUNS paired rounds (default 9, at least 5); within a round the sides run one after the other,
in turns first, every side on one core (the idlest when the script starts, or JVO_BENCH_CORE;
the machine's load printed before and after); the time ratios and goals are on the median of
the rounds' ratios. Peak memory is the maximum resident set size from /usr/bin/time (Debian
package "time") for every side alike.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = max(5, int(os.environ.get("RUNS", "9")))
TIME = "/usr/bin/time"


def run(argv, work):
    """Seconds, peak resident kilobytes and standard output of one process.

    The peak comes from /usr/bin/time: a program started from this interpreter would inherit the
    interpreter's own peak (Linux keeps it across exec)."""
    out_path, peak_path = os.path.join(work, "run.out"), os.path.join(work, "run.peak")
    start = time.perf_counter()
    with open(out_path, "w") as out:
        done = subprocess.run([TIME, "-f", "%M", "-o", peak_path] + argv, stdout=out, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (argv[0], done.stderr.decode(errors="replace")))
    with open(peak_path) as f:
        peak = int(f.read().split()[-1])
    with open(out_path) as f:
        return seconds, peak, f.read()


_core = None


def core():
    """The one core every side runs on: the idlest when first asked (or JVO_BENCH_CORE); the
    machine and its load are printed then."""
    global _core
    if _core is None:
        import paired as shared
        print("machine: %s" % shared.machine())
        _core = shared.idlest_core()
        print("every side on core %d\n" % _core)
    return _core


def load_after():
    import paired as shared
    print("\nload after: %s" % shared.machine())


def paired(sides, work):
    """{name: [(seconds, peak kB, output)]} of RUNS rounds, every side pinned to core(); each
    round runs every side once, starting with another side each time."""
    names = list(sides)
    results = {name: [] for name in names}
    pin = ["taskset", "-c", str(core())]
    for r in range(RUNS):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            results[name].append(run(pin + sides[name], work))
    return results


def ratio(results, side, peer):
    """The median of the rounds' time ratios side / peer."""
    return statistics.median(a[0] / b[0] for a, b in zip(results[side], results[peer]))


def summary(runs):
    """Median seconds, fastest, slowest, median peak MB."""
    seconds = [r[0] for r in runs]
    return (statistics.median(seconds), min(seconds), max(seconds),
            statistics.median(r[1] for r in runs) / 1024)


def make_content(path, size_mb):
    """A file of size_mb megabytes of random bytes, read once into the page cache."""
    with open(path, "wb") as f:
        for _ in range(size_mb):
            f.write(os.urandom(1024 * 1024))
    with open(path, "rb") as f:  # into the page cache for every side
        while f.read(1 << 24):
            pass


def make_signer(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                    "-days", "2", "-subj", "/CN=JVO bench signer",
                    "-addext", "keyUsage=critical,digitalSignature,nonRepudiation",
                    "-addext", "extendedKeyUsage=emailProtection",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def build_targets(*targets):
    """Builds the targets in BUILD (Release with gcc, no sanitizers, tests on) and returns BUILD."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_SANITIZE=OFF", "-DJVO_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
    subprocess.run(["cmake", "--build", BUILD, "-j", jobs, "--target"] + list(targets),
                   check=True, stdout=subprocess.DEVNULL)
    return BUILD


def build(target):
    """Builds one program of bench/ and returns its path."""
    return os.path.join(build_targets(target), "bench", target)


def compare(kind, title, sizes):
    """Both sides over each size; prints the table and the goals, returns whether all are met."""
    if not os.access(TIME, os.X_OK):
        sys.exit("needs /usr/bin/time (Debian package \"time\")")
    program = build("bench_cms_sign")
    core()
    goals, stream_peaks = [], []
    print("%s, %d paired rounds per size; time: median (fastest - slowest); peak: median of the"
          % (title, RUNS))
    print("maximum resident set sizes; time x: median of the rounds' ratios against openssl; peak x:")
    print("against openssl's median peak\n")
    print("%8s %-16s %8s %19s %9s %7s %7s" % ("size", "side", "time s", "spread s", "peak MB",
                                             "time x", "peak x"))
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        cert, key = make_signer(work)
        content = os.path.join(work, "content")
        for size_mb in sizes:
            make_content(content, size_mb)
            out = {side: os.path.join(work, side + ".der") for side in ("stream", "memory", "openssl")}
            peer = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-signer", cert, "-inkey", key,
                    "-in", content, "-outform", "DER", "-out", out["openssl"]]
            if kind == "cades":
                peer.insert(3, "-cades")
            sides = {
                "library stream": [program, kind, "stream", cert, key, content, out["stream"]],
                "library memory": [program, kind, "memory", cert, key, content, out["memory"]],
                "openssl cms": peer,
            }
            results = paired(sides, work)
            for der in out.values():
                subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der,
                                "-content", content, "-CAfile", cert, "-out", os.devnull],
                               check=True, stderr=subprocess.DEVNULL)
            os.remove(content)
            peer_time, _, _, peer_peak = summary(results["openssl cms"])
            for name, runs in results.items():
                median, fastest, slowest, peak = summary(runs)
                print("%6d MB %-16s %8.3f %8.3f - %8.3f %9.1f %7.2f %7.2f" %
                      (size_mb, name, median, fastest, slowest, peak, ratio(results, name, "openssl cms"),
                       peak / peer_peak))
            median, _, _, peak = summary(results["library stream"])
            stream_peaks.append((size_mb, peak))
            stream = ratio(results, "library stream", "openssl cms")
            goals.append(("%d MB: streaming time at most 1.0 x openssl (median ratio %.2f)" % (size_mb, stream),
                          stream <= 1.0))
            goals.append(("%d MB: streaming peak at most 2 x openssl's" % size_mb, peak <= 2 * peer_peak))
    if len(stream_peaks) > 1:
        low, high = min(p for _, p in stream_peaks), max(p for _, p in stream_peaks)
        goals.append(("streaming peak flat across sizes (%.1f - %.1f MB, within 4 MB)" % (low, high),
                      high - low <= 4))
    load_after()
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))
    return all(met for _, met in goals)


def sizes_from(argv):
    return [int(a) for a in argv[1:]] or [100, 1024]


def main():
    compare("cms", "detached CMS signature, SHA-256, RSA 2048", sizes_from(sys.argv))


if __name__ == "__main__":
    main()
