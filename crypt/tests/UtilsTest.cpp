/*
 * Checks the text, character set, hexadecimal, time and Base64 helpers against fixed tables and
 * against the output of date, base64 and openssl. Many helpers append to or edit a caller's
 * object, so the cases start from a non-empty one and compare the whole of it afterwards. Failures
 * come in two forms: the Utils conversions give an empty result, while the Base64 functions throw
 * a CryptException, whose code and detail CodeOf turns into plain values. The streamed decoder is
 * read to the end in blocks and then asked whether it failed.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "jvo/crypt/Utils.h"
#include "jvo_testkit/Process.h"

namespace utils_test {

using JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR;
using JVOCrypt2Lib::CRYPT_INVALID_PARAMETER;
using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptUtils;
using JVOCrypt2Lib::StlString;
using JVOCrypt2Lib::Utils;
namespace tk = jvo_testkit;

namespace {

const unsigned long npos = std::string::npos;

TEST(Utils, StringEditing) {
  std::string s = "aba";
  EXPECT_EQ(Utils::StringReplaceAll(s, "a", "aa"), "aabaa");  // resumes after the insertion
  s = "abc";
  EXPECT_EQ(Utils::StringReplaceAll(s, "", "x"), "abc");
  s = "xaabby";
  // Removing the "ab" at index 2 leaves "xaby", where a new "ab" has formed at index 1; only a
  // search from the start finds it and ends with "xy".
  EXPECT_EQ(Utils::RemoveSubstr(s, "ab"), "xy");  // searched again from the start
  s = "abc";
  EXPECT_EQ(Utils::RemoveSubstr(s, ""), "abc");
  // Only ASCII letters change; the two UTF-8 bytes of the accented letter must pass through
  // untouched.
  EXPECT_EQ(Utils::ToUpper("sha256-\xC3\xA1"), "SHA256-\xC3\xA1");

  // The chars column means two things. For the Trim functions it is a set of characters to strip
  // from the ends; for the Cut functions it is one delimiter. CutRight drops from its last
  // occurrence on ("a.b.c" gives "a.b"), CutLeft drops through its first ("b.c"). A null or absent
  // delimiter leaves the text alone.
  struct Trim {
    std::function<std::string&(std::string&, const char*)> fn;
    const char* in;
    const char* chars;
    const char* out;
  } trims[] = {
      {Utils::Trim, "   ", " ", ""},
      {Utils::Trim, " \t x y \t", " \t", "x y"},
      {Utils::TrimLeft, "..a..", ".", "a.."},
      {Utils::TrimRight, "..a..", ".", "..a"},
      {Utils::Trim, " a ", nullptr, " a "},
      {Utils::CutRight, "sha256WithRSAEncryption", "With", "sha256"},
      {Utils::CutRight, "a.b.c", ".", "a.b"},
      {Utils::CutLeft, "a.b.c", ".", "b.c"},
      {Utils::CutLeft, "abc", "x", "abc"},
      {Utils::CutLeft, "abc", nullptr, "abc"},
  };
  for (const Trim& t : trims) {
    std::string text = t.in;
    EXPECT_EQ(t.fn(text, t.chars), t.out) << t.in;
  }
}

TEST(Utils, SearchingAndSplitting) {
  // Preset to a value that no search here yields, so that a write to it shows. On a match it
  // becomes the index after the match: start 1 plus length 2 is 3.
  unsigned long end = 7;
  EXPECT_EQ(Utils::MyFind("abcabc", "bc", &end, 0), 1u);
  EXPECT_EQ(end, 3u);
  // The match at index 1 is passed over although the last argument is 1, so that argument is not
  // an inclusive start index.
  EXPECT_EQ(Utils::MyFind("abcabc", "bc", &end, 1), 4u);
  EXPECT_EQ(end, 6u);
  EXPECT_EQ(Utils::MyFind("abcabc", "x", &end, 0), npos);
  EXPECT_EQ(end, npos);
  end = 7;
  // An empty needle counts as not found and leaves end at 7, whereas a needle that is merely
  // absent sets end to npos.
  EXPECT_EQ(Utils::MyFind("abc", "", &end, 0), npos);
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(Utils::MyFind("abc", nullptr, nullptr, 0), npos);

  EXPECT_TRUE(Utils::StartsWith("abc", ""));
  EXPECT_TRUE(Utils::StartsWith("abc", "ab"));
  EXPECT_FALSE(Utils::StartsWith("abc", "bc"));
  EXPECT_TRUE(Utils::EndsWith("abcbc", "bc"));
  EXPECT_FALSE(Utils::EndsWith("abc", "ab"));
  EXPECT_FALSE(Utils::EndsWith("ab", "abc"));  // longer than the text
  EXPECT_FALSE(Utils::EndsWith("a", "abc"));

  // With skip set to 1 only the empty piece after a trailing delimiter is dropped: "a;;b;" still
  // keeps the one between its first two semicolons. An empty text or delimiter returns 0 and adds
  // nothing.
  struct Split {
    const char* text;
    const char* delimiter;
    int skip;
    int result;
    std::vector<std::string> pieces;
  } splits[] = {
      {"a;;b;", ";", 0, 1, {"a", "", "b", ""}},
      {"a;;b;", ";", 1, 1, {"a", "", "b"}},
      {"a, b", ", ", 1, 1, {"a", "b"}},
      {"abc", ";", 1, 1, {"abc"}},
      {"", ";", 0, 0, {}},
      {"abc", "", 0, 0, {}},
  };
  for (const Split& s : splits) {
    // The first element shows that pieces are appended to the caller's vector and do not replace
    // its contents.
    std::vector<std::string> out = {"kept"};
    EXPECT_EQ(Utils::SplitString(s.text, s.delimiter, out, s.skip), s.result) << s.text;
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), s.pieces.begin(), s.pieces.end());
    EXPECT_EQ(out, expected) << s.text;
  }
}

TEST(Utils, CharacterSets) {
  EXPECT_EQ(Utils::MultiByte2WideChar("\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "UTF-8"),
            L"\u017Elu\u0165ou\u010Dk\u00FD");
  EXPECT_EQ(Utils::MultiByte2WideChar(std::string("\xE1"), "ISO-8859-2"), L"\u00E1");
  EXPECT_EQ(Utils::MultiByte2WideChar("\xC3", "UTF-8"), L"");  // cut short
  EXPECT_EQ(Utils::MultiByte2WideChar("abc", "NO-SUCH-CHARSET"), L"");
  EXPECT_EQ(Utils::MultiByte2WideChar("abc", nullptr), L"");
  EXPECT_EQ(Utils::MultiByte2WideChar(static_cast<const char*>(nullptr), "UTF-8"), L"");
  EXPECT_EQ(Utils::MultiByte2WideChar("", "UTF-8"), L"");

  // The flag asks for ASCII only. With it, a single character outside ASCII empties the whole
  // result; there is no substitute character and no partial text.
  EXPECT_EQ(Utils::WideChar2String(L"P\u0159\u00EDli\u0161", false), "P\xC5\x99\xC3\xADli\xC5\xA1");
  EXPECT_EQ(Utils::WideChar2String(L"P\u0159\u00EDli\u0161", true), "");  // not ASCII
  EXPECT_EQ(Utils::WideChar2String(L"plain", true), "plain");
  EXPECT_EQ(Utils::WideChar2String(L"\U0001F600", false), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utils::WideChar2String(L"\xD800", false), "");  // a lone surrogate
  EXPECT_EQ(Utils::WideChar2String(nullptr, false), "");

  // A long text: one pass, no fixed buffer.
  std::wstring longText(5000, L'\u0161');
  // U+0161 takes two bytes in UTF-8, so 5000 characters become 10000 bytes.
  EXPECT_EQ(Utils::WideChar2String(longText.c_str(), false).size(), 10000u);
  EXPECT_EQ(Utils::MultiByte2WideChar(Utils::WideChar2String(longText.c_str(), false), "UTF-8"),
            longText);

  // Valid UTF-8 comes back as the same bytes, while one bad byte rejects the text as a whole,
  // including the good "ok" before it.
  EXPECT_EQ(Utils::UTF8Decode("\xC5\xBElu\xC5\xA5"), "\xC5\xBElu\xC5\xA5");
  EXPECT_EQ(Utils::UTF8Decode("ok\xFF"), "");
  EXPECT_EQ(Utils::UTF8Decode("\xC0\xAF"), "");  // overlong
  EXPECT_EQ(Utils::UTF8Decode(nullptr), "");
}

TEST(Utils, Hexadecimal) {
  EXPECT_EQ(Utils::htoi("0x1F"), 31);
  EXPECT_EQ(Utils::htoi("ff"), 255);
  EXPECT_EQ(Utils::htoi("Xa"), 10);
  EXPECT_EQ(Utils::htoi(""), 0);

  std::vector<unsigned char> out = {0x01};
  // The result is 3, the number of digits read, though two bytes are appended. The odd last digit
  // becomes a byte of its own, 0x0C, not 0xC0. The empty text below returns 0 while the vector
  // still holds three bytes, so the result is not the vector's size either.
  EXPECT_EQ(Utils::HexStr2Bin("abc", out), 3);
  EXPECT_EQ(out, (std::vector<unsigned char>{0x01, 0xAB, 0x0C}));
  EXPECT_EQ(Utils::HexStr2Bin("", out), 0);
  EXPECT_EQ(out.size(), 3u);

  const unsigned char two[] = {0x0A, 0xFF};
  // The third argument is the number of bytes in a group: 2 over six bytes gives "aabb - ccdd -
  // eeff". Zero, or a null separator, gives one unbroken run.
  EXPECT_EQ(Utils::Bin2HexStr(two, 2, 1, ":"), "0a:ff");
  EXPECT_EQ(Utils::Bin2HexStr(two, 2, 1, nullptr), "0aff");
  EXPECT_EQ(Utils::Bin2HexStr(two, 2, 0, ":"), "0aff");
  const unsigned char six[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(Utils::Bin2HexStr(six, 6, 2, " - "), "aabb - ccdd - eeff");
  EXPECT_EQ(Utils::Bin2HexStr(nullptr, 0, 1, ":"), "");

  std::string big = "old";
  // Unlike Bin2HexStr this writes capitals and replaces the old content of its output string,
  // returning the same text. Zero length clears it.
  EXPECT_EQ(Utils::Bignum2HexStr(two, 2, 1, big), "0A FF");
  EXPECT_EQ(big, "0A FF");
  EXPECT_EQ(Utils::Bignum2HexStr(six, 3, 0, big), "AABBCC");
  EXPECT_EQ(Utils::Bignum2HexStr(six, 0, 1, big), "");
}

// Expected times come from date(1) in the same environment.
TEST(Utils, TimesMatchDate) {
  // The last value lies above 2147483647, so a conversion through a signed 32-bit integer would
  // show up here.
  const time_t times[] = {0, 951782400 /* 2000-02-29 */, 1700000000, 4102444799};
  for (time_t t : times) {
    const std::string at = "@" + std::to_string(static_cast<long long>(t));
    std::string utc = tk::RunOk({"date", "-u", "-d", at, "+%Y%m%d%H%M%S"}).out;
    std::string local = tk::RunOk({"date", "-d", at, "+%Y%m%d%H%M%S"}).out;
    std::string pattern = tk::RunOk({"date", "-u", "-d", at, "+%d.%m.%Y %H:%M:%S"}).out;
    // Each command's output ends with a line feed that the converted time lacks. Pointers are
    // listed so that the three strings are trimmed in place.
    for (std::string* s : {&utc, &local, &pattern}) Utils::TrimRight(*s, "\n");
    EXPECT_EQ(Utils::WideChar2String(Utils::ConvTime_t(&t, false).c_str(), true), utc);
    EXPECT_EQ(Utils::WideChar2String(Utils::ConvTime_t(&t, true).c_str(), true), local);
    EXPECT_EQ(Utils::WideChar2String(Utils::ConvTime_t("%d.%m.%Y %H:%M:%S", &t, false).c_str(), true),
              pattern);
  }
  const time_t zero = 0;
  EXPECT_EQ(Utils::ConvTime_t(&zero, false), L"19700101000000");
  EXPECT_EQ(Utils::ConvTime_t("%d.%m.%Y %H:%M:%S", &zero, false), L"01.01.1970 00:00:00");
  EXPECT_EQ(Utils::ConvTime_t("", &zero, false), L"");
  // A formatted result may have up to 999 characters. One more gives an empty string, not a
  // shortened one.
  EXPECT_EQ(Utils::ConvTime_t(std::string(1000, 'x').c_str(), &zero, false), L"");
  EXPECT_EQ(Utils::ConvTime_t(std::string(999, 'x').c_str(), &zero, false).size(), 999u);
  EXPECT_EQ(Utils::ConvTime_t(nullptr, false), L"");
}

