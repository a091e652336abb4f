// "startxref", "%%EOF", classic cross-reference sections, stream rows and trailers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "XorHandler.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFEOFFooter.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXRefSection.h"

namespace pdf_file_structure_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectMessage;

namespace {

// Writes two uppercase digits for each byte, high half first, so 0xD2 gives "D2" and binary rows
// can be compared as text.
std::string Hex(const std::vector<unsigned char>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    // The bytes are unsigned, so the shift gives 0 to 15 and stays inside the digit table.
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A document with two file revisions: objects of revision 0 are read-only.
struct OldDoc : DocDouble {
  OldDoc() {
    GetXRefTable()->AddOldRevision();
    GetXRefTable()->AddOldRevision();
  }
};


TEST(PDFFileStructureTest, StartxrefAndEndMarker) {
  PDFStartxref startxref;
  startxref.SetValue(1234);
  EXPECT_EQ(Encoded(&startxref, 100), "startxref\n1234\n");
  EXPECT_EQ(startxref.GetByteOffset(), 100u);
  // "startxref" and its line end take 10 bytes, "1234" and its line end 5.
  EXPECT_EQ(startxref.GetByteSize(), 15u);
  EXPECT_EQ(startxref.ToString(1, false), L"\t<startxref 1234>");
  std::unique_ptr<PDFObj> copy(startxref.MakeCopy());
  EXPECT_EQ(static_cast<PDFStartxref*>(copy.get())->GetValue(), 1234);
  EXPECT_EQ(copy->GetObjKind(), PDFObj::PDF_STARTXREF);

  PDFEOFFooter eof;
  EXPECT_EQ(Encoded(&eof, 0), "%%EOF");  // no line end: the writer adds it
  EXPECT_EQ(eof.ToString(0, false), L"%%EOF");
  EXPECT_EQ(PDFEOFFooter::ResolveEOFFooter(&eof, nullptr), &eof);
  EXPECT_EQ(PDFEOFFooter::ResolveEOFFooter(nullptr, nullptr), nullptr);

  OldDoc doc;
  auto* oldStart = new PDFStartxref();
  auto* oldEof = new PDFEOFFooter();
  doc.Put(1, oldStart, 0);
  doc.Put(2, oldEof, 0);
  unsigned long offset = 0;
  ExpectMessage<PDFStartxrefException>([&] { oldStart->SetValue(1); },
                                       "PDFStartxref::SetValue() : Object is not editable");
  ExpectMessage<PDFStartxrefException>([&] { oldStart->Encode(offset); },
                                       "PDFStartxref::Encode() : Object is not editable");
  ExpectMessage<PDFEOFFooterException>([&] { oldEof->Encode(offset); },
                                       "PDFEOFFooter::Encode() : Object is not editable.");
  // The Internal setter skips the check that refused SetValue on this same object above.
  oldStart->SetValueInternal(7);
  EXPECT_EQ(oldStart->GetValue(), 7);
}

TEST(PDFFileStructureTest, ClassicSectionInSubsectionsOfTwentyByteRows) {
  PDFXRefSection section;
  // A row is offset, generation and free flag; this one prints as "0000000000 65535 f".
  section.Add(0, {0, 65535, true});
  section.Add(1, {17, 0, false});
  section.Add(2, {81, 0, false});
  // Object 6 is added before 5 to show that rows come out by object number, not in the order of
  // the calls.
  section.Add(6, {412, 0, false});
  section.Add(5, {300, 0, false});
  section.Add(2, {99, 0, false});  // replaces the first row for 2
  // Numbers 0 to 2 form one run, and the gap at 3 and 4 starts a new subsection at 5. Each row is
  // 20 bytes: 10 digits, a space, 5 digits, a space, the letter, a space and a line feed.
  EXPECT_EQ(Encoded(&section, 50),
            "xref\n0 3\n"
            "0000000000 65535 f \n"
            "0000000017 00000 n \n"
            "0000000099 00000 n \n"
            "5 2\n"
            "0000000300 00000 n \n"
            "0000000412 00000 n \n");
  EXPECT_EQ(section.GetByteOffset(), 50u);
  EXPECT_TRUE(section.Exists(5));
  EXPECT_FALSE(section.Exists(3));
  // Pairs of first number and count, matching the subsection headers above. The caller owns the
  // array.
  std::unique_ptr<PDFArray> index(section.GetIndexArray());
  EXPECT_EQ(Encoded(index.get()), "[0 3 5 2]");

  // With no rows, the table and the index still carry a 0 0 pair, while the stream form has no
  // bytes at all.
  PDFXRefSection empty;
  EXPECT_EQ(Encoded(&empty), "xref\n0 0\n");
  EXPECT_TRUE(empty.EncodeXrefStm().empty());
  index.reset(empty.GetIndexArray());
  EXPECT_EQ(Encoded(index.get()), "[0 0]");

  OldDoc doc;
  auto* old = new PDFXRefSection();
  doc.Put(1, old, 0);
  unsigned long offset = 0;
  ExpectMessage<PDFXRefSectionException>([&] { old->Add(1, {}); },
                                         "PDFXRefSection::Add() : Object is not editable");
  ExpectMessage<PDFXRefSectionException>([&] { old->Encode(offset); },
                                         "PDFXRefSection::Encode() : Object is not editable");
  old->AddInternal(3, {5, 0, false});
  // One row: the refused Add of object 1 left nothing behind.
  EXPECT_EQ(old->GetValue().size(), 1u);
}

TEST(PDFFileStructureTest, StreamRowsAreNineBytesBigEndian) {
  PDFXRefSection section;
  section.AddInternal(3, {1234, 0, false});
  section.AddInternal(4, {0x01020304, 7, false});
  section.AddInternal(10, {0, 65535, true});
  std::vector<unsigned char> rows = section.EncodeXrefStm();
  ASSERT_EQ(rows.size(), 27u);
  // A row is one type byte, four bytes of offset and four of generation. Offset 1234 is 0x04D2, so
  // the first reads 01 000004D2 00000000. The free row has type 00 and generation 65535 as
  // 0000FFFF.
  EXPECT_EQ(Hex(rows), "01000004D200000000"
                      "010102030400000007"
                      "00000000000000FFFF");
  std::unique_ptr<PDFArray> index(section.GetIndexArray());
  EXPECT_EQ(Encoded(index.get()), "[3 2 10 1]");
}

TEST(PDFFileStructureTest, TrailerEncodesInKeyOrderAndOwnsItsEntries) {
  PDFTrailer trailer;
  trailer.Add(L"Size", PDFInteger::CreateDirect(9));
  trailer.Add(L"Root", PDFReferenceObj::CreateDirect(1, 0));
  trailer.Add(L"Prev", PDFInteger::CreateDirect(500));
  std::string text = Encoded(&trailer, 40);
  // The keys were added as Size, Root, Prev but come out sorted.
  EXPECT_EQ(text, "trailer\n<</Prev 500/Root 1 0 R/Size 9>>");
  EXPECT_EQ(trailer.GetByteOffset(), 40u);
  // The value starts after "trailer", its line end and "<<", 10 bytes, and after "/Prev ", 6 more:
  // 40 + 10 + 6 = 56.
  EXPECT_EQ(trailer.GetValue()[L"Prev"]->GetByteOffset(), 40u + 10 + 6);

  // Add under an existing key and Remove leave the objects alive and parentless.
  std::unique_ptr<PDFObj> oldSize(trailer.GetValue()[L"Size"]);
  trailer.Add(L"Size", PDFInteger::CreateDirect(10));
  EXPECT_EQ(oldSize->GetParent(), nullptr);
  // The pointer must be taken before Remove, which drops the entry without deleting the object;
  // otherwise it would leak.
  std::unique_ptr<PDFObj> prev(trailer.GetValue()[L"Prev"]);
  trailer.Remove(L"Prev");
  EXPECT_EQ(prev->GetParent(), nullptr);
  // Removing an absent key does nothing, so Root and Size remain.
  trailer.Remove(L"Absent");
  EXPECT_EQ(trailer.GetValue().size(), 2u);
  // Null entries are left out; SetValueInternal detaches without deleting.
  PDFObj* root = trailer.GetValue()[L"Root"];
  std::unique_ptr<PDFObj> size(trailer.GetValue()[L"Size"]);
  // Root is passed in again and so keeps its parent, while Size is left out and loses it.
  trailer.SetValueInternal({{L"Root", root}, {L"Info", nullptr}});
  EXPECT_EQ(size->GetParent(), nullptr);
  EXPECT_EQ(root->GetParent(), &trailer);
  EXPECT_EQ(Encoded(&trailer), "trailer\n<</Root 1 0 R>>");
  // Unlike Encode, ToString shows the null entry.
  EXPECT_EQ(trailer.ToString(0, false), L"<TRAILER>-<<\n/Info\tNULL\n/Root\t|1 0 R|\n>>");

  // A deep copy; SetRevision changes the trailer alone.
  std::unique_ptr<PDFTrailer> copy(static_cast<PDFTrailer*>(trailer.MakeCopy()));
  PDFObj* copiedRoot = copy->GetValue()[L"Root"];
  EXPECT_NE(copiedRoot, root);
  EXPECT_EQ(copiedRoot->GetParent(), copy.get());
  // Replacing by null detaches the child without deleting it. Only then may the test delete it, or
  // the copy's destructor would meet a dead pointer.
  EXPECT_TRUE(copy->ReplaceChildObj(copiedRoot, nullptr));
  delete copiedRoot;
  std::unique_ptr<PDFTrailer> second(static_cast<PDFTrailer*>(trailer.MakeCopy()));
  second->SetRevision(3);
  EXPECT_EQ(second->GetRevision(), 3);
  // The child keeps its -1 although its trailer now has revision 3.
  EXPECT_EQ(second->GetValue()[L"Root"]->GetRevision(), -1);
}

// Only strings of indirect objects are encrypted: the trailer (its /ID, a
// direct /Encrypt, anything else) is written in the clear.
TEST(PDFFileStructureTest, EncryptedDocumentsTrailerIsWrittenInClear) {
  DocDouble doc;
  doc.SetEncrypted(true);
  // With this handler set, a string that was encrypted by mistake would not match the plain text
  // expected below.
  doc.SetSecurityHandler(new jvo_pdf_test::XorHandler());
  PDFTrailer trailer;
  auto* id = new PDFArray();
  id->AddInternal(PDFHexString::CreateDirect({0xAB}));
  trailer.Add(L"ID", id);
  trailer.Add(L"Note", PDFLiteralString::CreateDirect(L"x", PDFString::ENC_BYTES));
  // Set once both strings are in place, one nested in an array and one direct, so the check covers
  // both depths.
  trailer.SetDoc(&doc);
  EXPECT_EQ(Encoded(&trailer), "trailer\n<</ID [<AB>]/Note (x)>>");

  OldDoc old;
  auto* t = new PDFTrailer();
  old.Put(1, t, 0);
  unsigned long offset = 0;
  // The name picks the call and also builds the expected message, so a new method needs both an
  // entry here and a matching branch below.
  for (const char* method : {"Add", "Remove", "SetValue", "Encode", "ClearDirty", "ReplaceChildObj",
                             "SetDoc"}) {
    std::string m = method;
    ExpectMessage<PDFTrailerException>(
        [&] {
          if (m == "Add") t->Add(L"A", nullptr);
          if (m == "Remove") t->Remove(L"A");
          if (m == "SetValue") t->SetValue({});
          if (m == "Encode") t->Encode(offset);
          if (m == "ClearDirty") t->ClearDirty();
          // Null arguments still give the message about editing, so that check comes before the
          // arguments are judged.
          if (m == "ReplaceChildObj") t->ReplaceChildObj(nullptr, nullptr);
          if (m == "SetDoc") t->SetDoc(&old);
        },
        "PDFTrailer::" + m + "() : Object is not editable");
  }
}

}  // namespace

}  // namespace pdf_file_structure_test
