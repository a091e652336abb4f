// The cross-reference store: revisions, copy on access, validity ranges,
// numbering of new objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/XRefTable.h"

namespace x_ref_table_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::ExpectPDFException;

namespace {

XRefTableData InUse(unsigned offset, PDFObj* object = nullptr) {
  XRefTableData record;
  record.offset = offset;
  record.object = object;
  return record;
}

XRefTableData Free() {
  XRefTableData record;
  record.free = true;
  return record;
}

// An indirect integer as the loader caches it.
PDFObj* Cached(unsigned num, int value) {
  PDFInteger* obj = PDFInteger::CreateDirect(value);
  obj->SetIsDirect(false);
  obj->SetObjectNumber(num);
  obj->ClearDirty();
  return obj;
}

// n file revisions (numbered) plus the updates revision, as after loading.
void Revisions(XRefTable& table, int n) {
  for (int i = 0; i < n; ++i) table.AddOldRevision();
  table.InitializeRevisionNumbers();
  table.CreateUpdatesRevision();
}

TEST(XRefTableTest, RevisionNumbersCountBackFromTheNewest) {
  XRefTable table;
  Revisions(table, 2);
  EXPECT_EQ(table.GetRevisionsCount(false), 3);
  EXPECT_EQ(table.GetRevisionsCount(true), 2);
  EXPECT_EQ(table.GetAbsoluteRevNum(-3), 0);
  EXPECT_EQ(table.GetAbsoluteRevNum(-1), 2);
  EXPECT_EQ(table.GetUpdatesRevisionNum(), 2);
  for (int bad : {-4, 3})
    ExpectPDFException([&] { table.GetAbsoluteRevNum(bad); }, "RevisionNumber out of bounds",
                       ERR_GENERAL, "XRefTable", "GetAbsoluteRevNum");
  // The other operations wrap it under their own name and keep its code.
  ExpectPDFException([&] { table.GetInfoObjNum(7); }, "RevisionNumber out of bounds", ERR_GENERAL,
                     "XRefTable", "GetInfoObjNum");
  ExpectPDFException([&] { table.GetXRefRecord(1, -9, true); }, "RevisionNumber out of bounds",
                     ERR_GENERAL, "XRefTable", "GetXRefRecord");
  ExpectPDFException([&] { table.IsRevisionDeletingObjs(5); }, "RevisionNumber out of bounds",
                     ERR_GENERAL, "XRefTable", "IsRevisionDeletingObj");
}

TEST(XRefTableTest, CopyOnAccessLeavesOlderRevisionsAlone) {
  XRefTable table;
  table.AddOldRevision();
  table.AddOldRevision();
  PDFObj* old = Cached(4, 40);
  table.AddXRefData(4, InUse(100, old), 0);
  table.AddXRefData(4, InUse(999), 0);  // the first record of a number stays
  table.AddXRefData(6, InUse(300), 0);
  table.InitializeRevisionNumbers();
  table.CreateUpdatesRevision();
  EXPECT_EQ(table.GetXRefRecord(4, 0, false)->offset, 100u);

  // Through the updates revision: a record of its own and a copy of the object.
  EXPECT_EQ(table.GetXRefRecord(4, -1, false), nullptr);
  EXPECT_FALSE(table.XRefRecordExists(4, -1));
  XRefTableData* copied = table.GetXRefRecord(4, -1, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->revision, 2);
  ASSERT_NE(copied->object, nullptr);
  EXPECT_NE(copied->object, old);
  EXPECT_EQ(copied->object->GetRevision(), 2);
  EXPECT_EQ(static_cast<PDFInteger*>(copied->object)->GetValue(), 40);
  EXPECT_EQ(table.GetXRefRecord(4, -1, true), copied);
  EXPECT_EQ(table.GetXRefRecord(4, 0, false)->object, old);

  // Through a file revision the copy keeps the revision that wrote it.
  XRefTableData* inOne = table.GetXRefRecord(6, 1, true);
  ASSERT_NE(inOne, nullptr);
  EXPECT_EQ(inOne->revision, 0);
  EXPECT_EQ(table.GetXRefRecord(6, -1, true)->revision, 2);
  EXPECT_EQ(table.GetXRefRecord(8, -1, true), nullptr);
}

TEST(XRefTableTest, ValidityRangeOfAnObjectVersion) {
  // Object 7 written in revisions 0 and 2 of four (3 is the updates revision).
  XRefTable table;
  for (int i = 0; i < 3; ++i) table.AddOldRevision();
  table.AddXRefData(7, InUse(10), 0);
  table.AddXRefData(7, InUse(20), 2);
  table.AddXRefData(9, InUse(30), 1);
  table.InitializeRevisionNumbers();
  table.CreateUpdatesRevision();
  EXPECT_EQ(table.FindNotAfterRevision(7, 0), 1);
  EXPECT_EQ(table.FindNotAfterRevision(7, 2), -1);
  EXPECT_EQ(table.FindNotAfterRevision(7, -1), -1);
  EXPECT_EQ(table.FindNotBeforeRevision(7, 1), 0);
  EXPECT_EQ(table.FindNotBeforeRevision(7, 2), 2);
  EXPECT_EQ(table.FindNotBeforeRevision(9, 0), 0);  // revision 0 answers 0 unread
  EXPECT_EQ(table.FindNotBeforeRevision(8, 2), -1);
  table.GetXRefRecord(7, -1, true);
  EXPECT_EQ(table.FindNotBeforeRevision(7, -1), 3);
}

TEST(XRefTableTest, TrailerValuesOfTheNewestRevisionThatHasThem) {
  XRefTable table;
  Revisions(table, 3);
  table.SetRootObjNum(1, 0);
  table.SetInfoObjNum(5, 1);
  EXPECT_EQ(table.FindLastRootObjNum(-1), 1u);
  EXPECT_EQ(table.GetRootObjNum(-1), 0u);
  EXPECT_EQ(table.FindLastInfoObjNum(0), 0u);
  EXPECT_EQ(table.FindLastInfoObjNum(2), 5u);

  EXPECT_TRUE(table.FindLastTrailerContent(-1).empty());
  EXPECT_EQ(&table.FindLastTrailerContent(-1), &table.GetTrailerContent(-1));
  table.GetTrailerContent(1)[L"ID"] = PDFName::CreateDirect(L"one");
  EXPECT_EQ(&table.FindLastTrailerContent(-1), &table.GetTrailerContent(1));
  EXPECT_EQ(&table.FindLastTrailerContent(0), &table.GetTrailerContent(0));
}

TEST(XRefTableTest, NumberingChecksCountDistinctNumbers) {
  struct Case {
    std::vector<unsigned> numbers;
    bool plausible;
  } cases[] = {{{1, 2, 3, 4, 5}, true}, {{0, 1, 2, 5}, false}, {{0, 1, 2, 3, 4, 5}, true}, {{}, true}};
  for (const Case& c : cases) {
    XRefTable table;
    table.AddOldRevision();
    for (unsigned n : c.numbers) table.AddXRefData(n, InUse(1), 0);
    EXPECT_EQ(table.VerifyMissingObjNums(), c.plausible) << c.numbers.size();
  }
  // Over revisions: a number in two revisions counts once.
  XRefTable table;
  table.AddOldRevision();
  table.AddOldRevision();
  table.AddXRefData(3, InUse(1), 0);
  table.AddXRefData(3, InUse(2), 1);
  table.AddXRefData(40, Free(), 1);
  EXPECT_EQ(table.GetObjNumsCount(-1), 2u);
  EXPECT_EQ(table.GetObjNumsCount(0), 1u);
  EXPECT_EQ(table.GetLastObjNum(-1), 40u);
  EXPECT_EQ(table.GetLastObjNum(0), 3u);
}

TEST(XRefTableTest, NewObjectsFollowTheHighestNumberAndCanBeRemoved) {
  DocDouble doc;
  XRefTable& table = *doc.GetXRefTable();
  table.AddOldRevision();
  table.AddXRefData(1, InUse(10), 0);
  table.AddXRefData(9, Free(), 0);  // a free record still holds its number
  PDFObj* fromFile = Cached(1, 1);
  table.GetXRefRecord(1, 0, false)->object = fromFile;
  table.InitializeRevisionNumbers();
  fromFile->SetRevision(0);
  table.CreateUpdatesRevision();

  PDFInteger* created = PDFInteger::CreateDirect(5);
  created->SetIsDirect(false);
  table.CreateNewObject(created);
  EXPECT_EQ(created->GetObjectNumber(), 10u);
  EXPECT_TRUE(created->GetDirty());
  EXPECT_EQ(created->GetRevision(), 1);
  EXPECT_EQ(table.GetXRefRecord(10, -1, false)->object, created);

  std::unique_ptr<PDFInteger> direct(PDFInteger::CreateDirect(1));
  ExpectPDFException([&] { table.RemoveObject(nullptr); }, "obj is null", ERR_BAD_ARGUMENT,
                     "XRefTable", "DeleteObject");
  ExpectPDFException([&] { table.RemoveObject(direct.get()); }, "obj is direct", ERR_BAD_ARGUMENT,
                     "XRefTable", "DeleteObject");
  ExpectPDFException([&] { table.RemoveObject(fromFile); }, "obj is not in update revision",
                     ERR_BAD_ARGUMENT, "XRefTable", "DeleteObject");
  table.RemoveObject(created);
  std::unique_ptr<PDFInteger> back(created);  // handed back undeleted
  EXPECT_EQ(table.GetXRefRecord(10, -1, false), nullptr);
  EXPECT_EQ(table.GetLastObjNum(-1), 9u);
}

TEST(XRefTableTest, RevisionsThatFreeObjectsInUse) {
  XRefTable table;
  for (int i = 0; i < 3; ++i) table.AddOldRevision();
  table.AddXRefData(4, InUse(10), 0);
  table.AddXRefData(5, Free(), 0);
  table.AddXRefData(5, Free(), 1);  // already free before
  table.AddXRefData(4, Free(), 2);  // in use before
  table.InitializeRevisionNumbers();
  table.CreateUpdatesRevision();
  EXPECT_FALSE(table.IsRevisionDeletingObjs(0));
  EXPECT_FALSE(table.IsRevisionDeletingObjs(1));
  EXPECT_TRUE(table.IsRevisionDeletingObjs(2));
  EXPECT_FALSE(table.IsRevisionDeletingObjs(-1));
}

}  // namespace

}  // namespace x_ref_table_test
