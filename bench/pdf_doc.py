#!/usr/bin/env python3
"""Opens, pages and saves PDF documents through the PDF core and compares with qpdf and cp, each
side timed as a whole process: open and page count against `qpdf --show-npages`, finding the
last page, and open + change of /Info /Title + incremental save against `cp` of the same file, on
a 10,000-page file with a classic cross-reference table, the same with object streams (and a
cross-reference stream), a file of 100,000 objects in cross-reference streams, and a file of
about 100 MB.

    bench/pdf_doc.py

Builds pdf_doc_bench in build/bench (Release, no sanitizers; JVO_BENCH_BUILD names another
folder). Every side runs on one core (the idlest when the script starts, or JVO_BENCH_CORE), the
machine's load printed before and after. RUNS paired rounds (default 9, at least 5) per
measurement; the median and the spread (fastest - slowest) are shown, and each ratio and goal is
on the median of the rounds' ratios. Peak memory is the maximum resident set size from /usr/bin/time
(Debian package "time") for every side; ours is also given above the program's own baseline
(its libraries, nothing opened), and the goal for it is a flat bound whatever the file's size.
"""
import os
import random
import subprocess
import sys
import tempfile

from cms_sign import RUNS, build, core, load_after, paired, ratio, summary

PAGES = 10000
MANY_OBJECTS = 100000
BIG_PAGES = 100
BIG_IMAGE = 1000 * 1024  # bytes of one page's image


def write_pdf(path, objects, root, info):
    """objects: {num: bytes of the object's value}; a classic table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        if num in offsets:
            out += b"%010d 00000 n \n" % offsets[num]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, root, info, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(data, entries=b""):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def many_pages(path, pages=PAGES):
    """`pages` pages in one flat /Kids array, as qpdf and most writers leave them."""
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(pages))
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages,
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Title (Many pages) /Producer (bench) >>",
    }
    for i in range(pages):
        page, content = first + 2 * i, first + 2 * i + 1
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        objects[content] = stream(b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % (i + 1))
    write_pdf(path, objects, 1, 4)


def big_file(path):
    """BIG_PAGES pages, each showing an uncompressed grey image of random bytes."""
    rnd = random.Random(1)
    kids = b" ".join(b"%d 0 R" % (10 + 3 * i) for i in range(BIG_PAGES))
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % BIG_PAGES,
        4: b"<< /Title (Big) /Producer (bench) >>",
    }
    width = 1024
    height = BIG_IMAGE // width
    for i in range(BIG_PAGES):
        page, content, image = 10 + 3 * i, 11 + 3 * i, 12 + 3 * i
        objects[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (image, content))
        objects[content] = stream(b"q 512 0 0 500 50 150 cm /Im0 Do Q")
        objects[image] = stream(rnd.randbytes(width * height),
                                b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                                b"/ColorSpace /DeviceGray /BitsPerComponent 8" % (width, height))
    write_pdf(path, objects, 1, 4)


def fixtures(work):
    base = os.path.join(work, "pages-base.pdf")
    many = os.path.join(work, "objects-base.pdf")
    files = {
        "10k pages, classic table": os.path.join(work, "pages-classic.pdf"),
        "10k pages, object streams": os.path.join(work, "pages-objstm.pdf"),
        "100k objects, xref streams": os.path.join(work, "objects-xrefstm.pdf"),
        "100 MB, classic table": os.path.join(work, "big.pdf"),
    }
    many_pages(base)
    # 4 objects and two per page: 100,000 objects.
    many_pages(many, (MANY_OBJECTS - 4) // 2)
    subprocess.run(["qpdf", "--object-streams=disable", base, files["10k pages, classic table"]],
                   check=True)
    subprocess.run(["qpdf", "--object-streams=generate", base, files["10k pages, object streams"]],
                   check=True)
    subprocess.run(["qpdf", "--object-streams=generate", many, files["100k objects, xref streams"]],
                   check=True)
    big_file(files["100 MB, classic table"])
    for path in files.values():  # into the page cache for both sides
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
    return files



# What opening, paging and saving may need above the program's own memory, whatever the size of
# the file: a save that buffered the whole file would exceed it for the 100 MB file.
FLAT_BOUND_MB = 32


def main():
    program = build("pdf_doc_bench")
    core()

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        files = fixtures(work)
        out_file = os.path.join(work, "out.pdf")
        baseline = summary(paired({"none": [program, "none", "-"]}, work)["none"])[3]
        print("%d paired rounds; time: median and spread (fastest - slowest) of whole processes;"
              % RUNS)
        print("peak: median maximum resident set size; ours above the program's own %.1f MB in"
              % baseline)
        print("'over'\n")
        print("%-26s %-22s %-9s %8s %17s %8s %7s %6s" %
              ("file", "operation", "side", "ms", "spread ms", "peak MB", "over", "ratio"))
        goals = []
        for name, path in files.items():
            size = os.path.getsize(path)
            measurements = [
                ("open + page count", {"ours": [program, "npages", path],
                                       "qpdf": ["qpdf", "--show-npages", path]}),
                ("open + last page", {"ours": [program, "lastpage", path],
                                      "qpdf": ["qpdf", "--show-npages", path]}),
                ("open + edit + save", {"ours": [program, "save", path, out_file],
                                        "cp": ["cp", path, out_file + ".copy"]}),
            ]
            worst = 0
            for operation, sides in measurements:
                results = paired(sides, work)
                peer_name = [n for n in sides if n != "ours"][0]
                peer_time = summary(results[peer_name])[0]
                for side, runs in results.items():
                    median, fastest, slowest, peak = summary(runs)
                    over = "%7.1f" % (peak - baseline) if side == "ours" else "%7s" % ""
                    print("%-26s %-22s %-9s %8.1f %8.1f - %6.1f %8.1f %s %6.2f" %
                          (name, operation, side, median * 1000, fastest * 1000, slowest * 1000, peak,
                           over, ratio(results, side, peer_name)))
                    if side == "ours":
                        worst = max(worst, peak - baseline)
                ours_ratio = ratio(results, "ours", peer_name)
                if operation == "open + page count":
                    counted = results["ours"][0][2].split()[0]
                    told = results["qpdf"][0][2].split()[0]
                    if counted != told:
                        sys.exit("%s: page count %s, qpdf says %s" % (name, counted, told))
                    goals.append(("%s: open + page count no slower than qpdf --show-npages (%.2f)"
                                  % (name, ours_ratio), ours_ratio <= 1.0))
                if operation == "open + edit + save":
                    check = subprocess.run(["qpdf", "--check", out_file], capture_output=True, text=True)
                    if check.returncode != 0:
                        sys.exit("%s: the saved file fails qpdf --check:\n%s" % (name, check.stdout))
                    goals.append(("%s: open + edit + save within 1.5 x cp of the file (%.2f)" % (name, ours_ratio),
                                  ours_ratio <= 1.5))
            goals.append(("%s (%.1f MB): peak above the program's own below %d MB" %
                          (name, size / 1e6, FLAT_BOUND_MB), worst < FLAT_BOUND_MB))
    load_after()
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
