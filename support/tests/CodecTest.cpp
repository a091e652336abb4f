/*
 * Tests the base64, hex, URL and BCD conversions in two ways: random data is compared with
 * command-line tools and Python, and tables of short inputs pin the edge cases. The helpers turn
 * the C results into std::string and take over their memory; a null result becomes the text
 * "<null>", so that a refusal can be told from an empty result in the same comparison. The
 * stepwise base64 decoder is checked against the one-call decoder, which in turn is checked
 * against the original data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jvo/Codec.h"
#include "OwnedText.h"
#include "jvo_testkit/Process.h"

namespace codec_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::RandomBytes;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

using jvo_support_test::Own;
using jvo_support_test::OwnBytes;

namespace {

// The pointer is valid only as long as the string. A literal argument makes a temporary that lives
// until the end of the full expression, which covers the call it is passed to.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A lineLength of 0 means one unbroken line, and then separator may be null.
std::string Encode(const std::string& data, size_t lineLength, const char* separator) {
  return Own(JVO_base64_encode(U(data), (long)data.size(), lineLength, separator));
}

std::string FromHex(const char* text) {
  size_t n = 0;
  unsigned char* p = JVO_hex2str(text, &n);
  return OwnBytes(p, n);
}

std::string Decode(const char* text) {
  // Starts at zero so that OwnBytes gets a defined length even when the decoder refuses the text.
  size_t n = 0;
  unsigned char* p = JVO_base64_decode(text, &n);
  return OwnBytes(p, n);
}

// base64's lines joined by separator, without the final line break.
std::string ToolBase64(const std::string& file, int wrap, const std::string& separator) {
  std::string out = RunOk({"base64", "-w", std::to_string(wrap), file}).out;
  std::string joined;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    // With a wrap of 0 the tool writes no line feed at all, so the end of the output also ends a
    // line.
    if (nl == std::string::npos) nl = out.size();
    if (!joined.empty()) joined += separator;
    joined += out.substr(start, nl - start);
    start = nl + 1;
  }
  return joined;
}

TEST(Base64, MatchesTheBase64ToolAndRoundTrips) {
  TempDir dir;
  // 57 bytes fill one line of 76 characters exactly and 114 fill two, so 56, 57 and 58 test the
  // point where a separator first appears. The sizes also cover all three remainders modulo 3, and
  // so each form of padding.
  for (size_t n : {1, 2, 3, 4, 56, 57, 58, 100, 114, 1000, 4097, 3145730}) {
    std::string data = RandomBytes(n);
    WriteFile(dir / "data", data);
    std::string crlf = Encode(data, 76, "\r\n");
    EXPECT_EQ(crlf, ToolBase64(dir / "data", 76, "\r\n")) << n;
    EXPECT_EQ(Encode(data, 0, nullptr), ToolBase64(dir / "data", 0, "")) << n;
    EXPECT_EQ(Encode(data, 64, "\n"), ToolBase64(dir / "data", 64, "\n")) << n;
    EXPECT_EQ(Decode(crlf.c_str()), data) << n;
    // The tool's own output, line breaks included, decodes to the data.
    std::string tool = RunOk({"base64", dir / "data"}).out;
    EXPECT_EQ(Decode(tool.c_str()), data) << n;
  }
}

TEST(Base64, EncodingEdgeCases) {
  EXPECT_EQ(Encode("abc", 0, nullptr), "YWJj");
  EXPECT_EQ(Encode("ab", 0, nullptr), "YWI=");
  EXPECT_EQ(Encode("a", 76, "\r\n"), "YQ==");
  std::string hundred(100, 'z');
  std::string text = Encode(hundred, 76, "\r\n");
  // 100 bytes make 34 groups of four, 136 characters: a line of 76, the two-byte separator and 60
  // more, with no separator at the end.
  ASSERT_EQ(text.size(), 76u + 2 + 60);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  // A line length that is not a multiple of 4 is rounded up.
  EXPECT_EQ(Encode(std::string(12, 'q'), 5, "|"), "cXFxcXFx|cXFxcXFx");
  EXPECT_EQ(JVO_base64_encode(nullptr, 3, 0, nullptr), nullptr);
  EXPECT_EQ(JVO_base64_encode(U("abc"), 0, 0, nullptr), nullptr);
  EXPECT_EQ(JVO_base64_encode(U("abc"), -1, 0, nullptr), nullptr);
  // A line length without a separator is refused, as are null data and a length that is zero or
  // negative.
  EXPECT_EQ(JVO_base64_encode(U("abc"), 3, 76, nullptr), nullptr);
}

TEST(Base64, DecodingEdgeCases) {
  struct Case {
    const char* text;
    const char* expected;  // null: refused
  } cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YW\r\nJj", "abc"},
      {" Y W J j ", "abc"},
      {"YWI", nullptr},     // cut short without padding
      {"YWJjZ", nullptr},
      {"YWJj=ZZZZ", "abc"},  // the first "=" ends the input
      {"YWI=YWJj", "ab"},
      {"\r\n", ""},         // no alphabet character: empty, not null
      {"=", ""},
      {"", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.expected ? c.expected : "<null>") << c.text;
  EXPECT_EQ(JVO_base64_decode(nullptr, nullptr), nullptr);
  unsigned char* p = JVO_base64_decode("YWJj", nullptr);  // length is optional
  // Comparing as a C string relies on the decoder putting a zero byte after the data, even when no
  // length is asked for.
  EXPECT_STREQ(reinterpret_cast<char*>(p), "abc");
  std::free(p);
}

// Decoding in steps of any size, into any room, gives what decoding the whole text gives.
TEST(Base64, StepsGiveTheWholeDecoding) {
  TempDir dir;
  const std::string data = RandomBytes(200000);  // runs longer than one piece of the fast path
  WriteFile(dir / "data", data);
  const std::string tool = RunOk({"base64", "-w", "76", dir / "data"}).out;
  // 100001 is 3 * 33333 + 2, so this text has 133336 characters and ends in one "=".
  const std::string padded = Encode(data.substr(0, 100001), 0, nullptr);
  struct Case {
    std::string text;
    const char* expected;  // null: the whole decoding, "<null>": refused
  } cases[] = {
      {tool, nullptr},
      {padded, nullptr},
      {"  " + padded.substr(0, 5000) + "\r\n*" + padded.substr(5000), nullptr},
      {padded.substr(0, 65536) + " \t" + padded.substr(65536, 65530) + "\n" + padded.substr(131066), nullptr},
      {padded.substr(0, 4000) + "=" + padded.substr(4000), nullptr},  // ends at the "="
      {padded.substr(0, 7), "<null>"},
      {"YWJj=YWJj", "abc"},
      {"Y=", ""},
  };
  for (const Case& c : cases) {
    const std::string whole = Decode(c.text.c_str());
    if (c.expected) {
      EXPECT_EQ(whole, c.expected);
    }
    // The pieces go from single characters, which split each group of four, to more than the whole
    // text. The rooms start at 3, the bytes one full group yields; 5 is not a multiple of 3, so
    // groups do not fill it evenly.
    for (size_t piece : {size_t(1), size_t(3), size_t(4099), size_t(1) << 20}) {
      for (size_t room : {size_t(3), size_t(5), size_t(48) * 1024}) {
        JVO_base64_decoder d;
        JVO_base64_decoder_init(&d);
        std::string out;
        std::vector<unsigned char> block(room);
        size_t at = 0;
        // A step may consume less than it was offered when the block fills up, so the position
        // moves by used and not by length. The loop also ends once the decoder has met "=",
        // leaving the rest unread.
        while (at < c.text.size() && !d.ended) {
          const size_t length = std::min(piece, c.text.size() - at);
          size_t used = 0;
          const size_t n = JVO_base64_decode_step(&d, c.text.data() + at, length, &used, block.data(), room);
          out.append(reinterpret_cast<char*>(block.data()), n);
          at += used;
        }
        // A group cut short can only be judged at the end: finish returns the number of last
        // bytes, or a negative value that refuses the text even though earlier steps have produced
        // output.
        const long last = JVO_base64_decode_finish(&d, block.data());
        const std::string stepped = last < 0 ? "<null>" : out + std::string(reinterpret_cast<char*>(block.data()), last);
        EXPECT_EQ(stepped, whole) << c.text.size() << " " << piece << " " << room;
        // The size is computed from the text alone and must agree with real decoding, with -1 for
        // a refused text.
        EXPECT_EQ(JVO_base64_decoded_size(c.text.data(), c.text.size()),
                  whole == "<null>" ? -1 : static_cast<long long>(whole.size()));
      }
    }
    // At once into a buffer of the decoded size; one byte less is refused, nothing written past.
    if (whole != "<null>" && !whole.empty()) {
      for (size_t room : {whole.size(), whole.size() - 1, size_t(1)}) {
        // Allocated at exactly the given size, so a memory checker can notice a write past it.
        std::unique_ptr<unsigned char[]> into(new unsigned char[room]);
        const long long n = JVO_base64_decode_into(into.get(), room, c.text.data(), c.text.size());
        if (room == whole.size()) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(into.get()), room), whole);
          EXPECT_EQ(n, static_cast<long long>(room));
        } else {
          EXPECT_EQ(n, -1) << c.text.size() << " " << room;
        }
      }
    }
  }
  // The loop only compares decoders with each other, so these lines compare them with the source
  // data. The characters inserted in cases 2 and 3 change nothing, and in case 4 the 4000
  // characters before "=" give 3000 bytes.
  EXPECT_EQ(Decode(tool.c_str()), data);
  EXPECT_EQ(Decode(cases[2].text.c_str()), data.substr(0, 100001));
  EXPECT_EQ(Decode(cases[3].text.c_str()), data.substr(0, 100001));
  EXPECT_EQ(Decode(cases[4].text.c_str()), data.substr(0, 3000));
}

TEST(Hex, MatchesBasencAndRoundTrips) {
  for (size_t n : {1, 2, 17, 256, 1000}) {
    std::string data = RandomBytes(n);
    CommandOptions in;
    in.input = data;
    std::string tool = RunOk({"basenc", "--base16", "-w", "0"}, in).out;
    std::string hex = Own(JVO_str2hex(U(data), data.size(), nullptr));
    EXPECT_EQ(hex, tool);
    EXPECT_EQ(FromHex(hex.c_str()), data);
    std::string spaced = Own(JVO_str2hex(U(data), data.size(), " : "));
    // Two digits per byte and three characters between neighbours, none at the end: 17 bytes give
    // 34 + 48 = 82.
    EXPECT_EQ(spaced.size(), n * 2 + (n - 1) * 3);
    EXPECT_EQ(FromHex(spaced.c_str()), data);
  }
}

TEST(Hex, EdgeCases) {
  EXPECT_EQ(Own(JVO_str2hex(U("\x0a\xff"), 2, ":")), "0A:FF");
  // No bytes give an empty text here, while an empty text is refused in the other direction below.
  EXPECT_EQ(Own(JVO_str2hex(U(""), 0, ":")), "");
  EXPECT_EQ(FromHex("0A:1b"), "\x0a\x1b");
  // Digits are paired across the space between them, so "a" and "b" form one byte.
  EXPECT_EQ(FromHex("  a b\n"), "\xab");
  // Refused for an odd number of digits or for having none.
  for (const char* bad : {"ABC", "xyz", ""}) EXPECT_EQ(FromHex(bad), "<null>") << bad;
  EXPECT_EQ(JVO_hex2str(nullptr, nullptr), nullptr);
}

// Python's quote_plus writes a space as "+" and a real plus as %2B, so the decoder must treat the
// two differently to get the data back.
TEST(Url, DecodesWhatPythonQuotesOnRandomBytes) {
  std::string python = jvo_testkit::Which("python3");
  ASSERT_FALSE(python.empty());
  std::string data = RandomBytes(2000);
  for (auto& c : data)
    if (c == '\0') c = 'x';  // a decoded zero byte would end the text
  CommandOptions in;
  in.input = data;
  std::string quoted =
      RunOk({python, "-c",
             "import sys, urllib.parse; "
             "sys.stdout.write(urllib.parse.quote_plus(sys.stdin.buffer.read()))"},
            in)
          .out;
  ASSERT_FALSE(quoted.empty());
  EXPECT_EQ(Own(JVO_URL_decode(quoted.c_str())), data);
}

TEST(Url, EdgeCases) {
  EXPECT_EQ(Own(JVO_URL_decode("a+b%2Fc")), "a b/c");
  EXPECT_EQ(Own(JVO_URL_decode("%41%62")), "Ab");
  EXPECT_EQ(Own(JVO_URL_decode("a%00b")), "a");  // a zero byte ends the text
  EXPECT_EQ(Own(JVO_URL_decode("")), "");
  // A percent sign needs two hex digits after it; a missing or wrong one refuses the whole text.
  for (const char* bad : {"abc%4", "%G1", "%", "%1G"}) EXPECT_EQ(JVO_URL_decode(bad), nullptr) << bad;
  EXPECT_EQ(JVO_URL_decode(nullptr), nullptr);
}

TEST(Bcd, PacksAndUnpacksDigits) {
  // An odd number of digits gets a zero in front, so "123" packs to 01 23. Unpacking drops leading
  // zeros but keeps one digit for zero, which is why "00" comes back as "0".
  struct Case {
    const char* digits;
    std::string bcd;
    const char* back;
  } cases[] = {
      {"123", std::string("\x01\x23", 2), "123"},
      {"1234", std::string("\x12\x34", 2), "1234"},
      {"0", std::string("\x00", 1), "0"},
      {"00", std::string("\x00", 1), "0"},
      {"9876543210", std::string("\x98\x76\x54\x32\x10", 5), "9876543210"},
  };
  for (const auto& c : cases) {
    // A value no case produces, so a length that was left unset would be noticed.
    size_t n = 99;
    unsigned char* p = JVO_dec2bcd(c.digits, &n);
    EXPECT_EQ(OwnBytes(p, n), c.bcd) << c.digits;
    EXPECT_EQ(Own(JVO_bcd2dec(U(c.bcd), c.bcd.size())), c.back) << c.digits;
  }
  size_t n = 99;
  unsigned char* empty = JVO_dec2bcd("", &n);
  ASSERT_NE(empty, nullptr);
  // No digits is valid input: a real pointer with length 0, not null.
  EXPECT_EQ(n, 0u);
  std::free(empty);
  EXPECT_EQ(JVO_dec2bcd("12a4", &n), nullptr);
  // The colon follows "9" in ASCII, so it catches a digit range that is one too wide.
  EXPECT_EQ(JVO_dec2bcd("1:", &n), nullptr);
  EXPECT_EQ(JVO_dec2bcd(nullptr, &n), nullptr);
  // Unlike in the base64 and hex decoders, the length pointer is required.
  EXPECT_EQ(JVO_dec2bcd("12", nullptr), nullptr);
  // Each half of a byte must be at most 9; these two lines try the low half and then the high
  // half.
  EXPECT_EQ(JVO_bcd2dec(U("\x1a"), 1), nullptr);
  EXPECT_EQ(JVO_bcd2dec(U("\xa1"), 1), nullptr);
  EXPECT_EQ(JVO_bcd2dec(U("\x12"), 0), nullptr);
  EXPECT_EQ(JVO_bcd2dec(nullptr, 1), nullptr);
}

}  // namespace

}  // namespace codec_test
