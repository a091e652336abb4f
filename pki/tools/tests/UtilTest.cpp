/*
 * Tests the text, time, folder and file helpers of TUtil and TUtilFile. Where the system has a
 * tool for the same job (iconv, date, pwd, getent), its output is the reference; elsewhere the
 * expected values are written out. Outputs are often filled beforehand, which shows whether a call
 * replaces, appends to or leaves alone what it was given. The current folder and HOME belong to
 * the whole process, so the test that changes them also puts the folder back and keeps HOME in a
 * scope of its own.
 */
#include "jvo/pki/Util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

using JVOPkiLib::TUtil;
using JVOPkiLib::TUtilFile;
using pkitest::Bytes;
using pkitest::RunText;
using pkitest::WideBytes;

namespace {

const char* const kCzech = "Příliš žluťoučký kůň úpěl ďábelské ódy";
// U+10348 GOTHIC LETTER HWAIR, outside the Basic Multilingual Plane.
const char* const kAstral = "a\xF0\x90\x8D\x88z";

TEST(TUtilConvert, AgreesWithIconvBothWays) {
  for (const char* text : {kCzech, kAstral, "plain ASCII"}) {
    SCOPED_TRACE(text);
    // Naming the byte order keeps iconv from adding a byte order mark. The comparison relies on a
    // four-byte, little-endian wchar_t.
    const std::string utf32 = RunText({"iconv", "-f", "UTF-8", "-t", "UTF-32LE"}, text);
    const std::wstring wide = TUtil::MultiByte2WideChar(text, 0, 65001UL);
    EXPECT_EQ(WideBytes(wide), utf32);
    // The length is never consulted; the one-argument form reads UTF-8 too.
    EXPECT_EQ(TUtil::MultiByte2WideChar(text, 3, "UTF-8"), wide);
    EXPECT_EQ(TUtil::MultiByte2WideChar(text), wide);

    const std::string back = RunText({"iconv", "-f", "UTF-32LE", "-t", "UTF-8"}, WideBytes(wide));
    EXPECT_EQ(TUtil::WideChar2String(wide.c_str(), 0, 65001UL), back);
    EXPECT_EQ(back, text);
  }
  // The length 1 does not shorten the text, and plain ASCII converts under code pages 0 and 1250
  // as well.
  EXPECT_EQ(TUtil::WideChar2String(L"ASCII only", 1, 0), "ASCII only");
  EXPECT_EQ(TUtil::MultiByte2WideChar("ASCII only", 0, 1250UL), L"ASCII only");
}

TEST(TUtilConvert, FailuresGiveTheEmptyTextNeverAPart) {
  // The valid letter in front would remain if a failed conversion returned what it had so far.
  const std::wstring surrogate = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  const std::wstring tooLarge = {L'a', static_cast<wchar_t>(0x110000)};
  const std::wstring czech = TUtil::MultiByte2WideChar(kCzech);
  // Each invalid form breaks a different UTF-8 rule: \xC3 lacks its continuation byte, \xC5 ends
  // the text too early, \xED\xA0\x80 encodes U+D800, \xC0\xAF is a two-byte "/", and
  // \xF4\x90\x80\x80 would be U+110000.
  struct {
    const char* what;
    std::wstring result;
  } wideCases[] = {
      {"invalid UTF-8", TUtil::MultiByte2WideChar("ok \xC3\x28 then")},
      {"cut UTF-8", TUtil::MultiByte2WideChar("ok \xC5")},
      {"encoded surrogate", TUtil::MultiByte2WideChar("\xED\xA0\x80")},
      {"overlong form", TUtil::MultiByte2WideChar("\xC0\xAF")},
      {"above U+10FFFF in UTF-8", TUtil::MultiByte2WideChar("\xF4\x90\x80\x80")},
      {"code page 0, Czech letter", TUtil::MultiByte2WideChar(kCzech, 0, 0UL)},
      {"unknown character set", TUtil::MultiByte2WideChar("abc", 0, "NO-SUCH-SET")},
      {"null", TUtil::MultiByte2WideChar(nullptr, 5, 65001UL)},
      {"empty", TUtil::MultiByte2WideChar("", 5, 65001UL)},
  };
  for (const auto& c : wideCases) EXPECT_EQ(c.result, L"") << c.what;

  struct {
    const char* what;
    std::string result;
  } narrowCases[] = {
      {"lone surrogate", TUtil::WideChar2String(surrogate.c_str(), 0, 65001UL)},
      {"above U+10FFFF", TUtil::WideChar2String(tooLarge.c_str(), 0, 65001UL)},
      {"Czech to ASCII", TUtil::WideChar2String(czech.c_str(), 0, 0)},
      {"null", TUtil::WideChar2String(nullptr, 0, 65001UL)},
      {"empty", TUtil::WideChar2String(L"", 0, 65001UL)},
      {"UTF8Decode of a Czech text", TUtil::UTF8Decode(kCzech)},
      {"UTF8Decode of invalid UTF-8", TUtil::UTF8Decode("\xFF")},
  };
  for (const auto& c : narrowCases) EXPECT_EQ(c.result, "") << c.what;

  // An embedded NUL ends the text.
  EXPECT_EQ(TUtil::MultiByte2WideChar("ab\0cd", 5, 65001UL), L"ab");
  EXPECT_EQ(TUtil::UTF8Decode("plain"), "plain");
}

TEST(TUtilText, SplitTrimHexAndCase) {
  // Flag 1 drops the empty piece at the end but keeps the one in the middle. The separator counts
  // as a whole, so the lone "<" in "b<c" does not split. An empty text or separator returns 0 and
  // adds nothing.
  struct {
    std::string text, separator;
    int flag;
    int result;
    std::vector<std::string> pieces;
  } splits[] = {
      {"a,,b,", ",", 0, 1, {"x", "a", "", "b", ""}},
      {"a,,b,", ",", 1, 1, {"x", "a", "", "b"}},
      {"a<>b<c", "<>", 0, 1, {"x", "a", "b<c"}},
      {"", ",", 0, 0, {"x"}},
      {"abc", "", 0, 0, {"x"}},
  };
  for (const auto& c : splits) {
    std::vector<std::string> pieces{"x"};  // never cleared first
    EXPECT_EQ(TUtil::SplitString(c.text, c.separator, pieces, c.flag), c.result) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text << " flag " << c.flag;
  }

  std::string text = " \tvalue\t ";
  TUtil::TrimLeft(text, nullptr);
  EXPECT_EQ(text, " \tvalue\t ");
  TUtil::TrimLeft(text, " \t");
  EXPECT_EQ(text, "value\t ");
  // The assignment yields text itself, so Trim works on the variable in place.
  TUtil::Trim(text = "\t \t", " \t");
  EXPECT_EQ(text, "");

  std::vector<unsigned char> bytes{0x01};
  // The result is the size of the whole vector, not the number of bytes added: one byte present
  // and two new ones make 3.
  EXPECT_EQ(TUtil::HexStr2Bin("0A1b", bytes), 3);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x01, 0x0A, 0x1B}));
  // An odd last digit becomes a byte of its own: "abc" adds 0xAB and 0x0C. Empty input then
  // returns 0 although five bytes are still held.
  EXPECT_EQ(TUtil::HexStr2Bin("abc", bytes), 5);
  EXPECT_EQ(bytes.back(), 0x0C);
  EXPECT_EQ(TUtil::HexStr2Bin("", bytes), 0);
  EXPECT_EQ(bytes.size(), 5u);
  EXPECT_EQ(TUtil::htoi("0x1F"), 31);
  EXPECT_EQ(TUtil::htoi("1f"), 31);

  const std::vector<unsigned char> four{0x01, 0xAB, 0xCD, 0xEF};
  // The separator goes between groups of two bytes, not after the last one.
  EXPECT_EQ(TUtil::Bin2HexStr(four, 2, " "), "01ab cdef");
  EXPECT_EQ(TUtil::Bin2HexStr(four, 2, nullptr), "01abcdef");
  EXPECT_EQ(TUtil::Bin2HexStr(std::vector<unsigned char>(), 2, " "), "");

  // Removal repeats until nothing matches: taking "ab" out of "aabb" leaves "ab", which goes too.
  EXPECT_EQ(TUtil::RemoveSubstr(text = "aabb", "ab"), "");
  EXPECT_EQ(TUtil::RemoveSubstr(text = "-----BEGIN CMF-----\nQUJD", "-----BEGIN CMF-----"), "\nQUJD");

  EXPECT_EQ(TUtil::ToUpper("cs-Sk"), "CS-SK");
  EXPECT_EQ(TUtil::ToLower("EN"), "en");
  // Bytes above 0x7F pass through the C locale unchanged (and without undefined behaviour).
  EXPECT_EQ(TUtil::ToUpper("\xC4\x8D" "au\xFF"), "\xC4\x8D" "AU\xFF");
  EXPECT_EQ(TUtil::ToLowerOrUpper("", 1), "");
}

