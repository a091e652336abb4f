#!/usr/bin/env python3
"""Writes small damaged PDF files that once cost the document days, gigabytes or both.

    hostile-files.py OUTDIR

Each file is named after the fault it holds; the document test opens each one in a child
process and expects the library's exception within bounded time and memory.
"""
import os
import sys
import zlib


def zeros_zlib(total, chunk=1 << 24):
    """`total` zero bytes as one zlib stream (about 1 KB per MB), made in a moment: one
    compressed chunk ended by a full flush repeats byte for byte."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(b"\0" * chunk) + c.flush(zlib.Z_FULL_FLUSH)
    final = c.flush(zlib.Z_FINISH)
    adler = ((total % 65521) << 16) | 1  # Adler-32 of zeros (RFC 1950)
    return b"\x78\xda" + block * (total // chunk) + final + adler.to_bytes(4, "big")


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def classic(objects, root):
    """objects: {num: value}; a classic table and trailer."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num] if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


def with_xref_stream(objects, root, entries, data):
    """objects as plain indirect objects, then a cross-reference stream with the given
    entries (/W, /Size, /Index, /Filter ...) and data as the file's only section."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    for num in sorted(objects):
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    out += b"99 0 obj\n" + stream(b"/Type /XRef /Root %d 0 R " % root + entries, data) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def row(kind, field2, field3):
    return bytes([kind]) + field2.to_bytes(4, "big") + field3.to_bytes(2, "big")


def files():
    pages = b"<< /Type /Catalog /Pages 2 0 R >>"
    # 40 page-tree nodes, each with the next node twice as kids and a /Count
    # that the file's objects allow: walking them naively reads 2^40 nodes.
    tree = {1: pages}
    for level in range(40):
        node, kid = 2 + level, 3 + level
        kids = b"[%d 0 R %d 0 R]" % (kid, kid) if level < 39 else b"[]"
        tree[node] = b"<< /Type /Pages /Kids " + kids + b" /Count 40 >>"
    yield "repeated-kids.pdf", classic(tree, 1)

    yield "count-minus-one.pdf", classic({
        1: pages,
        2: b"<< /Type /Pages /Kids [3 0 R] /Count -1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
    }, 1)

    # /W [0 1 0] and 20 million rows of one zero byte each: 20 KB of file.
    yield "xref-rows.pdf", with_xref_stream(
        {1: pages, 2: b"<< /Type /Pages /Kids [] /Count 0 >>"}, 1,
        b"/Size 20000000 /W [0 1 0] /Filter /FlateDecode", zlib.compress(b"\0" * 20000000, 9))

    # A cross-reference stream of three rows whose data inflates (twice) to 4 GiB.
    yield "xref-bomb.pdf", with_xref_stream(
        {1: pages, 2: b"<< /Type /Pages /Kids [] /Count 0 >>"}, 1,
        b"/Size 3 /W [1 4 2] /Filter [/FlateDecode /FlateDecode]",
        zlib.compress(zeros_zlib(4 << 30), 9))

    # The catalog inside an object stream that inflates (twice) to 4 GiB.
    header = b"1 0 2 40 "
    body = pages.ljust(40) + b"<< /Type /Pages /Kids [] /Count 0 >>"
    plain = header + body
    # The objects, then 4 GiB of zeros after them in the same zlib stream:
    # the zeros' blocks (without their header and check value) continue it.
    head = zlib.compressobj(9)
    data = head.compress(plain) + head.flush(zlib.Z_FULL_FLUSH) + zeros_zlib(4 << 30)[2:-4]
    adler = zlib.adler32(plain)
    a, b = adler & 0xFFFF, adler >> 16
    b = (b + (4 << 30) * a) % 65521  # each zero byte adds A to B (RFC 1950)
    data += ((b << 16) | a).to_bytes(4, "big")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    objstm = len(out)
    out += b"3 0 obj\n" + stream(b"/Type /ObjStm /N 2 /First %d /Filter [/FlateDecode /FlateDecode]"
                                 % len(header), zlib.compress(data, 9)) + b"\nendobj\n"
    xref = len(out)
    rows = row(0, 0, 65535) + row(2, 3, 0) + row(2, 3, 1) + row(1, objstm, 0) + row(1, xref, 0)
    out += b"4 0 obj\n" + stream(b"/Type /XRef /Root 1 0 R /Size 5 /W [1 4 2]", rows) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    yield "objstm-bomb.pdf", bytes(out)

    # 400 classic sections chained by /Prev, each naming by /XRefStm the same cross-reference
    # stream of as many free rows as the sections have bytes.
    sections = 400
    def hybrid(prev, xref_stm):
        return (b"xref\n0 3\n0000000000 65535 f \n%010d 00000 n \n%010d 00000 n \ntrailer\n"
                b"<< /Size 3 /Root 1 0 R /XRefStm %010d /Prev %010d >>\n"
                % (offsets[1], offsets[2], xref_stm, prev))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num, text in ((1, pages), (2, b"<< /Type /Pages /Kids [] /Count 0 >>")):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + text + b"\nendobj\n"
    rows = sections * len(hybrid(0, 0))
    xref_stm = len(out)
    out += b"3 0 obj\n" + stream(b"/Type /XRef /Size %d /Index [3 %d] /W [1 1 0] /Filter /FlateDecode"
                                 % (rows + 3, rows), zlib.compress(b"\0\0" * rows, 9)) + b"\nendobj\n"
    prev = 0
    for _ in range(sections):
        at = len(out)
        out += hybrid(prev, xref_stm)
        prev = at
    out += b"startxref\n%d\n%%%%EOF\n" % prev
    assert rows <= len(out)
    yield "xref-stm-again.pdf", bytes(out)

    # 200 cross-reference streams chained by /Prev, each listing catalog and page tree and as
    # many free rows as the file has bytes (nearly).
    streams = 200
    rows = streams * 150
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    for num, text in ((1, pages), (2, b"<< /Type /Pages /Kids [] /Count 0 >>")):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + text + b"\nendobj\n"
    data = zlib.compress(row(1, offsets[1], 0)[:5] + row(1, offsets[2], 0)[:5] + b"\0" * 5 * rows, 9)
    prev = 0
    for k in range(streams):
        at = len(out)
        out += b"%d 0 obj\n" % (10 + k) + stream(
            b"/Type /XRef /Root 1 0 R /Size %d /Index [1 2 3 %d] /W [1 4 0] /Filter /FlateDecode%s"
            % (rows + 3, rows, b" /Prev %d" % prev if prev else b""), data) + b"\nendobj\n"
        prev = at
    out += b"startxref\n%d\n%%%%EOF\n" % prev
    assert rows + 2 <= len(out)
    yield "xref-streams-rows.pdf", bytes(out)

    # 16 signature fields, each in an object stream of its own that inflates (twice) to nearly
    # 64 MiB: padding that no parse reads, then the field.
    fields = 16
    size = (64 << 20) - 4096
    field = b"<< /FT /Sig /T (f) >>"
    padding = b"]" * (size - 16 - len(field))
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    shared = raw.compress(padding + field) + raw.flush()
    tail_adler = lambda start: zlib.adler32(field, zlib.adler32(padding, start))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    def plain(num, text):
        offsets[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + text + b"\nendobj\n")
    plain(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s] >> >>"
          % b" ".join(b"%d 0 R" % (100 + k) for k in range(fields)))
    plain(2, b"<< /Type /Pages /Kids [] /Count 0 >>")
    for k in range(fields):
        header = (b"%d %d" % (100 + k, len(padding))).ljust(16)
        head = zlib.compressobj(9)
        inner = head.compress(header) + head.flush(zlib.Z_FULL_FLUSH) + shared
        inner += tail_adler(zlib.adler32(header)).to_bytes(4, "big")
        plain(1000 + k, stream(b"/Type /ObjStm /N 1 /First 16 /Filter [/FlateDecode /FlateDecode]",
                               zlib.compress(inner, 9)))
    rows = [row(0, 0, 65535), row(1, offsets[1], 0), row(1, offsets[2], 0)]
    rows += [row(2, 1000 + k, 0) for k in range(fields)]
    rows += [row(1, offsets[1000 + k], 0) for k in range(fields)]
    xref = len(out)
    rows.append(row(1, xref, 0))
    out += b"5000 0 obj\n" + stream(
        b"/Type /XRef /Root 1 0 R /Size 5001 /W [1 4 2] /Index [0 3 100 %d 1000 %d 5000 1]"
        % (fields, fields), b"".join(rows)) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    yield "objstm-many.pdf", bytes(out)

    # 100 signature fields in one object stream (flate twice) that decodes to 60 MiB: either all
    # at one offset, their one value followed by the padding, or at 100 offsets in white space
    # before comment lines that end in the value.
    fields = 100
    value = b"<< /FT /Sig /T (f) >>"
    padding = (60 << 20) // 1001
    layouts = (
        ("objstm-same-offset.pdf", [0] * fields, value + b" " * (padding * 1001)),
        ("objstm-into-padding.pdf", list(range(fields)),
         b" " * fields + (b"%" + b"x" * 999 + b"\n") * padding + value),
    )
    for name, at, body in layouts:
        header = b" ".join(b"%d %d" % (100 + k, at[k]) for k in range(fields)) + b" "
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        plain(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s] >> >>"
              % b" ".join(b"%d 0 R" % (100 + k) for k in range(fields)))
        plain(2, b"<< /Type /Pages /Kids [] /Count 0 >>")
        plain(3, stream(b"/Type /ObjStm /N %d /First %d /Filter [/FlateDecode /FlateDecode]"
                        % (fields, len(header)), zlib.compress(zlib.compress(header + body, 9), 9)))
        rows = [row(0, 0, 65535), row(1, offsets[1], 0), row(1, offsets[2], 0), row(1, offsets[3], 0)]
        rows += [row(2, 3, k) for k in range(fields)]
        xref = len(out)
        rows.append(row(1, xref, 0))
        out += b"5000 0 obj\n" + stream(
            b"/Type /XRef /Root 1 0 R /Size 5001 /W [1 4 2] /Index [0 4 100 %d 5000 1]" % fields,
            b"".join(rows)) + b"\nendobj\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        yield name, bytes(out)

    # Signature fields in an object stream (flate twice) of 60 MiB whose values are tens of
    # millions of small values: one field whose /V is an array of 30 million zeros, and 100
    # fields, each with an array of 600 000 "{" (a byte each).
    count = (60 << 20) // 2 // 100
    layouts = (
        ("objstm-zeros.pdf", [b"<< /FT /Sig /T (f) /V [" + b"0 " * (count * 100) + b"] >>"]),
        ("objstm-braces.pdf", [b"<< /FT /Sig /T (f) /V [" + b"{" * (count * 2) + b"] >>"] * fields),
    )
    for name, values in layouts:
        at = [sum(len(v) + 1 for v in values[:k]) for k in range(len(values))]
        body = b" ".join(values) + b" "
        header = b" ".join(b"%d %d" % (100 + k, at[k]) for k in range(len(values))) + b" "
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        plain(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s] >> >>"
              % b" ".join(b"%d 0 R" % (100 + k) for k in range(len(values))))
        plain(2, b"<< /Type /Pages /Kids [] /Count 0 >>")
        plain(3, stream(b"/Type /ObjStm /N %d /First %d /Filter [/FlateDecode /FlateDecode]"
                        % (len(values), len(header)), zlib.compress(zlib.compress(header + body, 1), 9)))
        rows = [row(0, 0, 65535), row(1, offsets[1], 0), row(1, offsets[2], 0), row(1, offsets[3], 0)]
        rows += [row(2, 3, k) for k in range(len(values))]
        xref = len(out)
        rows.append(row(1, xref, 0))
        out += b"5000 0 obj\n" + stream(
            b"/Type /XRef /Root 1 0 R /Size 5001 /W [1 4 2] /Index [0 4 100 %d 5000 1]" % len(values),
            b"".join(rows)) + b"\nendobj\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        yield name, bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in files():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
