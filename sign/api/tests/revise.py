#!/usr/bin/python3
"""Changes of a PDF as the tests of later revisions make them, with pikepdf.

  revise.py form IN OUT             IN saved whole with page 1 showing "Contract page 1 - price
                                    1000" (Helvetica, the form's default font too), /Info, a text
                                    field "Name" and a checkbox "Agree" on page 1
  revise.py update IN OUT CHANGE... IN kept byte for byte, one incremental update appended
                                    that makes every CHANGE

Changes: content (page 1's content stream replaced), page (a page added), dss (validation data:
/DSS with one certificate), info (/Info rewritten), moddate (/Info's /ModDate alone), fill (the
text field filled, with its appearance), value (its value alone), tick (the checkbox ticked),
annot (a text annotation on page 1), sign (a new signature field whose /Contents and /ByteRange
wait for a value), certify=P (the same with the DocMDP certification of permission P, named by
the catalog's /Perms), lock=ACTION[:FIELD][:P] (the same with a signature field lock /Lock and
its FieldMDP reference: All, Include or Exclude the field, /P when given), timestamp (a document
time stamp waiting for its token, as another library writes it: field, widget, /Type
/DocTimeStamp), plant (an unreferenced stream whose data holds a cross-reference section of row 0
and a trailer chained to the last section: a section inside the document's bytes), alice (the
text field's value "Alice" without an appearance, the form's /NeedAppearances true: viewers draw
it from its /DA and the form's /DR).

The form's default resources (/DR): dr=courier (a new /DR whose /Helv is Courier-Bold), dr=type3
(whose /Helv is a Type 3 font drawing a bar for every character), dr=added (the same /DR with a
font /Cour added), dr=same (an equal /DR in an object of its own).

How the update's section names the revisions before it: by default a classic table with /Prev at
the last section; xrefstream (a cross-reference stream instead); detour (/Prev skips the last
section, to the one before it, and the update lists every row of the last section again at its old
offset), detour=planted (the same, /Prev at the planted section), detour=hybrid (the table's /Prev
at the last section, its /XRefStm stream's /Prev at the one before it), detour=reverse (the
table's /Prev at the one before, the stream's at the last section).

Content slipped in under another role: price (page 1's content stream rewritten in place, the
price raised), price-page (page 1 given a new content stream with the raised price), and the
names that make an object of page 1 something else: info=content, info=page (the trailer's
/Info), metadata=content (the catalog's /Metadata), dss=page (the catalog's /DSS),
appearance=content (the text field's appearance).

Objects of a document to be signed that its own bytes do not hold whole, and the later updates
that complete them: length=indirect (page 1's content stream written again with its /Length in an
object of its own), length=long (the same with a direct /Length far past the end of the file),
open (page 1 given a new content stream as the last object, whose dictionary is left open in a
string: the file's end lies inside it); swallow (the indirect /Length made longer: the content
stream runs on over everything after it up to new content with the raised price, which this
update brings, and its "endstream"), complete (the new content and "endstream" where the long
/Length ends), close (the string and the dictionary closed, and the stream with the raised
price). In object streams: length=stream (as length=indirect, with the /Length object in a new
object stream, in a cross-reference stream), restream (that object stream written again under
its number with the longer /Length, which the object's own row still names, as swallow).

A signature left waiting has /Contents of zeros and its /ByteRange already written around them.
"""
import io
import re
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, Stream, String

CONTENTS_BYTES = 8192


def field_of(pdf, name):
    for field in pdf.Root.AcroForm.Fields:
        if str(field.get("/T", "")) == name:
            return field
    raise SystemExit("no field " + name)


PRICE = b"BT /Helv 24 Tf 72 760 Td (Contract page 1 - price 1000000) Tj ET"


def appearance(pdf, text, width=200, height=20):
    data = b"/Tx BMC q BT 0 g /Helv 12 Tf 2 5 Td (" + text.encode("latin-1") + b") Tj ET Q EMC"
    ap = Stream(pdf, data)
    ap.Type = Name.XObject
    ap.Subtype = Name.Form
    ap.BBox = Array([0, 0, width, height])
    ap.Resources = Dictionary(Font=pdf.Root.AcroForm.DR.Font)
    return pdf.make_indirect(ap)