TEST(TUtilText, TimesAndFolders) {
  const long epoch = 0;
  EXPECT_EQ(TUtil::ConvTime_t(&epoch, false), "19700101000000");
  const long t = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The formatted time has 19 characters; substr drops the line feed that date adds.
  EXPECT_EQ(TUtil::ConvTime_t("%d.%m.%Y %H:%M:%S", &t, false),
            RunText({"date", "-u", "-d", "@1700000000", "+%d.%m.%Y %H:%M:%S"}).substr(0, 19));
  // The year of this time does not fit the int field of struct tm, so there is nothing to format.
  const long huge = LONG_MAX;
  EXPECT_EQ(TUtil::ConvTime_t(&huge, false), "");
  // "%Y" becomes four digits, and with the 600 letters that makes 604. A result of 1200 characters
  // is too long and gives an empty text, not a cut one.
  EXPECT_EQ(TUtil::ConvTime_t(std::string(600, 'Y').insert(0, "%Y").c_str(), &t, false).size(), 604u);
  EXPECT_EQ(TUtil::ConvTime_t(std::string(1200, 'x').c_str(), &t, false), "");
  EXPECT_EQ(TUtil::ConvTime_t(nullptr, false), "");

  jvo_testkit::TempDir dir;
  // Kept so that the process can return before the temporary folder goes away.
  const std::string before = TUtil::GetCurDir();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(TUtil::SetCurDir(dir.path()));
  // The child inherits the current folder; -P resolves symbolic links, so both sides name the
  // physical path.
  EXPECT_EQ(TUtil::GetCurDir() + "\n", RunText({"pwd", "-P"}));
  EXPECT_TRUE(TUtil::SetCurDir(before));
  EXPECT_FALSE(TUtil::SetCurDir(dir / "missing"));

  {
    jvo_testkit::ScopedEnv home;
    home.Set("HOME", "/home/somebody");
    EXPECT_EQ(TUtil::GetUserHomeDir(), "/home/somebody");
    // Without HOME the folder comes from the user's passwd entry, where it is the sixth field,
    // index 5.
    home.Set("HOME", nullptr);
    const std::string passwd = RunText({"getent", "passwd", std::to_string(getuid())});
    std::vector<std::string> fields;
    TUtil::SplitString(passwd, ":", fields, 0);
    ASSERT_GE(fields.size(), 6u);
    EXPECT_EQ(TUtil::GetUserHomeDir(), fields[5]);
  }
}

