/*
 * Drives the C text helpers with one fuzz input and aborts when a result contradicts another.
 * TextFuzzOne splits the input into a parameter byte, raw bytes and a C string, then passes them
 * to Codecs, Times and Charsets. Where a conversion has an inverse, the result is converted back
 * and compared through Check. Other calls have their results ignored and serve only to run the
 * helper on arbitrary input. Nothing is kept between inputs, so a failing one can be replayed
 * alone.
 */
#include "TextFuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jvo/Charset.h"
#include "jvo/Codec.h"
#include "jvo/Time.h"

namespace support_test {

namespace {

// A result of the C helpers, released with free().
struct Heap {
  // Null is a valid value, as free() ignores it; callers test p before using the text.
  explicit Heap(void* p) : p(p) {}
  ~Heap() { free(p); }
  // A copy would free the same pointer a second time.
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  char* str() const { return static_cast<char*>(p); }
  unsigned char* bytes() const { return static_cast<unsigned char*>(p); }
  void* p;
};

// Aborting, unlike a returned error, ends the process, so a broken rule shows up as a crash of the
// run.
void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "text helpers: %s\n", what);
  abort();
}

void Codecs(const std::string& text, const std::string& bytes, unsigned char param) {
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  static const char* const kSeparators[] = {nullptr, ":", " ", "\r\n"};
  {
    Heap hex(JVO_str2hex(raw, bytes.size(), kSeparators[param % 4]));
    size_t length = 0;
    Heap back(hex.str() ? JVO_hex2str(hex.str(), &length) : nullptr);
    // For empty input neither null nor an empty result is demanded.
    if (!bytes.empty()) {
      Check(back.p && length == bytes.size() && memcmp(back.p, raw, length) == 0, "hex round trip");
    }
  }
  {
    size_t length = 0;
    Heap decoded(JVO_hex2str(text.c_str(), &length));
  }
  {
    // The upper six bits give a line length up to 63, with multiples of four turned into 0: a
    // parameter of 0x14 gives 5, while 0x10 gives 4 and so 0.
    const size_t lineLength = (param >> 2) % 4 == 0 ? 0 : param >> 2;
    Heap b64(JVO_base64_encode(raw, static_cast<long>(bytes.size()), lineLength, "\r\n"));
    // The encoder has to return null for empty input and only then.
    Check(bytes.empty() == (b64.p == nullptr), "base64 encode");
    if (b64.p) {
      size_t length = 0;
      Heap back(JVO_base64_decode(b64.str(), &length));
      Check(back.p && length == bytes.size() && memcmp(back.p, raw, length) == 0, "base64 round trip");
    }
    size_t length = 0;
    Heap decoded(JVO_base64_decode(text.c_str(), &length));
    // The same text (up to its first NUL) decoded in steps into a small room.
    const size_t chars = strlen(text.c_str());
    // The size function must agree with the full decoding: its length on success, -1 on refusal, 0
    // for an empty text.
    Check(JVO_base64_decoded_size(text.c_str(), chars) == (decoded.p ? static_cast<long long>(length) : chars ? -1 : 0),
          "base64 decoded size");
    JVO_base64_decoder d;
    JVO_base64_decoder_init(&d);
    std::string stepped;
    unsigned char room[7];
    // Between 3 and 7, the latter being the whole of room.
    const size_t roomSize = 3 + param % 5;
    for (size_t at = 0; at < chars && !d.ended;) {
      size_t used = 0;
      const size_t n = JVO_base64_decode_step(&d, text.c_str() + at, chars - at, &used, room, roomSize);
      stepped.append(reinterpret_cast<char*>(room), n);
      // A step may take only part of the text when the room fills up, so the next one starts after
      // what was really used.
      at += used;
    }
    // Negative means the text is refused, positive is the number of last bytes. The room can be
    // reused because its earlier bytes are already in stepped.
    const long last = JVO_base64_decode_finish(&d, room);
    if (last > 0) stepped.append(reinterpret_cast<char*>(room), static_cast<size_t>(last));
    // An empty text is the exception: the full decoder may return null for it, yet the steps must
    // end without refusal.
    Check((last >= 0) == (decoded.p != nullptr || chars == 0), "base64 steps: refusal");
    Check(!decoded.p || stepped == std::string(decoded.str(), length), "base64 steps: bytes");
  }
  Heap url(JVO_URL_decode(text.c_str()));
  {
    std::string digits;
    for (char c : text)
      if (c >= '0' && c <= '9') digits += c;
    size_t length = 0;
    Heap bcd(JVO_dec2bcd(digits.c_str(), &length));
    // Required even when the text held no digit at all.
    Check(bcd.p != nullptr, "dec2bcd of digits");
    Heap back(JVO_bcd2dec(bcd.bytes(), length));
    if (!digits.empty()) {
      // An even count that starts with 0 comes back without it.
      const std::string expected = digits.size() % 2 == 0 && digits[0] == '0' ? digits.substr(1) : digits;
      Check(back.p && expected == back.str(), "bcd round trip");
    }
    Heap dec(JVO_bcd2dec(raw, bytes.size()));
  }
}