// Guards against a null c_str(), from which a std::string must not be built.
std::string Text(const StlString& s) { return s.c_str() ? s.c_str() : ""; }

// The Base64 of each line-break type equals what openssl and base64 print
// (76-column lines, joined as the type says).
TEST(CryptUtils, Base64EncodeMatchesThirdPartyTools) {
  tk::TempDir dir;
  // A 76-character line holds 57 bytes (57 / 3 * 4), so 56, 57 and 58 fall before, on and after a
  // line's end, and 114 fills exactly two lines. Sizes 1 to 3 give two, one and no padding
  // characters.
  for (size_t size : {1, 2, 3, 56, 57, 58, 100, 114, 1000}) {
    const std::string data = tk::RandomBytes(size);
    tk::WriteFile(dir / "in", data);
    const std::string oneLine = tk::RunOk({"openssl", "base64", "-A", "-in", dir / "in"}).out;
    std::string lf = tk::RunOk({"base64", "-w", "76", dir / "in"}).out;
    lf.pop_back();  // base64 ends its output with a line feed; we do not
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The type value 7, cast into the enum, is expected to break lines as the line feed type does.
    struct Case {
      CryptUtils::cptLineBreakType type;
      const std::string& expected;
    } cases[] = {
        {CryptUtils::cptLineBreakNone, oneLine},
        {CryptUtils::cptLineBreakCRLF, crlf},
        {CryptUtils::cptLineBreakLF, lf},
        {static_cast<CryptUtils::cptLineBreakType>(7), lf},
    };
    for (const Case& c : cases) {
      StlString out("prefix:");
      // The returned length counts only the characters added, not the "prefix:" already in the
      // string.
      EXPECT_EQ(CryptUtils::Base64Encode(bytes, size, out, c.type),
                static_cast<long>(c.expected.size()));
      EXPECT_EQ(Text(out), "prefix:" + c.expected) << size << " bytes, type " << c.type;
    }

    // Decoding the line-broken forms gives the bytes back.
    CryptArray<unsigned char> decoded;
    EXPECT_EQ(CryptUtils::Base64Decode(StlString(crlf.c_str()), decoded), static_cast<long>(size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.GetData()), decoded.GetSize()),
              data);
  }

  StlString abc;
  const unsigned char letters[] = {'a', 'b', 'c'};
  EXPECT_EQ(CryptUtils::Base64Encode(CryptArray<unsigned char>(letters, 3), abc,
                                     CryptUtils::cptLineBreakNone),
            4);
  EXPECT_EQ(Text(abc), "YWJj");
}

