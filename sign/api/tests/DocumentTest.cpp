// Documents on a thread: opening from a file or memory, page counts and sizes, the thread's
// life cycle, threads without JVOPDF_InitThread and threads working side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "ThreadState.h"
#include "jvo/api/JVOPDF.h"

namespace document_test {

using apitest::Code;
using apitest::LastError;
using apitest::ThreadTest;
using apitest::W;
using jvo_testkit::RecordingLog;

namespace {

// The sizes start at zero, so they stay defined when a call fails without writing them. rc has no
// start value and is set before PageSize returns.
struct Size {
  long rc;
  float width = 0, height = 0;
};

// The page number goes to the library unchanged and rc is handed back unchecked, so the same
// helper serves valid, negative and out-of-range pages.
Size PageSize(int page) {
  Size s;
  s.rc = JVOPDF_GetPageDimension(page, &s.width, &s.height);
  return s;
}

// A count of -1 matches no expected value if the call leaves it unwritten. EXPECT is needed here
// because the ASSERT macros can't be used in a function that returns a value.
int PageCount() {
  int count = -1;
  EXPECT_EQ(JVOPDF_GetPageCount(&count), 0);
  return count;
}

// These tests open documents without calling JVOPDF_InitThread, so they rely on ThreadTest to
// leave the thread initialised. The ThreadLifeCycle tests use no fixture and run the API on
// threads of their own.
class DocumentTest : public ThreadTest {};

TEST_F(DocumentTest, PagesInPointsAndMillimetres) {
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(PageCount(), 1);
  Size a4 = PageSize(0);
  ASSERT_EQ(a4.rc, 0);
  // A point is 1/72 inch, so the A4 width is 210 / 25.4 * 72 = 595.276 and the height 297 / 25.4 *
  // 72 = 841.89.
  EXPECT_NEAR(a4.width, 595.276, 0.001);
  EXPECT_NEAR(a4.height, 841.89, 0.001);
  // The unit changes for the document already open, with no new open in between. On a one-page
  // document -1 names the same page as 0.
  ASSERT_EQ(JVOPDF_SetUseMetricSystem(1), 0);
  a4 = PageSize(-1);
  ASSERT_EQ(a4.rc, 0);
  EXPECT_NEAR(a4.width, 210, 0.01);
  EXPECT_NEAR(a4.height, 297, 0.01);

  // A second document replaces the first; pages count from the front and from the back.
  RecordingLog::Clear();
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::ThreePagePdf()).c_str()), 0);
  const std::vector<std::wstring> debug = apitest::VelmarkLines(5);
  EXPECT_NE(std::find(debug.begin(), debug.end(), L"Another file already opened, closing first"), debug.end());
  EXPECT_EQ(PageCount(), 3);
  // The millimetre setting outlives the change of document. With three pages, -1 is index 2 and -3
  // is index 0; the 215.9 x 279.4 page is 8.5 x 11 inches.
  Size last = PageSize(-1), letter = PageSize(1), first = PageSize(-3);
  EXPECT_NEAR(last.width, 210, 0.01);
  EXPECT_NEAR(last.height, 148, 0.01);
  EXPECT_NEAR(letter.width, 215.9, 0.01);
  EXPECT_NEAR(letter.height, 279.4, 0.01);
  EXPECT_NEAR(first.height, 297, 0.01);
  // The message counts pages from one, after a negative index has had the page count added: 3
  // gives 4, and -4 gives -4 + 3 + 1 = 0. The two extremes show that the sum must not wrap at 32
  // bits: 2147483647 gives 2147483648, and -2147483648 gives -2147483644.
  struct Case {
    int page;
    std::wstring error;
  } outside[] = {{3, L"Page number out of bounds. Tried page number =4/3"},
                 {-4, L"Page number out of bounds. Tried page number =0/3"},
                 {0x7FFFFFFF, L"Page number out of bounds. Tried page number =2147483648/3"},
                 {-0x7FFFFFFF - 1, L"Page number out of bounds. Tried page number =-2147483644/3"}};
  for (const Case& c : outside) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(PageSize(c.page).rc, JVOPDF_E_PAGE);
    EXPECT_EQ(LastError(), c.error);
  }
}

