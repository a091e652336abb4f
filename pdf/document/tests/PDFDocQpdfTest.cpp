// Files that qpdf and mutool wrote, of every cross-reference kind: pages as
// qpdf counts them, and an incremental update that qpdf, cmp and pdfinfo accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DocFiles.h"
#include "TestHelpers.h"
#include "jvo/OpenSSL.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFString.h"
#include "jvo_testkit/Process.h"

namespace pdf_doc_qpdf_test {

using namespace JVOPDFCoreLib;
using jvo_doc_test::ExpectQpdfCheck;
using jvo_doc_test::FileBuilder;
using jvo_doc_test::OpenFailure;
using jvo_doc_test::QpdfOffsets;
using jvo_doc_test::QpdfPageCount;
using jvo_doc_test::QpdfPages;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// Builds one small PDF, has qpdf and mutool rewrite or extend it into nine files that differ in
// their cross-reference data, and runs the same update over each. Fixtures returns the paths by
// kind, and UpdateAndJudge opens a path, edits it, saves incrementally and lets outside tools
// check the result. The tests then look only at the bytes appended after the input, to see which
// form of section was written. Encrypted copies of the same base take the same path, and one that
// needs a user password must fail to open. The fixture files live in a TempDir that each test
// holds until its end.
const wchar_t kTitle[] = L"Nov\u00FD n\u00E1zev \u010Ce\u0161tina";
// The literal is split before the "e" because a hex escape takes every hex digit that follows, so
// \x8C and "e" in one literal would be read as a single, too large escape.
const char kTitleUtf8[] = "Nov\xC3\xBD n\xC3\xA1zev \xC4\x8C" "e\xC5\xA1tina";

// Six pages: two under one node, three under another, one straight under
// the root; each with a line of text. /Info holds a title.
std::string BaseFile() {
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 10 0 R] /Count 6 >>");
  f.Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>");
  f.Obj(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R 9 0 R] /Count 3 >>");
  for (unsigned page = 5; page <= 10; ++page) {
    // Pages 5 and 6 hang under node 3, pages 7 to 9 under node 4 and page 10 under the root,
    // matching the /Kids and /Count entries above.
    const unsigned parent = page <= 6 ? 3 : page <= 9 ? 4 : 2;
    f.Obj(page, "<< /Type /Page /Parent " + std::to_string(parent) +
                    " 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 30 0 R >> >> "
                    "/Contents " + std::to_string(page + 15) + " 0 R >>");
    // Content streams are numbered 20 to 25, clear of the page objects; object 5 shows "Page 1"
    // and uses stream 20.
    f.Stream(page + 15, "", "BT /F1 24 Tf 20 100 Td (Page " + std::to_string(page - 4) + ") Tj ET");
  }
  f.Obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  f.Obj(40, "<< /Title (Old title) /Producer (test) >>");
  f.Row(0, 0, 65535, true);
  // /Size is one more than the highest object number, 40; the unused numbers between the objects
  // are simply not listed.
  f.Classic("/Size 41 /Root 1 0 R /Info 40 0 R");
  return f.Bytes();
}

// /Root, /Info and /ID of qpdf's view of the trailer.
std::string TrailerEntries(const std::string& path) {
  const std::string text = RunOk({"qpdf", "--show-object=trailer", path}).out;
  std::string entries;
  for (const char* key : {"/Root ", "/Info ", "/ID "}) {
    // The space at the end of each key is part of the match; an entry the trailer lacks is
    // skipped, not reported.
    const size_t at = text.find(key);
    if (at == std::string::npos) continue;
    // /ID is an array and is cut after its closing bracket, while /Root and /Info are references
    // and are cut after their " R". Two letters are compared because /Info also starts with "I".
    const size_t end = key[1] == 'I' && key[2] == 'D' ? text.find(']', at) + 1 : text.find(" R", at) + 2;
    entries += text.substr(at, end - at) + " ";
  }
  return entries;
}

unsigned long StartXRef(const std::string& bytes) {
  // The search runs from the end because a file with updates holds one startxref for each section
  // and the last one counts. The 10 skips the nine letters and the line end.
  const size_t at = bytes.rfind("startxref");
  return std::stoul(bytes.substr(at + 10));
}

