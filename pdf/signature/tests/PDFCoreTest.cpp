// The signing facade: opening files and buffers that qpdf wrote, page
// geometry as qpdf sees it, the state rules, the invisible form saved as an
// update that qpdf accepts, and writing files safely.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "DocFiles.h"
#include "SigTestKit.h"
#include "TestHelpers.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFXObject.h"

namespace pdf_core_test {

using namespace JVOPDFCoreLib;
using jvo_sig_test::Bytes;
using jvo_sig_test::ExpectCoreError;
using jvo_sig_test::Str;
using jvo_sig_test::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// The folder is shared by the suite, so a fixture that one test had qpdf write is reused by the
// tests after it. The facade is not shared: gtest builds a new fixture object for each test, and
// with it a new core in the closed state.
class PDFCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    JVOPDFCore_InitOpenSSL();
    dir = new TempDir("jvo-pdfcore");
  }
  static void TearDownTestSuite() { delete dir; }
  // Returns the path of the fixture and has it written on the first request. The kind must be one
  // that QpdfFixture lists, because options.at throws for an unknown one.
  static std::string File(const std::string& kind) { return jvo_sig_test::QpdfFixture(dir->path(), kind); }

  std::unique_ptr<PDFCore> core{PDFCore::Create()};
  static TempDir* dir;
};

TempDir* PDFCoreTest::dir = nullptr;

TEST_F(PDFCoreTest, PagesAndSizesAreThoseQpdfShows) {
  EXPECT_EQ(core->GetVersion(), L"2.1.11.0");
  bool fromMemory = false;
  for (const char* name : {"classic", "objstm", "encrypted"}) {
    SCOPED_TRACE(name);
    const std::vector<jvo_sig_test::QpdfPage> pages = jvo_sig_test::QpdfPageBoxes(File(name));
    // ASSERT rather than EXPECT, since the loop below indexes pages up to n - 1 = 2.
    ASSERT_EQ(pages.size(), 3u);
    // Files and buffers in turn: both must read the same.
    fromMemory = !fromMemory;
    // The flag is flipped before it is read, so classic and encrypted come from a buffer and
    // objstm from a file.
    if (fromMemory)
      core->OpenPDFBuffer(Bytes(ReadFile(File(name))));
    else
      core->OpenFile(W(File(name)));
    EXPECT_EQ(core->Document_GetPageCount(), 3);
    EXPECT_EQ(core->Document_GetTotalRevisionCount(), 1);
    for (int n = 1; n <= 3; ++n) {
      const jvo_sig_test::QpdfPage& p = pages[n - 1];
      // A box holds left, bottom, right, top, so width is [2] - [0] and height is [3] - [1].
      EXPECT_DOUBLE_EQ(core->GetPageWidth(n), p.box[2] - p.box[0]) << "page " << n;
      EXPECT_DOUBLE_EQ(core->GetPageHeight(n), p.box[3] - p.box[1]) << "page " << n;
      // A default unit is 1/72 inch, or 25.4 / 72 = 0.3528 mm, and /UserUnit multiplies it.
      EXPECT_DOUBLE_EQ(core->GetPageUserUnitSizeInMetrics(n), p.userUnit * 25.4 / 72) << n;
    }
    // The page with /UserUnit 2: 0.7056 mm per unit; the size stays in units.
    EXPECT_NEAR(core->GetPageUserUnitSizeInMetrics(3), 0.7056, 1e-4);
    // Page 2 has the crop box [10 20 410 620] inside a media box 500 wide. The width 410 - 10 =
    // 400 shows that the crop box counts, and that its left edge is subtracted.
    EXPECT_DOUBLE_EQ(core->GetPageWidth(2), 400);

    // The raw bytes are the input, and reading them moves nothing.
    const std::string input = ReadFile(File(name));
    EXPECT_EQ(core->Document_GetFileSize(), static_cast<int>(input.size()));
    EXPECT_EQ(Str(core->Document_GetRawBytes()), input);
    EXPECT_EQ(core->Document_GetFileSize(), static_cast<int>(input.size()));
    // Without this the next round would fail, as opening a second document raises
    // ERR_DOCUMENT_OPEN.
    core->Close();
  }
}

