#!/usr/bin/env python3
"""A visible PAdES-BES signature (a PNG image and three lines of text in Debian's FreeSans, the
font embedded) of a PDF of about 1 MB through the signing library's JVOPDF_ interface
(`bench_pades visible`, one signature per process, as a caller that signs one document does),
against `pdfsig -add-signature` (which draws no appearance) on the same file with the same key;
the invisible signature of `bench_pades sign` is measured beside it. Rounds interleaved, all
sides pinned to one core, the ratios taken per round; goal: the visible signature at most 0.5 x
pdfsig (median of the round ratios). A second run of the program signs the file ten times in one
process and shows what a later signature with the same font costs. Every signed file is checked
with pdfsig (valid, ETSI.CAdES.detached) and qpdf --check.

    bench/visible_sign.py

Builds bench_pades in JVO_BENCH_BUILD (default build/bench; Release, no sanitizers). RUNS
rounds (default 9).
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

import paired
import pdf_doc
from pades_sign import PASSWORD, check, make_signer

RUNS = max(3, int(os.environ.get("RUNS", "9")))
FONT = "/usr/share/fonts/truetype/freefont/FreeSans.ttf"


def png(path, width=200, height=80):
    """An RGB PNG with a gradient and a dark band."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            dark = 30 <= y < 50
            rows += bytes((0 if dark else x % 256, (y * 3) % 256, 120))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def qpdf_check(path):
    done = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("qpdf --check refuses %s:\n%s%s" % (path, done.stdout, done.stderr))


def main():
    build = paired.build("bench_pades")
    program = os.path.join(build, "bench", "bench_pades")
    print("machine: %s" % paired.machine())
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        pdf = os.path.join(work, "doc.pdf")
        pdf_doc.BIG_PAGES = 1
        pdf_doc.big_file(pdf)
        image = os.path.join(work, "stamp.png")
        png(image)
        p12, _, nss = make_signer(work)
        visible_out, invisible_out, peer_out = (os.path.join(work, n) for n in ("visible.pdf", "invisible.pdf",
                                                                               "pdfsig.pdf"))
        runner = paired.Pinned(work)
        print("a %.2f MB PDF, all sides on core %d, %d rounds\n" % (os.path.getsize(pdf) / 1e6, runner.core, RUNS))
        peer_cmd = ["pdfsig", "-nssdir", nss, "-add-signature", "-nick", "signer", "-digest", "SHA256", pdf, peer_out]
        visible = [program, "visible", p12, PASSWORD, pdf, visible_out, image, FONT, "1"]
        invisible = [program, "sign", p12, PASSWORD, pdf, invisible_out]
        times = {"visible": [], "invisible": [], "pdfsig": []}
        ratios = {"visible": [], "invisible": []}
        for r in range(RUNS):
            order = ["visible", "invisible", "pdfsig"]
            order = order[r % 3:] + order[:r % 3]
            got = {}
            for side in order:
                got[side] = runner.run({"visible": visible, "invisible": invisible, "pdfsig": peer_cmd}[side])[0]
                times[side].append(got[side])
            for side in ratios:
                ratios[side].append(got[side] / got["pdfsig"])
        check(visible_out, nss, "ETSI.CAdES.detached")
        check(invisible_out, nss, "ETSI.CAdES.detached")
        check(peer_out, nss, "adbe.pkcs7.detached")
        for path in (visible_out, invisible_out, peer_out):
            qpdf_check(path)
        print("%-10s %9s %16s %8s" % ("side", "time s", "ratio spread", "ratio"))
        for side in ("visible", "invisible", "pdfsig"):
            if side in ratios:
                print("%-10s %9.3f %16s %8.2f" % (side, statistics.median(times[side]), paired.spread(ratios[side]),
                                                  statistics.median(ratios[side])))
            else:
                print("%-10s %9.3f" % (side, statistics.median(times[side])))
        # Ten signatures in one process: the first pays for the font, the later ones reuse it.
        _, _, out = runner.run([program, "visible", p12, PASSWORD, pdf, visible_out, image, FONT, "10"])
        calls = [float(x) for x in out.split("\n")[0].split()]
        print("\nten visible signatures in one process, ms of each JVOPDF_SignToFile: %s" %
              " ".join("%.1f" % c for c in calls))
        check(visible_out, nss, "ETSI.CAdES.detached")
        qpdf_check(visible_out)
        ratio = statistics.median(ratios["visible"])
    print("\nload after: %s\n" % paired.machine())
    ok = paired.goals([("visible signature at most 0.5 x pdfsig -add-signature (median ratio %.2f)" % ratio,
                        ratio <= 0.5)])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
