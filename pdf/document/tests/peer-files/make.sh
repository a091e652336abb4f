#!/usr/bin/env bash
# Writes base.pdf (a small two-page file of ours) and the same file as other
# producers write it. The files are checked in; run this only to renew them.
set -euo pipefail
cd "$(dirname "$0")"
python3 - <<'PY'
import zlib
first = b"BT /F1 18 Tf 72 760 Td (Hello from page one) Tj ET"
second = b"BT /F1 18 Tf 72 560 Td (Page two) Tj ET"
packed = zlib.compress(first)
objects = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 595.28 841.89] >>",
    3: b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    4: b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed + b"\nendstream",
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420.94 595.28] "
       b"/Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
    7: b"<< /Length %d >>\nstream\n" % len(second) + second + b"\nendstream",
    # An empty string, a UTF-16 text and escapes of every kind.
    8: b"<< /Title (Small sample) /Subject () /Author <FEFF010C00650073006B00FD> "
       b"/Keywords (a\\(b\\)c\\\\d\\101\\nE) /Producer (jvo) >>",
}
out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
for num in sorted(objects):
    offsets[num] = len(out)
    out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 9\n0000000000 65535 f \n"
for num in range(1, 9):
    out += b"%010d 00000 n \n" % offsets[num]
out += (b"trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R "
        b"/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n"
        b"startxref\n%d\n%%%%EOF\n" % xref)
open("base.pdf", "wb").write(out)
PY
pdftocairo -pdf base.pdf cairo.pdf
qpdf --qdf --static-id base.pdf qdf.pdf
for v in "rc4-40:40" "rc4-128:128 --use-aes=n" "aes-128:128 --use-aes=y"; do
  # shellcheck disable=SC2086
  qpdf --static-id --allow-weak-crypto --encrypt "" owner ${v#*:} -- --object-streams=generate \
    base.pdf "qpdf-${v%%:*}.pdf"
done
mutool clean -E aes-128 base.pdf mutool-aes.pdf
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=gs.pdf base.pdf
# Encrypted seeds of the document's fuzz target (empty user password): classic
# tables and object streams, RC4 and AES.
seeds=../../fuzz/corpus
mkdir -p "$seeds"
for v in "rc4-40-classic:40:disable" "rc4-128-objstm:128 --use-aes=n:generate" \
  "aes-128-classic:128 --use-aes=y:disable" "aes-128-objstm:128 --use-aes=y:generate"; do
  name=${v%%:*} rest=${v#*:}
  # shellcheck disable=SC2086
  qpdf --static-id --allow-weak-crypto --encrypt "" owner ${rest%:*} -- \
    --object-streams=${rest##*:} base.pdf "$seeds/$name.pdf"
done
# Seeds with cross-reference streams whose fields are wider than 4 bytes, as other writers
# write them: the file with object streams and an update listing /Info again, an object of its
# object stream and the free row 0, with the field widths of each name.
qpdf --static-id --object-streams=generate base.pdf "$seeds/wide-base.tmp"
python3 - "$seeds" <<'PY'
import re, subprocess, sys
seeds = sys.argv[1]
base = open(seeds + "/wide-base.tmp", "rb").read()
xref = subprocess.run(["qpdf", "--show-xref", seeds + "/wide-base.tmp"], check=True,
                      capture_output=True, text=True).stdout
compressed = [tuple(map(int, m)) for m in re.findall(r"(\d+)/0: compressed; stream = (\d+), index = (\d+)", xref)]
size = max(int(n) for n in re.findall(r"^(\d+)/", xref, re.M)) + 1
prev = int(base[base.rindex(b"startxref") + 10:].split()[0])
trailer = subprocess.run(["qpdf", "--show-object=trailer", seeds + "/wide-base.tmp"], check=True,
                         capture_output=True, text=True).stdout
root = int(re.search(r"/Root (\d+) 0 R", trailer).group(1))
info = int(re.search(r"/Info (\d+) 0 R", trailer).group(1))  # written again as a plain object
ids = re.search(r"/ID \[[^]]*\]", trailer).group(0).encode()
for w in ([1, 8, 2], [2, 6, 3], [8, 8, 8]):
    out = bytearray(base)
    at = len(out)
    out += b"%d 0 obj\n<< /Title (Wide) /Producer (jvo) >>\nendobj\n" % info
    rows = {0: (0, 0, 65535), info: (1, at, 0)}
    num, stream, index = next(c for c in compressed if c[0] != info)
    rows[num] = (2, stream, index)
    xref_at = len(out)
    rows[size] = (1, xref_at, 0)
    data = b"".join(b"".join(v.to_bytes(width, "big") for v, width in zip(rows[n], w)) for n in sorted(rows))
    index_array = " ".join("%d 1" % n for n in sorted(rows))
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /Root %d 0 R /Info %d 0 R %s /Prev %d /Index [%s] "
            b"/W [%d %d %d] /Length %d >>\nstream\n" % (size, size + 1, root, info, ids, prev,
                                                       index_array.encode(), w[0], w[1], w[2], len(data)))
    out += data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    open("%s/wide-%d%d%d.pdf" % (seeds, w[0], w[1], w[2]), "wb").write(out)
PY
rm "$seeds/wide-base.tmp"