// One facade goes through all the failures in a row. A document left half open would show up in
// the next call, and the good file opened at the end proves that the facade is still usable.
TEST_F(PDFCoreTest, OpenFailuresLeaveTheFacadeClosed) {
  const std::string damaged = *dir / "damaged.pdf";
  WriteFile(damaged, "%PDF-1.4\nnothing else here\n");
  // 2 GiB without data blocks: refused before a byte is read.
  const std::string huge = *dir / "huge.pdf";
  { std::ofstream(huge) << "%PDF-1.4\n"; }
  // Growing the file with truncate makes it sparse. The size 1LL << 31 is 2147483648, one more
  // than a signed 32-bit int can hold; the LL keeps the shift itself from overflowing.
  ASSERT_EQ(truncate(huge.c_str(), 1LL << 31), 0);

  struct Case {
    std::string path;
    e_errCodes code;
  } cases[] = {
      {*dir / "missing.pdf", ERR_FILE_NOT_FOUND},
      {dir->path(), ERR_FILE_NOT_FOUND},
      {File("userpw"), ERR_USER_PASSWORD_REQUIRED},
      {damaged, ERR_MALFORMED_PDF},
      {huge, ERR_UNSUPPORTED_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectCoreError([&] { core->OpenFile(W(c.path)); }, c.code);
    // The page count serves as the probe for the closed state, because it needs nothing but an
    // open document.
    ExpectCoreError([&] { core->Document_GetPageCount(); }, ERR_NO_DOCUMENT);
  }
  ExpectCoreError([&] { core->OpenPDFBuffer(Bytes(ReadFile(damaged))); }, ERR_MALFORMED_PDF);
  core->OpenFile(W(File("classic")));
  EXPECT_EQ(core->Document_GetPageCount(), 3);
  unlink(huge.c_str());
}

// Which operation each state allows (ok), otherwise the code raised.
TEST_F(PDFCoreTest, StateRules) {
  // The order matters twice: the values index Op::codes, and the set-up below compares with >=
  // Prepared, so Written must come after Prepared.
  enum State { Closed, Open, Prepared, Written };
  struct Op {
    const char* name;
    std::function<void(PDFCore&)> run;
    // Zero means the call must succeed; another value is cast back to e_errCodes and must be the
    // code raised.
    int codes[4];  // in Closed, Open, Prepared, Written
  };
  const std::string classic = File("classic");
  // The cast lets the table pass a profile by number, including 5, which must be refused as
  // unknown.
  auto profile = [](int p) { return static_cast<PDFCore::CryptoProfile>(p); };
  const int ok = 0, open = ERR_DOCUMENT_OPEN, none = ERR_NO_DOCUMENT, late = ERR_STATE_CONFLICT,
            unprepared = ERR_NOT_PREPARED, unsaved = ERR_NOTHING_SAVED;
  // Read a row from left to right as the life of a document. GetDataToBeSigned, for example, works
  // only between Prepare and Insert, and Insert itself is refused once it has been done. The rows
  // for profiles 1 and 5 give ERR_STATE_CONFLICT after a Prepare, so the state is checked before
  // the profile. A new operation needs a code for each of the four states.
  const Op ops[] = {
      {"OpenFile", [&](PDFCore& c) { c.OpenFile(W(classic)); }, {ok, open, open, open}},
      {"Document_GetPageCount", [](PDFCore& c) { c.Document_GetPageCount(); }, {none, ok, ok, ok}},
      {"Document_GetFileSize", [](PDFCore& c) { c.Document_GetFileSize(); }, {none, ok, ok, ok}},
      {"GetPageWidth", [](PDFCore& c) { c.GetPageWidth(1); }, {none, ok, ok, ok}},
      {"PDFSig_SetSignaturePage", [](PDFCore& c) { c.PDFSig_SetSignaturePage(2); }, {none, ok, ok, ok}},
      {"PDFSig_SetRectangle", [](PDFCore& c) { c.PDFSig_SetRectangle(0, 0, 10, 10); }, {none, ok, ok, ok}},
      {"PDFSig_SetAppearance", [](PDFCore& c) { c.PDFSig_SetAppearance(PDFCore::saImage); }, {ok, ok, ok, ok}},
      {"PDFSig_SetName", [](PDFCore& c) { c.PDFSig_SetName(L"n"); }, {ok, ok, ok, ok}},
      {"SetContentsByteSize", [](PDFCore& c) { c.SetContentsByteSize(10); }, {ok, ok, ok, ok}},
      {"PDFSig_GetM", [](PDFCore& c) { c.PDFSig_GetM(); }, {none, unprepared, ok, unprepared}},
      {"ModifyPDFAMetadata", [](PDFCore& c) { c.ModifyPDFAMetadata(); }, {none, ok, late, late}},
      {"Prepare", [&](PDFCore& c) { c.PrepareSignatureDictionary(profile(0)); }, {none, ok, late, late}},
      {"Prepare 1", [&](PDFCore& c) { c.PrepareSignatureDictionary(profile(1)); },
       {none, ERR_UNSUPPORTED_FORMAT, late, late}},
      {"Prepare 5", [&](PDFCore& c) { c.PrepareSignatureDictionary(profile(5)); },
       {none, ERR_UNKNOWN_PROFILE, late, late}},
      {"GetDataToBeSigned", [](PDFCore& c) { c.GetDataToBeSigned(); }, {none, unprepared, ok, unprepared}},
      {"GetSignatureContentsSize", [](PDFCore& c) { c.GetSignatureContentsSize(); },
       {none, unprepared, ok, unprepared}},
      {"Insert", [](PDFCore& c) { c.InsertSignatureDictionaryContents({1}); }, {none, unprepared, ok, unprepared}},
      {"ClearOutputTarget", [](PDFCore& c) { c.ClearOutputTarget(); }, {ok, ok, late, late}},
      {"WritePDFBuffer", [](PDFCore& c) { c.WritePDFBuffer(); }, {unsaved, unsaved, unsaved, ok}},
      {"EnumerateSignatures", [](PDFCore& c) { c.EnumerateSignatures(); }, {none, ok, ok, ok}},
      {"Close", [](PDFCore& c) { c.Close(); }, {ok, ok, ok, ok}},
  };
  for (const Op& op : ops) {
    for (State state : {Closed, Open, Prepared, Written}) {
      SCOPED_TRACE(std::string(op.name) + " in state " + std::to_string(state));
      // Operations such as Close and Insert change the state, so each combination starts from a
      // new facade.
      std::unique_ptr<PDFCore> c(PDFCore::Create());
      if (state != Closed) {
        c->OpenFile(W(classic));
        // Set before Prepare, while the document is merely open; the two bytes inserted below fit
        // well within 100.
        c->SetContentsByteSize(100);
      }
      // The states build on each other: Written passes through Open and Prepared first, and only
      // then inserts the contents.
      if (state >= Prepared) c->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
      // 30 00 is an empty DER SEQUENCE. The content is not what counts here, as the Insert row
      // succeeds with the single byte 1.
      if (state == Written) c->InsertSignatureDictionaryContents({0x30, 0x00});
      const int expected = op.codes[state];
      if (expected == ok)
        op.run(*c);
      else
        ExpectCoreError([&] { op.run(*c); }, static_cast<e_errCodes>(expected));
    }
  }
  // A refused profile leaves the document as it was: nothing to write.
  core->OpenFile(W(classic));
  ExpectCoreError([&] { core->PrepareSignatureDictionary(profile(1)); }, ERR_UNSUPPORTED_FORMAT);
  // Had the refused Prepare already added objects or moved the state on, this call would return a
  // buffer instead of raising.
  ExpectCoreError([&] { core->WritePDFBuffer(); }, ERR_NOTHING_SAVED);
}

TEST_F(PDFCoreTest, ArgumentChecks) {
  core->PDFSig_SetAppearance(PDFCore::saImage);  // no document needed
  ExpectCoreError([&] { core->PDFSig_SetAppearance(static_cast<PDFCore::SignatureAppearance>(4)); }, ERR_BAD_ARGUMENT);
  // The refused value 4 must not overwrite the setting made before it.
  EXPECT_EQ(core->GetAppearance(), PDFCore::saImage);
  // This setter does not raise for 3; the value reads back as clNoChangesAllowed.
  core->PDFSig_SetCertificationLevel(static_cast<PDFCore::CertificationLevel>(3));
  EXPECT_EQ(core->GetCertificationLevel(), PDFCore::clNoChangesAllowed);
  // The setters look for the file at once, with no document open, so a wrong path shows up here
  // and not at signing time.
  ExpectCoreError([&] { core->PDFSig_SetFontFile(W(*dir / "no-font.ttf")); }, ERR_FILE_NOT_FOUND);
  ExpectCoreError([&] { core->PDFSig_SetSignatureImage(W(*dir / "no-image.png")); }, ERR_FILE_NOT_FOUND);
  ExpectCoreError([&] { core->PDFSig_SetSignatureBackgroundImage(W(*dir / "no.png")); }, ERR_FILE_NOT_FOUND);

  core->OpenFile(W(File("classic")));
  // Pages count from 1, so 0 and 4 are the nearest numbers outside a document of three pages.
  for (int page : {0, 4}) {
    ExpectCoreError([&] { core->GetPageWidth(page); }, ERR_BAD_ARGUMENT);
    ExpectCoreError([&] { core->PDFSig_SetSignaturePage(page); }, ERR_BAD_ARGUMENT);
  }
  // The rectangle must lie on the signature page (page 2: 400 x 600 units).
  core->PDFSig_SetSignaturePage(2);
  // The limits themselves are allowed. The third argument may reach the page height 600 and the
  // fourth the width 400, so swapping the two would fail on this page.
  core->PDFSig_SetRectangle(0, 0, 600, 400);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each row breaks one limit: one unit too far in either direction, a negative start, or NaN.
  // Comparisons with NaN are false, so a check that only looks for values below or above the
  // limits would let it pass.
  const float bad[][4] = {{0, 0, 601, 400}, {0, 0, 600, 401}, {-0.5f, 0, 10, 10}, {nan, 0, 1, 1},
                          {0, 0, nan, 1}};
  for (const auto& r : bad) ExpectCoreError([&] { core->PDFSig_SetRectangle(r[0], r[1], r[2], r[3]); }, ERR_BAD_ARGUMENT);

}

TEST_F(PDFCoreTest, LoadFromFileReadsTheWholeFile) {
  const std::string path = *dir / "blob.bin";
  // 307207 bytes, which is not a multiple of 1024, so a loader that reads in blocks must also
  // handle a short last one.
  const std::string data = jvo_testkit::RandomBytes(300 * 1024 + 7);
  WriteFile(path, data);
  // The limit equals the size, which is still allowed.
  EXPECT_EQ(Str(FileUtils::LoadFromFile(W(path), data.size())), data);
  EXPECT_TRUE(FileUtils::FileExists(W(path)));
  jvo_pdf_test::ExpectPDFException([&] { FileUtils::LoadFromFile(W(*dir / "none"), data.size()); },
                                    "Error occured in loading file. \"" + *dir / "none" +
                                        "\": No such file or directory",
                                    ERR_GENERAL, "FileUtils", "LoadFromFile");
}

// Only a regular file within the limit is read or mapped: a FIFO (with a writer waiting or none),
// /dev/zero, a folder and a socket are refused at once, naming the file and why, and a file
// larger than the limit likewise; the descriptor opened for it is closed in every case.
TEST_F(PDFCoreTest, MapFileAndLoadFromFileTakeRegularFilesWithinTheLimit) {
  const size_t descriptors = jvo_sig_test::Entries("/proc/self/fd").size();
  const std::string path = *dir / "font.bin";
  const std::string data = jvo_testkit::RandomBytes(200 * 1024 + 3);
  WriteFile(path, data);
  WriteFile(*dir / "empty", "");
  const std::vector<jvo_testkit::SpecialFile> specials = jvo_testkit::SpecialFiles(dir->path(), "font");
  // A writer waits on the FIFO: a reader that opened it for reading would take its bytes.
  std::atomic<bool> done{false};
  // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for reading. A
  // valid descriptor therefore proves that a loader opened it as a reader. The check relies on the
  // FIFO being the first entry of specials.
  std::thread writer([&] {
    while (!done) {
      const int fd = open(specials[0].path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ADD_FAILURE() << "the FIFO was opened for reading";
        close(fd);
      }
      usleep(1000);
    }
  });
  // The unary plus turns both lambdas into function pointers of one type; two closure types could
  // not share the braced list. Both loaders thus pass the same checks, and the mapped one must
  // report its errors under the name LoadFromFile too.
  for (const auto& load : {+[](const std::wstring& p, uint64_t limit) { return Str(FileUtils::LoadFromFile(p, limit)); },
                           +[](const std::wstring& p, uint64_t limit) {
                             // The string copies the bytes while b still holds the mapping.
                             const SharedBytes b = FileUtils::MapFile(p, limit);
                             return std::string(reinterpret_cast<const char*>(b.data.get()), b.size);
                           }}) {
    // Compared inside EXPECT_TRUE, so a mismatch does not print 200 KiB of binary data.
    EXPECT_TRUE(load(W(path), data.size()) == data);
    // An empty file is valid input even with a limit of 0. It is an edge case for mapping, since
    // mmap refuses a length of zero.
    EXPECT_EQ(load(W(*dir / "empty"), 0), "");
    // One byte below the size: 204802 is the limit and 204803 the size, and the message must give
    // both.
    jvo_pdf_test::ExpectPDFException([&] { load(W(path), data.size() - 1); },
                                     "Error occured in loading file. \"" + path + "\": larger than " +
                                         std::to_string(data.size() - 1) + " bytes (" + std::to_string(data.size()) + ")",
                                     ERR_GENERAL, "FileUtils", "LoadFromFile");
    for (const jvo_testkit::SpecialFile& special : specials) {
      SCOPED_TRACE(special.kind);
      // Opening a FIFO that has no writer can block, and /dev/zero never ends. The time limit
      // turns such a hang into a failure.
      jvo_testkit::WithinSeconds(5, special.kind, [&] {
        // The limit of 1 GiB is generous, so that the refusal comes from the kind of file and not
        // from its size.
        jvo_pdf_test::ExpectPDFException([&] { load(W(special.path), uint64_t(1) << 30); },
                                         "Error occured in loading file. \"" + special.path + "\": a " +
                                             special.reason + ", not a regular file",
                                         ERR_GENERAL, "FileUtils", "LoadFromFile");
      });
    }
  }
  // Must come before join, because the writer loops until it sees the flag.
  done = true;
  writer.join();
  EXPECT_EQ(jvo_sig_test::Entries("/proc/self/fd").size(), descriptors);
}

// The invisible form, saved as an update of files of both cross-reference kinds.
TEST_F(PDFCoreTest, InvisibleFormIsWrittenAsAnUpdateQpdfAccepts) {
  for (const char* name : {"classic", "objstm", "encrypted"}) {
    SCOPED_TRACE(name);
    const std::string input = ReadFile(File(name));
    core->OpenFile(W(File(name)));
    PDFFormXO* form = core->prepareSignatureAppearance();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->GetIsDirect());
    // Kept as a number, because the object is looked up in the output after the document has been
    // closed.
    const unsigned num = form->GetObjectNumber();

    const std::vector<unsigned char> buffer = core->WritePDFBuffer();
    // Writing twice must give the same bytes; a second call may not append another update.
    EXPECT_EQ(core->WritePDFBuffer(), buffer);
    const std::string out = *dir / (std::string(name) + "-form.pdf");
    core->WriteFile(W(out));
    core->Close();
    EXPECT_EQ(ReadFile(out), Str(buffer));

    // The input is a prefix of the output.
    EXPECT_EQ(RunOk({"cmp", "-n", std::to_string(input.size()), File(name), out}).exitCode, 0);
    jvo_sig_test::ExpectQpdfCheck(out);
    const Json::Value table = jvo_sig_test::QpdfTable(out);
    // qpdf names objects by number and generation, for example "obj:12 0 R". A new object has
    // generation 0.
    const Json::Value& obj = table["obj:" + std::to_string(num) + " 0 R"];
    const Json::Value& dict = obj["stream"]["dict"];
    ASSERT_TRUE(dict.isObject()) << obj;
    EXPECT_EQ(dict["/Type"].asString(), "/XObject");
    EXPECT_EQ(dict["/Subtype"].asString(), "/Form");
    EXPECT_EQ(dict["/FormType"].asInt(), 1);
    ASSERT_EQ(dict["/BBox"].size(), 4u);
    // A box without area is what makes the form invisible.
    for (const Json::Value& v : dict["/BBox"]) EXPECT_EQ(v.asDouble(), 0);
    const double matrix[] = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(dict["/Matrix"].size(), 6u);
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(dict["/Matrix"][i].asDouble(), matrix[i]);
    const Json::Value& procSet = dict["/Resources"]["/ProcSet"];
    ASSERT_EQ(procSet.size(), 5u);
    const char* names[] = {"/PDF", "/Text", "/ImageB", "/ImageC", "/ImageI"};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(procSet[i].asString(), names[i]);
    EXPECT_EQ(dict["/Resources"].size(), 1u);
    EXPECT_TRUE(dict["/DR"].isObject());
    EXPECT_EQ(dict["/DR"].size(), 0u);
    EXPECT_EQ(dict["/Length"].asInt(), 0);
  }
}

