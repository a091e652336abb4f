#!/usr/bin/env python3
"""Verification of a document with many revisions through the signing library's JVOPDF_ interface
(`bench_pades verify`) against pdfsig and `qpdf --check` on the same file: a one-page form with a
text field, signed by us (revision 1), then COUNT incremental updates that each fill the field
anew (its value and a new appearance stream, a classic cross-reference section each), then signed
by us once more at the end. Both signatures must be valid on both verifiers.

    bench/revisions.py [COUNT ...]      (default: 1000 5000 10000 20000 50000)
    bench/revisions.py hostile          two shapes that cost most per byte

Hostile: a form of 5,000 pages with 20,000 fills (each revision's uses stand on a large
document), and a form of 2,000 pages whose page tree 4,000 updates empty and fill again (every
other update drops every page, the next one names them all again); goal: each within 10 s and
1 GB (not valid for pdfsig: the page tree emptied after the signature is a change).

Each row: median and spread of whole processes, median peak memory, and the median of the
rounds' ratios against pdfsig and against qpdf --check; then the growth of our time and of qpdf's
from the smallest count to each larger one, beside the growth of the count. Goals: at 20,000
updates at most 2 x qpdf --check's time; at 50,000 at most 2 s and 200 MB; our growth from the
smallest count to the largest at most 1.5 x the count's growth (linear, with room for the cache).
Every side runs on one core (the idlest when the script starts, or JVO_BENCH_CORE), the machine's
load printed before and after. RUNS paired rounds (default 9, at least 5). Builds bench_pades in
build/bench (Release, no sanitizers; JVO_BENCH_BUILD names another folder).
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

from cms_sign import RUNS, build, core, load_after, paired, ratio, summary
from pades_sign import PASSWORD, make_signer
from pdf_doc import write_pdf

COUNTS = [1000, 5000, 10000, 20000, 50000]


def appearance(text):
    data = b"/Tx BMC q BT 0 g /Helv 12 Tf 2 5 Td (" + text + b") Tj ET Q EMC"
    return (b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv 4 0 R >> >> "
            b"/Length %d >>\nstream\n" % len(data) + data + b"\nendstream")


def field(value, ap):
    return (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /F 4 /Rect [50 700 250 720] /P 3 0 R "
            b"/DA (/Helv 12 Tf 0 g) /V (" + value + b") /AP << /N %d 0 R >> >>" % ap)


def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def form(path, pages=1):
    """A form: page 1 with a text, the text field "Name" (object 5) and its appearance; the other
    pages with a line of text each."""
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /Helv 4 0 R >> >> "
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R >>",
        3: page + b"/Contents 8 0 R /Annots [5 0 R] >>",
        4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        5: field(b"", 6),
        6: appearance(b""),
        7: b"<< /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >>",
        8: stream(b"BT /Helv 24 Tf 72 760 Td (Contract page 1) Tj ET"),
        9: b"<< /Title (Revisions) /Producer (bench) >>",
    }
    kids = [3]
    for i in range(pages - 1):
        objects[10 + 2 * i] = page + b"/Contents %d 0 R >>" % (11 + 2 * i)
        objects[11 + 2 * i] = stream(b"BT /Helv 12 Tf 72 700 Td (Page %d) Tj ET" % (i + 2))
        kids.append(10 + 2 * i)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d >>" % pages
    write_pdf(path, objects, 1, 9)


def last_startxref(data):
    at = data.rindex(b"startxref")
    return int(data[at + 9:].split()[0])


def size_of(data):
    at = data.rindex(b"/Size ")
    return int(data[at + 6:].split()[0].rstrip(b"/>"))


def fill(src, out, count):
    """src with `count` updates, each filling the field anew with a new appearance object."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    prev, size = last_startxref(data), size_of(data)
    for i in range(count):
        ap = size
        size += 1
        value = b"Filled %d" % i
        at5 = len(data)
        data += b"5 0 obj\n" + field(value, ap) + b"\nendobj\n"
        at_ap = len(data)
        data += b"%d 0 obj\n" % ap + appearance(value) + b"\nendobj\n"
        xref = len(data)
        data += b"xref\n0 1\n0000000000 65535 f \n5 1\n%010d 00000 n \n%d 1\n%010d 00000 n \n" % (at5, ap, at_ap)
        data += b"trailer\n<< /Size %d /Root 1 0 R /Info 9 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            size, prev, xref)
        prev = xref
    with open(out, "wb") as f:
        f.write(data)