// The fixture kinds, written into dir.
std::map<std::string, std::string> Fixtures(const TempDir& dir) {
  WriteFile(dir / "base.pdf", BaseFile());
  RunOk({"qpdf", "--object-streams=disable", dir / "base.pdf", dir / "classic.pdf"});
  RunOk({"qpdf", "--object-streams=generate", dir / "base.pdf", dir / "objstm.pdf"});

  // The classic file with its table replaced by a cross-reference stream.
  const std::string classic = ReadFile(dir / "classic.pdf");
  const std::map<unsigned, unsigned long> offsets = QpdfOffsets(dir / "classic.pdf");
  // The copy stops where the old table began, so the objects keep their places and the offsets
  // qpdf reported stay valid.
  FileBuilder streamFile(classic.substr(0, StartXRef(classic)));
  streamFile.Row(0, 0, 65535, true);
  for (const auto& o : offsets) streamFile.Row(o.first, o.second, 0, false);
  // The map is sorted by object number, so its last key is the highest one. The new stream takes
  // the next number, and /Size is one above that.
  const unsigned streamNum = offsets.rbegin()->first + 1;
  streamFile.XRefStream(streamNum,
                        "/Size " + std::to_string(streamNum + 1) + " " + TrailerEntries(dir / "classic.pdf"),
                        {1, 4, 2}, false);
  WriteFile(dir / "xrefstream.pdf", streamFile.Bytes());

  // The object-stream file with a classic section of its plain objects
  // whose /XRefStm names its cross-reference stream.
  const std::string objstm = ReadFile(dir / "objstm.pdf");
  FileBuilder hybrid(objstm);
  hybrid.Row(0, 0, 65535, true);
  unsigned last = 0;
  for (const auto& o : QpdfOffsets(dir / "objstm.pdf")) {
    hybrid.Row(o.first, o.second, 0, false);
    last = o.first;
  }
  // Rows of a classic table can only give a byte offset or mark a number free, so the objects
  // inside object streams are reached through /XRefStm alone.
  hybrid.Classic("/Size " + std::to_string(last + 1) + " " + TrailerEntries(dir / "objstm.pdf") +
                     " /XRefStm " + std::to_string(StartXRef(objstm)),
                 false);
  WriteFile(dir / "hybrid.pdf", hybrid.Bytes());

  // Updates that mutool appends, each adding a page.
  WriteFile(dir / "add.js",
            "var doc = new PDFDocument(scriptArgs[0]);\n"
            "doc.insertPage(-1, doc.addPage([0, 0, 200, 200], 0, doc.newDictionary(), ''));\n"
            "doc.save(scriptArgs[1], 'incremental');\n");
  RunOk({"mutool", "run", dir / "add.js", dir / "classic.pdf", dir / "rev2.pdf"});
  // This run starts from the output of the one before, so revisions.pdf holds the original and two
  // updates, three revisions in all.
  RunOk({"mutool", "run", dir / "add.js", dir / "rev2.pdf", dir / "revisions.pdf"});
  RunOk({"mutool", "run", dir / "add.js", dir / "objstm.pdf", dir / "objstm-revisions.pdf"});

  // Updates of the object-stream file whose cross-reference streams have fields of 5 to 8
  // bytes, as other writers make them (type and generation fields of up to 4 bytes, as far as
  // pdfinfo reads): /Info written again, an object listed again in its object stream, the free
  // row 0.
  const std::map<unsigned, unsigned long> plain = QpdfOffsets(dir / "objstm.pdf");
  const std::string objstmEntries = TrailerEntries(dir / "objstm.pdf");
  const unsigned infoNum = static_cast<unsigned>(std::stoul(objstmEntries.substr(objstmEntries.find("/Info ") + 6)));
  // `size` starts one above the highest plain object and is raised below for compressed ones, so
  // that it ends as a number no object uses.
  unsigned compressed = 0, stream = 0, index = 0, size = plain.rbegin()->first + 1;
  std::istringstream xref(RunOk({"qpdf", "--show-xref", dir / "objstm.pdf"}).out);
  for (std::string line; std::getline(xref, line);) {
    unsigned num = 0, gen = 0, s = 0, i = 0;
    // Lines about objects that are not compressed do not fill all four values and are passed over.
    if (std::sscanf(line.c_str(), "%u/%u: compressed; stream = %u, index = %u", &num, &gen, &s, &i) != 4) continue;
    // The first compressed object is taken. /Info is left out because the update writes it as a
    // plain object and would otherwise list its number twice. Zero can mean "none yet" since
    // object 0 is the head of the free list.
    if (num != infoNum && !compressed) compressed = num, stream = s, index = i;
    size = std::max(size, num + 1);
  }
  // The ASSERT_ macros only work in functions that return void, so this check reports a failure
  // and goes on.
  EXPECT_NE(compressed, 0u);
  // Each triple is the width in bytes of the type, offset and generation fields. The last is at
  // least 2 because the generation of row 0, 65535, needs two bytes.
  const std::vector<std::vector<int>> wide = {{1, 5, 2}, {1, 8, 2}, {4, 8, 4}};
  for (const std::vector<int>& w : wide) {
    FileBuilder update(objstm);
    update.Obj(infoNum, "<< /Title (Wide) /Producer (test) >>");
    // The object itself is not written again; the row repeats the stream number and index it
    // already had, which puts a compressed entry into the wide fields.
    update.Compressed(compressed, stream, index);
    update.Row(0, 0, 65535, true);
    // The new stream takes the free number `size`, so /Size becomes size + 1, and /Prev leads back
    // to the section of the unchanged file.
    update.XRefStream(size, "/Size " + std::to_string(size + 1) + " " + objstmEntries + " /Prev " +
                                std::to_string(StartXRef(objstm)), w, false);
    WriteFile(dir / ("wide-" + std::to_string(w[0]) + std::to_string(w[1]) + std::to_string(w[2]) + ".pdf"),
              update.Bytes());
  }

  std::map<std::string, std::string> kinds;
  for (const char* kind : {"classic", "objstm", "xrefstream", "hybrid", "revisions", "objstm-revisions", "wide-152",
                           "wide-182", "wide-484"})
    kinds[kind] = dir / (std::string(kind) + ".pdf");
  // Checking the fixtures with qpdf first keeps a malformed input from looking like a failure of
  // the save.
  for (const auto& k : kinds) ExpectQpdfCheck(k.second);
  return kinds;
}

