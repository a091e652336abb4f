// Opening documents: the file's end, the chain of cross-reference sections
// and streams, and objects as each revision sees them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "DocFiles.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFFilter.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFString.h"

namespace pdf_doc_load_test {

using namespace JVOPDFCoreLib;
using jvo_doc_test::FileBuilder;
using jvo_doc_test::OpenDoc;
using jvo_doc_test::OpenFailure;
using jvo_pdf_test::ExpectPDFException;

namespace {

// The three dictionaries refer to each other by fixed numbers: the catalog points at object 2, the
// node at 3 and the page back at 2. They must therefore be written as objects 1, 2 and 3, as
// OnePage does.
const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R >>";
const char kPages[] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char kPage[] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";

// Catalog, page tree and page as objects 1 to 3.
void OnePage(FileBuilder& f) {
  f.Obj(1, kCatalog);
  f.Obj(2, kPages);
  f.Obj(3, kPage);
}

// Gives -1 for a null pointer or another type, so a wrong object fails the comparison instead of
// crashing the test. A real -1 would look the same, which is why the tests here store positive
// integers.
int IntegerOf(PDFObj* obj) {
  PDFInteger* integer = dynamic_cast<PDFInteger*>(obj);
  return integer ? integer->GetValue() : -1;
}

// Checks identity as well as type: the object must be the very PDFNull the document serves for
// object 0. A separate null object parsed from the file would not pass.
bool IsSharedNull(OpenDoc& d, PDFObj* obj) {
  return dynamic_cast<PDFNull*>(obj) && obj == d->GetObject(0, -1, true);
}

TEST(PDFDocLoadTest, FileEndsAsTheEndScanFindsThem) {
  // Builds one good file whose ending is then cut off and replaced, so the cases differ just in
  // their last bytes.
  FileBuilder f;
  OnePage(f);
  f.Row(0, 0, 65535, true);
  const size_t xref = f.Classic("/Size 4 /Root 1 0 R");
  // Everything before the startxref keyword. As the cases append to it, the offset in x stays
  // right for all of them.
  const std::string body = f.Bytes().substr(0, f.Bytes().find("startxref"));
  const std::string x = std::to_string(xref);
  // An empty failure means the file must open. The garbage case passes length 13 to the string
  // constructor because its NUL bytes would otherwise end the literal. The last case appends /Name
  // at offset body.size() and gives that same offset to startxref, so the scan lands on a name
  // instead of a section.
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"LF", body + "startxref\n" + x + "\n%%EOF\n", ""},
      {"CR LF", body + "startxref\r\n" + x + "\r\n%%EOF\r\n", ""},
      {"CR", body + "startxref\r" + x + "\r%%EOF", ""},
      {"garbage after the end", body + "startxref\n" + x + std::string("\n%%EOF\n\0\0\0  \n", 13), ""},
      {"empty line before %%EOF", body + "startxref\n" + x + "\n\n%%EOF\n",
       "Bad object type on startxref position"},
      {"no letter F", "%%eof\n", "PDF document is too short"},
      {"F first", "F\n\n\n", "PDF document doesn't contain %%EOF token"},
      {"empty", "", "PDF document doesn't contain %%EOF token"},
      {"startxref to nothing", body + "startxref\n999999\n%%EOF\n", "XRefSection not found"},
      {"startxref to a name", body + "/Name\nstartxref\n" + std::to_string(body.size()) + "\n%%EOF\n",
       "Bad object type on XRefSection position"},
  };
  for (const Case& c : cases) {
    // Starts with a different code than the expected one, so the check for ERR_MALFORMED_PDF
    // passes only if OpenFailure really sets it.
    e_errCodes code = ERR_GENERAL;
    EXPECT_EQ(OpenFailure(c.bytes, &code), c.failure) << c.name;
    if (!c.failure.empty()) {
      EXPECT_EQ(code, ERR_MALFORMED_PDF) << c.name;
    }
  }
  // Index 1 is the CR LF case; its size must count both bytes of each line end.
  OpenDoc d(cases[1].bytes);
  EXPECT_EQ(d->GetIsSize(), cases[1].bytes.size());
  EXPECT_EQ(d->GetPageCount(), 1);
}

