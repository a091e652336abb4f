#!/usr/bin/env python3
"""Open a PDF of about 100 MB, change its /Info /Title and save it incrementally through the PDF
core (`pdf_doc_bench save`, the library's file streams, whose unchanged bytes the kernel copies)
against `cp` of the same file, each side a whole process pinned to one core, the sides
interleaved, the ratio taken per round; goal: the median at most 1.1. The saved file must start
with the input byte for byte and pass `qpdf --check` with the new title. In each round both
sides also start once doing nothing (`pdf_doc_bench none`; `cp` of an empty file), and the
script prints what each side takes beyond its own start.

    bench/pdf_save.py

Builds pdf_doc_bench in JVO_BENCH_BUILD (default build/bench; Release, no sanitizers).
RUNS rounds (default 9). The outputs are removed before each run, as a save makes a new file.
"""
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile

import paired
import pdf_doc

RUNS = max(3, int(os.environ.get("RUNS", "9")))


def main():
    build = paired.build("pdf_doc_bench")
    program = os.path.join(build, "bench", "pdf_doc_bench")
    print("machine: %s" % paired.machine())
    with tempfile.TemporaryDirectory(prefix="jvo-bench-", dir=os.environ.get("JVO_BENCH_TMP")) as work:
        pdf = os.path.join(work, "big.pdf")
        pdf_doc.big_file(pdf)
        with open(pdf, "rb") as f:  # into the page cache for both sides
            while f.read(1 << 24):
                pass
        ours_out, peer_out = os.path.join(work, "saved.pdf"), os.path.join(work, "copy.pdf")
        runner = paired.Pinned(work)
        print("a %.1f MB PDF, both sides on core %d, %d rounds\n" % (os.path.getsize(pdf) / 1e6, runner.core, RUNS))

        empty, empty_out = os.path.join(work, "empty"), os.path.join(work, "empty-copy")
        open(empty, "wb").close()

        # Each side also starts once doing nothing (our program; cp of an empty file), so that
        # what it takes beyond its own start is known round by round.
        def ours():
            if os.path.exists(ours_out):
                os.remove(ours_out)
            seconds, peak, out = runner.run([program, "save", pdf, ours_out])
            return {"seconds": seconds, "save": float(out.split()[0]) / 1000, "peak": peak,
                    "start": runner.run([program, "none", pdf])[0]}

        def peer():
            for path in (peer_out, empty_out):
                if os.path.exists(path):
                    os.remove(path)
            seconds, peak, _ = runner.run(["cp", pdf, peer_out])
            return {"seconds": seconds, "peak": peak, "start": runner.run(["cp", empty, empty_out])[0]}

        blocks_out = os.path.join(work, "saved-blocks.pdf")

        def blocks():
            if os.path.exists(blocks_out):
                os.remove(blocks_out)
            seconds, peak, out = runner.run([program, "save-streams", pdf, blocks_out])
            return {"seconds": seconds, "save": float(out.split()[0]) / 1000, "peak": peak}

        mine, theirs, ratios = paired.rounds(RUNS, ours, peer)
        # The same save through std::ifstream / std::ofstream, the unchanged bytes copied in blocks.
        old, theirs2, old_ratios = paired.rounds(RUNS, blocks, peer)
        if not filecmp.cmp(ours_out, blocks_out, shallow=False):
            sys.exit("the two saves differ")
        size = os.path.getsize(pdf)
        with open(pdf, "rb") as a, open(ours_out, "rb") as b:
            while a.tell() < size:
                chunk = a.read(1 << 20)
                if chunk != b.read(len(chunk)):
                    sys.exit("the saved file does not start with the input")
        if not filecmp.cmp(pdf, peer_out, shallow=False):
            sys.exit("cp's copy differs")
        check = subprocess.run(["qpdf", "--check", ours_out], capture_output=True, text=True)
        info = subprocess.run(["qpdf", "--show-object=4", ours_out], capture_output=True, text=True)
        # The new title, as the library writes it (UTF-16 with a byte order mark).
        if check.returncode != 0 or "<feff00530061007600650064>" not in info.stdout.lower():
            sys.exit("qpdf does not accept the saved file:\n%s%s%s" % (check.stdout, check.stderr, info.stdout))
    print("open + /Title + save: %.3f s (save alone %.3f s); cp %.3f s" % (
        statistics.median(m["seconds"] for m in mine), statistics.median(m["save"] for m in mine),
        statistics.median(t["seconds"] for t in theirs)))
    ratio = statistics.median(ratios)
    print("ratio per round: median %.2f (%s)" % (ratio, paired.spread(ratios)))
    print("start-up alone: pdf_doc_bench none %.3f s, cp of an empty file %.3f s; beyond them open + /Title + "
          "save %.3f s, cp %.3f s" % (statistics.median(m["start"] for m in mine),
                                      statistics.median(t["start"] for t in theirs),
                                      statistics.median(m["seconds"] - m["start"] for m in mine),
                                      statistics.median(t["seconds"] - t["start"] for t in theirs)))
    print("through std streams in blocks: %.3f s (save alone %.3f s); ratio per round: median %.2f (%s)" % (
        statistics.median(m["seconds"] for m in old), statistics.median(m["save"] for m in old),
        statistics.median(old_ratios), paired.spread(old_ratios)))
    print("\nload after: %s\n" % paired.machine())
    sys.exit(0 if paired.goals([("open + change /Title + incremental save at most 1.1 x cp (median ratio %.2f)"
                                 % ratio, ratio <= 1.1)]) else 1)


if __name__ == "__main__":
    main()
