#include "jvo/Charset.h"

#include <openssl/asn1.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "jvo/Iconv.h"
#include "jvo_alloc.h"
#include "jvo_chars.h"

namespace {

int Hex(char c) { return jvo_hex_value(static_cast<unsigned char>(c)); }

// One UTF-8 character at p (at most left bytes); its length, or a negative value when invalid.
int DecodeUtf8(const char* p, size_t left, unsigned long* value) {
  int n = left > 8 ? 8 : static_cast<int>(left);
  return UTF8_getc(reinterpret_cast<const unsigned char*>(p), n, value);
}

}  // namespace

extern "C" {

char* JVO_Str_ConvertEscToUtf8(char* destination, const char* text, int flags) {
  if (!text) return nullptr;
  char* out = destination ? destination : static_cast<char*>(jvo_xmalloc(std::strlen(text) + 1));
  // The output never outruns the input, so the text itself may be the destination.
  const char* p = text;
  char* q = out;
  while (*p) {
    if (*p == '\\' && (flags & JVO_ESC_BACKSLASH)) {
      if (!p[1]) {  // a backslash at the very end stays
        *q++ = *p++;
      } else if (Hex(p[1]) >= 0 && Hex(p[2]) >= 0) {
        *q++ = static_cast<char>(Hex(p[1]) << 4 | Hex(p[2]));
        p += 3;
      } else {  // \, gives the comma, \\ one backslash
        *q++ = p[1];
        p += 2;
      }
    } else if (*p == '\\' && (flags & JVO_ESC_BACKSLASH_X) && p[1] == 'x' &&
               Hex(p[2]) >= 0 && Hex(p[3]) >= 0) {
      *q++ = static_cast<char>(Hex(p[2]) << 4 | Hex(p[3]));
      p += 4;
    } else {
      // Anything else, a \x without two hex digits too, is copied as it stands.
      *q++ = *p++;
    }
  }
  *q = '\0';
  return out;
}

int JVO_Str_IsUTF8(const char* text) {
  if (!text) return 1;
  // The terminating NUL is decoded as the last character.
  size_t left = std::strlen(text) + 1;
  const char* p = text;
  while (left) {
    unsigned long v;
    int n = DecodeUtf8(p, left, &v);
    if (n <= 0) return 0;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 1;
}

int JVO_Str_StrncpyUTF8(char* destination, const char* text, size_t maximum) {
  if (!destination) return 1;
  destination[0] = '\0';
  if (!text) return 1;
  size_t left = std::strlen(text) + 1;
  size_t total = 0;
  const char* p = text;
  while (left) {
    unsigned long v;
    int n = DecodeUtf8(p, left, &v);
    if (n <= 0) return 1;
    if (total + static_cast<size_t>(n) > maximum) return 0;
    std::memcpy(destination + total, p, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    destination[total] = '\0';
    if (v == 0) return 0;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

char* JVO_Str_Convert(const char* text, const char* from, const char* to) {
  if (!text) return nullptr;
  try {
    std::string out;
    if (!jvo::ConvertCharset(text, std::strlen(text), from, to, out)) return nullptr;
    return jvo_xstrdup(out.c_str());  // ends at the first zero byte
  } catch (const std::bad_alloc&) {
    abort();
  }
}

char* JVO_Str_ConvertFromUTF8Ex(char* destination, const char* text, const char* to,
                                const char* replacement, int escape) {
  if (!text || !to) return nullptr;
  jvo::Iconv cd(to, "UTF-8");
  if (!cd.ok()) return nullptr;

  // The whole text with its NUL, so that a finished conversion is terminated.
  char* in = const_cast<char*>(text);
  size_t inLeft = std::strlen(text) + 1;
  size_t capacity = inLeft;
  char* out = destination ? destination : static_cast<char*>(jvo_xmalloc(capacity));
  size_t used = 0;
  auto fail = [&]() -> char* {
    if (!destination) free(out);
    return nullptr;
  };
  auto grow = [&](size_t need) {
    while (capacity - used < need) capacity *= 2;
    out = static_cast<char*>(jvo_xrealloc(out, capacity));
  };

  while (inLeft) {
    char* o = out + used;
    size_t oLeft = capacity - used;
    size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    int err = errno;
    used = static_cast<size_t>(o - out);
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      // Out of room: a block of our own grows; a caller's destination does not.
      if (destination) return fail();
      grow(capacity - used + 1);
      continue;
    }
    if ((err != EILSEQ && err != EINVAL) || (!replacement && !escape)) return fail();

    // A character the target lacks: skip it and write its stand-in.
    unsigned long v;
    int n = DecodeUtf8(in, inLeft, &v);
    if (n <= 0) return fail();
    char escaped[8 * 3 + 1];
    const char* put = replacement;
    size_t putLength;
    if (escape) {
      for (int i = 0; i < n; ++i)
        std::snprintf(escaped + 3 * i, 4, "\\%02X", static_cast<unsigned char>(in[i]));
      put = escaped;
      putLength = 3 * static_cast<size_t>(n);
    } else {
      putLength = std::strlen(replacement);
    }
    in += n;
    inLeft -= static_cast<size_t>(n);
    if (destination) {
      if (capacity - used < putLength) return fail();
    } else if (capacity - used < putLength + inLeft) {
      grow(putLength + inLeft);  // the stand-in and the rest at one byte per input byte
    }
    std::memcpy(out + used, put, putLength);
    used += putLength;
  }
  if (!cd.Close()) return fail();
  if (!destination) out = static_cast<char*>(jvo_xrealloc(out, used));
  return out;
}

static char* FromRfc2253(char* destination, const char* text, const char* to,
                         const char* replacement, int escape, int flags) {
  char* utf8 = JVO_Str_ConvertEscToUtf8(nullptr, text, flags);
  if (!utf8) return nullptr;
  char* out = JVO_Str_ConvertFromUTF8Ex(destination, utf8, to, replacement, escape);
  free(utf8);
  return out;
}

char* JVO_Str_ConvertFromRFC2253(char* destination, const char* text, const char* to) {
  return FromRfc2253(destination, text, to, nullptr, 0, JVO_ESC_BACKSLASH);
}

char* JVO_Str_ConvertFromRFC2253Ex(char* destination, const char* text, const char* to,
                                   const char* replacement, int escape) {
  return FromRfc2253(destination, text, to, replacement, escape, JVO_ESC_BACKSLASH);
}

char* JVO_Str_ConvertFromRFC2253WithX(char* destination, const char* text, const char* to) {
  return FromRfc2253(destination, text, to, nullptr, 0, JVO_ESC_BACKSLASH_X);
}

char* JVO_Str_ConvertFromRFC2253WithXEx(char* destination, const char* text, const char* to,
                                        const char* replacement, int escape) {
  return FromRfc2253(destination, text, to, replacement, escape, JVO_ESC_BACKSLASH_X);
}

}  // extern "C"
