// Signature dictionaries and byte ranges: a signature made by pdfsig read
// back, getters and setters, hostile /ByteRange values; XObject setters.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "DocFiles.h"
#include "SigTestKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFByteRange.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFXObject.h"

namespace signature_dictionary_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectMessage;
using jvo_pdf_test::ExpectPDFException;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;

namespace {

// A file of the given objects, numbered from 1, opened as a document; they
// belong to its only revision, so they are read-only.
std::unique_ptr<jvo_doc_test::OpenDoc> Objects(const std::vector<std::string>& objects) {
  // Each string becomes the whole body of the object with its list position plus one, so `3 0 R`
  // inside a string points at the third string of the same list.
  jvo_doc_test::FileBuilder f;
  for (unsigned n = 1; n <= objects.size(); ++n) f.Obj(n, objects[n - 1]);
  // Catalog and page tree take the numbers 100 and 101, so a list must stay below 100 strings.
  // /Size 102 is one more than the highest number used.
  f.Obj(100, "<< /Type /Catalog /Pages 101 0 R >>");
  f.Obj(101, "<< /Type /Pages /Kids [] /Count 0 >>");
  f.Classic("/Size 102 /Root 100 0 R");
  return std::unique_ptr<jvo_doc_test::OpenDoc>(new jvo_doc_test::OpenDoc(f.Bytes()));
}

// (offset, length) pairs in plain std types, so that expected values can be written as braces and
// compared with ==.
typedef std::vector<std::pair<uint64_t, uint64_t>> Pairs;

// Cuts each wide character to one char, so it suits ASCII text only, such as the filter names
// compared with qpdf's output.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Reads two digits per byte: "3082" gives the bytes 0x30 and 0x82. An odd last digit is dropped,
// and std::stoi throws where a pair does not start with a hex digit.
std::string HexDecode(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Keeps the stored order, so a comparison of the result also checks how the segments were sorted.
Pairs Segments(const PDFByteRange& range) {
  Pairs out;
  for (const PDFByteRangeSegment& s : range.segments) out.emplace_back(s.offset, s.length);
  return out;
}

// /ByteRange values, inverted against a file size: the gaps, or the refusal.
TEST(ByteRangeTest, InversionAndHostileValues) {
  // `value` is the raw text of object 1, and a null `error` means the value is accepted. Gaps are
  // (offset, length): [0 100 200 100] over 350 bytes covers 0-100 and 200-300, which leaves {100,
  // 100} between the segments and {300, 50} at the end. For refused values `gaps` is not looked
  // at.
  struct Case {
    const char* value;
    int64_t size;
    Pairs gaps;
    const char* error;
  } cases[] = {
      {"[200 10 0 100]", 210, {{100, 100}}, nullptr},
      {"[0 100 200 100]", 300, {{100, 100}}, nullptr},
      {"[0 100 200 100]", 350, {{100, 100}, {300, 50}}, nullptr},
      {"[10 20 30 40]", 70, {{0, 10}}, nullptr},  // touching segments
      {"[]", 100, {{0, 100}}, nullptr},
      {"[]", 0, {}, nullptr},
      {"[0 0 5 0]", 5, {{0, 5}}, nullptr},
      {"[0 100 200 100]", 250, {}, "ByteRange is out of filesize's scope"},
      {"[0 100 200 100]", -1, {}, "Filesize given for byterange inversion is negative"},
      {"[0 100 50 10]", 1000, {}, "ByteRange inconsistent"},
      // 32-bit ends would wrap: 200 + 4294967196 is 100 modulo 2^32.
      {"[0 100 200 -100 150 10]", 300, {}, "ByteRange is out of filesize's scope"},
      {"[0 -1]", 100, {}, "ByteRange is out of filesize's scope"},
      {"[0 100 2147483000 2147483000]", 1000, {}, "ByteRange is out of filesize's scope"},
      {"[0 10 20]", 100, {}, "Byte range format violation, size not divisible 2"},
      {"2 0 R", 100, {}, "Byte range format violation, byte range object is not array"},
      {"<< /A 1 >>", 100, {}, "Byte range format violation, byte range object is not array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " over " + std::to_string(c.size));
    // Object 2 is the target of the case `2 0 R`. It is a well-formed array, yet that case expects
    // a refusal: the value given must be an array itself, not a reference to one.
    std::unique_ptr<jvo_doc_test::OpenDoc> doc = Objects({c.value, "[0 10 20 30]"});
    // Construction and inversion share one try, because a bad format and a bad size both arrive as
    // PDFByteRangeException. Another exception type is not caught here and fails the test.
    try {
      PDFByteRange range((*doc)->GetObject(1, 0, true), doc->doc.get());
      PDFByteRange gaps = range.Invert(c.size);
      // Reached only when nothing was thrown, so a hostile value that gets through fails here
      // instead of passing unnoticed.
      EXPECT_EQ(c.error, nullptr) << "accepted";
      EXPECT_EQ(Segments(gaps), c.gaps);
      EXPECT_EQ(gaps.coveredEnd, 0);
      // Segments and gaps must add up to the file size: over 350 bytes, 200 covered and 150 in
      // gaps. The sum works because the segments of the accepted cases do not overlap.
      uint64_t covered = 0;
      for (const auto& s : range.segments) covered += s.length;
      EXPECT_EQ(covered + gaps.TotalLength(), static_cast<uint64_t>(c.size));
    } catch (const PDFByteRangeException& e) {
      // An unexpected refusal ends the whole test here, including the cases still to come; a wrong
      // message only records a failure.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }

  // Sorting: by offset; the end of the last segment is kept.
  std::unique_ptr<jvo_doc_test::OpenDoc> doc = Objects({"[200 10 0 100]", "[0 1.5 2 3]"});
  PDFByteRange range((*doc)->GetObject(1, 0, true), doc->doc.get());
  // 210 is 200 + 10, the end of the segment with the highest offset, although it is listed first.
  // The call sorts `range` itself, which the next two checks rely on.
  EXPECT_EQ(range.SortAndVerify(), 210);
  EXPECT_EQ(Segments(range), (Pairs{{0, 100}, {200, 10}}));
  EXPECT_EQ(range.coveredEnd, 210);
  // An element that is no integer.
  ExpectPDFException([&] { PDFByteRange((*doc)->GetObject(2, 0, true), doc->doc.get()); },
                     "obj has bad data type", ERR_BAD_ARGUMENT, typeid(PDFInteger).name(),
                     "ResolvePDFObj");
}

// Fills a dictionary built in memory, checks both the encoded entries and the getters, then turns
// to parsed dictionaries, where the same setters must refuse.
TEST(SignatureDictionaryTest, SettersWriteTheEntriesGettersReadThem) {
  PDFStandardSignatureDictionary sig(0, 0, nullptr);
  // The placeholder /ByteRange of a new dictionary is no byte range yet.
  ExpectMessage<PDFByteRangeException>([&] { sig.GetByteRangeValue(); },
                                       "Byte range format violation, byte range object is not array");
  sig.SetFilter(L"Adobe.PPKMS", true);
  sig.SetSubFilter(L"ETSI.CAdES.detached", true);
  // The last byte is zero on purpose of the checks below: it must survive in the encoded string
  // and in the getter's result, not be taken for an end mark or padding.
  sig.SetContents({0x30, 0x82, 0x00}, true);
  sig.SetM(L"D:20160302091505Z", true);
  sig.SetName(L"Ji\u0159\u00ed", true);
  sig.SetReason(L"(r)", true);
  // After a successful SetByteRange the array is the dictionary's and must not be deleted here.
  // The numbers are offset and length in turn, so 0, 10, 20, 5 read back as {0, 10} and {20, 5}.
  PDFArray* range = new PDFArray();
  for (int v : {0, 10, 20, 5}) range->Add(PDFInteger::CreateDirect(v));
  sig.SetByteRange(range, true);

  EXPECT_EQ(Encoded(sig.GetDictEntry(L"Contents")), "<308200>");
  EXPECT_EQ(Encoded(sig.GetDictEntry(L"M")), "(D:20160302091505Z)");
  // Text outside ASCII is written as UTF-16BE after the byte order mark FE FF (octal 376 377).
  // U+0159 becomes the bytes 01 59, shown as \001 and the letter Y; U+00ED becomes 00 ED, shown as
  // \000\355.
  EXPECT_EQ(Encoded(sig.GetDictEntry(L"Name")), "(\\376\\377\\000J\\000i\\001Y\\000\\355)");
  EXPECT_EQ(sig.GetFilterValue(), L"Adobe.PPKMS");
  EXPECT_EQ(sig.GetSubFilterValue(), L"ETSI.CAdES.detached");
  EXPECT_EQ(sig.GetContentsValue(), (std::vector<unsigned char>{0x30, 0x82, 0x00}));
  // The expected time comes from `date`, independent of the library's own date parsing. Its output
  // ends in a newline, hence the one added on the left.
  EXPECT_EQ(std::to_string(sig.GetM()) + "\n",
            RunOk({"date", "-u", "-d", "2016-03-02 09:15:05 UTC", "+%s"}).out);
  EXPECT_EQ(sig.GetNameValue(), L"Ji\u0159\u00ed");
  EXPECT_EQ(sig.GetReasonValue(), L"(r)");
  // /Location was never set: a missing text entry reads as an empty string, while a missing /M
  // makes GetM throw, as the end of this test shows.
  EXPECT_EQ(sig.GetLocationValue(), L"");
  EXPECT_EQ(Segments(sig.GetByteRangeValue()), (Pairs{{0, 10}, {20, 5}}));

  // A byte range of three numbers is refused and stays the caller's.
  std::unique_ptr<PDFArray> three(new PDFArray());
  // Held by a unique_ptr because a refused call does not take the array over.
  for (int v : {0, 10, 20}) three->Add(PDFInteger::CreateDirect(v));
  ExpectPDFException([&] { sig.SetByteRange(three.get(), true); }, "Not allowed value for this key",
                     ERR_BAD_ARGUMENT, "PDFDictionary", "SetDictEntry");
  // The refused call must leave the earlier range of two segments in place.
  EXPECT_EQ(Segments(sig.GetByteRangeValue()).size(), 2u);

  // Parsed dictionaries: read-only, values of any string kind, bad dates.
  std::unique_ptr<jvo_doc_test::OpenDoc> doc = Objects(
      {"<< /Type /Sig /Filter /F /Contents <00> /ByteRange [0 1 3 4] /Name <FEFF004A> "
       "/M (20160302) >>",
       "<< /Type /Sig /Filter /F /Contents 3 0 R /ByteRange [0 1 3 4] >>", "<0A0B>"});
  auto* parsed = dynamic_cast<PDFStandardSignatureDictionary*>((*doc)->GetObject(1, 0, true));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->GetNameValue(), L"J");
  // An /M that is present but lacks the D: prefix gives -1 and no exception, so callers can tell
  // it from a missing entry.
  EXPECT_EQ(parsed->GetM(), -1);
  // The loop value picks the setter and is also the method name expected in the exception, so each
  // setter has to report the refusal under its own name.
  for (const char* method : {"SetFilter", "SetContents", "SetM", "SetName"}) {
    const std::string m = method;
    ExpectPDFException(
        [&] {
          if (m == "SetFilter") parsed->SetFilter(L"X", true);
          if (m == "SetContents") parsed->SetContents({}, true);
          if (m == "SetM") parsed->SetM(L"D:2020", true);
          if (m == "SetName") parsed->SetName(L"X", true);
        },
        "Object is not editable", ERR_GENERAL, "PDFSignatureDictionary", method);
  }
  // /Contents of object 2 is a reference to the string in object 3, and the getter has to follow
  // it.
  auto* byReference = dynamic_cast<PDFSignatureDictionary*>((*doc)->GetObject(2, 0, true));
  ASSERT_NE(byReference, nullptr);
  EXPECT_EQ(byReference->GetContentsValue(), (std::vector<unsigned char>{0x0A, 0x0B}));
  // The exception names GetMValue, the method that looks the entry up, not the GetM called here.
  ExpectPDFException([&] { byReference->GetM(); }, "M entry doesn't exist", ERR_GENERAL,
                     "PDFSignatureDictionary", "GetMValue");
}

// Has pdfsig sign a file, reads the signature through the library and compares each value with
// what qpdf or pdfsig reports for the same file. Last, one covered byte is changed to show that
// pdfsig's verdict depends on the content.
TEST(SignatureDictionaryTest, SignatureMadeByPdfsigReadsBack) {
  jvo_sig_test::Kit& kit = jvo_sig_test::SharedKit();
  // The kit's folder lives as long as the test program and is shared, so these file names must not
  // clash with those of other tests.
  const std::string in = kit.dir / "pdfsig-in.pdf", out = kit.dir / "pdfsig-signed.pdf";
  jvo_testkit::WriteFile(kit.dir / "pdfsig-base.pdf", jvo_sig_test::BaseDocument());
  RunOk({"qpdf", "--object-streams=disable", kit.dir / "pdfsig-base.pdf", in});
  jvo_testkit::PdfSigAddSignature(kit.Nss(), in, out, "Peer", "Approved");
  const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(out, kit.Nss());
  ASSERT_EQ(report.signatures.size(), 1u) << report.text;
  ASSERT_TRUE(report.signatures[0].Valid()) << report.text;

  // The document is opened from these same bytes, so offsets from its /ByteRange can be used
  // directly as indexes into `bytes`.
  const std::string bytes = ReadFile(out);
  jvo_doc_test::OpenDoc open(bytes);
  // The way to the signature is catalog, /AcroForm, /Fields, first field, /V. Each pointer is
  // checked by an ASSERT or resolved before the next step uses it.
  PDFDictionary* acroForm = open->GetRoot(-1)->GetDictEntryResolved<PDFDictionary>(L"AcroForm");
  ASSERT_NE(acroForm, nullptr);
  PDFArray* fields = acroForm->GetDictEntryResolved<PDFArray>(L"Fields");
  ASSERT_NE(fields, nullptr);
  PDFDictionary* field = PDFDictionary::ResolveDictionary(fields->GetValue().at(0), open.doc.get(), true);
  PDFSignatureDictionary* sig =
      PDFSignatureDictionary::ResolveSignatureDictionary(field->GetDictEntry(L"V"), open.doc.get());
  ASSERT_NE(sig, nullptr);
  // typeid asks for the exact class; a dynamic_cast would accept a class derived from it as well.
  EXPECT_EQ(typeid(*sig), typeid(PDFStandardSignatureDictionary));

  // What qpdf and pdfsig read from the same dictionary.
  const Json::Value table = jvo_sig_test::QpdfTable(out);
  // qpdf keys its table by number and generation, here taken to be 0. A key that is not there
  // yields a null value from the const table, and the comparisons below then fail.
  const Json::Value& v = table["obj:" + std::to_string(sig->GetObjectNumber()) + " 0 R"]["value"];
  // The getters return names without the leading slash, which qpdf prints.
  EXPECT_EQ("/" + Narrow(sig->GetFilterValue()), v["/Filter"].asString());
  EXPECT_EQ("/" + Narrow(sig->GetSubFilterValue()), v["/SubFilter"].asString());
  // pdfsig writes the time in UTC: "u:D:YYYYMMDDHHmmSSZ" in qpdf's form.
  const std::string m = v["/M"].asString();
  // 19 is the 4 characters of "u:D:", 14 digits and the Z. The length must be checked before the
  // substr calls, which rely on fixed positions.
  ASSERT_EQ(m.size(), 19u) << m;
  ASSERT_EQ(m.substr(0, 4), "u:D:");
  // For example u:D:20240501120000Z becomes "2024-05-01 12:00:00 UTC", a form `date -d` reads.
  const std::string when = m.substr(4, 4) + "-" + m.substr(8, 2) + "-" + m.substr(10, 2) + " " +
                           m.substr(12, 2) + ":" + m.substr(14, 2) + ":" + m.substr(16, 2) + " UTC";
  EXPECT_EQ(std::to_string(sig->GetM()) + "\n", RunOk({"date", "-u", "-d", when, "+%s"}).out);
  const std::vector<std::string> dumps = jvo_testkit::PdfSigDump(out);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(jvo_sig_test::Str(sig->GetContentsValue()), dumps[0]);

  // The one gap is the /Contents string with its brackets, and the complement
  // of pdfsig's signed ranges.
  PDFByteRange gaps = sig->GetByteRangeValue().Invert(static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(gaps.segments.size(), 1u);
  const PDFByteRangeSegment gap = gaps.segments[0];
  const std::string text = bytes.substr(gap.offset, gap.length);
  EXPECT_EQ(text.front(), '<');
  EXPECT_EQ(text.back(), '>');
  // Two hex digits per byte and the two angle brackets: a value of 3 bytes would take 8
  // characters.
  EXPECT_EQ(gap.length, 2 * dumps[0].size() + 2);
  EXPECT_EQ(HexDecode(text.substr(1, text.size() - 2)), dumps[0]);
  const auto& ranges = report.signatures[0].ranges;
  ASSERT_EQ(ranges.size(), 2u);
  // pdfsig's ranges are (start, end) pairs, unlike the library's (offset, length). The first
  // therefore ends where the gap starts, and the second runs from the gap's end to the end of the
  // file.
  EXPECT_EQ(ranges[0].second, gap.offset);
  EXPECT_EQ(ranges[1].first, gap.offset + gap.length);
  EXPECT_EQ(ranges[1].second, bytes.size());

  // pdfsig exits 0 for a changed covered byte; its report tells.
  std::string tampered = bytes;
  // Index 5 of "Page one" is the letter o. One byte replaces another, so the file keeps its size
  // and the /ByteRange still fits.
  tampered[tampered.find("Page one") + 5] = '0';
  jvo_testkit::WriteFile(kit.dir / "pdfsig-tampered.pdf", tampered);
  const jvo_testkit::PdfSigReport bad = jvo_testkit::PdfSigVerify(kit.dir / "pdfsig-tampered.pdf", kit.Nss());
  EXPECT_EQ(bad.exitCode, 0);
  ASSERT_EQ(bad.signatures.size(), 1u) << bad.text;
  EXPECT_FALSE(bad.signatures[0].Valid()) << bad.text;
}

// Setters on XObjects built in memory first, with values that the entry rules refuse, then the
// same setters on parsed, read-only ones.
TEST(XObjectTest, SettersKeepTheEntryRules) {
  PDFFormXO form(0, 0, nullptr);
  form.SetFormType(1, true);
  form.SetBBox(0, 0, 10, 20, true);
  form.SetMatrix(1, 0, 0, 1, 5, 6, true);
  PDFDictionary* resources = new PDFDictionary(0, 0, nullptr);
  form.SetResources(resources, true);
  // The same pointer comes back, so the form holds the dictionary itself and no copy; it must not
  // be deleted here.
  EXPECT_EQ(form.GetResources(), resources);
  EXPECT_EQ(Encoded(form.GetDictEntry(L"BBox")), "[0 0 10 20]");
  EXPECT_EQ(Encoded(form.GetDictEntry(L"Matrix")), "[1 0 0 1 5 6]");
  // A general array of four numbers is a box too; three reals are not.
  PDFArray* general = new PDFArray();
  for (int v : {1, 2, 3, 4}) general->Add(PDFInteger::CreateDirect(v));
  form.SetDictEntry(L"BBox", general, true);
  // The array stays with the unique_ptr because the call is refused. The exception names
  // SetDictEntry although SetBBox was called: the rule is enforced where the entry is stored.
  std::unique_ptr<PDFSingleTypeArray<PDFReal, double>> three(new PDFSingleTypeArray<PDFReal, double>());
  three->Add(0.0)->Add(0.0)->Add(1.0);
  ExpectPDFException([&] { form.SetBBox(three.get(), true); }, "Not allowed value for this key",
                     ERR_BAD_ARGUMENT, "PDFDictionary", "SetDictEntry");
  std::unique_ptr<PDFArray> notDict(new PDFArray());
  ExpectPDFException([&] { form.SetDictEntry(L"Resources", notDict.get(), true); },
                     "Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary",
                     "SetDictEntry");

  PDFImageXO image(0, 0, nullptr);
  // A missing /Width reads as 0 and does not throw.
  EXPECT_EQ(image.GetWidthValue(), 0);
  image.SetWidth(640, true);
  image.SetHeight(480, true);
  image.SetBPC(1, true);
  image.SetColorSpace(PDFImageXO::Lab, true);
  EXPECT_EQ(image.GetWidthValue(), 640);
  EXPECT_EQ(image.GetHeightValue(), 480);
  EXPECT_EQ(Encoded(image.GetDictEntry(L"ColorSpace")), "/Lab");
  // This refusal comes from SetColorSpace itself and not from the entry rules, as its message and
  // method name show.
  ExpectPDFException([&] { image.SetColorSpace(PDFImageXO::Unknown, true); },
                     "ColorSpace doesn't exists", ERR_GENERAL, "PDFImageXO", "SetColorSpace");
  // The image belongs to no document, so object 7 cannot be looked up; the reference is stored and
  // encoded as it stands.
  PDFReferenceObj* mask = PDFReferenceObj::CreateDirect(7, 0);
  image.SetSMask(mask, true);
  EXPECT_EQ(Encoded(image.GetDictEntry(L"SMask")), "7 0 R");

  // Parsed XObjects are read-only; the int setters wrap the refusal.
  std::unique_ptr<jvo_doc_test::OpenDoc> doc = Objects(
      {"<< /Type /XObject /Subtype /Image /Width 2 /Height 3 /Length 0 >>stream\n\nendstream",
       "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>stream\n\nendstream"});
  auto* parsedImage = dynamic_cast<PDFImageXO*>((*doc)->GetObject(1, 0, true));
  ASSERT_NE(parsedImage, nullptr);
  EXPECT_EQ(parsedImage->GetHeightValue(), 3);
  ExpectPDFException([&] { parsedImage->SetWidth(3, true); }, "Can't set Width", ERR_GENERAL,
                     "PDFImageXO", "SetWidth");
  // DeviceGray is a proper value, so only the read-only state can cause this refusal. Unlike
  // SetWidth, this setter passes the message on unchanged.
  ExpectPDFException([&] { parsedImage->SetColorSpace(PDFImageXO::DeviceGray, true); },
                     "Object is not editable", ERR_GENERAL, "PDFImageXO", "SetColorSpace");
  auto* parsedForm = dynamic_cast<PDFFormXO*>((*doc)->GetObject(2, 0, true));
  ASSERT_NE(parsedForm, nullptr);
  ExpectPDFException([&] { parsedForm->SetFormType(1, true); }, "Can't set FormType", ERR_GENERAL,
                     "PDFFormXO", "SetFormType");
  // The overload taking four numbers reports under its own name, whereas the array overload above
  // was refused in SetDictEntry.
  ExpectPDFException([&] { parsedForm->SetBBox(0, 0, 1, 1, true); }, "Object is not editable",
                     ERR_GENERAL, "PDFFormXO", "SetBBox");
}

}  // namespace

}  // namespace signature_dictionary_test