def box(pdf, mark):
    ap = Stream(pdf, b"0 0 m 12 12 l S" if mark else b"")
    ap.Type = Name.XObject
    ap.Subtype = Name.Form
    ap.BBox = Array([0, 0, 12, 12])
    return pdf.make_indirect(ap)


def make_form(src, out):
    pdf = pikepdf.open(src)
    page = pdf.pages[0].obj
    helv = pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
    page.Resources = Dictionary(Font=Dictionary(Helv=helv))
    page.Contents = pdf.make_indirect(Stream(pdf, b"BT /Helv 24 Tf 72 760 Td (Contract page 1 - price 1000) Tj ET"))
    pdf.trailer.Info = pdf.make_indirect(Dictionary(Title=String("Contract"), ModDate=String("D:20250101000000Z")))
    pdf.Root.AcroForm = pdf.make_indirect(
        Dictionary(Fields=Array(), DA=String("/Helv 0 Tf 0 g"), DR=Dictionary(Font=Dictionary(Helv=helv))))
    field = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, FT=Name.Tx, T=String("Name"),
                                         V=String(""), F=4, Rect=Array([50, 700, 250, 720]), P=page,
                                         DA=String("/Helv 12 Tf 0 g")))
    field.AP = Dictionary(N=appearance(pdf, ""))
    check = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, FT=Name.Btn, T=String("Agree"),
                                         V=Name.Off, AS=Name.Off, F=4, Rect=Array([50, 650, 62, 662]), P=page))
    check.AP = Dictionary(N=Dictionary(Yes=box(pdf, True), Off=box(pdf, False)))
    pdf.Root.AcroForm.Fields.append(field)
    pdf.Root.AcroForm.Fields.append(check)
    page.Annots = pdf.make_indirect(Array([field, check]))
    pdf.save(out, object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=False)


class Update:
    """The objects one incremental update writes: changed ones by number, new ones made indirect."""

    def __init__(self, pdf):
        self.pdf = pdf
        self.written = {}  # object number -> object
        self.lengths = {}  # stream's object number -> the object that holds its /Length
        self.values = {}  # object number -> an integer written in its place
        self.long = set()  # streams written with a /Length of LONG
        self.prefix = b""  # bytes before the first object
        self.tail = b""  # an object begun after the last one
        self.tail_number = 0
        self.objstm = None  # (number of an object stream written, the /Length object it holds)
        self.compressed = {}  # object number -> (object stream, index)

    def length_object(self, stream):
        """Gives the stream its /Length in an object of its own (written with the stream's length)."""
        holder = self.new(Dictionary())
        self.lengths[stream.objgen[0]] = holder
        self.values[holder.objgen[0]] = 0
        self.touch(stream)

    def touch(self, obj):
        self.written[obj.objgen[0]] = obj
        return obj

    def new(self, obj):
        return self.touch(self.pdf.make_indirect(obj))

    def serialize(self, number, obj):
        if self.objstm and number == self.objstm[0]:
            held = self.objstm[1]
            pairs = b"%d 0 " % held
            data = pairs + b"%d" % self.values[held]
            return b"%d 0 obj\n<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n%s\nendstream\nendobj\n" % (
                number, len(pairs), len(data), data)
        if number in self.values:
            return b"%d 0 obj\n%d\nendobj\n" % (number, self.values[number])
        if isinstance(obj, Stream):
            raw = obj.read_raw_bytes()
            if number in self.lengths:
                self.values[self.lengths[number].objgen[0]] = len(raw)
                return b"%d 0 obj\n<<%s /Length %d 0 R >>\nstream\n%s\nendstream\nendobj\n" % (
                    number, dict_without(obj.stream_dict, "/Length"), self.lengths[number].objgen[0], raw)
            if number in self.long:
                return b"%d 0 obj\n<<%s /Length %d >>\nstream\n%s\nendstream\nendobj\n" % (
                    number, dict_without(obj.stream_dict, "/Length"), LONG, raw)
            obj.stream_dict.Length = len(raw)
            return b"%d 0 obj\n%s\nstream\n%s\nendstream\nendobj\n" % (number, obj.stream_dict.unparse(), raw)
        return b"%d 0 obj\n%s\nendobj\n" % (number, obj.unparse(resolved=True))