TEST_F(PDFCoreTest, MetadataAmendmentIsBlankedInTheOutput) {
  const std::string xml = "<x:xmpmeta><pdfaid:amd>A</pdfaid:amd></x:xmpmeta>";
  jvo_doc_test::FileBuilder f("%PDF-1.4\n");
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 3 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  f.Stream(3, "/Type /Metadata /Subtype /XML", xml);
  f.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  f.Classic("/Size 5 /Root 1 0 R");
  const std::string input = f.Bytes();

  // The element is blanked in a new version of the stream: the bytes of the
  // input (which earlier signatures may cover) stay as they are.
  core->OpenPDFBuffer(Bytes(input));
  // Blanking the element counts as a change to save, so WriteFile works afterwards without a
  // signature being prepared.
  core->ModifyPDFAMetadata();
  const std::string path = *dir / "metadata.pdf";
  core->WriteFile(W(path));
  EXPECT_EQ(ReadFile(path).compare(0, input.size(), input), 0);
  std::string expected = xml;
  // The element with its tags is 12 + 1 + 13 = 26 characters long. As many spaces take its place,
  // so the text around it keeps its position.
  expected.replace(expected.find("<pdfaid:amd>"), 26, std::string(26, ' '));
  // qpdf resolves object 3 to its newest version, here the one in the update, and decodes the
  // stream.
  EXPECT_EQ(RunOk({"qpdf", "--show-object=3", "--filtered-stream-data", path}).out, expected);
  ExpectCoreError([&] { core->ModifyPDFAMetadata(); }, ERR_STATE_CONFLICT);
}

