#!/usr/bin/env python3
"""A visible PAdES-BES signature (a PNG image and three lines of text, the signature font Debian's
FreeSans) of a PDF of about 1 MB through the signing library's JVOPDF_ interface (`bench_pades
visible`, one signature per process, as a caller that signs one document does), against `pdfsig
-add-signature` (which draws no appearance) on the same file with the same key; the invisible
signature of `bench_pades sign` is measured beside it. The text in four rows side by side: Latin
(FreeSans alone), CJK (a Japanese signer's name, reason and place: the installed Japanese font,
mapped and subset), Arabic and Devanagari (shaped, from the fonts installed for them). Rounds interleaved,
all sides pinned to one core, the ratios taken per round; goal: every visible row at most 0.5 x
pdfsig (median of the round ratios). A second run of the program signs the file ten times in one
process and shows what a later signature with the same fonts costs. Every signed file is checked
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
# The text of each visible row; None: the program's own three lines of Latin.
ROWS = [
    ("latin", None),
    ("cjk", "\u5c71\u7530\u592a\u90ce \u3084\u307e\u3060\u305f\u308d\u3046\n\u7406\u7531: \u5951\u7d04\u306e\u627f\u8a8d\n"
            "\u5834\u6240: \u6771\u4eac"),
    ("arabic", "\u0645\u062d\u0645\u062f \u0639\u0644\u0627\u0621\n\u0627\u0644\u0633\u0628\u0628: "
               "\u0627\u0644\u0645\u0648\u0627\u0641\u0642\u0629\n\u0627\u0644\u0642\u0627\u0647\u0631\u0629"),
    ("devanagari", "\u0905\u0902\u0915\u093f\u0924 \u0936\u0930\u094d\u092e\u093e\n"
                   "\u0915\u093e\u0930\u0923: \u0938\u094d\u0935\u0940\u0915\u0943\u0924\u093f\n"
                   "\u0928\u0908 \u0926\u093f\u0932\u094d\u0932\u0940"),
]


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
        invisible_out, peer_out = (os.path.join(work, n) for n in ("invisible.pdf", "pdfsig.pdf"))
        runner = paired.Pinned(work)
        print("a %.2f MB PDF, all sides on core %d, %d rounds\n" % (os.path.getsize(pdf) / 1e6, runner.core, RUNS))
        peer_cmd = ["pdfsig", "-nssdir", nss, "-add-signature", "-nick", "signer", "-digest", "SHA256", pdf, peer_out]
        commands = {"invisible": [program, "sign", p12, PASSWORD, pdf, invisible_out], "pdfsig": peer_cmd}
        outputs = {}
        for row, text in ROWS:
            outputs[row] = os.path.join(work, "visible-%s.pdf" % row)
            commands[row] = [program, "visible", p12, PASSWORD, pdf, outputs[row], image, FONT, "1"] + \
                ([text] if text else [])
        sides = [row for row, _ in ROWS] + ["invisible", "pdfsig"]
        times = {side: [] for side in sides}
        ratios = {side: [] for side in sides if side != "pdfsig"}
        for r in range(RUNS):
            order = sides[r % len(sides):] + sides[:r % len(sides)]
            got = {}
            for side in order:
                got[side] = runner.run(commands[side])[0]
                times[side].append(got[side])
            for side in ratios:
                ratios[side].append(got[side] / got["pdfsig"])
        for row, _ in ROWS:
            check(outputs[row], nss, "ETSI.CAdES.detached")
            qpdf_check(outputs[row])
        check(invisible_out, nss, "ETSI.CAdES.detached")
        check(peer_out, nss, "adbe.pkcs7.detached")
        for path in (invisible_out, peer_out):
            qpdf_check(path)
        print("%-10s %9s %16s %8s" % ("side", "time s", "ratio spread", "ratio"))
        for side in sides:
            if side in ratios:
                print("%-10s %9.3f %16s %8.2f" % (side, statistics.median(times[side]), paired.spread(ratios[side]),
                                                  statistics.median(ratios[side])))
            else:
                print("%-10s %9.3f" % (side, statistics.median(times[side])))
        # Ten signatures in one process: the first pays for the fonts, the later ones reuse them.
        for row, text in ROWS:
            _, _, out = runner.run(commands[row][:8] + ["10"] + commands[row][9:])
            calls = [float(x) for x in out.split("\n")[0].split()]
            print("%-10s ten visible signatures in one process, ms of each JVOPDF_SignToFile: %s" %
                  (row, " ".join("%.1f" % c for c in calls)))
            check(outputs[row], nss, "ETSI.CAdES.detached")
            qpdf_check(outputs[row])
        goals = [("visible signature (%s) at most 0.5 x pdfsig -add-signature (median ratio %.2f)" %
                  (row, statistics.median(ratios[row])), statistics.median(ratios[row]) <= 0.5) for row, _ in ROWS]
    print("\nload after: %s\n" % paired.machine())
    ok = paired.goals(goals)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