def dict_without(d, key):
    """The entries of a dictionary but one, as written between << and >>."""
    return b"".join(b" %s %s" % (k.encode(), d[k].unparse()) for k in d.keys() if k != key)


def object_offset(data, number):
    """Where object `number` begins, by the newest classic section that lists it."""
    at = last_startxref(data)
    while at:
        rows, at = section_rows(data, at)
        if number in rows:
            return int(rows[number][:10])
    raise SystemExit("object %d not listed" % number)


def data_start(data, number):
    """Where the data of stream object `number` begins."""
    return re.compile(rb"stream\r?\n").search(data, object_offset(data, number)).end()


LONG = 100000  # the direct /Length of length=long
RAISED = b"1 g 0 0 595 842 re f 0 g " + PRICE


def last_startxref(data):
    return int(re.findall(rb"startxref\s+(\d+)", data)[-1])


def section_rows(data, at):
    """The rows of the classic section at `at` ({number: row line}) and its trailer's /Prev."""
    pos = re.compile(rb"xref\s*").match(data, at).end()
    rows = {}
    header = re.compile(rb"(\d+) (\d+)\s*?\r?\n")
    while True:
        m = header.match(data, pos)
        if not m:
            break
        first, count = int(m.group(1)), int(m.group(2))
        pos = m.end()
        for k in range(count):
            rows[first + k] = data[pos:pos + 18]
            pos += 20
    trailer = data[pos:data.index(b"startxref", pos)]
    prev = re.search(rb"/Prev\s+(\d+)", trailer)
    return rows, int(prev.group(1)) if prev else 0


PLANTED = b"%planted\n"


def xref_stream(number, rows, entries):
    """A cross-reference stream object (/W [1 4 2]) of {number: (offset, generation)} and
    {number: (object stream, index, 2)}."""
    data = b"".join(bytes([row[2] if len(row) > 2 else 1]) + row[0].to_bytes(4, "big") + row[1].to_bytes(2, "big")
                    for _, row in sorted(rows.items()))
    index = b" ".join(b"%d 1" % n for n in sorted(rows))
    return (b"%d 0 obj\n<< /Type /XRef /W [1 4 2] /Index [%s] %s /Length %d >>\nstream\n" %
            (number, index, entries, len(data)) + data + b"\nendstream\nendobj\n")


def signature_field(update, page, level=None, lock=None, stamp=False):
    pdf = update.pdf
    if stamp:
        sig = Dictionary(Type=Name.DocTimeStamp, Filter=Name("/Adobe.PPKLite"), SubFilter=Name("/ETSI.RFC3161"),
                         ByteRange=Array([0, 0, 0, 0]))
    else:
        sig = Dictionary(Type=Name.Sig, Filter=Name("/Adobe.PPKLite"), SubFilter=Name("/ETSI.CAdES.detached"),
                         M=String("D:20250101000000Z"), ByteRange=Array([0, 0, 0, 0]))
    if level is not None:
        sig.Reference = Array([Dictionary(Type=Name.SigRef, TransformMethod=Name.DocMDP,
                                          TransformParams=Dictionary(Type=Name.TransformParams, P=level,
                                                                     V=Name("/1.2")))])
    if lock is not None:
        sig.Reference = Array([Dictionary(Type=Name.SigRef, TransformMethod=Name.FieldMDP,
                                          TransformParams=Dictionary(Type=Name.TransformParams, V=Name("/1.2"),
                                                                     **lock))])
    sig = update.new(sig)
    form = pdf.Root.get("/AcroForm")
    if form is None:
        pdf.Root.AcroForm = update.new(Dictionary(Fields=Array()))
        form = pdf.Root.AcroForm
        update.touch(pdf.Root)
    form.SigFlags = 3
    count = len(form.Fields)
    widget = update.new(Dictionary(Type=Name.Annot, Subtype=Name.Widget, FT=Name.Sig,
                                   T=String("Later%d" % count), F=132, Rect=Array([0, 0, 0, 0]), P=page, V=sig))
    if lock is not None:
        widget.Lock = update.new(Dictionary(Type=Name.SigFieldLock, **lock))
    form.Fields.append(widget)
    update.touch(form if form.is_indirect else pdf.Root)
    if "/Annots" not in page:
        page.Annots = Array()
    page.Annots.append(widget)
    update.touch(page.Annots if page.Annots.is_indirect else page)
    if level is not None:
        pdf.Root.Perms = Dictionary(DocMDP=sig)
        update.touch(pdf.Root)
    return sig


