// Incremental save: the update's bytes, failures of the output, one save per document.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <streambuf>
#include <string>
#include <thread>

#include "DocFiles.h"
#include "TestHelpers.h"
#include "jvo/pdf/FileStreams.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFString.h"
#include "jvo_testkit/Process.h"

namespace pdf_doc_save_test {

using namespace JVOPDFCoreLib;
using jvo_doc_test::ExpectQpdfCheck;
using jvo_doc_test::FileBuilder;
using jvo_doc_test::OpenDoc;
using jvo_doc_test::QpdfOffsets;
using jvo_pdf_test::ExpectPDFException;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// Checks incremental saving down to the byte: what is appended, what the objects report
// afterwards, and what happens when output or input fails. Most tests build a file in memory with
// Numbered, open it, edit objects with Change and compare the string from Save with exact text or
// with qpdf's reading. A document accepts one successful save, so tests that need a reference
// result make it with a second document over the same bytes. The later tests repeat the save
// between real files and then call CopyFileBytes directly, on pipes, at the end of a file and on
// an append-only target.
const char kComment[] = "%Document signed by JVO signing technology. (JVOPDFCore v2.1.11.0)\n";

// Objects 1 to 3 (catalog, pages, page) and objects 4 to `last` as dictionaries << /N n >>.
FileBuilder Numbered(unsigned last) {
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  // With `last` at 3 the loop adds nothing. No cross-reference section is written here: the caller
  // adds one, with a /Size that covers `last` and, for a cross-reference stream, the stream's own
  // number.
  for (unsigned n = 4; n <= last; ++n) f.Obj(n, "<< /N " + std::to_string(n) + " >>");
  f.Row(0, 0, 65535, true);
  return f;
}

void Change(OpenDoc& d, unsigned num) {
  // The entry becomes 100 plus the object number, so object 7 goes from 7 to 107 and a test can
  // tell an edited value from the one in the file.
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(d->GetObject(num, -1, true));
  ASSERT_NE(dict, nullptr) << num;
  dict->SetDictEntry(L"N", PDFInteger::CreateDirect(100 + static_cast<int>(num)), true);
}

std::string Save(OpenDoc& d) {
  // The result is the whole file, input and update together; tests cut off the input's length to
  // look at the update alone.
  std::ostringstream out;
  d->IncrementalSave(out);
  return out.str();
}

std::string Padded(unsigned long value) {
  char text[16];
  // Classic rows give offsets as ten digits with leading zeros.
  std::snprintf(text, sizeof(text), "%010lu", value);
  return text;
}

TEST(PDFDocSaveTest, OneChangedObjectAfterAClassicTable) {
  FileBuilder f = Numbered(7);
  const size_t last = f.Classic("/Size 8 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  Change(d, 7);
  const std::string saved = Save(d);
  const std::string input = f.Bytes();
  // The update starts with a line end of its own, so the first object begins one byte after the
  // input's end.
  const unsigned long object = input.size() + 1;
  const std::string body = "7 0 obj\n<</N 107>>\nendobj\n";
  // The comment line stands between the object and the table, so it counts towards the startxref
  // value; the - 1 drops the array's closing null character.
  const unsigned long xref = object + body.size() + sizeof(kComment) - 1;
  EXPECT_EQ(saved, input + "\n" + body + kComment + "xref\n7 1\n" + Padded(object) +
                       " 00000 n \ntrailer\n<</Prev " + std::to_string(last) +
                       "/Root 1 0 R/Size 8>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  // The object knows where it went; it is clean now.
  PDFObj* seven = d->GetObject(7, -1, true);
  EXPECT_EQ(seven->GetByteOffset(), object);
  // The size runs through "endobj" without the line end after it: the body here is 26 bytes and
  // the object reports 25.
  EXPECT_EQ(seven->GetByteSize(), body.size() - 1);
  EXPECT_FALSE(seven->GetDirty());
  EXPECT_FALSE(d->IsSomethingDirty());
}

// An older revision reads its own version of an object: a copy of what a later revision read of
// the same version, never an edited one, also once the edit is saved and clean.
TEST(PDFDocSaveTest, AnOlderRevisionReadsItsOwnVersion) {
  FileBuilder f = Numbered(7);
  f.Classic("/Size 8 /Root 1 0 R");
  // Object 5 is written a second time with its own section, so revision 0 holds 5 and revision 1
  // holds 55.
  f.Obj(5, "<< /N 55 >>");
  f.Classic("/Size 8 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  // Revision -1 reads the current state with its edits, while 0 and 1 read the sections of the
  // input. The result -1 means that there was no dictionary or no integer /N, which no object here
  // holds.
  auto n = [&](unsigned num, int revision) {
    PDFDictionary* dict = dynamic_cast<PDFDictionary*>(d->GetObject(num, revision, true));
    PDFInteger* value = dict ? dynamic_cast<PDFInteger*>(dict->GetDictEntry(L"N")) : nullptr;
    return value ? value->GetValue() : -1;
  };
  EXPECT_EQ(n(4, -1), 4);
  EXPECT_EQ(n(4, 0), 4);
  EXPECT_EQ(n(5, 1), 55);
  EXPECT_EQ(n(5, 0), 5);
  Change(d, 6);
  // Object 6 is already edited but not saved; revision 0 must still give 6, not 106.
  EXPECT_EQ(n(6, 0), 6);
  Change(d, 7);
  Save(d);
  EXPECT_EQ(n(7, -1), 107);
  // Saving does not turn the edit into part of revision 1, which stays the last revision of the
  // bytes that were opened.
  EXPECT_EQ(n(7, 1), 7);
  EXPECT_EQ(n(7, 0), 7);
}

TEST(PDFDocSaveTest, NothingChangedStillWritesASection) {
  FileBuilder f = Numbered(3);
  const size_t last = f.Classic("/Size 4 /Root 1 0 R /ID [<00ff> <01fe>]");
  OpenDoc d(f.Bytes());
  const std::string saved = Save(d);
  const std::string tail = saved.substr(f.Bytes().size());
  // Without changed objects the table is a single empty subsection, "0 0", and the trailer still
  // follows.
  const std::string start = "\n" + std::string(kComment) + "xref\n0 0\ntrailer\n";
  EXPECT_EQ(tail.substr(0, start.size()), start);
  // The identifier keeps its bytes but comes back in upper-case hex digits, and /Prev points at
  // the input's own section.
  EXPECT_NE(tail.find("<</ID [<00FF> <01FE>]/Prev " + std::to_string(last) + "/Root 1 0 R/Size 4>>"),
            std::string::npos)
      << tail;
}

TEST(PDFDocSaveTest, SubsectionsAndTheIndexOfTheNewStream) {
  // Classic: changed 3, 4 and 9 give the subsections 3 2 and 9 1.
  FileBuilder classic = Numbered(11);
  classic.Classic("/Size 12 /Root 1 0 R");
  OpenDoc c(classic.Bytes());
  // The objects are changed out of order to show that the rows are sorted by number. Object 3 is
  // the page and has no /N, so it gets /Rotate instead.
  for (unsigned n : {9u, 3u, 4u}) {
    if (n == 3) {
      PDFDictionary* page = dynamic_cast<PDFDictionary*>(c->GetObject(3, -1, true));
      page->SetDictEntry(L"Rotate", PDFInteger::CreateDirect(90), true);
    } else {
      Change(c, n);
    }
  }
  std::string tail = Save(c).substr(classic.Bytes().size());
  const std::string xref = tail.substr(tail.find("xref\n"));
  // The ten characters compared end with the first digit of object 3's offset, which is 0 because
  // offsets are padded.
  EXPECT_EQ(xref.substr(0, 10), "xref\n3 2\n0");
  // The row of object 4 must be followed directly by the header of the next subsection, since 5 to
  // 8 are unchanged.
  EXPECT_NE(xref.find(" 00000 n \n9 1\n"), std::string::npos) << xref;

  // A cross-reference stream: the new stream (number 12) lists itself.
  FileBuilder streams = Numbered(10);
  streams.XRefStream(11, "/Size 12 /Root 1 0 R");
  OpenDoc s(streams.Bytes());
  Change(s, 4);
  Change(s, 9);
  PDFDictionary* page = dynamic_cast<PDFDictionary*>(s->GetObject(3, -1, true));
  page->SetDictEntry(L"Rotate", PDFInteger::CreateDirect(90), true);
  TempDir dir;
  WriteFile(dir / "in.pdf", streams.Bytes());
  const std::string saved = Save(s);
  WriteFile(dir / "out.pdf", saved);
  tail = saved.substr(streams.Bytes().size());
  EXPECT_EQ(tail.find("\nxref\n"), std::string::npos);
  // Four rows are listed, for 3, 4, 9 and the stream itself, each 1 + 4 + 4 = 9 bytes wide, which
  // gives /Length 36. /Size rises to 13 because the stream took number 12.
  EXPECT_NE(tail.find("12 0 obj\n<</Index [3 2 9 1 12 1]/Length 36/Prev " +
                      std::to_string(streams.LastSection()) +
                      "/Root 1 0 R/Size 13/Type /XRef/W [1 4 4]>>\nstream\n"),
            std::string::npos)
      << tail;
  ExpectQpdfCheck(dir / "out.pdf");
  auto offsets = QpdfOffsets(dir / "out.pdf");
  for (unsigned n : {3u, 4u, 9u}) EXPECT_EQ(offsets[n], s->GetObject(n, -1, true)->GetByteOffset()) << n;
  // The numbers in the input end at 11, so the first "12 0 obj" in the saved bytes is the new
  // stream.
  EXPECT_EQ(offsets[12], saved.find("12 0 obj"));
}

// Accepts `room` bytes, then fails every write.
class LimitedBuf : public std::streambuf {
 public:
  explicit LimitedBuf(size_t room) : m_room(room) {}
  std::string written;

 protected:
  // The buffer never sets up a put area, so single characters arrive here and are counted through
  // xsputn. An eof argument asks for no write and is answered with success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A write that does not fit is taken in part. The short count is what makes the ostream set
    // its error state, and with m_room at 0 later writes get nothing.
    const std::streamsize take = std::min<std::streamsize>(n, static_cast<std::streamsize>(m_room));
    written.append(s, static_cast<size_t>(take));
    m_room -= static_cast<size_t>(take);
    return take;
  }

 private:
  size_t m_room;
};

TEST(PDFDocSaveTest, AnOutputThatFailsIsNeverASave) {
  for (bool streamOnly : {false, true}) {
    FileBuilder f = Numbered(5);
    if (streamOnly) {
      f.XRefStream(6, "/Size 7 /Root 1 0 R");
    } else {
      f.Classic("/Size 6 /Root 1 0 R");
    }
    std::string expected;
    {
      OpenDoc d(f.Bytes());
      Change(d, 5);
      expected = Save(d);
    }
    // The three limits fail at the very first byte, ten bytes into the update, and with only the
    // last byte missing.
    for (size_t room : {size_t(0), f.Bytes().size() + 10, expected.size() - 1}) {
      OpenDoc d(f.Bytes());
      Change(d, 5);
      // Saving with a cross-reference stream needs a new object number; this value shows below
      // that a failed save gives it back.
      const unsigned lastNum = d->GetXRefTable()->GetLastObjNum(-1);
      LimitedBuf buf(room);
      std::ostream out(&buf);
      ExpectPDFException([&] { d->IncrementalSave(out); },
                         "Output stream failed while the document was written", ERR_GENERAL, "PDFDoc",
                         "IncrementalSave");
      // Nothing counts as written: the change is still there to save, no
      // cross-reference stream stays behind, and a new output gets it all.
      EXPECT_TRUE(d->IsSomethingDirty()) << room;
      EXPECT_EQ(d->GetXRefTable()->GetLastObjNum(-1), lastNum) << room;
      // The same document may try again after a failure, and equal bytes show that the failed
      // attempt left no trace in offsets or numbers.
      EXPECT_EQ(Save(d), expected) << room << (streamOnly ? " stream" : " classic");
    }
  }
}

TEST(PDFDocSaveTest, AnInputThatShrankIsNeverASave) {
  FileBuilder f = Numbered(5);
  f.Classic("/Size 6 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  Change(d, 5);
  // The document has already been read when its input is cut to 100 bytes, so only the copying of
  // the unchanged bytes can notice.
  d.input.str(f.Bytes().substr(0, 100));
  std::ostringstream out;
  ExpectPDFException([&] { d->IncrementalSave(out); },
                     "Input stream could not be read whole (100 of " +
                         std::to_string(f.Bytes().size()) + " bytes)",
                     ERR_GENERAL, "PDFDoc", "IncrementalSave");
}

TEST(PDFDocSaveTest, ADocumentIsSavedOnce) {
  FileBuilder f = Numbered(5);
  f.Classic("/Size 6 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  Change(d, 4);
  const std::string first = Save(d);
  Change(d, 5);
  std::ostringstream out;
  ExpectPDFException([&] { d->IncrementalSave(out); },
                     "Document has already been saved; open the saved file to save it again",
                     ERR_GENERAL, "PDFDoc", "IncrementalSave");
  // The refusal comes before anything is written, so the caller's output stays empty.
  EXPECT_TRUE(out.str().empty());
  // The saved file opens and takes the next update.
  OpenDoc again(first);
  // The original section and the first update make two revisions, and the document opened from the
  // saved bytes has its own single save.
  EXPECT_EQ(again->GetTotalRevisionCount(), 2);
  Change(again, 5);
  TempDir dir;
  WriteFile(dir / "twice.pdf", Save(again));
  ExpectQpdfCheck(dir / "twice.pdf");
}

TEST(PDFDocSaveTest, ObjectsFromObjectStreamsBecomePlainObjects) {
  FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  // The pair says that object 5 starts at offset 0, counted from /First; /First is 4, the length
  // of the pair text.
  const std::string pairs = "5 0 ";
  f.Stream(4, "/Type /ObjStm /N 1 /First " + std::to_string(pairs.size()), pairs + "<< /N 5 >>");
  f.Compressed(5, 4, 0);
  f.XRefStream(6, "/Size 7 /Root 1 0 R");
  OpenDoc d(f.Bytes());
  Change(d, 5);
  // Editing alone does not move the object: it counts as part of its object stream until the save
  // writes it out on its own.
  EXPECT_TRUE(d->GetObject(5, -1, true)->GetIsInObjectStream());
  TempDir dir;
  WriteFile(dir / "out.pdf", Save(d));
  PDFObj* five = d->GetObject(5, -1, true);
  EXPECT_FALSE(five->GetIsInObjectStream());
  EXPECT_FALSE(five->GetDirty());
  ExpectQpdfCheck(dir / "out.pdf");
  EXPECT_EQ(QpdfOffsets(dir / "out.pdf")[5], five->GetByteOffset());
  EXPECT_EQ(RunOk({"qpdf", "--show-object=5", dir / "out.pdf"}).out, "<< /N 105 >>\n");
}

TEST(PDFDocSaveTest, LiteralIdAndGapsAreWrittenBack) {
  const FileBuilder f = jvo_doc_test::GapsAndLiteralId();
  TempDir dir;
  WriteFile(dir / "in.pdf", f.Bytes());
  OpenDoc d(f.Bytes());
  PDFDictionary* info = dynamic_cast<PDFDictionary*>(d->GetObject(500, -1, true));
  info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", L"new", true);
  PDFInteger* added = PDFInteger::CreateDirect(1);
  d->CreateIndirectObj(added);
  // New numbers go one above the highest, 500, and do not fill the gaps below it.
  EXPECT_EQ(added->GetObjectNumber(), 501u);
  WriteFile(dir / "out.pdf", Save(d));
  ExpectQpdfCheck(dir / "out.pdf");
  // The identifier's bytes as qpdf reads them, before and after.
  auto id = [&](const std::string& file) {
    return RunOk({"qpdf", "--json=2", "--json-key=qpdf", file}).out;
  };
  const std::string in = id(dir / "in.pdf"), out = id(dir / "out.pdf");
  const size_t a = in.find("\"/ID\""), b = out.find("\"/ID\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // Both texts are cut at the closing bracket, so just the identifier arrays are compared and not
  // the rest of the JSON.
  EXPECT_EQ(in.substr(a, in.find(']', a) - a), out.substr(b, out.find(']', b) - b));
  EXPECT_EQ(QpdfOffsets(dir / "out.pdf")[501], added->GetByteOffset());
}

// From a file to a file the unchanged bytes are copied by the kernel: the output is the one a
// save through streams makes, byte for byte; a file written into another stream, and a stream
// into a file, are saved through the block copy alike. An input file that changed its size
// after it was read is never saved.
TEST(PDFDocSaveTest, FileToFileAsThroughStreams) {
  TempDir dir;
  for (bool streamOnly : {false, true}) {
    SCOPED_TRACE(streamOnly ? "stream" : "classic");
    FileBuilder f = Numbered(5);
    if (streamOnly) {
      f.XRefStream(6, "/Size 7 /Root 1 0 R");
    } else {
      f.Classic("/Size 6 /Root 1 0 R");
    }
    std::string expected;
    {
      OpenDoc d(f.Bytes());
      Change(d, 5);
      expected = Save(d);
    }
    WriteFile(dir / "in.pdf", f.Bytes());
    // The value is the one Change gives object 5, 105, so these saves can be compared with
    // `expected`.
    auto change = [](PDFDoc& doc) {
      dynamic_cast<PDFDictionary*>(doc.GetObject(5, -1, true))->SetDictEntry(L"N", PDFInteger::CreateDirect(105), true);
    };
    {
      FileInput in(dir / "in.pdf");
      PDFDoc doc(&in);
      change(doc);
      FileOutput out(dir / "out.pdf");
      ASSERT_TRUE(out.good());
      doc.IncrementalSave(out);
      // The file is closed before it is read back, and good() is asked again afterwards so that an
      // error on closing is seen too.
      out.close();
      EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(jvo_testkit::ReadFile(dir / "out.pdf"), expected);
    ExpectQpdfCheck(dir / "out.pdf");
    {
      FileInput in(dir / "in.pdf");
      PDFDoc doc(&in);
      change(doc);
      std::ostringstream out;
      doc.IncrementalSave(out);
      EXPECT_EQ(out.str(), expected);
    }
    {
      OpenDoc d(f.Bytes());
      Change(d, 5);
      FileOutput out(dir / "from-stream.pdf");
      d->IncrementalSave(out);
      out.close();
      EXPECT_EQ(jvo_testkit::ReadFile(dir / "from-stream.pdf"), expected);
    }
    // One replacement is shorter than the file that was read and one is longer; both are refused,
    // and the message gives the present size first and the expected size second.
    for (const std::string& changed : {f.Bytes().substr(0, 100), f.Bytes() + "% more\n"}) {
      WriteFile(dir / "in.pdf", f.Bytes());
      FileInput in(dir / "in.pdf");
      PDFDoc doc(&in);
      change(doc);
      // The file changes only after the document has been read from it and edited.
      WriteFile(dir / "in.pdf", changed);
      FileOutput out(dir / "out.pdf");
      ExpectPDFException([&] { doc.IncrementalSave(out); },
                         "Input stream could not be read whole (" + std::to_string(changed.size()) + " of " +
                             std::to_string(f.Bytes().size()) + " bytes)",
                         ERR_GENERAL, "PDFDoc", "IncrementalSave");
    }
  }
}

// Between a file and a pipe the kernel does not copy: the bytes go through a buffer, or the
// caller is told so.
TEST(PDFDocSaveTest, CopiesIntoAPipeGoThroughABuffer) {
  TempDir dir;
  const std::string bytes = jvo_testkit::RandomBytes(300000);
  WriteFile(dir / "data", bytes);
  const int source = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string received;
  // The data is larger than a pipe usually holds, so something has to read while the copy runs or
  // the writer would block.
  std::thread reader([&] {
    char block[65536];
    ssize_t n;
    while ((n = read(ends[0], block, sizeof block)) > 0) received.append(block, static_cast<size_t>(n));
  });
  // The refused call must not have written anything, as the final comparison allows only the
  // second copy's bytes. EXPECT is used while the thread runs, because returning early with a
  // joinable thread would end the program.
  EXPECT_EQ(CopyFileBytes(source, 0, ends[1], nullptr, bytes.size(), false), kCopyUnsupported);
  EXPECT_EQ(CopyFileBytes(source, 1000, ends[1], nullptr, bytes.size(), true),
            static_cast<int64_t>(bytes.size() - 1000));  // the file ends first
  // The reader's loop ends only when the write end is closed, so this has to come before join().
  close(ends[1]);
  reader.join();
  close(ends[0]);
  close(source);
  EXPECT_EQ(received, bytes.substr(1000));
}

// A kernel copy that gets nothing at its first call counts as a refusal (leaving no blocks
// reserved past the end); one that ends after taking some bytes reports them.
TEST(PDFDocSaveTest, CopyGettingNothingAtFirstIsARefusal) {
  TempDir dir;
  WriteFile(dir / "data", "abc");
  const int source = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
  const int target = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(source, 0);
  ASSERT_GE(target, 0);
  // The source has three bytes, so a copy from offset 3 finds nothing to take.
  EXPECT_EQ(CopyFileBytes(source, 3, target, nullptr, 10, false), kCopyUnsupported);
  struct stat st {};
  ASSERT_EQ(fstat(target, &st), 0);
  EXPECT_EQ(st.st_blocks, 0);
  // With the last argument true the end of the source is an ordinary result, 0 bytes, and not a
  // refusal.
  EXPECT_EQ(CopyFileBytes(source, 3, target, nullptr, 10, true), 0);
  // Ten bytes are asked for, but only "bc" remains after offset 1, so the result is 2.
  EXPECT_EQ(CopyFileBytes(source, 1, target, nullptr, 10, false), 2);
  close(target);
  close(source);
  EXPECT_EQ(jvo_testkit::ReadFile(dir / "out"), "bc");
}

// The kernel refuses to copy into a file opened for appending: the blocks reserved for the
// copy are given back, and the target's own bytes stay.
TEST(PDFDocSaveTest, RefusedCopyLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string bytes = jvo_testkit::RandomBytes(1 << 20), held = jvo_testkit::RandomBytes(20000);
  WriteFile(dir / "data", bytes);
  WriteFile(dir / "out", held);
  const int source = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
  const int target = open((dir / "out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(source, 0);
  ASSERT_GE(target, 0);
  struct stat before {}, after {};
  ASSERT_EQ(fstat(target, &before), 0);
  // The request is far larger than the 20000 bytes already in the target, so blocks left reserved
  // would show in st_blocks even if st_size stayed the same.
  EXPECT_EQ(CopyFileBytes(source, 0, target, nullptr, bytes.size(), false), kCopyUnsupported);
  ASSERT_EQ(fstat(target, &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  EXPECT_TRUE(jvo_testkit::ReadFile(dir / "out") == held);
  // The same copy succeeds with the last argument true, and append mode places the bytes after
  // those the target already held.
  EXPECT_EQ(CopyFileBytes(source, 0, target, nullptr, bytes.size(), true), static_cast<int64_t>(bytes.size()));
  close(target);
  close(source);
  // Comparing inside EXPECT_TRUE keeps a failure from printing more than a megabyte of random
  // bytes.
  EXPECT_TRUE(jvo_testkit::ReadFile(dir / "out") == held + bytes);
}

}  // namespace

}  // namespace pdf_doc_save_test