// Each case checks the return code, the start of the error text and that no document is open
// afterwards. The lambdas run only in the loop at the end, so the folder and the paths they
// capture by reference must live until then.
TEST_F(DocumentTest, OpenRefusals) {
  jvo_testkit::TempDir dir;
  const std::string damaged = dir / "damaged.pdf", locked = dir / "locked.pdf";
  const std::string aesR5 = dir / "aes-r5.pdf", aesR6 = dir / "aes-r6.pdf";
  // The header and the end marker are there but no objects between them, so a check of those two
  // alone would accept the file.
  jvo_testkit::WriteFile(damaged, "%PDF-1.7\nthis is no document\n%%EOF\n");
  // This file needs the password "user" to open, which JVOPDF_OpenFile has no way to pass. With
  // AES turned off the cipher is RC4, which qpdf counts as weak, hence the extra flag.
  jvo_testkit::RunOk({"qpdf", "--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--",
                      apitest::A4Pdf(), locked});
  // AES-256 with an empty user password: the older draft revision and the standard one.
  jvo_testkit::RunOk({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "256", "--force-R5", "--",
                      apitest::A4Pdf(), aesR5});
  jvo_testkit::RunOk({"qpdf", "--encrypt", "", "owner", "256", "--", apitest::A4Pdf(), aesR6});
  // The array has five bytes with its closing zero; the in-memory case passes 4 to leave that out.
  // The size 0 case passes this valid pointer so that only the size can be refused, while the null
  // case also has size 0 and so fixes that the pointer is checked first.
  const unsigned char bytes[] = "%PDF";
  struct Case {
    const char* what;
    std::function<long()> open;
    long rc;
    std::wstring error;  // its beginning
  } cases[] = {
      {"null name", [] { return JVOPDF_OpenFile(nullptr); }, JVOPDF_E_INVALIDARG, L"Bad parameter. filename == NULL!"},
      {"null data", [] { return JVOPDF_OpenFileFromMemory(nullptr, 0); }, JVOPDF_E_INVALIDARG,
       L"Bad parameter. data == NULL!"},
      {"size 0", [&] { return JVOPDF_OpenFileFromMemory(bytes, 0); }, JVOPDF_E_INVALIDARG,
       L"Bad parameter. size == 0!"},
      {"damaged", [&] { return JVOPDF_OpenFile(W(damaged).c_str()); }, JVOPDF_E_FILE,
       L"PDFCore error during OpenFile/Close. errCode=2 errText="},
      {"user password", [&] { return JVOPDF_OpenFile(W(locked).c_str()); }, JVOPDF_E_ENCRYPTED,
       L"PDFCore error during OpenFile/Close. errCode=15 errText="},
      {"AES-256 R5", [&] { return JVOPDF_OpenFile(W(aesR5).c_str()); }, JVOPDF_E_ENCRYPTED,
       L"PDFCore error during OpenFile/Close. errCode=16 errText="},
      {"AES-256 R6", [&] { return JVOPDF_OpenFile(W(aesR6).c_str()); }, JVOPDF_E_ENCRYPTED,
       L"PDFCore error during OpenFile/Close. errCode=16 errText="},
      {"missing", [&] { return JVOPDF_OpenFile(W(dir / "missing.pdf").c_str()); }, JVOPDF_E_INTERNAL,
       L"PDFCore error during OpenFile/Close. errCode=5 errText="},
      {"damaged in memory", [&] { return JVOPDF_OpenFileFromMemory(bytes, 4); }, JVOPDF_E_FILE,
       L"PDFCore error during OpenPDFBuffer/Close. errCode=2 errText="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog::Clear();
    EXPECT_EQ(c.open(), c.rc);
    // substr cuts to the length of the expected beginning, so whatever follows "errText=" is left
    // open. A message shorter than that fails the comparison and does not throw.
    EXPECT_EQ(LastError().substr(0, c.error.size()), c.error) << apitest::Utf8(LastError());
    int count = 0;
    // The answer is "no file" and not "not initialized", so the thread stays usable after a
    // refusal. No case here opens a document first, so this says nothing about one that was
    // already open.
    EXPECT_EQ(JVOPDF_GetPageCount(&count), JVOPDF_E_NO_FILE);
  }
}

// A file that cannot be opened keeps its code, and the log names the file and the system's reason.
TEST_F(DocumentTest, OpenFailureNamesTheCause) {
  jvo_testkit::TempDir dir;
  const std::string folder = dir / "složka €";
  // The folder must exist, or the third case would report a missing file instead of a directory.
  jvo_testkit::RunOk({"mkdir", folder});
  struct Case {
    std::string path;
    const wchar_t* cause;
  } cases[] = {
      {dir / "Příliš žluťoučký kůň 東京.pdf", L"No such file or directory"},
      {dir / "nowhere/a.pdf", L"No such file or directory"},
      {folder, L"a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingLog::Clear();
    EXPECT_EQ(JVOPDF_OpenFile(W(c.path).c_str()), JVOPDF_E_INTERNAL);
    // All three cases return the same code, so only the log tells them apart. One record of level
    // 2 that holds the quoted path, a colon and the cause is enough, whatever text surrounds it.
    const std::wstring expected = L"\"" + W(c.path) + L"\": " + c.cause;
    bool named = false;
    for (const jvo_testkit::LogRecord& r : RecordingLog::Records())
      named = named || (r.level == 2 && r.text.find(expected) != std::wstring::npos);
    EXPECT_TRUE(named) << RecordingLog::Dump();
  }
}

// The document is opened again from the core's copy or the kept name, never from the caller's
// pointers, which may be gone by then.
TEST_F(DocumentTest, ReopensWithoutTheCallersBuffers) {
  const std::string pdf = jvo_testkit::ReadFile(apitest::ThreePagePdf());
  // The heap block has exactly the size of the file, so ASan also catches a read past its end.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[pdf.size()]);
  std::memcpy(buffer.get(), pdf.data(), pdf.size());
  ASSERT_EQ(JVOPDF_OpenFileFromMemory(buffer.get(), static_cast<unsigned>(pdf.size())), 0);
  buffer.reset();  // ASan reports any later read of it
  // Calling the internal function directly forces a second opening once the buffer is gone; the
  // page count then shows whether it worked.
  VelmarkPrivat::reopenDocument();
  EXPECT_EQ(PageCount(), 3);

  // The string lives on the heap so that reset() ends the life of the pointer given to
  // JVOPDF_OpenFile. One page instead of three proves that the named file was reopened and not the
  // earlier memory copy.
  std::unique_ptr<std::wstring> name(new std::wstring(W(apitest::A4Pdf())));
  ASSERT_EQ(JVOPDF_OpenFile(name->c_str()), 0);
  name.reset();
  VelmarkPrivat::reopenDocument();
  EXPECT_EQ(PageCount(), 1);
}

// The worker only collects texts, and they are read after join(), so the vector needs no lock.
TEST(ThreadLifeCycle, ThreadWithoutInitThread) {
  std::vector<std::string> failures;
  std::thread worker([&] {
    const JVOPDF_SignatureOptions signature{};
    const JVOPDF_ConnectionOptions connection{};
    const JVOPDF_TimeStampServerOptions tss{};
    const JVOPDF_CrlServiceOptions crl{};
    const JVOPDF_VisibleSignatureOptions visible{};
    // The container and its password are valid, so reading it succeeds and the missing
    // initialisation is the error left to report.
    const std::string p12 = jvo_testkit::ReadFile(apitest::SharedKit().pki.Pkcs12(
        apitest::SharedKit().pki.EndEntity("idle").name, "pw"));
    int i = 0;
    float f = 0;
    unsigned char* data = nullptr;
    // Several calls pass null pointers or value-initialised options on purpose: the uninitialised
    // thread must be reported before the arguments are judged. The outputs may share one variable
    // because their values are never read.
    const std::vector<std::pair<const char*, std::function<long()>>> needCore = {
        {"OpenFile", [] { return JVOPDF_OpenFile(L"x.pdf"); }},
        {"OpenFileFromMemory", [] { return JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>("x"), 1); }},
        {"SetSignatureOptions", [&] { return JVOPDF_SetSignatureOptions(signature); }},
        {"SetConnectionOptions", [&] { return JVOPDF_SetConnectionOptions(connection); }},
        {"SetTimeStampServerOptions", [&] { return JVOPDF_SetTimeStampServerOptions(tss); }},
        {"AddCertificate", [] { return JVOPDF_AddCertificate(0, nullptr, 0); }},
        {"ClearCertificates", [] { return JVOPDF_ClearCertificates(); }},
        {"AddCrlServiceOptions", [&] { return JVOPDF_AddCrlServiceOptions(crl); }},
        {"ResetAllSignatureSettings", [] { return JVOPDF_ResetAllSignatureSettings(); }},
        {"GetSignerCertificate", [&] { return JVOPDF_GetSignerCertificate(0, &data, &i); }},
        {"GetLastSigContentsLocation", [&] { return JVOPDF_GetLastSigContentsLocation(&i, &i); }},
        {"SetVisibleSignatureOptions", [&] { return JVOPDF_SetVisibleSignatureOptions(visible); }},
        {"GetPageCount", [&] { return JVOPDF_GetPageCount(&i); }},
        {"GetPageDimension", [&] { return JVOPDF_GetPageDimension(0, &f, &f); }},
        {"SetFontFilename", [] { return JVOPDF_SetFontFilename(L"f.ttf"); }},
        {"ModifyPDFAMetadata", [] { return JVOPDF_ModifyPDFAMetadata(); }},
        {"IsSigned", [] { return JVOPDF_IsSigned(nullptr); }},
        {"AnalyzeIncrementalUpdate", [] { return JVOPDF_AnalyzeIncrementalUpdate(nullptr, nullptr); }},
        // The PKCS#12 is read first, then the thread is found uninitialised.
        {"SetSignerCertificateMemStore", [&] {
           return JVOPDF_SetSignerCertificateMemStore(0, nullptr, 0, reinterpret_cast<const unsigned char*>(p12.data()),
                                                      static_cast<unsigned>(p12.size()), L"pw");
         }},
    };
    for (const auto& call : needCore) {
      RecordingLog::Clear();
      const long rc = call.second();
      // Code and text must both match, but the failure names only the code. An entry that shows
      // the expected code therefore means the text was wrong.
      if (rc != JVOPDF_E_NOT_INITIALIZED || LastError() != L"Library not initialized. pPDFCore == NULL.")
        failures.push_back(std::string(call.first) + " gave " + std::to_string(rc));
    }
    // These work without it.
    const std::vector<std::pair<const char*, long>> noCore = {
        {"SetUseMetricSystem", JVOPDF_SetUseMetricSystem(1)},
        {"ManualCorrectAllocationSpace", JVOPDF_ManualCorrectAllocationSpace(1.2f)},
        {"ClearCrlServiceOptions", JVOPDF_ClearCrlServiceOptions()},
        {"FreeMemoryFile", JVOPDF_FreeMemoryFile(nullptr)},
        {"CloseThread", JVOPDF_CloseThread()},
    };
    // The calls already ran while the list was built, in the order written, so JVOPDF_CloseThread
    // came after the other four and before the two checks below.
    for (const auto& call : noCore)
      if (call.second != 0) failures.push_back(std::string(call.first) + " gave " + std::to_string(call.second));
    if (JVOPDF_AutoCorrectAllocationSpace() != JVOPDF_E_NO_FAILED_TRY) failures.push_back("AutoCorrectAllocationSpace");
    if (JVOPDF_ExtractSignerCertificate() != JVOPDF_E_NOT_IMPLEMENTED) failures.push_back("ExtractSignerCertificate");
  });
  worker.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// Eight threads, each with its own document, options and signer, at the same time.
TEST(ThreadLifeCycle, EightThreadsWorkApart) {
  apitest::Kit& kit = apitest::SharedKit();
  const std::vector<std::string> docs = {apitest::A4Pdf(), apitest::ThreePagePdf()};
  std::vector<std::string> p12(8), der(8);
  // Certificates are made here, before any worker starts, and the workers only read the results.
  // Each has its own name and password, so a signer mixed up between threads shows in the DER
  // comparison.
  for (int t = 0; t < 8; ++t) {
    const std::string name = "worker" + std::to_string(t);
    p12[t] = jvo_testkit::ReadFile(kit.pki.Pkcs12(kit.pki.EndEntity(name, "/CN=" + name).name, "pw" + name));
    der[t] = jvo_testkit::ReadFile(kit.pki.Get(name).certDer);
  }
  std::atomic<int> ready{0};
  // Each thread writes only the slot of its own number and the vector never grows meanwhile, so no
  // lock is needed.
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest may be
    // references since all threads are joined before those objects end.
    threads.emplace_back([&, t] {
      std::string& fail = failures[t];
      // Only the first failure is kept and the thread carries on. It must not return early: a
      // thread that failed before raising ready would leave the other seven waiting forever.
      auto check = [&](bool ok, const std::string& what) {
        if (!ok && fail.empty()) fail = what;
      };
      check(JVOPDF_InitThread() == 0, "InitThread");
      ++ready;
      while (ready < 8) std::this_thread::yield();
      // Neighbouring threads differ in both unit and document, so state leaking between them gives
      // a wrong answer: thread 2 expects one page of 595.276 x 841.89 points, thread 3 three pages
      // with a last one of 210 x 148 mm.
      const bool metric = t % 2 == 1;
      const int expectedPages = t % 2 == 0 ? 1 : 3;
      JVOPDF_SetUseMetricSystem(metric);
      check(JVOPDF_OpenFile(W(docs[t % 2]).c_str()) == 0, "OpenFile");
      const std::wstring password = W("pw" + std::string("worker") + std::to_string(t));
      check(JVOPDF_SetSignerCertificateMemStore(0, nullptr, 0, reinterpret_cast<const unsigned char*>(p12[t].data()),
                                                static_cast<unsigned>(p12[t].size()), password.c_str()) == 0,
            "SetSignerCertificateMemStore");
      for (int round = 0; round < 20; ++round) {
        int pages = 0;
        float w = 0, h = 0;
        check(JVOPDF_GetPageCount(&pages) == 0 && pages == expectedPages, "GetPageCount");
        check(JVOPDF_GetPageDimension(-1, &w, &h) == 0, "GetPageDimension");
        check(metric ? (std::abs(w - 210) < 0.01 && std::abs(h - 148) < 0.01)
                     : (std::abs(w - 595.276) < 0.01 && std::abs(h - 841.89) < 0.01),
              "page size " + std::to_string(w) + "x" + std::to_string(h));
        unsigned char* data = nullptr;
        int size = 0;
        // The && keeps data and size from being used after a failed call. The length is given
        // explicitly because DER may contain zero bytes.
        check(JVOPDF_GetSignerCertificate(JVOPDF_encodingDER, &data, &size) == 0 &&
                  std::string(reinterpret_cast<char*>(data), size) == der[t],
              "GetSignerCertificate");
        // Each round gets a new buffer that the caller must free. After a failed call data may
        // still be null, which JVOPDF_FreeMemoryFile accepts.
        JVOPDF_FreeMemoryFile(data);
      }
      check(JVOPDF_CloseThread() == 0, "CloseThread");
    });
  }
  for (std::thread& t : threads) t.join();
  // Comparing whole vectors makes the position of a text show which thread failed.
  EXPECT_EQ(failures, std::vector<std::string>(8));
}

}  // namespace

}  // namespace document_test
