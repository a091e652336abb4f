#!/usr/bin/env python3
"""A reply of SIZE_MB megabytes (default 64) through the native-messaging host against
`base64 -w0` of the same bytes: both sides are whole processes whose Base64 a reader takes from a
pipe. The host's reader is a framing client that sends the call and confirms each chunk at once;
base64's reader reads to the end. The script and so both sides and their readers run on one core
(the idlest when it starts, or JVO_BENCH_CORE); the rounds are interleaved and the ratio taken per
round. Prints the machine and its load before and after, the median and spread of the wall-clock
times, the median peak memory of each process, the median of the round-by-round time ratios and
the goals, marked ok or MISS.

    bench/host_reply.py [SIZE_MB]

The reply is the test library's caller-buffer function (letters a..z) called through the host's
test harness, which opens the library before its loop as provisioning would. Before the rounds,
one untimed run of each side is checked: the host's chunks joined and decoded give the response
document whose text is the payload, base64's output decodes to the payload. Builds the harness
and the test library in build/bench (Release, no sanitizers, tests on; JVO_BENCH_BUILD names
another folder, JOBS the build's parallel jobs). RUNS paired rounds (default 9, at least 5), each
starting with another side.

Goals: the host at most 3 x base64's time (median of the rounds' ratios); its peak memory at most
1.2 x the payload (the answer held once, where the library wrote it, and encoded chunk by chunk
into one frame buffer). Peak memory needs /usr/bin/time (Debian package "time"), which starts each
side.
"""
import base64
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import cms_sign
import paired

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("JVO_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
RUNS = max(5, int(os.environ.get("RUNS", "9")))
TIME = "/usr/bin/time"
TIME_GOAL = 3.0
MEMORY_GOAL = 1.2
HEAD = re.compile(rb'\{"id":1,"type":"response","length":(\d+),"number":(\d+),"content":"')


def frame(value):
    text = json.dumps(value, separators=(",", ":")).encode()
    return struct.pack("=I", len(text)) + text


def read_exact(fd, n):
    data = bytearray(n)
    view = memoryview(data)
    done = 0
    while done < n:
        got = os.readv(fd, [view[done:]])
        if not got:
            sys.exit("the host ended early")
        done += got
    return data


def timed(argv, peak_path):
    return [TIME, "-f", "%M", "-o", peak_path] + argv


def read_peak(peak_path):
    """Peak kilobytes of the timed program."""
    with open(peak_path) as f:
        return int(f.read().split()[-1])


def host_run(harness, size, work, env, keep):
    """Seconds from the start to the host's exit, its peak kilobytes, and (keep) the reply's
    Base64."""
    call = {"library": "test", "function": {
        "name": "MakeReply", "return": "int", "inParams": ["int", "char[#3]", "int*"],
        "inParamsVal": [size, None, 0], "outParams": ["#2 char[#3] string", "#3 int* int"]}}
    peak_path = os.path.join(work, "host.peak")
    start = time.perf_counter()
    host = subprocess.Popen(timed([harness], peak_path), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, cwd=work, env=env)
    into, out = host.stdin.fileno(), host.stdout.fileno()
    os.write(into, frame({"id": 1, "type": "call",
                          "content": base64.b64encode(json.dumps(call).encode()).decode()}))
    pieces = []
    while True:
        length = struct.unpack("=I", read_exact(out, 4))[0]
        message = read_exact(out, length)
        head = HEAD.match(message)
        if not head:
            sys.exit("host: %r" % bytes(message[:200]))
        chunks, number = int(head.group(1)), int(head.group(2))
        if keep:
            pieces.append(bytes(message[head.end():-2]))
        os.write(into, frame({"id": 1, "type": "confirm", "number": number, "length": chunks}))
        if number == chunks:
            break
    os.write(into, frame({"type": "directive", "content": "close"}))
    host.stdin.close()
    status = host.wait()
    seconds = time.perf_counter() - start
    host.stdout.close()
    if status != 0:
        sys.exit("host exit status %d" % status)
    return seconds, read_peak(peak_path), b"".join(pieces)


def base64_run(path, work, keep=False):
    """Seconds from the start to base64's exit, its peak kilobytes, and (keep) its output."""
    peak_path = os.path.join(work, "base64.peak")
    start = time.perf_counter()
    peer = subprocess.Popen(timed(["base64", "-w0", path], peak_path), stdout=subprocess.PIPE)
    out = peer.stdout.fileno()
    pieces = []
    while True:
        piece = os.read(out, 1 << 20)
        if not piece:
            break
        if keep:
            pieces.append(piece)
    status = peer.wait()
    seconds = time.perf_counter() - start
    peer.stdout.close()
    if status != 0:
        sys.exit("base64 failed")
    return seconds, read_peak(peak_path), b"".join(pieces)


def main():
    if not os.access(TIME, os.X_OK):
        sys.exit("needs /usr/bin/time (Debian package time)")
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    size = size_mb * 1024 * 1024
    build = cms_sign.build_targets("jvo_host_harness", "jvo_host_testlib")
    harness = os.path.join(build, "host", "jvo_host_harness")
    library = os.path.join(build, "host", "libjvo_host_testlib.so")
    print("machine: %s" % paired.machine())
    core = paired.idlest_core()
    os.sched_setaffinity(0, {core})

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        preload = os.path.join(work, "preload.json")
        with open(preload, "w") as f:
            json.dump([{"name": "test", "path": library, "ok": 0, "moreData": 2,
                        "uninit": "", "free": ""}], f)
        env = dict(os.environ, JVO_TEST_HOST_PRELOAD=preload)
        letters = (bytes(range(97, 123)) * (size // 26 + 1))[:size]
        payload = os.path.join(work, "payload")
        with open(payload, "wb") as f:
            f.write(letters)

        reply = json.loads(base64.b64decode(host_run(harness, size, work, env, True)[2]))
        if reply["function"]["outParamsVal"][0].encode() != letters:
            sys.exit("the reply does not hold the payload")
        if base64.b64decode(base64_run(payload, work, True)[2]) != letters:
            sys.exit("base64's output is not the payload")
        del reply

        def host():
            seconds, peak, _ = host_run(harness, size, work, env, False)
            return {"seconds": seconds, "peak": peak}

        def peer():
            seconds, peak, _ = base64_run(payload, work)
            return {"seconds": seconds, "peak": peak}

        hosts, peers, ratios = paired.rounds(RUNS, host, peer)

    def row(name, runs):
        times = [r["seconds"] for r in runs]
        peak = statistics.median(r["peak"] for r in runs) / 1024
        print("%-12s %9.3f %9.3f %10.1f" % (name, statistics.median(times),
                                              max(times) - min(times), peak))
        return peak

    print("reply: %d MiB of text through the host, %d paired rounds on core %d\n" % (size_mb, RUNS, core))
    print("%-12s %9s %9s %10s" % ("", "median s", "spread s", "peak MiB"))
    host_peak = row("host", hosts)
    row("base64 -w0", peers)
    ratio = paired.median(ratios)
    memory = host_peak / size_mb
    print("ratios per round: %s" % paired.spread(ratios))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals([
        ("time host/base64 at most %.1f (median of rounds %.2f)" % (TIME_GOAL, ratio), ratio <= TIME_GOAL),
        ("host peak at most %.1f x the payload (%.2f)" % (MEMORY_GOAL, memory), memory <= MEMORY_GOAL)]) else 1)


if __name__ == "__main__":
    main()
