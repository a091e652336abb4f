// Files a caller names on the JVOPDF_ and Pnw roads (fonts, signature and background images, PDFs
// to sign and to compare with) that are no regular files: each is refused at once with the file
// code and a log line that names the file and the reason, without waiting for a writer or reading
// a device without end.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace named_files_test {

using apitest::Code;
using apitest::ThreadTest;
using apitest::W;

namespace {

// Each call in a child process: its result, or a hang or growth that the bounds cut short.
constexpr int kSeconds = 10;
constexpr long kMemoryKb = 256 * 1024;

JVOPDF_VisibleSignatureOptions Visible(unsigned type) {
  JVOPDF_VisibleSignatureOptions o{};
  o.type = type;
  o.description = L"Signed";
  o.signatureRectangle = {10, 20, 100, 30};
  return o;
}

struct Road {
  const char* name;
  std::function<long(const std::wstring& path)> call;
};

const std::vector<Road>& Roads() {
  static const std::vector<Road> roads = {
      {"JVOPDF_SetFontFilename", [](const std::wstring& path) { return JVOPDF_SetFontFilename(path.c_str()); }},
      {"PnwSetPadesFont", [](const std::wstring& path) { return PnwSetPadesFont(path.c_str()); }},
      {"signature image",
       [](const std::wstring& path) {
         JVOPDF_VisibleSignatureOptions o = Visible(1);
         o.signatureImage = JVOPDF_idtFile;
         o.signatureImageFilename = path.c_str();
         return JVOPDF_SetVisibleSignatureOptions(o);
       }},
      {"background image",
       [](const std::wstring& path) {
         JVOPDF_VisibleSignatureOptions o = Visible(0);
         o.backgroundImage = JVOPDF_idtFile;
         o.backgroundImageFilename = path.c_str();
         return JVOPDF_SetVisibleSignatureOptions(o);
       }},
      {"JVOPDF_OpenFile", [](const std::wstring& path) { return JVOPDF_OpenFile(path.c_str()); }},
      {"JVOPDF_AnalyzeIncrementalUpdate",
       [](const std::wstring& path) {
         int only = -1;
         return JVOPDF_AnalyzeIncrementalUpdate(path.c_str(), &only);
       }},
  };
  return roads;
}

}  // namespace

class NamedFilesTest : public ThreadTest {};

TEST_F(NamedFilesTest, SpecialFilesAreRefusedAtOnce) {
  jvo_testkit::TempDir dir("named-files");
  const std::string pdf = apitest::A4Pdf();
  const std::vector<jvo_testkit::SpecialFile> specials = jvo_testkit::SpecialFiles(dir.path(), "named");
  for (const Road& road : Roads()) {
    for (const jvo_testkit::SpecialFile& special : specials) {
      SCOPED_TRACE(std::string(road.name) + " with " + special.kind);
      const jvo_testkit::ChildRun run = jvo_testkit::RunInChild(
          [&] {
            // A document is open, as it is when the visible options or the comparison are set.
            if (JVOPDF_OpenFile(W(pdf).c_str()) != 0) return std::string("the document did not open");
            jvo_testkit::RecordingLog::Clear();
            const long rc = road.call(W(special.path));
            return std::to_string(rc) + "\n" + jvo_testkit::RecordingLog::Dump();
          },
          kSeconds, kMemoryKb);
      if (!run.finished) {
        ADD_FAILURE() << (run.overMemory ? "grew past the bound after " : "still running after ") << run.seconds
                      << " s, " << run.peakKb << " KB";
        continue;
      }
      EXPECT_LT(run.seconds, 5);
      EXPECT_LT(run.peakKb, 32 * 1024);
      const std::string rc = run.output.substr(0, run.output.find('\n'));
      EXPECT_EQ(rc, std::to_string(Code(JVOPDF_E_INTERNAL))) << run.output;
      // One line names the file and why it was refused.
      bool told = false;
      for (const std::string& line : jvo_testkit::LinesStartingWith(run.output, ""))
        told = told || (line.find(special.path) != std::string::npos && line.find(special.reason) != std::string::npos);
      EXPECT_TRUE(told) << run.output;
    }
  }
}

// The machine's settings file (the card module, the network limits) that is no regular file is
// left aside at once, as a missing one is: the default module is tried, and the log says why.
TEST_F(NamedFilesTest, SettingsFileThatIsNoFileIsLeftAside) {
  jvo_testkit::TempDir root("named-settings");
  const std::string settings = root / "etc/jvo/jvo.Obelin.ini";
  jvo_testkit::RunOk({"mkdir", "-p", root / "etc/jvo"});
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(root.path(), "settings")) {
    SCOPED_TRACE(special.kind);
    jvo_testkit::PlaceSpecialFile(special, settings);
    const jvo_testkit::ChildRun run = jvo_testkit::RunInChild(
        [&] {
          setenv("JVO_ROOT", root.path().c_str(), 1);
          jvo_testkit::RecordingLog::Clear();
          const long rc = PnwInitializePkcs11();
          return std::to_string(rc) + "\n" + jvo_testkit::RecordingLog::Dump();
        },
        kSeconds, kMemoryKb);
    ASSERT_TRUE(run.finished) << (run.overMemory ? "grew past the bound after " : "still running after ")
                              << run.seconds << " s, " << run.peakKb << " KB";
    EXPECT_LT(run.seconds, 5);
    EXPECT_LT(run.peakKb, 32 * 1024);
    // The default module, which this root lacks.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), std::to_string(Code(JVOPDF_E_CRYPTO_SYSTEM))) << run.output;
    EXPECT_NE(run.output.find("Settings file \"" + settings + "\" not read: a " + special.reason), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(root / "usr/lib/pkcs11/libidprimepkcs11.so"), std::string::npos) << run.output;
  }
}

}  // namespace named_files_test