void Times(const std::string& value, const std::string& format) {
  // -1 counts as a refusal, so the second before 1970 is not checked either.
  const time_t t = JVO_Time_MakeGMTime(value.c_str());
  if (t != -1) {
    // The same moment written as a GeneralizedTime reads back the same.
    struct tm tm;
    char text[32];
    Check(gmtime_r(&t, &tm) && strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm) > 0, "gmtime");
    Check(JVO_Time_MakeGMTime(text) == t, "GeneralizedTime round trip");
  }
  JVO_Time_MakeGMTimeFmt(value.c_str(), format.c_str());
  JVO_Time_MakeLocalTimeFmt(value.c_str(), format.c_str());
}

void Charsets(const std::string& text, unsigned char param) {
  JVO_Str_IsUTF8(text.c_str());
  {
    const size_t maximum = param % 64;
    // Filled with non-zero bytes so that a missing terminator shows: strlen would then give
    // maximum + 1.
    std::string out(maximum + 1, '\x7f');
    JVO_Str_StrncpyUTF8(&out[0], text.c_str(), maximum);
    Check(strlen(out.c_str()) <= maximum, "StrncpyUTF8 length");
  }
  {
    const int flags = param & 1 ? JVO_ESC_BACKSLASH : JVO_ESC_BACKSLASH_X;
    Heap unescaped(JVO_Str_ConvertEscToUtf8(nullptr, text.c_str(), flags));
    // Unescaping may never lengthen the text; the in-place call below depends on that.
    Check(unescaped.p && strlen(unescaped.str()) <= text.size(), "ConvertEscToUtf8 length");
    std::string inPlace = text;
    JVO_Str_ConvertEscToUtf8(&inPlace[0], inPlace.c_str(), flags);
  }
  static const char* const kPages[] = {"ISO-8859-2", "CP1250", "UTF-16LE", "ISO-8859-1"};
  const char* page = kPages[(param >> 1) % 4];
  {
    // Null is accepted. UTF-16LE is left out of the way back because its zero bytes would end the
    // C string early.
    Heap converted(JVO_Str_Convert(text.c_str(), "UTF-8", page));
    // A single-byte page holds every character it took: back to UTF-8 gives the text.
    if (converted.p && page[0] != 'U') {
      Heap back(JVO_Str_Convert(converted.str(), page, "UTF-8"));
      Check(back.p && text == back.str(), "code page round trip");
    }
  }
  const char* replacement = param & 0x20 ? "?" : nullptr;
  const int escape = (param & 0x40) != 0;
  Heap single(JVO_Str_ConvertFromUTF8Ex(nullptr, text.c_str(), page, replacement, escape));
  // Sized for a single-byte page, hence the fixed ISO-8859-2 in the call; UTF-16LE needs two bytes
  // for each ASCII letter and would not fit.
  std::string destination(text.size() + 1, '\0');
  JVO_Str_ConvertFromUTF8Ex(&destination[0], text.c_str(), "ISO-8859-2", "?", escape);
  Heap rfc(JVO_Str_ConvertFromRFC2253(nullptr, text.c_str(), page));
  Heap rfcEx(JVO_Str_ConvertFromRFC2253Ex(nullptr, text.c_str(), page, replacement, escape));
  Heap rfcX(JVO_Str_ConvertFromRFC2253WithX(nullptr, text.c_str(), page));
  Heap rfcXEx(JVO_Str_ConvertFromRFC2253WithXEx(nullptr, text.c_str(), page, replacement, escape));
}

}  // namespace

int TextFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses separators, line lengths and code pages; the rest is the text (up
  // to its first NUL, as C callers pass it) and the bytes. A value and a time format are the
  // text's parts before and after its first newline.
  const unsigned char param = data[0];
  // Keeps zero bytes, which text does not: the input 05 61 00 62 gives parameter 5, three bytes
  // and the text "a".
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text(bytes.c_str());
  const size_t newline = text.find('\n');
  const std::string value = text.substr(0, newline);
  // Without a newline, npos + 1 would wrap to 0 and make the whole text the format.
  const std::string format = newline == std::string::npos ? std::string() : text.substr(newline + 1);

  Codecs(text, bytes, param);
  Times(value, format);
  Charsets(text, param);
  return 0;
}

}  // namespace support_test