// Returns -1 when nothing is thrown. The detail is written only when a CryptException arrives, so
// otherwise it keeps its earlier value; exceptions of other types pass through to the test.
int CodeOf(const std::function<void()>& f, std::wstring* detail = nullptr) {
  try {
    f();
  } catch (const CryptException& e) {
    if (detail) *detail = e.GetErrorDetail().c_str();
    return e.GetErrorNumber();
  }
  return -1;
}

TEST(CryptUtils, Base64EncodeRefusesMissingData) {
  // The content is looked at again at the end: a refused call must not have touched the output.
  StlString out("kept");
  std::wstring detail;
  EXPECT_EQ(CodeOf([&] { CryptUtils::Base64Encode(nullptr, 3, out, CryptUtils::cptLineBreakNone); },
                   &detail),
            CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(detail, L"in = NULL");
  const unsigned char one = 1;
  EXPECT_EQ(CodeOf([&] { CryptUtils::Base64Encode(&one, 0, out, CryptUtils::cptLineBreakLF); },
                   &detail),
            CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(detail, L"len = 0");
  EXPECT_EQ(CodeOf([&] {
              CryptUtils::Base64Encode(CryptArray<unsigned char>(), out, CryptUtils::cptLineBreakLF);
            }),
            CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(Text(out), "kept");
}

TEST(CryptUtils, Base64DecodeSkipsAndStops) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"YWJj", "abc"},
      {"YW\nJj", "abc"},
      {" Y W\r\nJ*j-", "abc"},          // outside the alphabet: skipped
      {"YWI=", "ab"},
      {"YWI=YWJj", "ab"},               // the first "=" ends the text
      {"YQ==garbage", "a"},
      {"!!!", ""},                      // no alphabet character at all
  };
  for (const Case& c : cases) {
    // One byte is already in the array, so the comparison shows that decoding appends after it.
    // The returned size counts the new bytes alone.
    const unsigned char mark = 0xEE;
    CryptArray<unsigned char> out(&mark, 1);
    EXPECT_EQ(CryptUtils::Base64Decode(c.text, out), static_cast<long>(c.bytes.size())) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()),
              "\xEE" + c.bytes)
        << c.text;
  }

  const unsigned char mark = 0xEE;
  CryptArray<unsigned char> out(&mark, 1);
  // Empty text is a valid input with zero bytes; only a null pointer is refused as a parameter.
  EXPECT_EQ(CryptUtils::Base64Decode("", out), 0);
  std::wstring detail;
  EXPECT_EQ(CodeOf([&] { CryptUtils::Base64Decode(static_cast<const char*>(nullptr), out); },
                   &detail),
            CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(detail, L"in = NULL");
  EXPECT_EQ(CodeOf([&] { CryptUtils::Base64Decode("YWI", out); }), CRYPT_BASE64_DECODING_ERROR);  // incomplete group
  // "YWJj" is a complete group and would give "abc", but the lone "Z" after it spoils the text.
  // The size check below shows that not even the complete group reaches the output.
  EXPECT_EQ(CodeOf([&] { CryptUtils::Base64Decode("YWJjZ\n", out); }), CRYPT_BASE64_DECODING_ERROR);
  EXPECT_EQ(out.GetSize(), 1u);
}

