// Equipment of the signing library's tests: the library started once per test program with a
// recording log, PDF files written here and checked by qpdf, a test PKI made on first use, and
// readers of what the interface logged.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/TestPki.h"

namespace apitest {

// 0x80040301 and the like as a long, for comparisons with results.
constexpr long Code(unsigned long code) { return static_cast<long>(code); }

std::wstring W(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::vector<unsigned char> Bytes(const std::string& text);

// Made on first use and kept for the whole test program.
struct Kit {
  Kit();
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki;
};
Kit& SharedKit();

// A PDF with one page per MediaBox ("0 0 595.276 841.89"), written here with its cross-reference
// table; `qpdf --check` accepts it. Returns its path in the kit's folder.
std::string PdfFile(const std::string& name, const std::vector<std::string>& mediaBoxes);
// An A4 page, and three pages of different sizes (A4, Letter, A5 landscape).
std::string A4Pdf();
std::string ThreePagePdf();

// The Velmark logger's records (level 2 ERROR ... 5 DEBUG) since the last Clear.
std::vector<std::wstring> VelmarkLines(int level);
// The last ERROR line of the Velmark logger; empty when there is none.
std::wstring LastError();

// The settings file of the machine (under the test's JVO_ROOT) with this text.
void WriteSettings(const std::string& text);

// Started once for the test program: the recording log (every level), then the library.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// JVOPDF_InitThread for one test, JVOPDF_CloseThread at its end.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace apitest