// A child process whose file size limit cuts the write short (the limit holds
// for root as well); it reports the code it caught as its exit status.
int WriteUnderFileSizeLimit(PDFCore& core, const std::string& path, rlim_t limit) {
  // The limit applies to a whole process and, once the hard limit is lowered, an ordinary user
  // cannot raise it again. The child works on its own copy of core, so the parent's document is
  // untouched.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    int code = 0;
    try {
      core.WriteFile(W(path));
    } catch (const PDFCoreException& e) {
      // An exit status keeps eight bits, so the code must stay below 256 to arrive intact, and
      // below 100 to differ from the values for other outcomes.
      code = e.GetErrCode();
    } catch (...) {
      code = 100;
    }
    // _exit skips static destructors and exit handlers, which belong to the parent test process.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The result is 0 for a write that succeeded, the error code, 100 for another exception, or 200
  // plus the signal number if the child was killed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

TEST_F(PDFCoreTest, WriteFileReplacesTheTargetOnlyWhenComplete) {
  // A folder of its own, so that counting its entries reveals a leftover temporary file.
  TempDir out("jvo-pdfcore-write");
  const std::string target = out / "target.pdf";
  WriteFile(target, "old content");
  core->OpenFile(W(File("classic")));
  core->prepareSignatureAppearance();
  const std::vector<unsigned char> output = core->WritePDFBuffer();

  // Half the output size lets the write begin and then fail part of the way.
  EXPECT_EQ(WriteUnderFileSizeLimit(*core, target, output.size() / 2), ERR_OUTPUT_FILE);
  EXPECT_EQ(ReadFile(target), "old content");
  EXPECT_EQ(jvo_sig_test::Entries(out.path()).size(), 1u) << "a temporary file was left";

  // A folder that does not exist: nothing written.
  ExpectCoreError([&] { core->WriteFile(W(out / "none/x.pdf")); }, ERR_OUTPUT_FILE);

  core->WriteFile(W(target));
  EXPECT_EQ(ReadFile(target), Str(output));
  EXPECT_EQ(jvo_sig_test::Entries(out.path()).size(), 1u);
}

TEST_F(PDFCoreTest, WriteFileOntoItsOwnInput) {
  TempDir out("jvo-pdfcore-self");
  const std::string path = out / "self.pdf";
  const std::string input = ReadFile(File("objstm"));
  WriteFile(path, input);
  core->OpenFile(W(path));
  core->prepareSignatureAppearance();
  core->WriteFile(W(path));
  // The document still reads its (replaced) input.
  EXPECT_EQ(Str(core->Document_GetRawBytes()), input);
  core->Close();
  const std::string written = ReadFile(path);
  EXPECT_EQ(written.compare(0, input.size(), input), 0);
  EXPECT_GT(written.size(), input.size());
  jvo_sig_test::ExpectQpdfCheck(path);
  core->OpenFile(W(path));
  // The input counts as one revision and the appended update as the second.
  EXPECT_EQ(core->Document_GetTotalRevisionCount(), 2);
}

}  // namespace

}  // namespace pdf_core_test