// The streamed decoder looks for the text's end a block at a time: texts of openssl's Base64 one
// line and in lines, ending at, before and after those blocks (64 Ki characters), read whole.
TEST(CryptUtils, Base64InputReadsTextsAcrossItsBlocks) {
  tk::TempDir dir;
  std::string reads;
  // Three bytes make four characters, so 49152 bytes give exactly 65536, one block. One byte less
  // still fills the block but ends in "=", and one more starts a new block. 98304 and 98306 do the
  // same around the second block.
  for (size_t size : {49151, 49152, 49153, 98304, 98306, 150001}) {
    const std::string data = tk::RandomBytes(size);
    tk::WriteFile(dir / "in", data);
    for (const char* lines : {"-A", "-e"}) {
      const std::string text = tk::RunOk({"openssl", "base64", lines, "-in", dir / "in"}).out;
      JVOCrypt2Lib::Base64Input in(text.c_str());
      // The last read is usually short: it sets the stream's fail state yet still delivers bytes.
      // The loop therefore also tests gcount(), or the tail would be lost.
      std::string got;
      char block[10007];  // reads that do not line up with the decoder's blocks
      while (in.read(block, sizeof block) || in.gcount() > 0) got.append(block, static_cast<size_t>(in.gcount()));
      EXPECT_FALSE(in.Failed());
      EXPECT_TRUE(got == data) << size << " bytes " << lines << ": " << got.size() << " read";
    }
  }
  // Cut short past the first block, without "=": the read that reaches the end fails.
  const std::string cut = tk::RunOk({"openssl", "base64", "-A", "-in", dir / "in"}).out.substr(0, 70001);
  // 70001 is 4 * 17500 + 1, so one character is left without its group, beyond the first 65536. A
  // normal end leaves Failed() false; here both it and bad() must report the damage.
  JVOCrypt2Lib::Base64Input in(cut.c_str());
  std::string got;
  char block[4096];
  while (in.read(block, sizeof block)) got.append(block, sizeof block);
  EXPECT_TRUE(in.Failed());
  EXPECT_TRUE(in.bad());
}

}  // namespace

}  // namespace utils_test
