#include "ApiTestKit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "jvo/Iconv.h"
#include "jvo/Locations.h"

namespace apitest {

using jvo_testkit::RecordingLog;

std::wstring W(const std::string& utf8) { return jvo::ToWide(utf8, "UTF-8"); }
std::string Utf8(const std::wstring& wide) { return jvo::FromWide(wide, "UTF-8"); }
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One key for the whole PKI: key generation is the slow part.
Kit::Kit() : dir("jvo-api"), pki(dir / "pki", jvo_testkit::TestPki::Options{true}) {}

// The kit lives until the process ends (the libraries' own clean-up at exit may still use its
// files); its folder goes at exit.
Kit& SharedKit() {
  static Kit* kit = [] {
    Kit* made = new Kit();
    static const std::string folder = made->dir.path();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return made;
  }();
  return *kit;
}

std::string PdfFile(const std::string& name, const std::vector<std::string>& mediaBoxes) {
  const std::string path = SharedKit().dir / name;
  if (jvo_testkit::FileExists(path)) return path;
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& text) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
  };
  std::string kids;
  for (size_t i = 0; i < mediaBoxes.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(mediaBoxes.size()) + " >>");
  for (const std::string& box : mediaBoxes) object("<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >>");
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010zu 00000 n \n", offset);
    pdf += row;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  jvo_testkit::WriteFile(path, pdf);
  jvo_testkit::RunOk({"qpdf", "--check", path});
  return path;
}

std::string A4Pdf() { return PdfFile("a4.pdf", {"0 0 595.276 841.89"}); }

std::string ThreePagePdf() {
  return PdfFile("three.pdf", {"0 0 595.276 841.89", "0 0 612 792", "0 0 595.276 419.528"});
}

std::vector<std::wstring> VelmarkLines(int level) {
  std::vector<std::wstring> lines;
  for (const jvo_testkit::LogRecord& r : RecordingLog::Records())
    if (r.logger == L"Velmark" && r.level == level) lines.push_back(r.text);
  return lines;
}

std::wstring LastError() {
  std::vector<std::wstring> lines = VelmarkLines(2);
  return lines.empty() ? std::wstring() : lines.back();
}

void WriteSettings(const std::string& text) {
  const std::string path = jvo::locations::SettingsFile();
  jvo_testkit::RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
  jvo_testkit::WriteFile(path, text);
}

void LibraryEnvironment::SetUp() {
  RecordingLog::Clear();
  ASSERT_EQ(JVOPDF_InitializeLogging(RecordingLog::Table()), 1);
  ASSERT_EQ(JVOPDF_InitLibrary(nullptr, nullptr, nullptr, 0), JVOPDF_OK);
}

void LibraryEnvironment::TearDown() { EXPECT_EQ(JVOPDF_CloseLibrary(), JVOPDF_OK); }

void ThreadTest::SetUp() {
  ASSERT_EQ(JVOPDF_InitThread(), JVOPDF_OK);
  RecordingLog::Clear();
}

void ThreadTest::TearDown() { EXPECT_EQ(JVOPDF_CloseThread(), JVOPDF_OK); }

}  // namespace apitest

// fontconfig (the signature text's fonts) keeps a few bytes of its configuration unreachable once
// it has loaded it.
// fontconfig keeps its caches; tpm2-pkcs11 keeps what a C_Initialize that fails made (its TPM gone).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libtpm2_pkcs11.so\nleak:libtss2-esys.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Every test program of the folder starts the library the same way.
static ::testing::Environment* const g_library =
    ::testing::AddGlobalTestEnvironment(new apitest::LibraryEnvironment());
