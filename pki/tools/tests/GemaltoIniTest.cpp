// The card vendor's module configuration file in the user's home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "jvo/pki/PkiTools.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

using JVOPkiLib::JVOPkiTools;
using jvo_testkit::FileExists;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::ScopedEnv;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

const std::string kFixture = std::string(JVO_PKI_TOOLS_TEST_DATA) + "/Gemalto.PKCS11.ini";
const std::string kRelative = "/.config/Gemalto/PKCS11/Gemalto.PKCS11.ini";

TEST(GemaltoIni, WrittenOnceIntoAFreshHome) {
  // With and without a trailing "/" on HOME: the same file, no doubled separator needed.
  for (const char* suffix : {"", "/"}) {
    TempDir home;
    ScopedEnv env({{"HOME", home.path() + suffix}});
    ASSERT_EQ(JVOPkiTools::CreateNewGemaltoPKCS11INIFile(), 1) << suffix;
    const std::string file = home.path() + kRelative;
    EXPECT_EQ(RunCommand({"cmp", file, kFixture}).exitCode, 0) << suffix;
    struct stat st;
    ASSERT_EQ(stat((home / ".config").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Present with other content (even empty): left alone.
    WriteFile(file, "");
    EXPECT_EQ(JVOPkiTools::CreateNewGemaltoPKCS11INIFile(), 1);
    EXPECT_EQ(ReadFile(file), "");
  }
}

TEST(GemaltoIni, AFolderThatCannotBeMadeWritesNothing) {
  TempDir home;
  ScopedEnv env({{"HOME", home.path()}});
  // A plain file where the vendor's folder belongs: PKCS11 cannot be made below it (as root a
  // write-protected folder would not stop us).
  ASSERT_EQ(mkdir((home / ".config").c_str(), 0755), 0);
  WriteFile(home / ".config/Gemalto", "x");
  EXPECT_EQ(JVOPkiTools::CreateNewGemaltoPKCS11INIFile(), 0);
  EXPECT_FALSE(FileExists(home.path() + kRelative));
  EXPECT_EQ(ReadFile(home / ".config/Gemalto"), "x");
}

// A write cut short (a normal user's file size limit) leaves no file, so that a later start
// writes the whole file rather than taking a cut one for the configuration.
TEST(GemaltoIni, AWriteCutShortLeavesNoFile) {
  TempDir home;
  ASSERT_EQ(chown(home.path().c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
  ScopedEnv env({{"HOME", home.path()}});
  const jvo_testkit::ChildRun run = jvo_testkit::RunInChild(
      [] {
        jvo_testkit::BecomeNormalUser();
        jvo_testkit::LimitFileSize(100);
        return std::to_string(JVOPkiTools::CreateNewGemaltoPKCS11INIFile());
      },
      30);
  EXPECT_EQ(run.output, "0");
  EXPECT_FALSE(FileExists(home.path() + kRelative));
  ASSERT_EQ(JVOPkiTools::CreateNewGemaltoPKCS11INIFile(), 1);
  EXPECT_EQ(RunCommand({"cmp", home.path() + kRelative, kFixture}).exitCode, 0);
}

}  // namespace