TEST(PDFDocLoadTest, RevisionsServeTheirOwnVersions) {
  FileBuilder f;
  OnePage(f);
  f.Obj(5, "(first)");
  f.Obj(6, "(six)");
  f.Row(0, 0, 65535, true);
  // Object 4 was never written, so it gets a free row; with it the rows run from 0 to 6 without a
  // gap, as /Size 7 says.
  f.Row(4, 0, 0, true);
  f.Classic("/Size 7 /Root 1 0 R");
  f.Obj(5, "(second)");
  // The update frees object 6 while revision 0 still holds its string.
  f.Row(6, 0, 1, true);
  f.Classic("/Size 7 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  EXPECT_EQ(d->GetTotalRevisionCount(), 2);
  // One more than the two revisions of the file: this count takes in the editable revision, which
  // -1 addresses.
  EXPECT_EQ(d->GetXRefTable()->GetRevisionsCount(false), 3);
  // Yields "?" when the object is no literal string, so a null or a wrong type shows up as a
  // readable mismatch.
  auto text = [&](int revision) {
    PDFLiteralString* s = dynamic_cast<PDFLiteralString*>(d->GetObject(5, revision, true));
    return s ? s->GetValue() : std::wstring(L"?");
  };
  EXPECT_EQ(text(-1), L"second");
  EXPECT_EQ(text(1), L"second");
  EXPECT_EQ(text(0), L"first");
  // Freed in the update, object 6 reads as null from the newest state, yet revision 0 must go on
  // serving its string.
  EXPECT_TRUE(IsSharedNull(d, d->GetObject(6, -1, true)));
  EXPECT_TRUE(dynamic_cast<PDFLiteralString*>(d->GetObject(6, 0, true)));
  // Objects of file revisions are read-only; those served for -1 are copies to edit.
  EXPECT_FALSE(d->GetObject(5, 1, true)->isEditable());
  EXPECT_NE(d->GetObject(5, 1, true), d->GetObject(5, -1, true));
  EXPECT_TRUE(d->GetObject(5, -1, true)->isEditable());
  EXPECT_EQ(d->GetXRefTable()->FindNotBeforeRevision(5, 0), 0);
  EXPECT_EQ(d->GetXRefTable()->FindNotAfterRevision(5, 0), 0);
  // Object 1 has no row in revision 1, so a search starting there has to fall back to revision 0.
  EXPECT_EQ(d->GetXRefTable()->FindNotBeforeRevision(1, 1), 0);

  // Object 5 is new content in revision 1, objects 1 to 3 are not written again.
  std::set<int> changed = d->GetXRefTable()->GetChangedObjs(1);
  // Object 6 belongs to the changes although nothing new was written for it: being freed counts.
  EXPECT_EQ(changed, (std::set<int>{5, 6}));
  EXPECT_TRUE(d->GetXRefTable()->IsRevisionDeletingObjs(1));

  // With a count of 3 the indexes are 0 to 2, so 3 is the first one past the end.
  ExpectPDFException([&] { d->GetObject(1, 3, true); }, "RevisionNumber out of bounds", ERR_GENERAL,
                     "XRefTable", "GetAbsoluteRevNum");
}

TEST(PDFDocLoadTest, UnchangedRewriteIsNotAChange) {
  FileBuilder f;
  OnePage(f);
  f.Obj(4, "<< /A 1 /B [1 2] >>");
  f.Classic("/Size 5 /Root 1 0 R");
  // Same keys and values as before, but in another key order and with other spacing. The
  // comparison must go by parsed content, so object 4 stays out of the changed set and only the
  // new object 5 is in it.
  f.Obj(4, "<</B[1 2]/A 1>>");
  f.Obj(5, "42");
  f.Classic("/Size 6 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  EXPECT_EQ(d->GetXRefTable()->GetChangedObjs(1), (std::set<int>{5}));
  EXPECT_FALSE(d->GetXRefTable()->IsRevisionDeletingObjs(1));
}

TEST(PDFDocLoadTest, HybridRevisionPrefersTheTableAndTheStreamsPrev) {
  FileBuilder f;
  f.Obj(1, kCatalog);
  f.Obj(2, kPages);
  f.Obj(3, kPage);
  f.Obj(11, "(old eleven)");
  f.Row(0, 0, 65535, true);
  const size_t first = f.Classic("/Size 12 /Root 1 0 R");

  // The update: object 7 plain, objects 8 and 9 in object stream 10; the
  // stream lists 7 at a wrong offset, which the table's row overrides. The
  // stream's /Prev leads to the first section, the trailer's to nowhere.
  const size_t seven = f.Obj(7, "(seven)");
  // The pairs take 8 bytes, which becomes /First. Counted from there, "(8)" is at 0 and "(9)" at
  // 4, as the pairs say.
  const std::string pairs = "8 0 9 4 ";
  const size_t ten =
      f.Stream(10, "/Type /ObjStm /N 2 /First " + std::to_string(pairs.size()), pairs + "(8) (9)");
  const size_t eleven = f.Obj(11, "(new eleven)");
  // Drops the rows gathered so far, so that the stream section gets the ones listed next. Without
  // this, object 7 would also bring its right offset along and the override would not be tested.
  f.ClearRows();
  f.Row(7, 12345, 0, false);
  // The arguments are the object's number, the object stream that holds it and its index among the
  // pairs.
  f.Compressed(8, 10, 0);
  f.Compressed(9, 10, 1);
  const size_t stream = f.XRefStreamObject(12, "/Size 13");
  // Guards the setup: the stream must really carry the /Prev to the first section, or the check on
  // the old object 11 would prove nothing.
  EXPECT_NE(f.Bytes().find("/Prev " + std::to_string(first)), std::string::npos);
  // The table has the right offset for 7 and rows for 10 and 11, but none for 8 and 9. Those two
  // can be found only through /XRefStm.
  f.Row(7, seven, 0, false);
  f.Row(10, ten, 0, false);
  f.Row(11, eleven, 0, false);
  f.Classic("/Size 13 /Root 1 0 R /Prev 999999 /XRefStm " + std::to_string(stream), false);

  OpenDoc d(f.Bytes());
  // The table and the stream it names form one revision together, so the count is 2 and not 3.
  EXPECT_EQ(d->GetTotalRevisionCount(), 2);
  auto text = [&](unsigned num, int revision) {
    PDFLiteralString* s = dynamic_cast<PDFLiteralString*>(d->GetObject(num, revision, true));
    return s ? s->GetValue() : std::wstring(L"?");
  };
  EXPECT_EQ(text(7, -1), L"seven");
  EXPECT_EQ(text(8, -1), L"8");
  EXPECT_EQ(text(9, -1), L"9");
  EXPECT_EQ(text(11, -1), L"new eleven");
  // The old text can be reached only through the stream's /Prev, since the trailer's 999999 leads
  // nowhere.
  EXPECT_EQ(text(11, 0), L"old eleven");
  EXPECT_TRUE(d->GetObject(8, -1, true)->GetIsInObjectStream());
  EXPECT_EQ(d->GetPageCount(), 1);
}

// A file whose only section is a cross-reference stream with these
// dictionary entries (after /Type) and rows.
std::string StreamFile(const std::string& entries, const std::string& rows) {
  FileBuilder f;
  OnePage(f);
  // The stream is object 4 and starts right after the page. This offset serves startxref here, and
  // the tests work out the same value from a probe file for the stream's own row.
  const size_t at = f.Offset();
  f.Raw("4 0 obj\n<< /Type /XRef /Root 1 0 R " + entries + " /Length " +
        std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n");
  f.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  return f.Bytes();
}

TEST(PDFDocLoadTest, CrossReferenceStreamFieldWidthsAndIndex) {
  // Holds the same first bytes as StreamFile writes, so offsets found in it hold for the files
  // under test. Both must keep building objects 1 to 3 in the same way.
  FileBuilder probe;
  OnePage(probe);
  const std::string one = FileBuilder::Field(probe.Bytes().find("1 0 obj"), 2);
  const std::string two = FileBuilder::Field(probe.Bytes().find("2 0 obj"), 2);
  const std::string three = FileBuilder::Field(probe.Bytes().find("3 0 obj"), 2);
  const std::string four = FileBuilder::Field(probe.Offset(), 2);
  const std::string typeOne = std::string(1, '\1');
  // Rows of objects 0 to 4 with these widths (object 0 free).
  auto Rows = [&](const std::vector<int>& w) {
    // Object 0 gets zeros in all three fields, which makes it a free row of type 0.
    std::string rows = FileBuilder::Field(0, w[0]) + FileBuilder::Field(0, w[1]) + FileBuilder::Field(0, w[2]);
    for (const char* header : {"1 0 obj", "2 0 obj", "3 0 obj"})
      rows += FileBuilder::Field(1, w[0]) + FileBuilder::Field(probe.Bytes().find(header), w[1]) +
              FileBuilder::Field(0, w[2]);
    // The last row is for the cross-reference stream itself, which begins where the probe ends.
    return rows + FileBuilder::Field(1, w[0]) + FileBuilder::Field(probe.Offset(), w[1]) + FileBuilder::Field(0, w[2]);
  };
  // A width of 0 means the field is absent and takes its default: type 1 in [0 2 1], generation 0
  // in [1 3 0]. With type 1 implied no row can be free, so that case starts at object 1. In the
  // size cases a row of [1 2 1] has 4 bytes: two rows need 8 and get 7, one row needs 4 and gets
  // 5. The [1 9 1] case supplies its full 11 bytes, so the width is the thing refused.
  struct Case {
    const char* name;
    std::string entries, rows, failure;
  } cases[] = {
      {"W [1 3 0]", "/Size 5 /W [1 3 0]",
       std::string(4, '\0') + typeOne + '\0' + one + typeOne + '\0' + two + typeOne + '\0' +
           three + typeOne + '\0' + four,
       ""},
      {"W [0 2 1]: every row in use", "/Size 4 /Index [1 4] /W [0 2 1]",
       one + '\0' + two + '\0' + three + '\0' + four + '\0', ""},
      {"Index [0 1 1 3 4 1]", "/Size 5 /Index [0 1 1 3 4 1] /W [1 2 0]",
       std::string(3, '\0') + typeOne + one + typeOne + two + typeOne + three + typeOne + four, ""},
      {"W [1 0 2]", "/Size 1 /W [1 0 2]", std::string(3, '\0'), "XRefStm: W2 can't be 0"},
      {"W [1 9 1]", "/Size 1 /W [1 9 1]", std::string(11, '\0'),
       "XRefStm: Field size more than 8 bytes not supported"},
      {"W [1 5 1]", "/Size 5 /W [1 5 1]", Rows({1, 5, 1}), ""},
      {"W [1 8 2]", "/Size 5 /W [1 8 2]", Rows({1, 8, 2}), ""},
      {"W [8 8 8]", "/Size 5 /W [8 8 8]", Rows({8, 8, 8}), ""},
      {"W [1 2]", "/Size 1 /W [1 2]", std::string(3, '\0'), "XRefStm: W has less than 3 elements"},
      {"W [1 /A 2]", "/Size 1 /W [1 /A 2]", std::string(4, '\0'),
       "XRefStm: W array contains non integer value"},
      {"no W", "/Size 1", std::string(4, '\0'), "XRefStm: W not found"},
      {"no Size", "/W [1 2 1]", std::string(4, '\0'), "XRefStm: Size not found"},
      {"rows short", "/Size 2 /W [1 2 1]", std::string(7, '\0'), "XRefStm: Bad decoded data size"},
      {"rows long", "/Size 1 /W [1 2 1]", std::string(5, '\0'), "XRefStm: Bad decoded data size"},
      {"odd Index", "/Size 1 /Index [0 1 5] /W [1 2 1]", std::string(4, '\0'),
       "XRefStm: Bad index array size"},
      {"Index with null", "/Size 1 /Index [0 null] /W [1 2 1]", std::string(4, '\0'),
       "XRefStm: Index array contains NULL"},
      {"Prev a name", "/Size 1 /Prev /X /W [1 2 1]", std::string(4, '\0'),
       "XRefStm: Prev has bad type"},
      {"Info no reference", "/Size 1 /W [1 2 1] /Info 3", std::string(4, '\0'),
       "XRefStm: Info has bad type"},
  };
  for (const Case& c : cases) {
    const std::string bytes = StreamFile(c.entries, c.rows);
    EXPECT_EQ(OpenFailure(bytes), c.failure) << c.name;
    if (!c.failure.empty()) continue;
    OpenDoc d(bytes);
    EXPECT_EQ(d->GetPageCount(), 1) << c.name;
    // The page's row has generation 0 whether the field was stored, as in [1 8 2], or left out, as
    // in [1 3 0].
    EXPECT_EQ(d->GetXRefTable()->GetXRefRecord(3, 0, false)->generation, 0u) << c.name;
  }
  // /Index [0 3 10 2] numbers the rows 0, 1, 2, 10, 11.
  OpenDoc d(StreamFile("/Size 12 /Index [0 3 10 2] /W [1 2 1]",
                       std::string(4, '\0') + typeOne + one + '\0' + typeOne + two + '\0' +
                           typeOne + three + '\0' + typeOne + four + '\0'));
  XRefTable* table = d->GetXRefTable();
  for (unsigned num : {0u, 1u, 2u, 10u, 11u}) EXPECT_TRUE(table->XRefRecordExists(num, 0)) << num;
  // The page's bytes are in the file, but the row with its offset is numbered 10 here, so object 3
  // has no record.
  EXPECT_FALSE(table->XRefRecordExists(3, 0));
}

// Fields of up to 8 bytes are read whole: a value that fits the row's meaning is kept, an
// offset beyond the file names no object, and a number, generation or index beyond 32 bits
// refuses the file; none is cut to its low bytes (each bad value's low 32 bits are the good one).
TEST(PDFDocLoadTest, WideFieldValuesAreCheckedNotCut) {
  // Adding 2^32 leaves the low 32 bits of a value unchanged. A reader that cut the field would see
  // the good value and wrongly accept the row.
  const uint64_t k4G = 1ull << 32;
  FileBuilder f;
  OnePage(f);
  // Written with generation 7, so the case of 2^32 + 7 cuts to precisely this generation.
  const size_t five = f.Obj(5, "(five)", 7);
  const std::string pairs = "8 0 ";
  f.Stream(6, "/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()), pairs + "(eight)");
  // The cross-reference stream is appended here, so this length is both its own row's offset and
  // the startxref value.
  const size_t base = f.Bytes().size();
  const std::string bytes = f.Bytes();
  // Objects 0 to 3 and 6 as they are, the stream 4 itself; rows for 5 and 8 as given.
  auto file = [&](const std::vector<uint64_t>& row5, const std::vector<uint64_t>& row8) {
    auto row = [](uint64_t a, uint64_t b, uint64_t c) {
      return FileBuilder::Field(a, 8) + FileBuilder::Field(b, 8) + FileBuilder::Field(c, 8);
    };
    std::string rows = row(0, 0, 65535);
    for (const char* header : {"1 0 obj", "2 0 obj", "3 0 obj"}) rows += row(1, bytes.find(header), 0);
    // /Index [0 7 8 1] asks for rows 0 to 6 and then 8, so the order of these appends matters: 4,
    // 5 and 6 first, 8 last. That makes eight rows of 24 bytes, 192 in all.
    rows += row(1, base, 0) + row(row5[0], row5[1], row5[2]) + row(1, bytes.find("6 0 obj"), 0);
    rows += row(row8[0], row8[1], row8[2]);
    return bytes + "4 0 obj\n<< /Type /XRef /Root 1 0 R /Size 9 /Index [0 7 8 1] /W [8 8 8] /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(base) + "\n%%EOF\n";
  };
  // Object 5 is in use at its offset with generation 7; object 8 is entry 0 of object stream 6.
  const std::vector<uint64_t> good5 = {1, five, 7}, good8 = {2, 6, 0};
  struct Case {
    const char* name;
    std::vector<uint64_t> row5, row8;
    std::string failure;
    // Whether objects 5 and 8 are expected to be readable; this matters only for the cases that
    // open. A bad offset or an unknown type in row 5 must leave object 8 intact.
    bool five, eight;  // read
  } cases[] = {
      {"as they are", good5, good8, "", true, true},
      {"offset 4 GiB further", {1, five + k4G, 7}, good8, "", false, true},
      {"offset of 2^64 - 1", {1, ~0ull, 7}, good8, "", false, true},
      {"type 2^32 + 1", {k4G + 1, five, 7}, good8, "", false, true},
      {"generation 2^32 + 7", {1, five, k4G + 7}, good8, "XRefStm: Field value too large in the row of object 5",
       false, false},
      {"free row naming 2^32", {0, k4G, 1}, good8, "XRefStm: Field value too large in the row of object 5", false,
       false},
      {"object stream 2^32 + 6", good5, {2, k4G + 6, 0}, "XRefStm: Field value too large in the row of object 8",
       false, false},
      {"index 2^32", good5, {2, 6, k4G}, "XRefStm: Field value too large in the row of object 8", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = file(c.row5, c.row8);
    // Stops the test on a mismatch, because opening the document below would throw if the file
    // were refused.
    ASSERT_EQ(OpenFailure(pdf), c.failure);
    if (!c.failure.empty()) continue;
    OpenDoc d(pdf);
    EXPECT_EQ(d->GetPageCount(), 1);
    PDFLiteralString* s = dynamic_cast<PDFLiteralString*>(d->GetObject(5, -1, true));
    EXPECT_EQ(s != nullptr, c.five);
    if (c.five) {
      EXPECT_EQ(s->GetValue(), L"five");
      EXPECT_EQ(d->GetXRefTable()->GetXRefRecord(5, 0, false)->generation, 7u);
    } else {
      // An offset past the file or a type such as 2^32 + 1 makes the object null; it does not
      // raise an error.
      EXPECT_TRUE(IsSharedNull(d, d->GetObject(5, -1, true)));
    }
    PDFLiteralString* e = dynamic_cast<PDFLiteralString*>(d->GetObject(8, -1, true));
    ASSERT_EQ(e != nullptr, c.eight);
    if (e) {
      EXPECT_EQ(e->GetValue(), L"eight");
    }
  }
}

TEST(PDFDocLoadTest, ObjectStreamEntriesThatAreNotThere) {
  FileBuilder f;
  OnePage(f);
  // The pairs take 8 bytes. Behind them "55" is at offset 0 and "66" at 3.
  const std::string pairs = "5 0 6 3 ";
  f.Stream(4, "/Type /ObjStm /N 2 /First " + std::to_string(pairs.size()), pairs + "55 66");
  // With /First 0 and offset 0, object 8 would begin at the pairs themselves and read its own
  // number as its value. It must come out as null.
  f.Stream(7, "/Type /ObjStm /N 1 /First 0", "8 0 ");
  f.Stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  f.Compressed(5, 4, 0);
  f.Compressed(6, 4, 1);
  f.Compressed(10, 4, 2);  // no pair names it
  f.Compressed(8, 7, 0);   // /First 0 and offset 0
  f.Compressed(11, 9, 0);  // not an object stream
  // Looking up 12 needs stream 12, which is said to lie in itself; 13 and 14 need each other in
  // the same way. The lookup has to end with null instead of recursing without end.
  f.Compressed(12, 12, 0);  // itself
  f.Compressed(13, 14, 0);  // object streams holding each other
  f.Compressed(14, 13, 0);
  f.XRefStream(15, "/Size 16 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  EXPECT_EQ(IntegerOf(d->GetObject(5, -1, true)), 55);
  EXPECT_EQ(IntegerOf(d->GetObject(6, -1, true)), 66);
  // The result must be the same through the file's own revision, not just through the editable
  // one.
  EXPECT_EQ(IntegerOf(d->GetObject(6, 0, true)), 66);
  for (unsigned num : {8u, 10u, 11u, 12u, 13u, 14u})
    EXPECT_TRUE(IsSharedNull(d, d->GetObject(num, -1, true))) << num;
}

// Each object of an object stream lies between its own offset and the next
// greater one of the pairs (named in any order), the last up to the data's
// end; objects named at one offset each get the value there.
TEST(PDFDocLoadTest, ObjectStreamObjectsAreReadWithinTheirOwnBytes) {
  FileBuilder f;
  OnePage(f);
  std::string body = "[1 2]";
  // With the appends below the offsets become blank = 5, dict = 12, cut = 26 and last = 31.
  const size_t blank = body.size();
  body += "       ";
  const size_t dict = body.size();
  body += "<< /A (x) >>  ";
  const size_t cut = body.size();
  body += "[7 8]";  // an object at its "8]" as well
  const size_t last = body.size();
  body += " % c\n /Last   % end";
  // These belong to objects 20 to 26 in turn. Object 25 runs from 26 to the next greater offset,
  // 29, and so has just "[7 " and fails to parse, on the second read as on the first. Object 26
  // has "8]" and yields 8. Object 23 has the seven blanks from 5 to 12. Object 24 must skip a
  // comment before its name.
  const size_t at[] = {dict, 0, dict, blank, last, cut, cut + 3};
  std::string pairs;
  for (unsigned k = 0; k < 7; ++k) pairs += std::to_string(20 + k) + " " + std::to_string(at[k]) + " ";
  f.Stream(4, "/Type /ObjStm /N 7 /First " + std::to_string(pairs.size()), pairs + body);
  for (unsigned k = 0; k < 7; ++k) f.Compressed(20 + k, 4, k);
  f.XRefStream(30, "/Size 31 /Root 1 0 R");

  OpenDoc d(f.Bytes());
  std::vector<PDFDictionary*> dicts;
  // Both numbers share offset 12. Reading 22 before 20 shows that neither takes over the other's
  // object number; the pointers must differ too.
  for (unsigned num : {22u, 20u}) {
    dicts.push_back(dynamic_cast<PDFDictionary*>(d->GetObject(num, -1, true)));
    ASSERT_NE(dicts.back(), nullptr) << num;
    EXPECT_EQ(dicts.back()->GetObjectNumber(), num);
    PDFLiteralString* a = dynamic_cast<PDFLiteralString*>(dicts.back()->GetDictEntry(L"A"));
    ASSERT_NE(a, nullptr) << num;
    EXPECT_EQ(a->GetValue(), L"x");
  }
  EXPECT_NE(dicts[0], dicts[1]);
  PDFArray* array = dynamic_cast<PDFArray*>(d->GetObject(21, -1, true));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->GetValue().size(), 2u);
  EXPECT_TRUE(IsSharedNull(d, d->GetObject(23, -1, true)));  // white space up to the next object
  PDFName* name = dynamic_cast<PDFName*>(d->GetObject(24, -1, true));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->GetValue(), L"Last");
  EXPECT_EQ(IntegerOf(d->GetObject(26, -1, true)), 8);
  // Its array runs into the next object's bytes.
  for (int k = 0; k < 2; ++k)
    jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { d->GetObject(25, -1, true); },
                                                          "Failed to parse array element");
}

TEST(PDFDocLoadTest, ObjectReadBeforeWhatItRefersToInTheSameStream) {
  // The page comes first in its object stream, its /Parent (and the
  // catalog) after it: deciding the page's class reads the parent from the
  // same stream meanwhile.
  FileBuilder f;
  // Element i is object 3 - i, so the page is entry 0, its parent entry 1 and the catalog entry 2.
  const std::string values[] = {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", kPages,
                                kCatalog};
  std::string pairs, body;
  for (unsigned i = 0; i < 3; ++i) {
    pairs += std::to_string(3 - i) + " " + std::to_string(body.size()) + " ";
    body += values[i] + "\n";
  }
  f.Stream(4, "/Type /ObjStm /N 3 /First " + std::to_string(pairs.size()), pairs + body);
  for (unsigned i = 0; i < 3; ++i) f.Compressed(3 - i, 4, i);
  f.XRefStream(5, "/Size 6 /Root 1 0 R");
  // A fresh document for each starting object, since objects already read would hide a problem
  // with the order. Whichever comes first, the page and the node must get their own classes, and
  // page 1 must be the same pointer as object 3.
  for (unsigned first : {3u, 2u, 1u}) {
    OpenDoc d(f.Bytes());
    d->GetObject(first, -1, true);
    EXPECT_NE(dynamic_cast<PDFPage*>(d->GetObject(3, -1, true)), nullptr) << first;
    EXPECT_NE(dynamic_cast<PDFPageTreeNode*>(d->GetObject(2, -1, true)), nullptr) << first;
    EXPECT_EQ(d->GetPage(1, -1), d->GetObject(3, -1, true)) << first;
  }
}

TEST(PDFDocLoadTest, RowsThatPointAtTheWrongObject) {
  FileBuilder f;
  OnePage(f);
  const size_t twelve = f.Obj(12, "(twelve)");
  f.Obj(14, "(fourteen)", 5);
  // The row for 13 leads to the header "12 0 obj". A wrong number in the header is an error, while
  // a differing generation, as for 14, is tolerated.
  f.Row(13, twelve, 0, false);
  f.Row(14, f.Bytes().find("14 5 obj"), 0, false);  // the row's generation differs: accepted
  f.Classic("/Size 15 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  ExpectPDFException([&] { d->GetObject(13, -1, true); }, "Object numbers in xref table are incorrect",
                     ERR_MALFORMED_PDF, "PDFDoc", "GetObject");
  PDFLiteralString* s = dynamic_cast<PDFLiteralString*>(d->GetObject(14, -1, true));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetValue(), L"fourteen");
}

TEST(PDFDocLoadTest, GapsInTheNumberingAndALiteralIdOpen) {
  const FileBuilder f = jvo_doc_test::GapsAndLiteralId();
  OpenDoc d(f.Bytes());
  // The check reports the gaps by returning false, yet the document opens and its page is found
  // under number 77.
  EXPECT_FALSE(d->GetXRefTable()->VerifyMissingObjNums());
  EXPECT_EQ(d->GetPageCount(), 1);
  ASSERT_NE(d->GetPage(1, -1), nullptr);
  EXPECT_EQ(d->GetPage(1, -1)->GetObjectNumber(), 77u);
  // The trailer's /ID is written directly in the file instead of as a reference; both of its
  // strings must be kept.
  const auto& kept = d->GetXRefTable()->FindLastTrailerContent(-1);
  ASSERT_EQ(kept.count(L"ID"), 1u);
  EXPECT_EQ(dynamic_cast<PDFArray*>(kept.at(L"ID"))->Size(), 2u);
  EXPECT_EQ(d->GetXRefTable()->FindLastInfoObjNum(-1), 500u);
}

TEST(PDFDocLoadTest, PrevChainThatLoopsEnds) {
  FileBuilder f;
  OnePage(f);
  // 999999 is a placeholder of six digits, because the second section's offset is not known yet.
  const size_t first = f.Classic("/Size 4 /Root 1 0 R /Prev 999999", false);
  f.Obj(4, "(four)");
  f.Classic("/Size 5 /Root 1 0 R");
  std::string bytes = f.Bytes();
  // The first section's /Prev names the second one.
  const std::string second = std::to_string(f.LastSection());
  const size_t at = bytes.find("/Prev 999999", first);
  // "/Prev " and a number padded to six characters make 12 again, the length replaced. With an
  // offset of 431, three blanks follow. The length must not change, or the offsets behind it would
  // be wrong. The offset can have six digits at most, since a longer one would make the padding
  // count wrap around.
  bytes.replace(at, 12, "/Prev " + second + std::string(6 - second.size(), ' '));
  OpenDoc d(bytes);
  // Each section counts once, even though the chain leads from the first one back to the second.
  EXPECT_EQ(d->GetTotalRevisionCount(), 2);
  EXPECT_EQ(d->GetPageCount(), 1);
}

TEST(PDFDocLoadTest, TrailerEntriesOfTheRightTypes) {
  // Each trailer has one entry of the wrong type: /Root an integer instead of a reference, /Info a
  // string, /Prev a name, /XRefStm a real number.
  struct Case {
    std::string trailer, failure;
  } cases[] = {
      {"/Size 4 /Root 1", "Root element in trailer has bad type"},
      {"/Size 4 /Root 1 0 R /Info (x)", "Info element in trailer has bad type"},
      {"/Size 4 /Root 1 0 R /Prev /X", "Bad syntax of Prev entry in trailer"},
      {"/Size 4 /Root 1 0 R /XRefStm 1.5", "Bad syntax of XRefStm entry in trailer"},
  };
  for (const Case& c : cases) {
    FileBuilder f;
    OnePage(f);
    f.Classic(c.trailer);
    EXPECT_EQ(OpenFailure(f.Bytes()), c.failure) << c.trailer;
  }
  // No root anywhere: the document opens, its catalog does not.
  FileBuilder f;
  OnePage(f);
  f.Classic("/Size 4");
  OpenDoc d(f.Bytes());
  ExpectPDFException([&] { d->GetRoot(-1); }, "Root object number not set", ERR_GENERAL, "PDFDoc",
                     "GetRoot");
}

TEST(PDFDocLoadTest, ChangesOfTheUpdatesRevisionMakeTheDocumentDirty) {
  FileBuilder f;
  OnePage(f);
  f.Obj(4, "<< /Title (t) >>");
  f.Classic("/Size 5 /Root 1 0 R /Info 4 0 R");
  OpenDoc d(f.Bytes());
  EXPECT_FALSE(d->IsSomethingDirty());
  PDFDictionary* old = dynamic_cast<PDFDictionary*>(d->GetObject(4, 0, true));
  ASSERT_NE(old, nullptr);
  // Reading an object, from the file's revision or as an editable copy, must not mark the document
  // as changed; only the edit further down does.
  EXPECT_FALSE(d->IsSomethingDirty());
  PDFDictionary* info = dynamic_cast<PDFDictionary*>(d->GetObject(4, -1, true));
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(d->IsSomethingDirty());
  info->SetDictEntry(L"Author", PDFName::CreateDirect(L"me"), true);
  EXPECT_TRUE(d->IsSomethingDirty());
  // The edit went to the copy for -1, so the object of revision 0 must not show the new entry.
  EXPECT_EQ(old->GetDictEntry(L"Author"), nullptr);
  EXPECT_TRUE(d->IsDictOfType(d->GetObject(3, -1, true), L"Page"));
  EXPECT_FALSE(d->IsDictOfType(d->GetObject(4, -1, true), L"Page"));
  // Object 99 is beyond /Size and thus no dictionary; the answer is false and not an exception.
  EXPECT_FALSE(d->IsDictOfType(d->GetObject(99, -1, true), L"Page"));
}

// Three object streams of 44 MiB each, two objects in each: more than the
// decoded streams kept. Read in turn, the first one is dropped for the third,
// and decoded again for its second object.
TEST(PDFDocLoadTest, ObjectStreamsBeyondTheKeptBudgetAreDecodedAgain) {
  const size_t kStreamSize = size_t(44) << 20;
  // Makes sure the test still tests something: if the budget grew to 132 MiB or more, no stream
  // would have to be dropped.
  ASSERT_GT(3 * kStreamSize, PDFDoc::kMaxObjectStreamsKept);
  FileBuilder f;
  OnePage(f);
  // A large file (as one with images), so that its object streams may decode
  // to this much: four times 44 MiB.
  const std::string image(size_t(4) << 20, '\xA5');
  // 1024 by 4096 samples of 8 bits are 4 MiB, the size of the data given.
  f.Stream(4, "/Type /XObject /Subtype /Image /Width 1024 /Height 4096 /ColorSpace /DeviceGray "
              "/BitsPerComponent 8",
           image);
  for (unsigned k = 0; k < 3; ++k) {
    const std::string one = "<< /V " + std::to_string(10 + k) + " >>";
    const std::string two = "<< /V " + std::to_string(13 + k) + " >>";
    // Places the second dictionary at the very end, so what follows the pairs is kStreamSize bytes
    // long. Reading the second object therefore needs the whole stream decoded.
    const size_t second = kStreamSize - two.size();
    const std::string pairs = std::to_string(10 + k) + " 0 " + std::to_string(13 + k) + " " +
                              std::to_string(second) + " ";
    // The repeated filler byte compresses very well, so the file stays small next to what its
    // streams decode to.
    const std::string content = pairs + one + std::string(second - one.size(), ']') + two;
    const std::vector<unsigned char> deflated =
        FlateDecodeFilter::Compress(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    f.Stream(20 + k,
             "/Type /ObjStm /N 2 /Filter /FlateDecode /First " + std::to_string(pairs.size()),
             std::string(deflated.begin(), deflated.end()));
  }
  f.Row(0, 0, 65535, true);
  for (unsigned k = 0; k < 3; ++k) {
    f.Compressed(10 + k, 20 + k, 0);
    f.Compressed(13 + k, 20 + k, 1);
  }
  f.XRefStream(30, "/Size 31 /Root 1 0 R");
  // The decoded size allowed grows with the file. If the file were too small for it, the streams
  // would be refused and the dropping would never be reached.
  ASSERT_GT(PDFDoc::kMaxObjectStreamSize + PDFDoc::kObjectStreamBytesPerFileByte * f.Bytes().size(),
            4 * kStreamSize);

  OpenDoc d(f.Bytes());
  // Objects 10, 11 and 12 decode streams 20, 21 and 22 in turn; 13 goes back to stream 20. In each
  // dictionary /V equals the object's number, so a mix-up of streams or entries shows.
  for (unsigned num = 10; num < 14; ++num) {
    SCOPED_TRACE(num);
    PDFDictionary* dict = dynamic_cast<PDFDictionary*>(d->GetObject(num, -1, true));
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(IntegerOf(dict->GetDictEntry(L"V")), static_cast<int>(num));
  }
  EXPECT_EQ(d->GetPageCount(), 1);
}

// An object read through each revision after the one that wrote it: every
// newer revision keeps a copy of its own, and the copies count against the
// document's bound like parsed values.
TEST(PDFDocLoadTest, CopiesOfAnObjectForEachRevisionCountAgainstTheBound) {
  constexpr size_t kValues = 200000;
  constexpr int kUpdates = 30;
  std::string array = "[";
  for (size_t i = 0; i < kValues; ++i) array += "0 ";
  array += "]";
  // "5 0 " is the pair, 4 bytes long, hence /First 4 below. Deflating the array matters: the bound
  // grows with the file's size, and 400,000 plain bytes would raise it.
  const std::string plain = "5 0 " + array;
  std::string packed(compressBound(plain.size()), '\0');
  // In and out: it goes in as the room available and comes back as the length written, to which
  // the buffer is then cut.
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                      reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9),
            Z_OK);
  packed.resize(packedSize);

  FileBuilder f;
  OnePage(f);
  f.Stream(4, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", packed);
  f.Compressed(5, 4, 0);
  f.XRefStream(7, "/Size 8 /Root 1 0 R");
  // The updates write object 6 and leave object 5 alone, so it can be read through all 31
  // revisions from the one row in revision 0.
  for (int update = 0; update < kUpdates; ++update) {
    f.Obj(6, "(" + std::to_string(update) + ")");
    f.Classic("/Size 8 /Root 1 0 R");
  }
  OpenDoc d(f.Bytes());
  ASSERT_EQ(d->GetTotalRevisionCount(), kUpdates + 1);

  const uint64_t bound =
      PDFDoc::kMaxParsedValues + PDFDoc::kParsedValuesPerFileByte * uint64_t(f.Bytes().size());
  // Whole copies that fit, rounded down. A bound of 2,000,000, for example, would give 2,000,000 /
  // 200,001 = 9.
  const int fit = static_cast<int>(bound / (kValues + 1));  // the array and its values
  // There must be more revisions than copies that fit, or the loop would end before reaching the
  // bound.
  ASSERT_LT(fit, kUpdates);
  int served = 0;
  std::string failure;
  // Stops at the first failure. If the bound were not enforced, it would also stop after fit + 1
  // copies, so the count check fails without the test using up memory.
  for (int revision = 0; revision <= kUpdates && failure.empty() && served <= fit; ++revision) {
    try {
      PDFArray* read = dynamic_cast<PDFArray*>(d->GetObject(5, revision, true));
      ASSERT_NE(read, nullptr) << revision;
      EXPECT_EQ(read->Size(), kValues) << revision;
      ++served;
    } catch (const PDFException& e) {
      failure = e.what();
    }
  }
  // Exactly fit copies are served: one fewer would mean values counted twice, one more that copies
  // are not counted in full.
  EXPECT_EQ(served, fit);
  EXPECT_EQ(failure, "Document has more parsed values than " + std::to_string(bound) +
                         " (the bound for its size)");
}

}  // namespace

}  // namespace pdf_doc_load_test
