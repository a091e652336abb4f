#!/usr/bin/env python3
"""A reply of SIZE_MB megabytes (default 64) through the native-messaging host, read by a framing
client over pipes that confirms each chunk at once, against `base64 -w0` of the same bytes; prints
the wall-clock time (the host's includes the client's reading and confirming), CPU time and peak
memory of both, their time ratio, and the host's peak against the payload.

    bench/host_reply.py [SIZE_MB]

The reply is the test library's caller-buffer function (letters a..z) called through the host's
test harness, which opens the library before its loop as provisioning would. Builds the harness
and the test library in build/bench (Release, no sanitizers, tests on; JVO_BENCH_BUILD names
another folder, JOBS the build's parallel jobs). Each side runs RUNS times (default 5); the
fastest run counts. Peak memory needs /usr/bin/time (Debian package "time").
"""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = int(os.environ.get("RUNS", "5"))
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def frame(value):
    text = json.dumps(value, separators=(",", ":")).encode()
    return struct.pack("=I", len(text)) + text


def read_exact(stream, n):
    data = bytearray()
    while len(data) < n:
        part = stream.read(n - len(data))
        if not part:
            sys.exit("the host ended early")
        data += part
    return bytes(data)


def timed(argv, peak_path):
    return [TIME, "-f", "%M %U %S", "-o", peak_path] + argv if TIME else argv


def read_peak(peak_path):
    """Peak kilobytes and CPU seconds (user and system) of the timed program."""
    if not TIME:
        return 0, 0.0
    with open(peak_path) as f:
        kb, user, system = f.read().split()[-3:]
    return int(kb), float(user) + float(system)


def host_run(harness, size, work, env):
    """Seconds from the call to the host's exit, its peak kilobytes and CPU seconds, and the
    reply's Base64."""
    peak_path = os.path.join(work, "host.peak")
    call = {"library": "test", "function": {
        "name": "MakeReply", "return": "int", "inParams": ["int", "char[#3]", "int*"],
        "inParamsVal": [size, None, 0], "outParams": ["#2 char[#3] string", "#3 int* int"]}}
    host = subprocess.Popen(timed([harness], peak_path), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, cwd=work, env=env)
    start = time.perf_counter()
    host.stdin.write(frame({"id": 1, "type": "call",
                            "content": base64.b64encode(json.dumps(call).encode()).decode()}))
    host.stdin.flush()
    pieces = []
    while True:
        length = struct.unpack("=I", read_exact(host.stdout, 4))[0]
        message = json.loads(read_exact(host.stdout, length))
        if message.get("type") != "response":
            sys.exit("host error: %r" % message)
        pieces.append(message["content"])
        host.stdin.write(frame({"id": 1, "type": "confirm", "number": message["number"],
                                "length": message["length"]}))
        host.stdin.flush()
        if message["number"] == message["length"]:
            break
    host.stdin.write(frame({"type": "directive", "content": "close"}))
    host.stdin.close()
    status = host.wait()
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("host exit status %d" % status)
    return (seconds,) + read_peak(peak_path) + ("".join(pieces),)


def base64_run(path, work):
    peak_path = os.path.join(work, "base64.peak")
    start = time.perf_counter()
    with open(os.devnull, "wb") as out:
        subprocess.run(timed(["base64", "-w0", path], peak_path), stdout=out, check=True)
    return (time.perf_counter() - start,) + read_peak(peak_path)


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    size = size_mb * 1024 * 1024
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
    subprocess.run(["cmake", "--build", BUILD, "--target", "jvo_host_harness",
                    "jvo_host_testlib", "-j", jobs], check=True, stdout=subprocess.DEVNULL)
    harness = os.path.join(BUILD, "host", "jvo_host_harness")
    library = os.path.join(BUILD, "host", "libjvo_host_testlib.so")

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        preload = os.path.join(work, "preload.json")
        with open(preload, "w") as f:
            json.dump([{"name": "test", "path": library, "ok": 0, "moreData": 2,
                        "uninit": "", "free": ""}], f)
        env = dict(os.environ, JVO_TEST_HOST_PRELOAD=preload)
        letters = bytes(97 + i % 26 for i in range(26)) * (size // 26 + 1)
        payload = os.path.join(work, "payload")
        with open(payload, "wb") as f:
            f.write(letters[:size])

        host = min((host_run(harness, size, work, env) for _ in range(RUNS)), key=lambda r: r[0])
        peer = min((base64_run(payload, work) for _ in range(RUNS)), key=lambda r: r[0])
        reply = json.loads(base64.b64decode(host[3]))
        if reply["function"]["outParamsVal"][0].encode() != letters[:size]:
            sys.exit("the reply does not hold the payload")

    print("reply: %d MB of text through the host, best of %d runs" % (size_mb, RUNS))
    print("%-12s %8s %8s %10s" % ("", "time s", "cpu s", "peak MB"))
    for name, seconds, kb, cpu in (("host", host[0], host[1], host[2]),
                                   ("base64 -w0", peer[0], peer[1], peer[2])):
        print("%-12s %8.3f %8.2f %10s" % (name, seconds, cpu, "%.1f" % (kb / 1024) if kb else "n/a"))
    print("time ratio host/base64: %.2f" % (host[0] / peer[0]))
    if host[1]:
        print("host peak / payload: %.2f" % (host[1] * 1024 / size))


if __name__ == "__main__":
    main()