def refill_page_tree(src, out, count):
    """src with `count` updates that each rewrite the page tree's root: empty, then whole again."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    whole = re.search(rb"\n2 0 obj\n(<< /Type /Pages /Kids \[.*?\] /Count \d+ >>)", bytes(data), re.S).group(1)
    empty = b"<< /Type /Pages /Kids [] /Count 0 >>"
    prev, size = last_startxref(data), size_of(data)
    for i in range(count):
        at = len(data)
        data += b"2 0 obj\n" + (empty if i % 2 == 0 else whole) + b"\nendobj\n"
        xref = len(data)
        data += b"xref\n0 1\n0000000000 65535 f \n2 1\n%010d 00000 n \n" % at
        data += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, prev, xref)
        prev = xref
    with open(out, "wb") as f:
        f.write(data)


def make(work, program, p12, count, pages=1):
    base, first, filled, signed = (os.path.join(work, "%s-%d-%d.pdf" % (n, pages, count))
                                   for n in ("form", "first", "filled", "signed"))
    form(base, pages)
    subprocess.run([program, "sign", p12, PASSWORD, base, first], check=True, stdout=subprocess.DEVNULL)
    fill(first, filled, count)
    subprocess.run([program, "sign", p12, PASSWORD, filled, signed], check=True, stdout=subprocess.DEVNULL)
    for name in (base, first, filled):
        os.remove(name)
    with open(signed, "rb") as f:  # into the page cache for every side
        while f.read(1 << 24):
            pass
    return signed


def hostile(program, p12, ca_cert, work):
    """The two shapes, each side by side with qpdf --check; goals within 10 s and 1 GB."""
    goals = []
    tree = make(work, program, p12, 20, 2000)
    refilled = os.path.join(work, "refilled.pdf")
    refill_page_tree(tree, refilled, 4000)
    shapes = [("5,000 pages, 20,000 fills", make(work, program, p12, 20000, 5000)),
              ("2,000 pages, page tree emptied and filled 4,000 times", refilled)]
    print("%-55s %8s %-6s %8s %17s %8s" % ("shape", "MB", "side", "time s", "spread s", "peak MB"))
    for name, pdf in shapes:
        results = paired({"ours": [program, "verify-any", ca_cert, pdf], "qpdf": ["qpdf", "--check", pdf]}, work)
        for side in ("ours", "qpdf"):
            median, fastest, slowest, peak = summary(results[side])
            print("%-55s %8.1f %-6s %8.3f %8.3f - %6.3f %8.1f" %
                  (name, os.path.getsize(pdf) / 1e6, side, median, fastest, slowest, peak))
        median, _, _, peak = summary(results["ours"])
        goals.append(("%s: within 10 s and 1 GB (%.2f s, %.0f MB)" % (name, median, peak),
                      median <= 10 and peak <= 1024))
    return goals


def main():
    if sys.argv[1:] == ["hostile"]:
        program = build("bench_pades")
        core()
        with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
            p12, ca_cert, _ = make_signer(work)
            goals = hostile(program, p12, ca_cert, work)
        load_after()
        print()
        for goal, met in goals:
            print("%-4s %s" % ("ok" if met else "MISS", goal))
        return
    counts = [int(a) for a in sys.argv[1:]] or COUNTS
    program = build("bench_pades")
    core()
    goals = []
    rows = {}
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        p12, ca_cert, nss = make_signer(work)
        print("a one-page form signed, COUNT form fills, signed again; %d paired rounds per count; time: "
              "median and spread (fastest - slowest) of whole processes; peak: median maximum resident "
              "set size\n" % RUNS)
        print("%8s %8s %-8s %8s %17s %8s %9s %9s" % ("updates", "MB", "side", "time s", "spread s", "peak MB",
                                                    "x pdfsig", "x qpdf"))
        for count in counts:
            pdf = make(work, program, p12, count)
            results = paired({"ours": [program, "verify", ca_cert, pdf],
                              "pdfsig": ["pdfsig", "-nssdir", nss, pdf],
                              "qpdf": ["qpdf", "--check", pdf]}, work)
            for output in (r[2] for r in results["pdfsig"]):
                if output.count("Signature is Valid.") != 2:
                    sys.exit("pdfsig does not accept %s:\n%s" % (pdf, output))
            for output in (r[2] for r in results["qpdf"]):
                if "No syntax or stream encoding errors found" not in output:
                    sys.exit("qpdf --check does not accept %s:\n%s" % (pdf, output))
            megabytes = os.path.getsize(pdf) / 1e6
            for side in ("ours", "pdfsig", "qpdf"):
                median, fastest, slowest, peak = summary(results[side])
                print("%8d %8.1f %-8s %8.3f %8.3f - %6.3f %8.1f %9.2f %9.2f" %
                      (count, megabytes, side, median, fastest, slowest, peak, ratio(results, side, "pdfsig"),
                       ratio(results, side, "qpdf")))
            rows[count] = results
            os.remove(pdf)
            ours_time, _, _, ours_peak = summary(results["ours"])
            if count == 20000:
                r = ratio(results, "ours", "qpdf")
                goals.append(("20,000 updates: at most 2 x qpdf --check's time (median ratio %.2f)" % r, r <= 2.0))
            if count == 50000:
                goals.append(("50,000 updates: at most 2 s (median %.3f s)" % ours_time, ours_time <= 2.0))
                goals.append(("50,000 updates: at most 200 MB (median peak %.1f MB)" % ours_peak, ours_peak <= 200))
    smallest = min(rows)
    print("\ngrowth from %d updates (median time of the larger count / of the smaller):" % smallest)
    for count in sorted(rows):
        if count == smallest:
            continue
        grow = {side: statistics.median(r[0] for r in rows[count][side]) /
                statistics.median(r[0] for r in rows[smallest][side]) for side in ("ours", "pdfsig", "qpdf")}
        print("%8d: count x%.1f, ours x%.2f, pdfsig x%.2f, qpdf x%.2f" %
              (count, count / smallest, grow["ours"], grow["pdfsig"], grow["qpdf"]))
    largest = max(rows)
    if largest > smallest:
        grown = (statistics.median(r[0] for r in rows[largest]["ours"]) /
                 statistics.median(r[0] for r in rows[smallest]["ours"]))
        goals.append(("growth from %d to %d updates at most 1.5 x the count's (x%.2f for x%.1f)" %
                      (smallest, largest, grown, largest / smallest), grown <= 1.5 * largest / smallest))
    load_after()
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