def make_update(src, out, changes):
    data = open(src, "rb").read()
    pdf = pikepdf.open(io.BytesIO(data))
    update = Update(pdf)
    page = pdf.pages[0].obj
    signatures = []
    chain = "last"
    for change in changes:
        if change == "xrefstream":
            pass
        elif change.startswith("detour"):
            chain = change
        elif change == "plant":
            section = PLANTED + b"xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size %d /Root %d 0 R /Prev %d >>\n" % (
                int(pdf.trailer.Size), pdf.Root.objgen[0], last_startxref(data))
            update.new(Stream(pdf, section))
        elif change == "alice":
            field = field_of(pdf, "Name")
            field.V = String("Alice")
            del field["/AP"]
            update.touch(field)
            pdf.Root.AcroForm.NeedAppearances = True
            update.touch(pdf.Root.AcroForm)
        elif change.startswith("dr="):
            form = pdf.Root.AcroForm
            fonts = Dictionary(Helv=form.DR.Font.Helv)
            kind = change.split("=")[1]
            if kind == "courier":
                fonts.Helv = update.new(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name("/Courier-Bold")))
            elif kind == "type3":
                bar = update.new(Stream(pdf, b"600 0 0 0 600 700 d1 0 0 600 700 re f"))
                fonts.Helv = update.new(Dictionary(
                    Type=Name.Font, Subtype=Name.Type3, FontBBox=Array([0, 0, 600, 700]),
                    FontMatrix=Array([0.001, 0, 0, 0.001, 0, 0]), CharProcs=Dictionary(bar=bar),
                    Encoding=Dictionary(Type=Name.Encoding, Differences=Array([32] + [Name("/bar")] * 95)),
                    FirstChar=32, LastChar=126, Widths=Array([600] * 95), Resources=Dictionary()))
            elif kind == "added":
                fonts.Cour = update.new(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Courier))
            if kind == "same":
                form.DR = update.new(Dictionary(Font=fonts))
            else:
                form.DR = Dictionary(Font=fonts)
            update.touch(form)
        elif change == "content":
            page.Contents = update.new(Stream(pdf, b"BT /F1 24 Tf 72 700 Td (Changed after signing) Tj ET"))
            update.touch(page)
        elif change == "page":
            pages = pdf.Root.Pages
            added = update.new(Dictionary(Type=Name.Page, Parent=pages, MediaBox=Array([0, 0, 595, 842]),
                                          Contents=update.new(Stream(pdf, b"0 0 m 10 10 l S"))))
            pages.Kids.append(added)
            pages.Count = len(pages.Kids)
            update.touch(pages)
        elif change == "dss":
            cert = update.new(Stream(pdf, b"\x30\x03\x02\x01\x01"))
            pdf.Root.DSS = update.new(Dictionary(Certs=Array([cert])))
            update.touch(pdf.Root)
        elif change == "info":
            info = pdf.trailer.get("/Info")
            if info is None:
                pdf.trailer.Info = update.new(Dictionary(Title=String("Changed after signing")))
            else:
                info.Title = String("Changed after signing")
                update.touch(info)
        elif change == "moddate":
            pdf.trailer.Info.ModDate = String("D:20260101000000Z")
            update.touch(pdf.trailer.Info)
        elif change == "fill":
            field = field_of(pdf, "Name")
            field.V = String("Jana Novakova")
            field.AP = Dictionary(N=update.touch(appearance(pdf, "Jana Novakova")))
            update.touch(field)
        elif change == "value":
            field = field_of(pdf, "Name")
            field.V = String("Jana Novakova")
            update.touch(field)
        elif change == "tick":
            check = field_of(pdf, "Agree")
            check.V = Name.Yes
            check.AS = Name.Yes
            update.touch(check)
        elif change == "price":
            page.Contents.write(PRICE)
            update.touch(page.Contents)
        elif change == "price-page":
            page.Contents = update.new(Stream(pdf, PRICE))
            update.touch(page)
        elif change == "info=content":
            pdf.trailer.Info = page.Contents
        elif change == "info=page":
            pdf.trailer.Info = page
        elif change == "metadata=content":
            pdf.Root.Metadata = page.Contents
            update.touch(pdf.Root)
        elif change == "dss=page":
            pdf.Root.DSS = page
            update.touch(pdf.Root)
        elif change == "appearance=content":
            field = field_of(pdf, "Name")
            field.AP = Dictionary(N=page.Contents)
            update.touch(field)
        elif change == "length=indirect":
            update.length_object(page.Contents)
        elif change == "length=long":
            update.long.add(update.touch(page.Contents).objgen[0])
        elif change == "open":
            # Written after every other object: the section and trailer lie in the string.
            holder = update.new(Dictionary())
            del update.written[holder.objgen[0]]
            update.tail = b"%d 0 obj\n<< /Length %d /Note (" % (holder.objgen[0], len(RAISED))
            update.tail_number = holder.objgen[0]
            page.Contents = holder
            update.touch(page)
        elif change == "length=stream":
            holder = pdf.make_indirect(Dictionary())  # its number: written in the object stream
            stm = update.new(Dictionary())
            update.lengths[page.Contents.objgen[0]] = holder
            update.touch(page.Contents)
            update.objstm = (stm.objgen[0], holder.objgen[0])
            update.compressed[holder.objgen[0]] = (stm.objgen[0], 0)
        elif change == "restream":
            number = page.Contents.objgen[0]
            at = data.rindex(b"\n%d 0 obj" % number) + 1
            holder = int(re.compile(rb"/Length\s+(\d+)\s+\d+\s+R").search(data, at).group(1))
            stm = int(re.findall(rb"(\d+) 0 obj\n<< /Type /ObjStm /N 1", data)[-1])
            start = re.compile(rb"stream\r?\n").search(data, at).end()
            update.prefix = b"\n" + RAISED + b"\nendstream\n"
            update.values[holder] = len(data) + 1 + len(RAISED) - start
            update.objstm = (stm, holder)
            update.written[stm] = None
        elif change == "swallow":
            # The update's first bytes end the content stream: its /Length reaches them.
            number = page.Contents.objgen[0]
            at = object_offset(data, number)
            holder = int(re.compile(rb"/Length\s+(\d+)\s+\d+\s+R").search(data, at).group(1))
            start = data_start(data, number)
            update.prefix = b"\n" + RAISED + b"\nendstream\n"
            update.values[holder] = len(data) + 1 + len(RAISED) - start
            update.written[holder] = None
        elif change == "complete":
            start = data_start(data, page.Contents.objgen[0])
            pad = start + LONG - len(data) - len(RAISED) - 1
            if pad < 0:
                raise SystemExit("the long /Length ends before this update")
            update.prefix = b"\n" + b" " * pad + RAISED + b"\nendstream\nendobj\n"
        elif change == "close":
            update.prefix = b") >>\nstream\n" + RAISED + b"\nendstream\nendobj\n"
        elif change == "annot":
            note = update.new(Dictionary(Type=Name.Annot, Subtype=Name.Text, Rect=Array([300, 300, 320, 320]),
                                         Contents=String("A comment"), P=page))
            if "/Annots" not in page:
                page.Annots = Array()
            page.Annots.append(note)
            update.touch(page.Annots if page.Annots.is_indirect else page)
        elif change == "sign":
            signatures.append(signature_field(update, page))
        elif change.startswith("certify="):
            signatures.append(signature_field(update, page, int(change.split("=")[1])))
        elif change.startswith("lock="):
            parts = change.split("=")[1].split(":")
            lock = {"Action": Name("/" + parts[0])}
            if len(parts) > 1 and parts[1]:
                lock["Fields"] = Array([String(parts[1])])
            if len(parts) > 2:
                lock["P"] = int(parts[2])
            signatures.append(signature_field(update, page, lock=lock))
        elif change == "timestamp":
            signatures.append(signature_field(update, page, stamp=True))
        else:
            raise SystemExit("unknown change " + change)

    placeholder = b"<" + b"0" * (2 * CONTENTS_BYTES) + b">"
    waiting = b"/ByteRange [0 0000000000 0000000000 0000000000] /Contents "
    body = bytearray()
    offsets = {}
    base = len(data)
    body += update.prefix
    for number in sorted(update.written):
        obj = update.written[number]
        if obj is not None and any(obj.objgen == s.objgen for s in signatures):
            # /ByteRange wide enough to patch, /Contents a hex string of zeros.
            del obj["/ByteRange"]
            text = b"%d 0 obj\n<<%s %s%s >>\nendobj\n" % (number, obj.unparse(resolved=True)[2:-2], waiting, placeholder)
        else:
            text = update.serialize(number, obj)
        offsets[number] = base + len(body)
        body += text
    if update.tail:
        offsets[update.tail_number] = base + len(body)
        body += update.tail
    size = max([int(pdf.trailer.Size)] + [n + 1 for n in offsets])
    last = last_startxref(data)
    rows = {n: b"%010d 00000 n" % offsets[n] for n in offsets} or {0: b"0000000000 65535 f"}
    prev = last
    if chain.startswith("detour"):
        # The last section's rows again, at their old offsets; /Prev past it.
        signed, prev = section_rows(data, last)
        for number, row in signed.items():
            if number not in rows and number != 0:
                rows[number] = row
        if chain == "detour=planted":
            prev = data.index(PLANTED) + len(PLANTED)

    def trailer_entries(size, prev):
        entries = b"/Size %d /Root %d 0 R /Prev %d" % (size, pdf.Root.objgen[0], prev)
        if "/Info" in pdf.trailer:
            entries += b" /Info %d 0 R" % pdf.trailer.Info.objgen[0]
        if "/ID" in pdf.trailer:
            entries += b" /ID " + pdf.trailer.ID.unparse()
        return entries

    if "xrefstream" in changes or update.compressed:
        xref = base + len(body)
        table = {n: (int(r[:10]), int(r[11:16])) for n, r in rows.items()}
        table.update({n: (stm, index, 2) for n, (stm, index) in update.compressed.items()})
        table[size] = (xref, 0)
        body += xref_stream(size, table, trailer_entries(size + 1, prev))
    else:
        trailer = trailer_entries(size, prev)
        if chain in ("detour=hybrid", "detour=reverse"):
            # A stream beside the table, chained to the other revision.
            stream_at = base + len(body)
            before = section_rows(data, last)[1]
            body += xref_stream(size, {size: (stream_at, 0)}, b"/Size %d /Prev %d" % (
                size + 1, before if chain == "detour=hybrid" else last))
            trailer = trailer_entries(size + 1, last if chain == "detour=hybrid" else before)
            trailer += b" /XRefStm %d" % stream_at
        xref = base + len(body)
        body += b"xref\n"
        for number in sorted(rows):
            body += b"%d 1\n%s \n" % (number, rows[number])
        body += b"trailer\n<< " + trailer + b" >>\n"
    body += b"startxref\n%d\n%%%%EOF\n" % xref
    result = bytearray(data) + body
    # Each waiting signature's range: everything but its /Contents value.
    for at in [m.start() for m in re.finditer(re.escape(waiting), result)]:
        start = at + len(waiting)
        end = start + len(placeholder)
        numbers = b"[0 %010d %010d %010d]" % (start, end, len(result) - end)
        offset = at + len(b"/ByteRange ")
        result[offset:offset + len(numbers)] = numbers
    open(out, "wb").write(bytes(result))


if __name__ == "__main__":
    if sys.argv[1] == "form":
        make_form(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "update":
        make_update(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        raise SystemExit(__doc__)