// Opens the file, changes /Info /Title, adds an indirect object named from
// /Info, saves, and judges the output with qpdf, cmp and pdfinfo.
void UpdateAndJudge(const std::string& path, const std::string& output, int revisions) {
  // The stream is declared before the document and so is destroyed after it. A failed ASSERT_
  // below leaves only this helper, and the calling test carries on.
  std::ifstream input(path, std::ios::binary);
  PDFDoc doc(&input);
  EXPECT_EQ(doc.GetTotalRevisionCount(), revisions) << path;
  const int pages = QpdfPageCount(path);
  EXPECT_EQ(doc.GetPageCount(), pages) << path;
  const std::vector<unsigned> qpdfPages = QpdfPages(path);
  ASSERT_EQ(qpdfPages.size(), static_cast<size_t>(pages));
  for (int n : {1, pages}) {
    PDFPage* page = doc.GetPage(n, -1);
    ASSERT_NE(page, nullptr) << path << " page " << n;
    // Page numbers start at 1 while the vector of qpdf's object numbers starts at 0, hence n - 1.
    EXPECT_EQ(page->GetObjectNumber(), qpdfPages[static_cast<size_t>(n - 1)]) << path << " page " << n;
  }
  EXPECT_EQ(doc.GetPage(pages + 1, -1), nullptr);

  const unsigned infoNum = doc.GetXRefTable()->FindLastInfoObjNum(-1);
  PDFDictionary* info = dynamic_cast<PDFDictionary*>(doc.GetObject(infoNum, -1, true));
  ASSERT_NE(info, nullptr) << path;
  info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", kTitle, true);
  PDFLiteralString* added = PDFLiteralString::CreateDirect(L"added", PDFString::ENC_BYTES);
  // The string must become an indirect object before the reference to it is made, since a
  // reference needs an object number.
  doc.CreateIndirectObj(added);
  info->SetDictEntry(L"JVOAdded", PDFReferenceObj::CreateDirect(added), true);
  {
    // The inner block closes the output, which flushes it, before other programs read the file.
    std::ofstream out(output, std::ios::binary);
    doc.IncrementalSave(out);
  }

  ExpectQpdfCheck(output);
  const std::string inBytes = ReadFile(path), outBytes = ReadFile(output);
  // An incremental update may only append, so the output must begin with the input, byte for byte.
  EXPECT_EQ(RunCommand({"cmp", "-n", std::to_string(inBytes.size()), path, output}).exitCode, 0)
      << path;
  EXPECT_EQ(outBytes.compare(0, inBytes.size(), inBytes), 0);
  std::map<unsigned, unsigned long> offsets = QpdfOffsets(output);
  // The offsets the library keeps after saving must be those qpdf finds. A number missing from the
  // map yields 0, which cannot match an object that lies behind the input.
  EXPECT_EQ(offsets[infoNum], info->GetByteOffset()) << path;
  EXPECT_EQ(offsets[added->GetObjectNumber()], added->GetByteOffset()) << path;
  EXPECT_GT(added->GetByteOffset(), inBytes.size());
  const std::string pdfinfo = RunOk({"pdfinfo", output}).out;
  const size_t title = pdfinfo.find("Title:");
  ASSERT_NE(title, std::string::npos) << pdfinfo;
  // The 6 is the length of "Title:"; the spaces that pad pdfinfo's column are skipped and the
  // value runs to the end of the line.
  const size_t value = pdfinfo.find_first_not_of(' ', title + 6);
  EXPECT_EQ(pdfinfo.substr(value, pdfinfo.find('\n', value) - value), kTitleUtf8);
  EXPECT_EQ(QpdfPageCount(output), pages);
}

