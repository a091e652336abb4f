// The NPAPI plug-in driven by the test kit's browser: its error texts, its log, its script
// object and the relay to the native-messaging host it starts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/plugin/AxException.h"
#include "jvo/plugin/PluginLog.h"
#include "jvo_testkit/PluginBrowser.h"
#include "jvo_testkit/Process.h"

namespace {

using jvo_testkit::PluginBrowser;
using jvo_testkit::TempDir;

std::string Base64Decode(const std::string& text) { return TUtil::Base64Decode(text); }

// A host folder under a temporary $JVO_ROOT, where the plug-in finds the host and writes its log.
struct Install {
  TempDir root{"jvo-plugin"};
  jvo_testkit::ScopedEnv env{{{"JVO_ROOT", root.path()}}};
  std::string folder;
  Install() {
    folder = jvo::locations::UnderRoot(JVO_PLUGIN_HOST_FOLDER);
    jvo_testkit::RunOk({"mkdir", "-p", folder});
  }
  std::string Log() const { return jvo_testkit::ReadFile(folder + "/logplugin.txt"); }
};

TEST(AxException, ErrorStrings) {
  struct Case {
    int code;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {11007, "messageRoot empty", "Description: Wrong format of Directive message.   Message: messageRoot empty"},
      {11008, "unable to retrieve cookie", "Description: Unspecified error   Message: unable to retrieve cookie"},
      {11007, nullptr, "Description: Wrong format of Directive message.   "},
      {11007, "", "Description: Wrong format of Directive message.   "},
      {11010, nullptr, "Description: Unspecified error   "},
      {0, "x", "Description: No error.   Message: x"},
  };
  for (const Case& c : cases) {
    const AxException e(c.code, c.message);
    EXPECT_EQ(e.GetErrorString(), c.expected);
    EXPECT_EQ(Base64Decode(e.GetErrorStringInBase64()), std::string("AxExtension: ") + c.expected);
  }
  int code = 0;
  try {
    AxException::Throw(11006, "thrown");
  } catch (const AxException& e) {
    code = e.GetCode();
  }
  EXPECT_EQ(code, 11006);
}

// The log is cut to its last 50000 bytes when a script object starts; an overlong formatted
// message is cut to 10215 characters and the suffix.
TEST(PluginLog, CutAndOverflow) {
  Install install;
  const std::string logPath = install.folder + "/logplugin.txt";
  std::string old;
  for (int i = 0; i < 6000; ++i) old += "old line\n";
  jvo_testkit::WriteFile(logPath, old.substr(0, 60000));
  static JVO_LogInterface table;
  TUtil::SetLoggingFramework(&table, logPath);
  EXPECT_EQ(jvo_testkit::ReadFile(logPath).size(), 50000u);
  {
    jvo::plugin::JVO_LogHelper log(L"Overflow");
    log.InfoFormat(L"%ls", std::wstring(10300, L'x').c_str());
    log.InfoFormat(L"%ls", L"");
  }
  const std::string text = jvo_testkit::ReadFile(logPath).substr(50000);
  EXPECT_NE(text.find("JVOFerrowPlugin.Overflow - " + std::string(10215, 'x') + "...(message too long)\n"),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(10216, 'x')), std::string::npos);
  EXPECT_NE(text.find("JVOFerrowPlugin.Overflow - ...(message too long)\n"), std::string::npos);
}

}  // namespace
