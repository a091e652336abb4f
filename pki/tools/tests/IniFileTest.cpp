#include "jvo/pki/IniFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "jvo_testkit/Process.h"

using JVOPkiLib::TIniFile;

namespace {

// A settings file as a person writes it: CRLF line ends, letter case and blanks at will,
// comments, keys before the first header and a header followed by blanks.
const char* const kHandWritten =
    "orphan=before any header\r\n"
    "# comment line\r\n"
    "; another comment\r\n"
    "\r\n"
    "  [ pkcs11 ]\r\n"
    "PATH=/usr/lib/x.so\r\n"
    "\tlabel = Card One  \r\n"
    "#disabled=yes\r\n"
    "=no name\r\n"
    "url=http://h/?a=b=c\r\n"
    "[Zeta] ; a comment here makes it no header\r\n"
    "inZetaOrNot=pkcs11\r\n"
    "[zeta]   \r\n"
    "Last=1\r\n"
    "LAST=2\r\n"
    "[Alpha]\n"
    "empty=\n"
    "[]\r\n"
    "k=v";

TEST(TIniFile, ReadsAHandWrittenFile) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "jvo.ini", kHandWritten);
  TIniFile ini;
  ASSERT_TRUE(ini.Load(dir / "jvo.ini", false));

  struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"PKCS11", "path", "/usr/lib/x.so"},
      {" pkcs11\t", "Path ", "/usr/lib/x.so"},
      {"pkcs11", "label", " Card One  "},  // one blank before, the trailing ones stay
      {"pkcs11", "#disabled", "yes"},
      {"pkcs11", "url", "http://h/?a=b=c"},
      {"pkcs11", "inZetaOrNot", "pkcs11"},  // "[Zeta] ; ..." was no header
      {"ZETA", "last", "2"},
      {"alpha", "empty", ""},
      {"", "k", "v"},
      {"pkcs11", "orphan", ""},
      {"missing", "path", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.GetKeyValue(c.section, c.key), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(ini.GetSection("missing"), nullptr);  // a lookup creates nothing
  EXPECT_EQ(ini.GetSections().size(), 4u);
  // The name as first written; the key given twice keeps its first name and its last value.
  EXPECT_EQ(ini.GetSection("ZETA")->GetSectionName(), "zeta");
  EXPECT_EQ(ini.GetSection("zeta")->GetKey("last")->GetKeyName(), "Last");

  // Saved sorted by name regardless of case, as a fixed text.
  ASSERT_TRUE(ini.Save(dir / "saved.ini"));
  jvo_testkit::WriteFile(dir / "expected.ini",
                         "[]\n"
                         "k=v\n"
                         "[Alpha]\n"
                         "empty=\n"
                         "[pkcs11]\n"
                         "#disabled=yes\n"
                         "inZetaOrNot=pkcs11\n"
                         "label= Card One  \n"
                         "PATH=/usr/lib/x.so\n"
                         "url=http://h/?a=b=c\n"
                         "[zeta]\n"
                         "Last=2\n");
  jvo_testkit::CommandResult diff =
      jvo_testkit::RunCommand({"diff", "-u", dir / "expected.ini", dir / "saved.ini"});
  EXPECT_EQ(diff.exitCode, 0) << diff.out;

  // Every write to the full device fails: nothing is reported as saved.
  EXPECT_FALSE(ini.Save("/dev/full"));
  EXPECT_FALSE(ini.Save(dir / "no/such/folder/x.ini"));
}

