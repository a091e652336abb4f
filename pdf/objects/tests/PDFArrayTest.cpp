#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace pdf_array_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectPDFException;

namespace {

PDFArray* Numbers(std::initializer_list<double> values) {
  PDFArray* a = new PDFArray;
  for (double v : values) {
    if (v == static_cast<int>(v))
      a->Add(PDFInteger::CreateDirect(static_cast<int>(v)));
    else
      a->Add(PDFReal::CreateDirect(v));
  }
  return a;
}

TEST(PDFArrayTest, EncodesElementsSeparatedByOneBlank) {
  PDFArray empty;
  EXPECT_EQ(Encoded(&empty, 3), "[]");
  EXPECT_EQ(empty.GetByteSize(), 2u);
  EXPECT_EQ(empty.GetByteOffset(), 3u);

  std::unique_ptr<PDFArray> box(Numbers({0, 0, 612, 792}));
  EXPECT_EQ(Encoded(box.get()), "[0 0 612 792]");
  EXPECT_EQ(box->GetByteSize(), 13u);

  PDFArray mixed;
  mixed.Add(PDFReferenceObj::CreateDirect(5, 0));
  mixed.Add(PDFName::CreateDirect(L"N"));
  PDFArray* nested = Numbers({1.5});
  mixed.Add(nested);
  EXPECT_EQ(Encoded(&mixed, 100), "[5 0 R /N [1.5]]");
  EXPECT_EQ(nested->GetByteOffset(), 100u + 10);
  EXPECT_EQ(nested->GetValue()[0]->GetByteOffset(), 100u + 11);

  // Null elements write nothing; the blank belongs to the element before.
  PDFArray withNulls;
  withNulls.SetValue({PDFInteger::CreateDirect(1), nullptr, PDFInteger::CreateDirect(2), nullptr});
  EXPECT_EQ(Encoded(&withNulls), "[1 2 ]");
  EXPECT_EQ(withNulls.ToString(1, false), L"\t[1 NULL 2 NULL]");
  EXPECT_EQ(withNulls.Size(), 4u);
  EXPECT_EQ(withNulls.Back(), nullptr);
  EXPECT_EQ(empty.Back(), nullptr);
}

TEST(PDFArrayTest, NumbersRectanglesMatricesAndByteRanges) {
  DocDouble doc;
  doc.Put(5, PDFReal::CreateDirect(2.5));
  doc.Put(6, PDFName::CreateDirect(L"N"));
  PDFArray* array = static_cast<PDFArray*>(doc.Put(1, new PDFArray));
  array->Add(PDFInteger::CreateDirect(7));
  array->Add(PDFReferenceObj::CreateDirect(5, 0));
  array->Add(PDFReferenceObj::CreateDirect(6, 0));
  EXPECT_DOUBLE_EQ(array->GetEntryAsDouble(0), 7.0);
  EXPECT_DOUBLE_EQ(array->GetEntryAsDouble(1), 2.5);
  ExpectPDFException([&] { array->GetEntryAsDouble(2); }, "Array entry is not a number",
                     ERR_BAD_ARGUMENT, "PDFArray", "GetEntryAsDouble");
  for (int index : {-1, 3})
    ExpectPDFException([&] { array->GetEntryAsDouble(index); }, "Index out of bounds",
                       ERR_BAD_ARGUMENT, "PDFArray", "GetEntryAsDouble");

  struct Shape {
    std::function<PDFArray*()> make;
    bool rect, matrix, byteRange;
  } shapes[] = {
      {[] { return Numbers({0, 0, 612, 792}); }, true, false, true},
      {[] { return Numbers({0, 0.5, 612, 792}); }, true, false, false},
      {[] { return Numbers({0, 0, 612}); }, false, false, false},
      {[] { return Numbers({0, 0, 612, 792, 1}); }, false, false, false},
      {[] { return Numbers({1, 0, 0, 1, 10, 20}); }, false, true, true},
      {[] { return Numbers({1}); }, false, false, false},
      {[] { return Numbers({1, 2, 3}); }, false, false, false},
      {[] { return Numbers({}); }, false, false, false},
      {[] {
         PDFArray* a = Numbers({0, 0, 612});
         a->Add(PDFName::CreateDirect(L"x"));
         return a;
       },
       false, false, false},
  };
  for (size_t i = 0; i < sizeof(shapes) / sizeof(shapes[0]); ++i) {
    std::unique_ptr<PDFArray> a(shapes[i].make());
    EXPECT_EQ(a->IsRectangle(), shapes[i].rect) << i;
    EXPECT_EQ(a->IsMatrix(), shapes[i].matrix) << i;
    EXPECT_EQ(a->IsByteRange(), shapes[i].byteRange) << i;
  }

  std::unique_ptr<PDFArray> rect(Numbers({1, 2.5, 3, 4}));
  EXPECT_DOUBLE_EQ(rect->RectGetLLX(), 1);
  EXPECT_DOUBLE_EQ(rect->RectGetLLY(), 2.5);
  EXPECT_DOUBLE_EQ(rect->RectGetURX(), 3);
  EXPECT_DOUBLE_EQ(rect->RectGetURY(), 4);
  std::unique_ptr<PDFArray> three(Numbers({1, 2, 3}));
  ExpectPDFException([&] { three->RectGetURY(); }, "PDFArray is not a rectangle",
                     ERR_BAD_ARGUMENT, "PDFArray", "RectGetURY");
  ExpectPDFException([&] { three->MatixGetC(); }, "PDFArray is not a matrix", ERR_BAD_ARGUMENT,
                     "PDFArray", "MatrixGetC");
  std::unique_ptr<PDFArray> matrix(Numbers({1, 2, 3, 4, 5, 6}));
  EXPECT_DOUBLE_EQ(matrix->MatrixGetA() + matrix->MatrixGetB() + matrix->MatixGetC() +
                       matrix->MatrixGetD() + matrix->MatrixGetE() + matrix->MatrixGetF(),
                   21);
}

TEST(PDFArrayTest, RectSetAndMatrixSetLeaveExactlyTheNewReals) {
  std::unique_ptr<PDFArray> a(Numbers({1, 2, 3, 4, 5, 6}));
  a->RectSet(0, 0, 595.5, 842);
  EXPECT_EQ(Encoded(a.get()), "[0 0 595.5 842]");
  for (PDFObj* e : a->GetValue()) EXPECT_NE(dynamic_cast<PDFReal*>(e), nullptr);
  a->MatrixSet(1, 0, 0, 1, -2.25, 3);
  EXPECT_EQ(Encoded(a.get()), "[1 0 0 1 -2.25 3]");

  PDFSingleTypeArray<PDFInteger, int> ints;
  ints.Add(1)->Add(2);
  ExpectPDFException([&] { ints.RectSet(0, 0, 1, 1); }, "obj is not the right type",
                     ERR_MALFORMED_PDF, "PDFSingleTypeArray", "Add");
  EXPECT_EQ(ints.Size(), 0u);
}

TEST(PDFArrayTest, ListOperations) {
  PDFArray a;
  a.ClearDirty();
  a.AddInternal(nullptr);
  EXPECT_FALSE(a.GetDirty());
  EXPECT_EQ(a.Size(), 0u);

  a.Add(PDFInteger::CreateDirect(1));
  a.Add(PDFInteger::CreateDirect(2));
  a.ClearDirty();
  a.Delete(2);
  a.Delete(100);
  EXPECT_FALSE(a.GetDirty());
  a.Delete(0);
  EXPECT_TRUE(a.GetDirty());
  EXPECT_EQ(Encoded(&a), "[2]");

  // SetValue leaves the old elements alive and parentless; new ones keep their revisions.
  std::vector<PDFObj*> old = a.GetValue();
  DocDouble doc;
  doc.GetXRefTable()->AddOldRevision();
  const int updates = doc.GetXRefTable()->GetUpdatesRevisionNum();
  a.SetDoc(&doc);
  PDFInteger* fresh = PDFInteger::CreateDirect(9);
  fresh->SetDoc(&doc);
  fresh->SetRevision(updates);
  a.SetValue({fresh});
  std::unique_ptr<PDFObj> oldOwner(old[0]);
  EXPECT_EQ(old[0]->GetParent(), nullptr);
  EXPECT_EQ(fresh->GetParent(), &a);
  EXPECT_EQ(fresh->GetRevision(), updates);

  // Appended elements take the array's revision.
  PDFArray b;
  b.SetRevision(2);
  PDFInteger* appended = PDFInteger::CreateDirect(1);
  b.AddInternal(appended);
  EXPECT_EQ(appended->GetRevision(), 2);

  PDFArray c;
  PDFInteger* x = PDFInteger::CreateDirect(1);
  c.Add(x);
  std::unique_ptr<PDFInteger> xOwner(x);
  PDFInteger* y = PDFInteger::CreateDirect(2);
  c.ClearDirty();
  EXPECT_TRUE(c.ReplaceChildObj(x, y));
  EXPECT_TRUE(c.GetDirty());
  EXPECT_EQ(c.GetValue()[0], y);
  EXPECT_FALSE(c.ReplaceChildObj(x, y));
  y->SetParent(&c);
}

TEST(PDFArrayTest, EqualityComparisonAndCopies) {
  std::unique_ptr<PDFArray> a(Numbers({1, 2})), b(Numbers({1, 2, 3})), c(Numbers({1.0, 2}));
  EXPECT_FALSE(a->IsEqual(b.get()));
  EXPECT_TRUE(a->IsEqual(c.get()));
  std::vector<int> changed = {99};
  int sizeDifference = 0;
  EXPECT_FALSE(a->Compare(b.get(), changed, sizeDifference));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(sizeDifference, -1);
  std::unique_ptr<PDFArray> d(Numbers({1, 5, 3}));
  EXPECT_FALSE(b->Compare(d.get(), changed, sizeDifference));
  EXPECT_EQ(changed, std::vector<int>{1});
  EXPECT_EQ(sizeDifference, 0);
  EXPECT_TRUE(b->Compare(b.get(), changed, sizeDifference));
  EXPECT_FALSE(a->IsEqual(nullptr));
  std::unique_ptr<PDFObj> i(PDFInteger::CreateDirect(1));
  EXPECT_FALSE(a->IsEqual(i.get()));

  PDFArray nulls1, nulls2;
  nulls1.SetValue({nullptr});
  nulls2.SetValue({nullptr});
  EXPECT_TRUE(nulls1.IsEqual(&nulls2));

  PDFArray copy(*b);
  EXPECT_TRUE(copy.IsEqual(b.get()));
  EXPECT_NE(copy.GetValue()[0], b->GetValue()[0]);
  EXPECT_EQ(copy.GetValue()[0]->GetParent(), &copy);
  copy = *a;
  EXPECT_EQ(Encoded(&copy), "[1 2]");
  copy = copy;
  EXPECT_EQ(copy.Size(), 2u);
}

TEST(PDFArrayTest, SingleTypeArraysAcceptExactlyTheirClass) {
  PDFSingleTypeArray<PDFReal, double> reals;
  reals.Add(3.5)->Add(-1.0);
  EXPECT_EQ(Encoded(&reals), "[3.5 -1]");
  PDFInteger* wrong = PDFInteger::CreateDirect(1);
  ExpectPDFException([&] { reals.Add(wrong); }, "obj is not the right type", ERR_MALFORMED_PDF,
                     "PDFSingleTypeArray", "Add");
  ExpectPDFException([&] { reals.SetValue({wrong}); }, "value is not single type or right type",
                     ERR_MALFORMED_PDF, "PDFSingleTypeArray", "SetValue");
  delete wrong;
  EXPECT_TRUE((PDFSingleTypeArray<PDFReal, double>::CheckValue({})));
  reals.Add(static_cast<PDFObj*>(nullptr));
  EXPECT_EQ(reals.Size(), 2u);

  PDFSingleTypeArray<PDFName, std::wstring> names;
  names.Add(std::wstring(L"A"))->Add(PDFName::CreateDirect(L"B"));
  EXPECT_EQ(Encoded(&names), "[/A /B]");
  PDFSingleTypeArray<PDFInteger, int> range;
  range.Add(0)->Add(100)->Add(200)->Add(50);
  EXPECT_TRUE(range.IsByteRange());

  std::unique_ptr<PDFObj> copy(reals.MakeCopy());
  auto* typedCopy = dynamic_cast<PDFSingleTypeArray<PDFReal, double>*>(copy.get());
  ASSERT_NE(typedCopy, nullptr);
  EXPECT_TRUE(typedCopy->IsEqual(&reals));

  // A plain array is not a typed one; a typed one is a plain one.
  PDFArray plain;
  EXPECT_FALSE((PDFObjHelper::IsTypeof<PDFSingleTypeArray<PDFReal, double>>(&plain, nullptr, 0)));
  EXPECT_TRUE(PDFObjHelper::IsTypeof<PDFArray>(&reals, nullptr, 0));
}

TEST(PDFArrayTest, ReadOnlyArraysRefuseChanges) {
  DocDouble doc;
  doc.GetXRefTable()->AddOldRevision();
  PDFArray* array = Numbers({1, 2});
  doc.Put(1, array, 0);
  auto* reals = new PDFSingleTypeArray<PDFReal, double>;
  doc.Put(2, reals, 0);
  PDFObj* first = array->GetValue()[0];
  std::unique_ptr<PDFInteger> spare(PDFInteger::CreateDirect(3));
  std::unique_ptr<PDFReal> spareReal(PDFReal::CreateDirect(3));
  struct Op {
    const char* cls;
    const char* method;
    std::function<void()> fn;
  } ops[] = {
      {"PDFArray", "Encode", [&] { Encoded(array); }},
      {"PDFArray", "ReplaceChildObj", [&] { array->ReplaceChildObj(first, spare.get()); }},
      {"PDFArray", "SetDoc", [&] { array->SetDoc(nullptr); }},
      {"PDFArray", "SetValue", [&] { array->SetValue({}); }},
      {"PDFArray", "Add", [&] { array->Add(spare.get()); }},
      {"PDFArray", "Delete", [&] { array->Delete(0); }},
      {"PDFArray", "RectSet", [&] { array->RectSet(0, 0, 1, 1); }},
      {"PDFArray", "MatrixSet", [&] { array->MatrixSet(1, 0, 0, 1, 0, 0); }},
      {"PDFSingleTypeArray", "SetValue", [&] { reals->SetValue({}); }},
      {"PDFSingleTypeArray", "Add", [&] { reals->Add(1.0); }},
      {"PDFSingleTypeArray", "Add", [&] { reals->Add(spareReal.get()); }},
      {"PDFSingleTypeArray", "Add", [&] { reals->Add(static_cast<PDFObj*>(spareReal.get())); }},
  };
  for (const auto& op : ops)
    ExpectPDFException(op.fn, "Object is not editable", ERR_GENERAL, op.cls, op.method);
  EXPECT_EQ(array->GetValue()[0], first);
  EXPECT_EQ(array->Size(), 2u);
  // Reading and clearing the array's own dirty flag need no editability.
  EXPECT_DOUBLE_EQ(array->GetEntryAsDouble(1), 2);
  EXPECT_NO_THROW(reals->ClearDirty());
}

}  // namespace

}  // namespace pdf_array_test
