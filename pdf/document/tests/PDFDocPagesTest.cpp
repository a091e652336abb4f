// Page count and page n of the document's page tree.
#include <gtest/gtest.h>

#include <string>

#include "DocFiles.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFPage.h"

namespace pdf_doc_pages_test {

using namespace JVOPDFCoreLib;
using jvo_doc_test::FileBuilder;
using jvo_doc_test::OpenDoc;
using jvo_pdf_test::ExpectPDFException;

namespace {

std::string Page(unsigned parent) {
  return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 200 200] >>";
}

std::string Node(const std::string& kids, int count, unsigned parent = 0) {
  return "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
         (parent ? " /Parent " + std::to_string(parent) + " 0 R" : std::string()) + " >>";
}

// Whether the object was ever read, in any revision.
bool Read(OpenDoc& d, unsigned num) {
  XRefTable* table = d->GetXRefTable();
  for (int r = 0; r < table->GetRevisionsCount(false); ++r) {
    const XRefTableData* record = table->GetXRefRecord(num, r, false);
    if (record && record->object) return true;
  }
  return false;
}

// Root 2 with /Count 5 over node 3 (pages 5, 6) and node 4 (pages 7, 8, 9).
std::string TwoNodes() {
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, Node("3 0 R 4 0 R", 5));
  f.Obj(3, Node("5 0 R 6 0 R", 2, 2));
  f.Obj(4, Node("7 0 R 8 0 R 9 0 R", 3, 2));
  f.Obj(5, Page(3));
  f.Obj(6, Page(3));
  for (unsigned n = 7; n <= 9; ++n) f.Obj(n, Page(4));
  f.Classic("/Size 10 /Root 1 0 R");
  return f.Bytes();
}

TEST(PDFDocPagesTest, PageNSkipsSubtreesBeforeIt) {
  OpenDoc d(TwoNodes());
  EXPECT_EQ(d->GetPageCount(), 5);
  PDFPage* fourth = d->GetPage(4, -1);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->GetObjectNumber(), 8u);
  EXPECT_TRUE(fourth->isEditable());
  // The first node was skipped by its /Count, its pages never read.
  EXPECT_FALSE(Read(d, 5));
  EXPECT_FALSE(Read(d, 6));
  EXPECT_FALSE(Read(d, 9));

  EXPECT_EQ(d->GetPage(1, -1)->GetObjectNumber(), 5u);
  EXPECT_EQ(d->GetPage(5, 0)->GetObjectNumber(), 9u);
  EXPECT_FALSE(d->GetPage(5, 0)->isEditable());
  for (int n : {0, -3, 6}) EXPECT_EQ(d->GetPage(n, -1), nullptr) << n;
}

TEST(PDFDocPagesTest, LastPageOfAFlatTreeWithoutReadingTheOthers) {
  const int kPages = 300;
  FileBuilder f;
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, Node(kids, kPages));
  for (int i = 0; i < kPages; ++i) f.Obj(10 + i, Page(2));
  f.Classic("/Size " + std::to_string(10 + kPages) + " /Root 1 0 R");
  OpenDoc d(f.Bytes());
  PDFPage* last = d->GetPage(kPages, -1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetObjectNumber(), static_cast<unsigned>(9 + kPages));
  for (int i = 0; i < kPages - 1; ++i) EXPECT_FALSE(Read(d, 10 + i)) << i;
}

TEST(PDFDocPagesTest, KidsThatAreNotAllPages) {
  // Root /Count 4 over page 3, node 4 (page 5), page 6 and node 7 (no pages):
  // as many kids as pages, but the second kid is a node.
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, Node("3 0 R 4 0 R 6 0 R 8 0 R 9 0 R", 4));
  f.Obj(3, Page(2));
  f.Obj(4, Node("5 0 R", 1, 2));
  f.Obj(5, Page(4));
  f.Obj(6, Page(2));
  f.Obj(8, "<< /Something /Else >>");
  f.Obj(9, Page(2));
  f.Classic("/Size 10 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  unsigned expected[] = {3, 5, 6, 9};
  for (int n = 1; n <= 4; ++n) {
    PDFPage* page = d->GetPage(n, -1);
    ASSERT_NE(page, nullptr) << n;
    EXPECT_EQ(page->GetObjectNumber(), expected[n - 1]) << n;
  }
}