TEST(TIniFile, LoadsReplaceOrMerge) {
  TIniFile ini;
  std::istringstream first("[b]\nk=1\n[A]\nx=2\n");
  first >> ini;
  std::ostringstream saved;
  saved << ini;
  EXPECT_EQ(saved.str(), "[A]\nx=2\n[b]\nk=1\n");

  std::istringstream more("k=lost\n[B]\nk=3\nnew=4\n[c]\n");
  more >> TIniFile::TIniMerge(ini);
  EXPECT_EQ(ini.GetKeyValue("a", "x"), "2");
  EXPECT_EQ(ini.GetKeyValue("b", "k"), "3");
  EXPECT_EQ(ini.GetKeyValue("b", "new"), "4");
  EXPECT_NE(ini.GetSection("c"), nullptr);

  // A path that cannot be opened changes nothing, with or without merge.
  EXPECT_FALSE(ini.Load("/no/such/file.ini", false));
  EXPECT_FALSE(ini.Load("/no/such/file.ini", true));
  EXPECT_EQ(ini.GetSections().size(), 3u);

  std::istringstream replace("[only]\nk=v\n");
  ini.Load(replace, false);
  std::ostringstream out;
  ini.Save(out);
  EXPECT_EQ(out.str(), "[only]\nk=v\n");

  // A byte-order mark stays in the first line: that header is not recognised.
  std::istringstream bom("\xEF\xBB\xBF[s]\nk=v\n");
  ini.Load(bom, false);
  EXPECT_TRUE(ini.GetSections().empty());
  std::ostringstream empty;
  ini.Save(empty);
  EXPECT_EQ(empty.str(), "");
}

TEST(TIniFile, AddRenameAndRemove) {
  TIniFile ini;
  ini.SetKeyValue(" Net ", "Proxy", "p:8080");
  ini.SetKeyValue("net", "port", "1");
  TIniFile::TIniSection* net = ini.GetSection("NET");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->GetSectionName(), "Net");
  EXPECT_EQ(ini.AddSection("net"), net);

  EXPECT_FALSE(ini.RenameSection("net", "NET"));  // letter case only
  ini.AddSection("other");
  EXPECT_FALSE(ini.RenameSection("net", "Other"));
  EXPECT_FALSE(ini.RenameSection("missing", "x"));
  EXPECT_TRUE(ini.RenameSection("net", " Alpha "));
  EXPECT_EQ(ini.GetSection("alpha"), net);  // the same object, at its new place
  EXPECT_EQ((*ini.GetSections().begin())->GetSectionName(), "Alpha");
  EXPECT_EQ(ini._find_sec(" Alpha"), ini.GetSections().end());  // no trimming there
  EXPECT_NE(ini._find_sec("ALPHA"), ini.GetSections().end());

  EXPECT_FALSE(ini.RenameKey("alpha", "proxy", "PORT"));
  EXPECT_FALSE(ini.RenameKey("alpha", "missing", "x"));
  EXPECT_TRUE(ini.RenameKey("alpha", "proxy", "server"));
  EXPECT_EQ(ini.GetKeyValue("alpha", "SERVER"), "p:8080");
  EXPECT_EQ(ini.GetKeyValue("alpha", "proxy"), "");

  net->RemoveKey("port");
  net->RemoveKey(net->GetKey("nothing"));
  EXPECT_EQ(net->GetKeys().size(), 1u);
  ini.RemoveSection(ini.GetSection("OTHER"));
  ini.RemoveSection("missing");
  EXPECT_EQ(ini.GetSections().size(), 1u);
  ini.RemoveSection(" alpha");
  EXPECT_TRUE(ini.GetSections().empty());
}

TEST(TIniFile, FreeStringFunctions) {
  std::string text = "xx-value-yy";
  EXPECT_EQ(JVOPkiLib::Trim(text, "xy-"), "value");
  EXPECT_EQ(JVOPkiLib::RTrim(text = "abc  ", ""), "abc  ");
  EXPECT_EQ(JVOPkiLib::LTrim(text = "   ", " "), "");
  // The C locale converts ASCII; the result keeps the source's number of units.
  EXPECT_EQ(JVOPkiLib::str_to_wstr("abc"), L"abc");
  EXPECT_EQ(JVOPkiLib::wstr_to_str(L"abc"), "abc");
  const std::string unconverted = JVOPkiLib::wstr_to_str(L"ab\u00e9d");
  EXPECT_EQ(unconverted, std::string("ab\0\0", 4));
}

}  // namespace
