#!/usr/bin/env python3
"""Opens, pages and saves PDF documents through the PDF core and compares with qpdf and cp:
open and page count against `qpdf --show-npages`, finding the last page, and an incremental
save (a changed /Info /Title) against `cp` of the same file, on a 10,000-page file with a
classic cross-reference table, the same with object streams (and a cross-reference stream),
a file of 100,000 objects in cross-reference streams, and a file of about 100 MB.

    bench/pdf_doc.py

Builds pdf_doc_bench in build/bench (Release, no sanitizers; JVO_BENCH_BUILD names another
folder). Each measurement runs RUNS times (default 5); the fastest run counts. Our peak memory
is the process's VmHWM, which the program prints itself; it is also given above the program's
own baseline (its libraries, nothing opened) per byte of the file. qpdf's peak needs
/usr/bin/time (Debian package "time").
"""
import os
import random
import subprocess
import sys
import tempfile

from cms_sign import BUILD, ROOT, RUNS, best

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



def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "pdf_doc_bench", "-j",
                    os.environ.get("JVO_JOBS", str(os.cpu_count() or 2))], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "pdf_doc_bench")

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        files = fixtures(work)
        out_file = os.path.join(work, "out.pdf")
        # The program prints its peak resident kilobytes as its last line.
        baseline = int(best([program, "none", "-"], work)[2].split()[-1]) * 1024
        print("best of %d runs; peak memory: VmHWM of our process; over/size: that peak above the"
              % RUNS)
        print("program's own %.1f MB (libraries, nothing opened) per byte of the file\n"
              % (baseline / 1e6))
        print("%-26s %-26s %9s %9s %6s %8s %9s" %
              ("file", "operation", "ours ms", "peer ms", "ratio", "peak MB", "over/size"))
        goals = []
        for name, path in files.items():
            size = os.path.getsize(path)
            rows = []
            ours = best([program, "npages", path], work)
            qpdf = best(["qpdf", "--show-npages", path], work)
            if ours[2].split()[0] != qpdf[2].split()[0]:
                sys.exit("%s: page count %s, qpdf says %s" % (name, ours[2].split()[0], qpdf[2]))
            rows.append(("open + page count", ours, qpdf))
            goals.append(("%s: open + page count no slower than qpdf --show-npages" % name,
                          ours[0] <= qpdf[0]))
            rows.append(("open + last page", best([program, "lastpage", path], work), qpdf))
            ours = best([program, "save", path, out_file], work)
            check = subprocess.run(["qpdf", "--check", out_file], capture_output=True, text=True)
            if check.returncode != 0:
                sys.exit("%s: the saved file fails qpdf --check:\n%s" % (name, check.stdout))
            cp = best(["cp", path, out_file], work)
            rows.append(("open + edit + save vs cp", ours, cp))
            # The program prints the milliseconds of the save call itself first.
            save = (float(ours[2].split()[0]) / 1000, ours[1], ours[2])
            rows.append(("save step alone vs cp", save, cp))
            goals.append(("%s: save within 1.5 x cp" % name, save[0] <= 1.5 * cp[0]))
            worst = 0
            for operation, mine, peer in rows:
                peak = int(mine[2].split()[-1]) * 1024
                worst = max(worst, peak)
                print("%-26s %-26s %9.1f %9.1f %6.2f %8.1f %9.2f" %
                      (name, operation, mine[0] * 1000, peer[0] * 1000, mine[0] / peer[0],
                       peak / 1e6, (peak - baseline) / size))
            goals.append(("%s: peak memory above the program's own below 1.5 x file size" % name,
                          worst - baseline < 1.5 * size))
            qpdf_peak = "; qpdf --show-npages peak %.1f MB" % (qpdf[1] * 1024 / 1e6) if qpdf[1] else ""
            print("%-26s %.1f MB; peers: qpdf --show-npages, cp%s" % ("", size / 1e6, qpdf_peak))
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