TEST(PDFDocPagesTest, EmptyNodeMakingUpForALargerSibling) {
  // As many kids as pages, yet kid 2 is not page 2: an empty node comes first
  // and the last kid holds two pages.
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, Node("3 0 R 4 0 R 5 0 R", 3));
  f.Obj(3, Node("", 0, 2));
  f.Obj(4, Page(2));
  f.Obj(5, Node("6 0 R 7 0 R", 2, 2));
  f.Obj(6, Page(5));
  f.Obj(7, Page(5));
  f.Classic("/Size 8 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  unsigned expected[] = {4, 6, 7};
  for (int n = 1; n <= 3; ++n) {
    PDFPage* page = d->GetPage(n, -1);
    ASSERT_NE(page, nullptr) << n;
    EXPECT_EQ(page->GetObjectNumber(), expected[n - 1]) << n;
  }
}

TEST(PDFDocPagesTest, DamagedTrees) {
  struct Case {
    const char* name;
    std::string catalog, root;
    std::string failure;
    e_errCodes code;
  } cases[] = {
      // A /Count that promises more than there is.
      {"promise", "<< /Type /Catalog /Pages 2 0 R >>", Node("3 0 R", 2), "", ERR_GENERAL},
      // A node inside itself is read once per lookup: the second time ends it.
      {"cycle", "<< /Type /Catalog /Pages 2 0 R >>", Node("2 0 R 3 0 R", 3),
       "Page Tree contains a node twice", ERR_MALFORMED_PDF},
      {"count below 0", "<< /Type /Catalog /Pages 2 0 R >>", Node("3 0 R", -1),
       "obj has bad data type", ERR_BAD_ARGUMENT},  // then no page-tree node
      {"count above the objects", "<< /Type /Catalog /Pages 2 0 R >>", Node("3 0 R", 4),
       "Page count of the page tree is out of range", ERR_MALFORMED_PDF},
      {"no Pages", "<< /Type /Catalog >>", "",
       "Root pages tree node doesn't exists or has bad object type", ERR_MALFORMED_PDF},
      // Not read as a page-tree node: the resolution fails.
      {"Kids no array", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 5 /Count 1 >>",
       "obj has bad data type", ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    FileBuilder f;
    f.Obj(1, c.catalog);
    if (!c.root.empty()) f.Obj(2, c.root);
    f.Obj(3, Page(2));
    f.Classic("/Size 4 /Root 1 0 R");
    OpenDoc d(f.Bytes());
    if (c.failure.empty()) {
      EXPECT_EQ(d->GetPage(2, -1), nullptr) << c.name;
      ASSERT_NE(d->GetPage(1, -1), nullptr) << c.name;
      continue;
    }
    try {
      d->GetPage(1, -1);
      ADD_FAILURE() << c.name;
    } catch (const PDFException& e) {
      EXPECT_EQ(e.what(), c.failure) << c.name;
      EXPECT_EQ(e.GetErrCode(), c.code) << c.name;
    }
  }
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Count 2 >>");
  f.Classic("/Size 3 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  // A /Pages dictionary without /Type counts; its pages cannot be found.
  EXPECT_EQ(d->GetPageCount(), 2);
  FileBuilder g;
  g.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  g.Obj(2, "<< /Type /Pages /Kids [] >>");
  g.Classic("/Size 3 /Root 1 0 R");
  OpenDoc e(g.Bytes());
  ExpectPDFException([&] { e->GetPageCount(); }, "Page count object not found", ERR_MALFORMED_PDF,
                     "PDFDoc", "GetPageCount");
  // Fewer than none, or more pages than objects: a damaged tree.
  for (const char* count : {"-1", "3"}) {
    FileBuilder h;
    h.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    h.Obj(2, std::string("<< /Type /Pages /Kids [] /Count ") + count + " >>");
    h.Classic("/Size 3 /Root 1 0 R");
    OpenDoc damaged(h.Bytes());
    ExpectPDFException([&] { damaged->GetPageCount(); }, "Page count of the page tree is out of range",
                       ERR_MALFORMED_PDF, "PDFDoc", "GetPageCount");
  }
}

}  // namespace

}  // namespace pdf_doc_pages_test