TEST(PDFDocQpdfTest, EveryKindOfCrossReferenceData) {
  TempDir dir;
  const std::map<std::string, std::string> kinds = Fixtures(dir);
  struct Expect {
    int revisions;
    bool stream;  // the update is written as a cross-reference stream
  };
  // The update takes the form of the newest section in the input: hybrid.pdf ends in a classic
  // table and gets one, although it also has a cross-reference stream.
  const std::map<std::string, Expect> expect = {
      {"classic", {1, false}},   {"objstm", {1, true}},    {"xrefstream", {1, true}},
      {"hybrid", {1, false}},    {"revisions", {3, false}}, {"objstm-revisions", {2, true}},
      {"wide-152", {2, true}},   {"wide-182", {2, true}},   {"wide-484", {2, true}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    const std::string output = dir / (kind.first + "-signed.pdf");
    UpdateAndJudge(kind.second, output, expect.at(kind.first).revisions);
    const std::string update = ReadFile(output).substr(ReadFile(kind.second).size());
    // The line end before "xref" is needed in the search, because "startxref" followed by a line
    // end is present with either form.
    EXPECT_EQ(update.find("\nxref\n") == std::string::npos, expect.at(kind.first).stream);
    EXPECT_EQ(update.find("/Type /XRef") != std::string::npos, expect.at(kind.first).stream);
    // Offsets of 4 bytes hold every offset of a file this library writes to.
    EXPECT_EQ(update.find("/W [1 4 4]") != std::string::npos, expect.at(kind.first).stream);
  }
}

TEST(PDFDocQpdfTest, EncryptedFilesOpenWithTheEmptyUserPassword) {
  JVO_OpenSSL_Crypto_Startup();  // RC4 comes from the legacy provider
  TempDir dir;
  WriteFile(dir / "base.pdf", BaseFile());
  for (const char* aes : {"y", "n"}) {
    SCOPED_TRACE(aes);
    const std::string path = dir / (std::string("enc-") + aes + ".pdf");
    // The value "y" selects AES and "n" RC4, both with a 128-bit key; qpdf wants
    // --allow-weak-crypto before it writes RC4.
    RunOk({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128", std::string("--use-aes=") + aes,
           "--", dir / "base.pdf", path});
    const std::string output = dir / (std::string("enc-") + aes + "-signed.pdf");
    UpdateAndJudge(path, output, 1);
    const std::string update = ReadFile(output).substr(ReadFile(path).size());
    // The new strings are encrypted; /Encrypt and /ID are repeated.
    EXPECT_EQ(update.find("added"), std::string::npos);
    EXPECT_NE(update.find("/Encrypt "), std::string::npos);
    EXPECT_NE(update.find("/ID ["), std::string::npos);
  }
  RunOk({"qpdf", "--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--", dir / "base.pdf",
         dir / "user.pdf"});
  // The code starts with a value other than the expected one, so the check below proves that
  // OpenFailure has set it.
  e_errCodes code = ERR_GENERAL;
  EXPECT_EQ(OpenFailure(ReadFile(dir / "user.pdf"), &code),
            "User password is required before the document can be opened");
  EXPECT_EQ(code, ERR_USER_PASSWORD_REQUIRED);
}

}  // namespace

}  // namespace pdf_doc_qpdf_test
