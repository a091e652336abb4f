/*
 * These tests run the host's utility class, and in the last test two sibling classes, against real
 * files and standard command-line tools. Where a tool does the same job (tail, base64, iconv), its
 * output is the expected value, so the helper is judged by an outside reference; elsewhere small
 * tables pair inputs with results. File tests work in a temporary folder of their own and share no
 * state. Many cases fix what happens at the edges: empty, null, missing, malformed or exactly at
 * the limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jvo/host/TUtil.h"
#include "jvo/host/UtilVariants.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

namespace util_test {

using JVOFerrowHost::TUtil;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Exposes the raw storage of wide text so that it can be compared with bytes from iconv. This
// matches UTF-32LE only where wchar_t is four bytes wide and little-endian, as on x86 Linux.
std::string Narrow(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

TEST(TUtilFiles, ShrinkBinaryFileKeepsWhatTailKeeps) {
  TempDir dir;
  // With 123457 bytes and a limit of 50000, the kept part starts at offset 73457, which is no
  // round block boundary.
  const std::string original = jvo_testkit::RandomBytes(123457);
  WriteFile(dir / "log.txt", original);
  WriteFile(dir / "copy", original);
  ASSERT_TRUE(TUtil::ShrinkBinaryFile(dir / "log.txt", 50000));
  const std::string expected = RunOk({"tail", "-c", "50000", dir / "copy"}).out;
  // Guards the comparison below: if tail gave nothing, an emptied log would otherwise pass as
  // correct.
  ASSERT_EQ(expected.size(), 50000u);
  EXPECT_EQ(ReadFile(dir / "log.txt"), expected);

  // Files not above the limit stay as they are; limit 0 empties a file.
  for (size_t size : {0u, 49999u, 50000u}) {
    const std::string small = original.substr(0, size);
    WriteFile(dir / "small", small);
    EXPECT_TRUE(TUtil::ShrinkBinaryFile(dir / "small", 50000));
    EXPECT_EQ(ReadFile(dir / "small"), small) << size;
  }
  // The last round of the loop left 50000 bytes in this file, so limit 0 really has something to
  // remove.
  EXPECT_TRUE(TUtil::ShrinkBinaryFile(dir / "small", 0));
  EXPECT_EQ(ReadFile(dir / "small"), "");
  EXPECT_FALSE(TUtil::ShrinkBinaryFile(dir / "missing", 10));
  EXPECT_FALSE(TUtil::ShrinkBinaryFile("", 10));
}

// What is no regular file is neither shrunk nor loaded, at once: a FIFO is not waited for,
// /dev/zero not read.
TEST(TUtilFiles, NamesThatAreNoFilesAreLeftAlone) {
  TempDir dir;
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir.path(), "log.txt")) {
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end.
    // The time limit makes such a hang a failure of this one case.
    jvo_testkit::WithinSeconds(5, special.kind, [&] {
      EXPECT_FALSE(TUtil::ShrinkBinaryFile(special.path, 10)) << special.kind;
      // The old text shows that a failed load clears the output, so a caller can't mistake earlier
      // content for the file's.
      std::string out = "old";
      EXPECT_FALSE(TUtil::LoadFile(special.path, out)) << special.kind;
      EXPECT_EQ(out, "");
    });
  }
}

// The user's log in a folder he may not write (he took the writing right from it) is shrunk in
// place, as no new file can be made beside it.
TEST(TUtilFiles, ShrinkBinaryFileWhereNoFileCanBeMadeBesideIt) {
  TempDir dir;
  // The child below may run as a different user, who needs search permission on this outer folder
  // to reach the log at all.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "logs", log = folder + "/log.txt";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string original;
  // Stops at the first line that reaches 60000 bytes, so the log is above the limit and the
  // subtraction of 50000 further down can't wrap.
  for (int line = 0; original.size() < 60000; ++line) original += "log line " + std::to_string(line) + "\n";
  WriteFile(log, original);
  // Only a root run has to hand both over: chown needs that privilege, and an ordinary user
  // already owns what it has just created.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
  }
  // This must come after the log is written, since a normal user could no longer create it. The
  // log's own mode is untouched, so its content can still be rewritten.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // Root ignores these permission bits, so the shrinking runs as a normal user. It does so in a
  // child process, which keeps the change of user out of the later tests, and the outcome comes
  // back as text.
  const std::string result = jvo_testkit::RunInChild(
                                 [&] {
                                   jvo_testkit::BecomeNormalUser();
                                   return std::string(TUtil::ShrinkBinaryFile(log, 50000) ? "shrunk" : "kept");
                                 },
                                 30)
                                 .output;
  EXPECT_EQ(result, "shrunk");
  // Comparing inside EXPECT_TRUE keeps 50000 bytes of log out of the failure message.
  EXPECT_TRUE(ReadFile(log) == original.substr(original.size() - 50000));
  EXPECT_EQ(jvo_testkit::Entries(folder), std::vector<std::string>{"log.txt"});
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);  // removable by a normal user that owns it
}

// LoadFile drops spaces, tabs and line ends while reading, so "a b\nc" arrives as "abc" and a file
// of blanks alone loads successfully as empty text. SaveToFile writes its text unchanged.
TEST(TUtilFiles, LoadAndSave) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string words;
  } cases[] = {
      {"a b\nc", "abc"},
      {"  \t\n", ""},
      {"one\r\ntwo  three\n", "onetwothree"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "f", c.content);
    std::string out = "old";
    EXPECT_TRUE(TUtil::LoadFile(dir / "f", out));
    EXPECT_EQ(out, c.words);
  }
  std::string out = "old";
  EXPECT_FALSE(TUtil::LoadFile(dir / "missing", out));
  EXPECT_EQ(out, "");

  // The earlier content is longer than the new one, so a save that overwrote without truncating
  // would leave a visible tail after "new\n".
  WriteFile(dir / "g", "a much longer earlier content");
  EXPECT_TRUE(TUtil::SaveToFile(dir / "g", "new\n"));
  EXPECT_EQ(ReadFile(dir / "g"), "new\n");
  // Missing parent folders are not created; the save reports failure.
  EXPECT_FALSE(TUtil::SaveToFile(dir / "no/such/folder", "x"));
}

TEST(TUtilBase64, LargeRandomBlockMatchesBase64Tool) {
  // 1048576 bytes are 349525 groups of three and one byte over, so the encoded text also ends in a
  // padded group.
  const std::string data = jvo_testkit::RandomBytes(1 << 20);
  TempDir dir;
  WriteFile(dir / "data", data);
  // Without -w0 the tool would break its output into lines, which the encoder doesn't do.
  const std::string expected = RunOk({"base64", "-w0", dir / "data"}).out;
  const std::string encoded = TUtil::Base64Encode(Bytes(data), static_cast<unsigned>(data.size()));
  EXPECT_EQ(encoded, expected);
  EXPECT_TRUE(TUtil::Base64Decode(encoded) == data);
}

// Each character carries six bits. Three leftover characters hold 18 bits, enough for two bytes,
// and two hold 12, enough for one, so missing padding does no harm; a single one holds less than a
// byte and is dropped.
TEST(TUtilBase64, DecodingStopsAtPaddingOrForeignCharacter) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YWI", "ab"},            // a last group of three characters
      {"YQ", "a"},              // of two
      {"YWJjZ", "abc"},         // a single leftover character gives nothing
      {"YWJj!ZGVm", "abc"},     // decoding stops at the first foreign character
      {"YWJj ZGVm", "abc"},
      {"YWI=ZGVm", "ab"},       // and at the first "="
      {"", ""},
      {"=YWJj", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TUtil::Base64Decode(c.text), c.bytes) << c.text;
  EXPECT_EQ(TUtil::Base64Encode(Bytes("ab"), 2), "YWI=");
  EXPECT_EQ(TUtil::Base64Encode(Bytes("abc"), 3), "YWJj");
  EXPECT_EQ(TUtil::Base64Encode(Bytes("abc"), 0), "");
}

TEST(TUtilCharset, ConversionsAgreeWithIconv) {
  const std::string czech = "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";
  TempDir dir;
  WriteFile(dir / "czech", czech);
  const std::string utf32 = RunOk({"iconv", "-f", "UTF-8", "-t", "UTF-32LE", dir / "czech"}).out;
  const std::wstring wide = TUtil::MultiByte2WideChar(czech, "UTF-8");
  EXPECT_EQ(Narrow(wide), utf32);
  // A length of 0 means that the text runs up to its NUL, not that it is empty.
  EXPECT_EQ(Narrow(TUtil::MultiByte2WideChar(czech.c_str(), 0, "UTF-8")), utf32);
  EXPECT_EQ(TUtil::WideChar2String(wide, false), czech);
  EXPECT_EQ(TUtil::WideChar2String(wide.c_str(), "UTF-8"), czech);

  // From another code set: ISO-8859-2 bytes made by iconv.
  const std::string latin2 = RunOk({"iconv", "-f", "UTF-8", "-t", "ISO-8859-2", dir / "czech"}).out;
  EXPECT_EQ(TUtil::FromCodepage2UTF8(latin2, "ISO-8859-2"), czech);
  EXPECT_EQ(TUtil::FromUTF82Codepage(czech, "ISO-8859-2"), latin2);

  // Failures give the empty text, never a partial one.
  EXPECT_EQ(TUtil::MultiByte2WideChar(std::string("\xC3\x28"), "UTF-8"), L"");
  // 0xC3 opens a two-byte sequence that 0x28 can't continue. The valid words before it are
  // discarded too.
  EXPECT_EQ(TUtil::MultiByte2WideChar(std::string("valid text \xC3\x28"), "UTF-8"), L"");
  EXPECT_EQ(TUtil::MultiByte2WideChar("abc", 0, "NO-SUCH-CODESET"), L"");
  EXPECT_EQ(TUtil::MultiByte2WideChar(nullptr, 0, "UTF-8"), L"");
  // Six letters, the last of which takes two bytes in UTF-8, hence the size of 7. With true as
  // second argument a letter outside ASCII makes the whole result empty, while plain ASCII passes.
  const std::wstring word = L"kotou\u010D";
  EXPECT_EQ(TUtil::WideChar2String(word, true), "");
  EXPECT_EQ(TUtil::WideChar2String(word, false).size(), 7u);
  EXPECT_EQ(TUtil::WideChar2String(L"plain", true), "plain");

  // A given length converts that many bytes; the result ends at the first NUL.
  EXPECT_EQ(TUtil::MultiByte2WideChar("abcdef", 3, "UTF-8"), L"abc");
  // The explicit 5 keeps the NUL and the letters after it in the string; without it the literal
  // would already end at "ab".
  EXPECT_EQ(TUtil::MultiByte2WideChar(std::string("ab\0cd", 5), "UTF-8"), L"ab");
}

TEST(TUtilText, Table) {
  struct Unescaped {
    std::string in, out;
  } unescapes[] = {
      {"a\\\"b", "a\"b"}, {"a\\\\b", "a\\b"}, {"a\\nb", "a\nb"}, {"a\\tb", "a\tb"},
      {"a\\xb", "ab"},    {"ab\\", "ab\\"},   {"", ""},          {"\\\\\\n", "\\\n"},
  };
  // An unknown escape vanishes with its letter, so a backslash and x between a and b leave "ab",
  // while a lone backslash at the end stays.
  for (const auto& c : unescapes) EXPECT_EQ(TUtil::Unescape(c.in), c.out) << c.in;

  const unsigned char hexBytes[] = {0x0A, 0xFF, 0x00, 0x7b};
  struct Hex {
    unsigned long count;
    int group;
    const char* separator;
    std::string out;
  } hexes[] = {
      {2, 1, ":", "0a:ff"}, {2, 1, nullptr, "0aff"}, {4, 2, " ", "0aff 007b"},
      {3, 2, "-", "0aff-00"}, {0, 1, ":", ""},
  };
  // The separator stands between groups of that many bytes and never at the end: three bytes in
  // groups of two give "0aff-00", with a short last group.
  for (const auto& c : hexes)
    EXPECT_EQ(TUtil::Bin2HexStr(hexBytes, c.count, c.group, c.separator), c.out) << c.out;

  struct Split {
    std::string in;
    std::vector<std::string> out;
  } splits[] = {
      {"one  two", {"one", "two"}},
      {" #1 char[#2]  string ", {"#1", "char[#2]", "string"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : splits) {
    std::vector<std::string> out;
    TUtil::SplitString(c.in, ' ', out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::vector<std::string> kept = {"before"};
  TUtil::SplitString("a b", ' ', kept);  // appends, never empties
  EXPECT_EQ(kept, (std::vector<std::string>{"before", "a", "b"}));

  std::string alg = "sha256WithRSAEncryption";
  // Cuts from the marker to the end. A marker that is absent, empty or null leaves the text alone,
  // as the next block checks.
  TUtil::CutRight(alg, "With");
  EXPECT_EQ(alg, "sha256");
  std::string same = "abc";
  TUtil::CutRight(same, "x");
  TUtil::CutRight(same, "");
  TUtil::CutRight(same, nullptr);
  EXPECT_EQ(same, "abc");

  std::wstring padded = L"  \tvalue \t ";
  TUtil::TrimW(padded, L" \t");
  EXPECT_EQ(padded, L"value");
  std::wstring blanks = L"   ";
  TUtil::TrimWLeft(blanks, L" ");
  EXPECT_EQ(blanks, L"");
  std::wstring untouched = L" x ";
  TUtil::TrimW(untouched, nullptr);
  EXPECT_EQ(untouched, L" x ");

  // Each character of the second argument separates on its own, and runs of them give no empty
  // pieces.
  EXPECT_EQ(TUtil::UntokenizeWString(L";a;;b c;", L"; "),
            (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(TUtil::Apostrophies("filename=\"x.zip\"; size"), "x.zip");
  EXPECT_EQ(TUtil::Apostrophies("no quotes"), "");
  EXPECT_EQ(TUtil::ToUpper("abc1"), "ABC1");
  EXPECT_TRUE(TUtil::is_base64('+') && !TUtil::is_base64('='));
}

TEST(TUtilText, FolderPathOfEachProgram) {
  wchar_t unixPath[] = L"/usr/lib/jvo/libx.so";
  wchar_t windowsPath[] = L"C:\\Program Files\\x.dll";
  // The result keeps its closing slash, so a file name can be appended directly; a bare file name
  // gives the empty text.
  EXPECT_EQ(TUtil::GetFolderPath("/usr/lib/jvo/libx.so"), "/usr/lib/jvo/");
  EXPECT_EQ(TUtil::GetFolderPath("libx.so"), "");
  EXPECT_EQ(TUtil::GetFolderPath(unixPath), "/usr/lib/jvo/");
  // The plug-in's wide variant and both of the dialogs' look for a backslash.
  EXPECT_EQ(jvo::hostutil::PluginUtil::GetFolderPath("/usr/lib/jvo/libx.so"), "/usr/lib/jvo/");
  // The same path gives a different answer here because it holds no backslash, so these variants
  // are not interchangeable.
  EXPECT_EQ(jvo::hostutil::PluginUtil::GetFolderPath(unixPath), "");
  EXPECT_EQ(jvo::hostutil::PluginUtil::GetFolderPath(windowsPath), "C:\\Program Files\\");
  EXPECT_EQ(JVODialogs::Util::GetFolderPath("/usr/lib/jvo/libx.so"), "");
  EXPECT_EQ(JVODialogs::Util::GetFolderPath(windowsPath), "C:\\Program Files\\");
  EXPECT_EQ(TUtil::GetManifestFilePathFromRegistry(JVOFerrowHost::chrome), "");
  EXPECT_EQ(TUtil::GetHostEnvironment(), 1);
}

}  // namespace

}  // namespace util_test
