#!/usr/bin/env python3
"""Opening, page lookup and incremental save of PDF documents against qpdf and cp.

Usage: pdf_doc_bench.py BENCH_PROGRAM DATA_DIR [RUNS]

Generates the fixtures in DATA_DIR once (a 10,000-page file with a classic
cross-reference table, the same with object streams, and a file of about
100 MB), then runs every measurement RUNS times (default 11) and prints the
median wall time, the ratio to the peer on the same input and the peak
resident memory of our process against the file size (and qpdf's peak, when
/usr/bin/time is there to measure it).
"""
import os
import random
import statistics
import subprocess
import sys
import time

PAGES = 10000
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


def many_pages(path):
    """PAGES pages in one flat /Kids array, as qpdf and most writers leave them."""
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + 2 * i) for i in range(PAGES))
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % PAGES,
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        4: b"<< /Title (Many pages) /Producer (bench) >>",
    }
    for i in range(PAGES):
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


def fixtures(data):
    os.makedirs(data, exist_ok=True)
    base = os.path.join(data, "pages-base.pdf")
    files = {
        "10k pages, classic table": os.path.join(data, "pages-classic.pdf"),
        "10k pages, object streams": os.path.join(data, "pages-objstm.pdf"),
        "100 MB, classic table": os.path.join(data, "big.pdf"),
    }
    if not os.path.exists(files["10k pages, classic table"]):
        many_pages(base)
        subprocess.run(["qpdf", "--object-streams=disable", base, files["10k pages, classic table"]],
                       check=True)
        subprocess.run(["qpdf", "--object-streams=generate", base, files["10k pages, object streams"]],
                       check=True)
        os.remove(base)
    if not os.path.exists(files["100 MB, classic table"]):
        big_file(files["100 MB, classic table"])
    return files


def run(argv):
    """Wall time in seconds and the lines of standard output of one run."""
    start = time.perf_counter()
    proc = subprocess.run(argv, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), proc.stderr.strip()))
    return elapsed, proc.stdout.split()


def measure(argv, runs, before=None):
    """Median wall time, and the output lines of the last run."""
    times, out = [], []
    for _ in range(runs):
        if before:
            before()
        elapsed, out = run(argv)
        times.append(elapsed)
    return statistics.median(times), out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bench, data = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    files = fixtures(data)
    out_file = os.path.join(data, "out.pdf")

    def drop_output():
        if os.path.exists(out_file):
            os.remove(out_file)

    # Our program reports its peak resident memory (kB) as its last line;
    # what it holds before opening anything (libraries) is the baseline.
    baseline = int(run([bench, "none", "-"])[1][-1]) * 1024
    print("Peak memory is the process's VmHWM; 'over/size' is the peak above the program's")
    print("own %.1f MB (libraries, nothing opened) divided by the file size.\n" % (baseline / 1e6))
    print("%-26s %-26s %9s %9s %6s %8s %9s" %
          ("file", "operation", "ours ms", "peer ms", "ratio", "peak MB", "over/size"))
    goals = []
    for name, path in files.items():
        size = os.path.getsize(path)
        with open(path, "rb") as f:  # page cache warm for both sides
            while f.read(1 << 20):
                pass
        rows = []
        ours, out = measure([bench, "npages", path], runs)
        peer, qout = measure(["qpdf", "--show-npages", path], runs)
        if out[0] != qout[0]:
            sys.exit("%s: page count %s, qpdf says %s" % (name, out[0], qout[0]))
        rows.append(("open + page count", ours, peer, int(out[-1]) * 1024))
        goals.append(("%s: open + page count no slower than qpdf --show-npages" % name, ours <= peer))
        ours, out = measure([bench, "lastpage", path], runs)
        rows.append(("open + last page", ours, peer, int(out[-1]) * 1024))
        saves = []

        def save_once():
            drop_output()

        total, out = measure([bench, "save", path, out_file], runs, save_once)
        check = subprocess.run(["qpdf", "--check", out_file], capture_output=True, text=True)
        if check.returncode != 0:
            sys.exit("%s: saved file fails qpdf --check:\n%s" % (name, check.stdout + check.stderr))
        for _ in range(runs):
            drop_output()
            saves.append(float(run([bench, "save", path, out_file])[1][0]) / 1000)
        save = statistics.median(saves)
        peak = int(out[-1]) * 1024
        cp, _ = measure(["cp", path, out_file], runs, drop_output)
        rows.append(("open + edit + save vs cp", total, cp, peak))
        rows.append(("save step alone vs cp", save, cp, peak))
        goals.append(("%s: save within 1.5 x cp" % name, save <= 1.5 * cp))
        for operation, ours, peer, rss in rows:
            print("%-26s %-26s %9.1f %9.1f %6.2f %8.1f %9.2f" %
                  (name, operation, ours * 1000, peer * 1000, ours / peer, rss / 1e6,
                   (rss - baseline) / size))
        worst = max(r[3] for r in rows)
        goals.append(("%s: peak memory above the program's own below 1.5 x file size" % name,
                      worst - baseline < 1.5 * size))
        qpdf_peak = ""
        if os.path.exists("/usr/bin/time"):
            timed = subprocess.run(["/usr/bin/time", "-f", "%M", "qpdf", "--show-npages", path],
                                   capture_output=True, text=True)
            qpdf_peak = "; qpdf --show-npages peak %.1f MB" % (int(timed.stderr.split()[-1]) * 1024 / 1e6)
        print("%-26s %s" % ("", "%.1f MB; peers: qpdf --show-npages, cp%s" % (size / 1e6, qpdf_peak)))
    drop_output()
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
