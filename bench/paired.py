"""Shared pieces of the benchmarks that compare one operation of ours with a peer round by round:
both sides pinned to one core (the idlest when the script starts, or JVO_BENCH_CORE), the sides
interleaved (each round runs both, starting with the other side each time), and the ratio taken
per round (ours / peer), so that a slower phase of a busy machine weighs on both sides of the
rounds it falls into. The result is the median of those ratios. The machine's load is printed
before and after, since other work on the machine spreads the rounds.
"""
import os
import statistics
import sys
import time

import cms_sign


def cpu_times():
    """{cpu number: (busy, total)} jiffies from /proc/stat."""
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if not name.startswith("cpu") or name == "cpu":
                continue
            v = [int(x) for x in values]
            idle = v[3] + v[4]
            times[int(name[3:])] = (sum(v) - idle, sum(v))
    return times


def idlest_core(sample=1.0):
    """The core that was least busy over the sample, unless JVO_BENCH_CORE names one."""
    if "JVO_BENCH_CORE" in os.environ:
        return int(os.environ["JVO_BENCH_CORE"])
    allowed = os.sched_getaffinity(0)
    before = cpu_times()
    time.sleep(sample)
    after = cpu_times()

    def busy(cpu):
        b0, t0 = before[cpu]
        b1, t1 = after[cpu]
        return (b1 - b0) / max(1, t1 - t0)
    return min((c for c in after if c in allowed and c in before), key=busy)


def machine():
    """One line: processor, cores, load averages."""
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores, load %.2f %.2f %.2f" % ((model, os.cpu_count()) + os.getloadavg())


# Builds the targets in cms_sign.BUILD (the folder and build type of every benchmark) and
# returns that folder.
build = cms_sign.build_targets


class Pinned:
    """Runs commands on one core; each run gives wall seconds, peak resident kB and its output."""

    def __init__(self, work, core=None):
        self.work = work
        self.core = idlest_core() if core is None else core

    def run(self, argv):
        """Seconds, peak resident kilobytes and standard output of argv run on the pinned core."""
        return cms_sign.run(["taskset", "-c", str(self.core)] + list(argv), self.work)


def rounds(runs, ours, peer):
    """runs rounds of ours() and peer(), alternating which goes first; each returns a dict with
    at least "seconds". Returns (list of our results, list of the peer's, list of ratios)."""
    mine, theirs, ratios = [], [], []
    for r in range(runs):
        if r % 2 == 0:
            a = ours()
            b = peer()
        else:
            b = peer()
            a = ours()
        mine.append(a)
        theirs.append(b)
        ratios.append(a["seconds"] / b["seconds"])
    return mine, theirs, ratios


def median(values):
    return statistics.median(values)


def spread(values):
    return "%.3f - %.3f" % (min(values), max(values))


def goals(lines):
    """Prints each (text, met) as ok or MISS; returns whether all are met."""
    for text, met in lines:
        print("%-4s %s" % ("ok" if met else "MISS", text))
    return all(met for _, met in lines)
