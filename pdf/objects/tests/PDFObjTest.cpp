/*
 * Tests what PDF objects share through PDFObj: whether they may be changed, dirty marks, links to
 * parent and document, copies and recorded byte positions. Permission to change hangs on the
 * revision: -1 means new and editable even without a document, while other numbers are judged by
 * the document's XRefTable. Box is a small container that gives the tests parent chains and nested
 * offsets without a real array or dictionary. TwoRevisionDoc provides the old revisions 0 and 1,
 * whose objects are read-only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFObj.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/XRefTable.h"

namespace pdf_obj_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

std::string Str(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A minimal container: owns its children and encodes them separated by blanks.
class Box : public PDFNonPrimitiveObj {
 public:
  Box() : PDFNonPrimitiveObj(PDF_ARRAY, 0, 0, nullptr) {}
  // The box deletes its children, so a child must be neither freed by the test nor added to a
  // second box.
  ~Box() override {
    for (PDFObj* c : children) delete c;
  }
  // SetParent also gives the child the document of the box.
  void Add(PDFObj* child) {
    children.push_back(child);
    child->SetParent(this);
  }
  // False reports that nothing was swapped.
  bool ReplaceChildObj(PDFObj*, PDFObj*) override { return false; }
  using PDFObj::Encode;
  // The offset is shared with the children: a child records its place from it and moves it on by
  // its own length. The blank between two children has to be counted by hand, or the later
  // positions would be too low.
  std::vector<unsigned char> Encode(unsigned long& offset) override {
    unsigned long start = offset;
    std::vector<unsigned char> out;
    for (PDFObj* c : children) {
      if (!out.empty()) {
        out.push_back(' ');
        ++offset;
      }
      auto b = c->Encode(offset);
      out.insert(out.end(), b.begin(), b.end());
    }
    // The children have already moved the offset to the end. It is set back because RecordEncoded
    // takes it as the start of the box and moves it on by the size itself; without this the length
    // would count twice.
    offset = start;
    RecordEncoded(offset, out.size());
    return out;
  }
  std::vector<PDFObj*> children;
};

// A document whose store has two file revisions and no updates revision yet.
struct TwoRevisionDoc : DocDouble {
  // These become revisions 0 and 1, so the updates revision gets number 2 once it is created.
  TwoRevisionDoc() {
    GetXRefTable()->AddOldRevision();
    GetXRefTable()->AddOldRevision();
  }
};

TEST(PDFObjTest, NewObjectsAreEditableWithoutDocument) {
  PDFObj obj(PDFObj::PDF_NONE, 0, 0, nullptr);
  EXPECT_TRUE(obj.isEditable());
  EXPECT_EQ(obj.GetRevision(), -1);
  EXPECT_TRUE(obj.GetIsDirect());
  EXPECT_FALSE(obj.GetDirty());
  obj.SetObjectNumber(4);
  EXPECT_TRUE(obj.GetDirty());
}

TEST(PDFObjTest, OlderRevisionWithoutDocumentRefusesEveryGuardedOperation) {
  DocDouble doc;
  std::unique_ptr<PDFInteger> owner(PDFInteger::CreateDirect(5));
  PDFInteger* value = owner.get();
  // This is the last change that succeeds. Revision 0 has to be judged by a document, and there is
  // none, so the operations below throw. SetDoc is among them, so the document cannot be supplied
  // afterwards either.
  value->SetRevision(0);
  const std::string noDoc = "Error in PDFObj::isEditable(): m_doc is NULL.";
  std::vector<std::function<void()>> ops = {
      [&] { value->SetByteOffset(1); },      [&] { value->SetByteSize(1); },
      [&] { value->SetObjectNumber(1); },    [&] { value->SetGenerationNumber(1); },
      [&] { value->SetIsDirect(true); },     [&] { value->SetIsInObjectStream(true); },
      [&] { value->SetDirty(); },            [&] { value->ClearDirty(); },
      [&] { value->SetDoc(&doc); },          [&] { value->SetRevision(-1); },
      [&] { value->SetParent(nullptr); },    [&] { value->SetValue(1); },
      [&] {
        unsigned long off = 0;
        value->Encode(off);
      },
      [&] {
        unsigned long off = 0;
        value->EncodeIndirect(off, false);
      },
  };
  // The index goes into the messages because the lambdas have no names.
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      ops[i]();
      ADD_FAILURE() << "operation " << i << " did not throw";
    } catch (const PDFObjException& e) {
      EXPECT_EQ(e.what(), noDoc) << "operation " << i;
    }
  }
  // The refused SetValue and the others left the number as it was.
  EXPECT_EQ(value->GetValue(), 5);
}

TEST(PDFObjTest, EditabilityAsksTheStoreAndCreatesTheUpdatesRevision) {
  TwoRevisionDoc doc;
  PDFObj* old = doc.Put(3, PDFInteger::CreateDirect(1), 0);
  EXPECT_EQ(doc.GetXRefTable()->GetRevisionsCount(false), 2);
  // The question has a side effect: it makes the store create its updates revision, so the count
  // goes from 2 to 3.
  EXPECT_FALSE(old->isEditable());
  EXPECT_EQ(doc.GetXRefTable()->GetRevisionsCount(false), 3);
  EXPECT_EQ(doc.GetXRefTable()->GetUpdatesRevisionNum(), 2);

  try {
    old->SetObjectNumber(9);
    FAIL();
  } catch (const PDFObjException& e) {
    EXPECT_STREQ(e.what(), "PDFObj::SetObjectNumber() : Object is not editable.");
  }
  try {
    // PDFInteger reports the refusal with its own exception type and its own method name.
    static_cast<PDFInteger*>(old)->SetValue(2);
    FAIL();
  } catch (const PDFIntegerException& e) {
    EXPECT_STREQ(e.what(), "PDFInteger::SetValue() : Object is not editable.");
  }
  EXPECT_EQ(old->GetObjectNumber(), 3u);

  // Objects of the updates revision (absolute or -1) can change.
  PDFObj* updated = doc.Put(4, PDFInteger::CreateDirect(1), 2);
  EXPECT_TRUE(updated->isEditable());
  // -1 and the absolute number 2 both stand for the updates revision here.
  updated->SetRevision(-1);
  EXPECT_TRUE(updated->isEditable());
}

TEST(PDFObjTest, StoreFailuresAreWrappedWithTheirCode) {
  TwoRevisionDoc doc;
  // Revision 7 lies beyond those in the store, so looking it up fails.
  PDFObj* obj = doc.Put(3, new PDFObj(PDFObj::PDF_NONE, 0, 0, nullptr), 7);
  try {
    obj->isEditable();
    FAIL();
  } catch (const PDFException& e) {
    // The wrapper keeps the text but names isEditable as the source. Where the failure began can
    // be read from the inner exception.
    EXPECT_STREQ(e.what(), "RevisionNumber out of bounds");
    EXPECT_EQ(e.GetErrCode(), ERR_GENERAL);
    EXPECT_EQ(e.GetSourceClass(), "PDFObj");
    EXPECT_EQ(e.GetSourceMethod(), "isEditable");
    ASSERT_NE(e.GetInnerException(), nullptr);
    EXPECT_EQ(e.GetInnerException()->GetSourceClass(), "XRefTable");
    EXPECT_EQ(e.GetInnerException()->GetSourceMethod(), "GetAbsoluteRevNum");
  }
}

TEST(PDFObjTest, DirtyMarksRunUpTheParentChain) {
  Box outer;
  Box* inner = new Box;
  PDFInteger* leaf = PDFInteger::CreateDirect(1);
  inner->Add(leaf);
  outer.Add(inner);
  // The three levels are cleared one by one, so the marks checked after SetValue can come from
  // nothing else.
  leaf->ClearDirty();
  inner->ClearDirty();
  outer.ClearDirty();
  leaf->SetValue(2);
  EXPECT_TRUE(leaf->GetDirty());
  EXPECT_TRUE(inner->GetDirty());
  EXPECT_TRUE(outer.GetDirty());
  leaf->ClearDirty();
  EXPECT_FALSE(leaf->GetDirty());
  EXPECT_TRUE(inner->GetDirty());
  EXPECT_TRUE(outer.GetDirty());
}

TEST(PDFObjTest, SetParentTakesOverOrDropsTheDocument) {
  DocDouble doc;
  Box* box = static_cast<Box*>(doc.Put(1, new Box));
  PDFInteger* value = PDFInteger::CreateDirect(1);
  box->Add(value);
  EXPECT_EQ(value->GetDoc(), &doc);
  EXPECT_EQ(value->GetParent(), box);
  value->SetParent(nullptr);
  EXPECT_EQ(value->GetDoc(), nullptr);
  EXPECT_EQ(value->GetParent(), nullptr);
  // The box still lists the value among its children, so the link is restored.
  value->SetParent(box);
}

TEST(PDFObjTest, CopiesAreNewAndKeepTheRest) {
  TwoRevisionDoc doc;
  PDFInteger* source = static_cast<PDFInteger*>(doc.Put(6, PDFInteger::CreateDirect(9), 1));
  // Stops unless the source is read-only, since an editable copy of an editable object would prove
  // nothing.
  ASSERT_FALSE(source->isEditable());
  std::unique_ptr<PDFObj> copy(source->MakeCopy());
  EXPECT_EQ(copy->GetRevision(), -1);
  EXPECT_TRUE(copy->isEditable());
  EXPECT_EQ(copy->GetDoc(), &doc);
  EXPECT_EQ(copy->GetObjectNumber(), 6u);
  EXPECT_FALSE(copy->GetIsDirect());
  EXPECT_EQ(copy->GetDirty(), source->GetDirty());
  EXPECT_EQ(copy->GetParent(), source->GetParent());
  EXPECT_EQ(static_cast<PDFInteger*>(copy.get())->GetValue(), 9);

  PDFObj assigned(PDFObj::PDF_NONE, 0, 0, nullptr);
  // Assignment behaves like copying: the object number is taken over, but the revision is -1 and
  // not the 1 of the source.
  assigned = *source;
  EXPECT_EQ(assigned.GetRevision(), -1);
  EXPECT_EQ(assigned.GetObjectNumber(), 6u);
}

TEST(PDFObjTest, EncodeIndirectFramesTheValue) {
  PDFInteger* value = PDFInteger::CreateDirect(5);
  DocDouble doc;
  doc.Put(12, value);
  unsigned long offset = 100;
  auto bytes = value->EncodeIndirect(offset, true);
  // The first line takes 9 bytes with its line break, the digit 1, and the line break with endobj
  // 7, which makes 17 and moves the offset from 100 to 117. The recorded place is that of the
  // whole frame, not of the digit.
  EXPECT_EQ(Str(bytes), "12 0 obj\n5\nendobj");
  EXPECT_EQ(bytes.size(), 17u);
  EXPECT_EQ(offset, 117u);
  EXPECT_EQ(value->GetByteOffset(), 100u);
  EXPECT_EQ(value->GetByteSize(), 17u);
}

TEST(PDFObjTest, EncodingRecordsAbsolutePositionsOfDirectValues) {
  Box box;
  PDFObj* none = new PDFObj(PDFObj::PDF_NONE, 0, 0, nullptr);
  PDFReal* real = PDFReal::CreateDirect(2.5);
  box.Add(PDFInteger::CreateDirect(10));
  box.Add(none);
  box.Add(real);
  unsigned long offset = 1000;
  // 10 and a blank take 3 bytes, so null starts at 1003. Its 4 bytes and a blank put the real at
  // 1008, and 3 more bytes end at 1011. The bare PDFObj is what gets written as null.
  EXPECT_EQ(Str(box.Encode(offset)), "10 null 2.5");
  EXPECT_EQ(offset, 1011u);
  EXPECT_EQ(box.GetByteOffset(), 1000u);
  EXPECT_EQ(none->GetByteOffset(), 1003u);
  EXPECT_EQ(none->GetByteSize(), 4u);
  EXPECT_EQ(real->GetByteOffset(), 1008u);
  EXPECT_EQ(real->GetByteSize(), 3u);
  // Encoding does not mark dirty.
  real->ClearDirty();
  offset = 0;
  real->Encode(offset);
  EXPECT_FALSE(real->GetDirty());
}

TEST(PDFObjTest, BaseObjectTextEqualityAndToken) {
  PDFObj obj(PDFObj::PDF_NONE, 0, 0, nullptr);
  // The first argument is the number of tabs in front; true as the second leaves them out.
  EXPECT_EQ(obj.ToString(2, false), L"\t\tPDFObj(0)");
  EXPECT_EQ(obj.ToString(2, true), L"PDFObj(0)");
  std::wostringstream out;
  out << obj;
  EXPECT_EQ(out.str(), L"PDFObj(0)");
  EXPECT_TRUE(obj.IsEqual(&obj));
  PDFInteger other(0, 0, nullptr);
  // The base comparison does not tell an integer from a bare object, though it does refuse null.
  EXPECT_TRUE(obj.IsEqual(&other));
  EXPECT_FALSE(obj.IsEqual(nullptr));
  try {
    obj.FillInstanceViaToken(nullptr);
    FAIL();
  } catch (const PDFObjException& e) {
    EXPECT_STREQ(e.what(), "FillInstanceViaToken from PDFObj not avaible");
  }
  // A character is cut to its low byte: U+0141 becomes 0x41, the same as A, so the text cannot be
  // recovered from the bytes.
  EXPECT_EQ(PDFObj::WstringToByteArray(std::wstring(L"A\u0141\u00e9")),
            (std::vector<unsigned char>{0x41, 0x41, 0xE9}));
}

TEST(PDFObjTest, CheckConsistencyReportsEachMismatch) {
  DocDouble doc;
  Box* box = static_cast<Box*>(doc.Put(1, new Box));
  PDFInteger* value = PDFInteger::CreateDirect(1);
  box->Add(value);
  testing::internal::CaptureStdout();
  EXPECT_EQ(value->CheckConsistency(-1, 0, box), 0);
  // Revision, object number and parent are all wrong here, and the result counts one for each. The
  // document is set, so it adds nothing.
  EXPECT_EQ(value->CheckConsistency(3, 7, nullptr), 3);
  PDFObj lone(PDFObj::PDF_NONE, 0, 0, nullptr);
  // Everything matches but the missing document, which counts as one mismatch.
  EXPECT_EQ(lone.CheckConsistency(-1, 0, nullptr), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(". Expected object number: 7, actual object number: 0"), std::string::npos);
  EXPECT_NE(out.find(". Expected revision: 3, actual revision: -1"), std::string::npos);
  EXPECT_NE(out.find(". Expected parent: 0x0, actual parent: 0x"), std::string::npos);
  EXPECT_NE(out.find(": m_doc is not set"), std::string::npos);
  // The address must carry its 0x prefix once, not twice.
  EXPECT_EQ(out.find("0x0x"), std::string::npos);
}

}  // namespace

}  // namespace pdf_obj_test
