#include <gtest/gtest.h>

#include <string>

#include "jvo/Locations.h"
#include "jvo_testkit/Process.h"

namespace locations_test {

namespace loc = jvo::locations;

namespace {

// Sets JVO_ROOT for one test (null: unset).
struct RootVariable : jvo_testkit::ScopedEnv {
  explicit RootVariable(const char* value) { Set("JVO_ROOT", value); }
};

const std::string kPrefix = JVO_TEST_INSTALL_PREFIX;

TEST(Locations, AbsoluteLocationsFollowTheRootVariable) {
  struct Case {
    const char* root;
    std::string base;  // what comes before each absolute location
  } cases[] = {
      {nullptr, ""}, {"", ""}, {"/tmp/jvo-root", "/tmp/jvo-root"}, {"/tmp/jvo-root//", "/tmp/jvo-root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(unset)");
    RootVariable root(c.root);
    EXPECT_EQ(loc::SettingsFile(), c.base + "/etc/jvo/jvo.Obelin.ini");
    EXPECT_EQ(loc::DefaultCardModule(), c.base + "/usr/lib/pkcs11/libidprimepkcs11.so");
    EXPECT_EQ(loc::PinDialogLibrary(), c.base + kPrefix + "/lib/jvo/libJVOPINDialog.so");
    EXPECT_EQ(loc::CardStateLibrary(), c.base + kPrefix + "/lib/jvo/libjvocardstate.so");
    EXPECT_EQ(loc::CardManagerProgram(), c.base + kPrefix + "/bin/Obelin");
    EXPECT_EQ(loc::CardManagerInfo(), c.base + kPrefix + "/share/jvo/Obelin/Info.plist");
    EXPECT_EQ(loc::HostFolder(), c.base + kPrefix + "/lib/jvo/JVOFerrow");
    EXPECT_EQ(loc::HostProgram(), c.base + kPrefix + "/lib/jvo/JVOFerrow/JVOFerrowHost");
    EXPECT_EQ(loc::CmfKeyFile(), c.base + kPrefix + "/share/jvo/cmf-key.pem");
    EXPECT_EQ(loc::UnderRoot("/var/x"), c.base + "/var/x");
  }
}

TEST(Locations, FolderLocationsIgnoreTheRootVariable) {
  RootVariable root("/tmp/jvo-root");
  for (const std::string folder : {"/opt/jvo/lib", "/opt/jvo/lib/"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(loc::FrameworkIn(folder, "PenwickGUIOSXInterface"),
              "/opt/jvo/lib/libPenwickGUIOSXInterface.so");
    EXPECT_EQ(loc::AppIn(folder, "JVOGUIDialogsApp"), "/opt/jvo/lib/JVOGUIDialogsApp");
    EXPECT_EQ(loc::Pkcs11EngineIn(folder), "/opt/jvo/lib/engine_pkcs11.so");
  }
  EXPECT_EQ(loc::Pkcs11EngineIn("/"), "/engine_pkcs11.so");
}

// The signature font belongs to another package: a root without it (a package unpacked there)
// takes the system's, a root with one its own.
TEST(Locations, TheSignatureFontIsTheRootsWhenItHasOneElseTheSystems) {
  const std::string font = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";
  jvo_testkit::TempDir withFont, without;
  jvo_testkit::RunOk({"mkdir", "-p", withFont / "usr/share/fonts/truetype/freefont"});
  jvo_testkit::WriteFile(withFont.path() + font, "a font of the root's own");
  struct Case {
    const char* root;
    std::string expected;
  } cases[] = {
      {nullptr, font}, {"", font}, {without.path().c_str(), font}, {withFont.path().c_str(), withFont.path() + font},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(unset)");
    RootVariable root(c.root);
    EXPECT_EQ(loc::SignatureFont(), c.expected);
  }
}

TEST(Locations, ARelocatedInstallIsFoundWithoutARebuild) {
  jvo_testkit::TempDir dir;
  RootVariable root(dir.path().c_str());
  jvo_testkit::RunOk({"mkdir", "-p", dir / "etc/jvo"});
  jvo_testkit::WriteFile(dir / "etc/jvo/jvo.Obelin.ini", "[PKCS11]\n");
  EXPECT_EQ(jvo_testkit::ReadFile(loc::SettingsFile()), "[PKCS11]\n");
}

}  // namespace

}  // namespace locations_test