TEST(TUtilFile, ReadWriteAndTest) {
  jvo_testkit::TempDir dir;
  const std::string path = dir / "data.bin";
  // The explicit length keeps the NUL inside the data, so a helper that stopped there would be
  // noticed.
  std::string binary("a\0b\xFF", 4);
  binary += std::string(20000, 'z');  // more than one read chunk

  EXPECT_FALSE(TUtilFile::Write2File(path, binary.data(), 0, 0));
  EXPECT_FALSE(TUtilFile::Write2File(path, nullptr, 4, 0));
  EXPECT_FALSE(TUtilFile::Write2File(path, "", 0));
  EXPECT_FALSE(TUtilFile::Write2File("", "x", 0));
  EXPECT_FALSE(TUtilFile::FileExist(path.c_str()));  // nothing was created

  EXPECT_TRUE(TUtilFile::Write2File(path, binary, 0));
  // The last argument chooses between appending (1) and replacing (0).
  EXPECT_TRUE(TUtilFile::Write2File(path, "tail", 4, 1));
  EXPECT_EQ(jvo_testkit::ReadFile(path), binary + "tail");
  EXPECT_TRUE(TUtilFile::Write2File(path, "new", 0));
  EXPECT_EQ(jvo_testkit::ReadFile(path), "new");
  // Every write onto the full device fails; a missing folder cannot be opened.
  EXPECT_FALSE(TUtilFile::Write2File("/dev/full", binary, 0));
  EXPECT_FALSE(TUtilFile::Write2File(dir / "no/such/file", binary, 0));

  TUtilFile::Write2File(path, binary, 0);
  std::string text = "untouched";
  std::vector<unsigned char> bytes{'x'};
  // The third argument is the largest size accepted. The file has 20004 bytes: a limit of 20004
  // reads it all, while 20003 reads nothing instead of a part.
  EXPECT_EQ(TUtilFile::LoadFromFile(path, text, binary.size()), 1);
  EXPECT_EQ(text, binary);
  EXPECT_EQ(TUtilFile::LoadFromFile(path, bytes, binary.size()), 1);
  EXPECT_EQ(bytes, Bytes("x" + binary));  // appended
  // One byte more than its reader takes.
  text = "untouched";
  EXPECT_EQ(TUtilFile::LoadFromFile(path, text, binary.size() - 1), 0);
  EXPECT_EQ(text, "untouched");

  // A missing file, an empty path and what is no regular file (a FIFO without a writer,
  // /dev/zero, a folder, a socket) read nothing, at once.
  std::vector<std::string> bad = {dir / "missing", std::string()};
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir.path(), "settings"))
    bad.push_back(special.path);
  for (const std::string& name : bad) {
    text = "untouched";
    bytes = {'x'};
    // An ordinary open of a FIFO for reading waits for a writer, so the time limit turns a hang
    // into a failure.
    jvo_testkit::WithinSeconds(5, name, [&] {
      EXPECT_EQ(TUtilFile::LoadFromFile(name, text, 1 << 20), 0) << name;
      EXPECT_EQ(TUtilFile::LoadFromFile(name, bytes, 1 << 20), 0) << name;
    });
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(bytes, Bytes("x"));
  }

  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_TRUE(TUtilFile::FileExist(path.c_str()));  // present, readable or not
  EXPECT_FALSE(TUtilFile::FileExist((dir / "missing").c_str()));
  EXPECT_FALSE(TUtilFile::FileExist(""));
  EXPECT_FALSE(TUtilFile::FileExist(nullptr));

  // Only the last folder of a path is made: an existing one is refused, and so is "a/b" while "a"
  // is missing.
  EXPECT_TRUE(TUtilFile::CreateDirectory((dir / "sub").c_str()));
  EXPECT_FALSE(TUtilFile::CreateDirectory((dir / "sub").c_str()));
  EXPECT_FALSE(TUtilFile::CreateDirectory((dir / "a/b").c_str()));
  EXPECT_FALSE(TUtilFile::CreateDirectory(""));
}

TEST(TUtilFile, LastErrorIsErrno) {
  errno = ENOENT;
  EXPECT_EQ(JVOPkiLib::GetLastError(), ENOENT);
  JVOPkiLib::SetLastError(0);  // has no effect
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
