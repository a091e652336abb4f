#include "jvo/Codec.h"

#include <string.h>

#include "jvo_alloc.h"
#include "jvo_chars.h"

static const char HEXA[] = "0123456789ABCDEF";
static const char BCHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* JVO_str2hex(const unsigned char* data, size_t length, const char* separator) {
  if (!data && length) return NULL;
  size_t sepLength = separator ? strlen(separator) : 0;
  if (length > (((size_t)-1) / 2 - 1) / (2 + sepLength)) abort();
  size_t size = length ? length * 2 + (length - 1) * sepLength + 1 : 1;
  char* out = (char*)jvo_xmalloc(size);
  char* p = out;
  for (size_t i = 0; i < length; ++i) {
    if (i && sepLength) {
      memcpy(p, separator, sepLength);
      p += sepLength;
    }
    *p++ = HEXA[data[i] >> 4];
    *p++ = HEXA[data[i] & 0x0F];
  }
  *p = '\0';
  return out;
}

unsigned char* JVO_hex2str(const char* text, size_t* length) {
  if (!text) return NULL;
  size_t digits = 0;
  for (const char* p = text; *p; ++p)
    if (jvo_hex_value((unsigned char)*p) >= 0) ++digits;
  if (digits == 0 || digits % 2) return NULL;

  unsigned char* out = (unsigned char*)jvo_xmalloc(digits / 2 + 1);
  size_t n = 0;
  int high = -1;
  for (const char* p = text; *p; ++p) {
    int v = jvo_hex_value((unsigned char)*p);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out[n++] = (unsigned char)(high << 4 | v);
      high = -1;
    }
  }
  out[n] = '\0';
  if (length) *length = n;
  return out;
}

size_t JVO_base64_encoded_length(long length, size_t lineLength, const char* separator) {
  if (length < 1 || (lineLength && !separator)) return 0;
  size_t groups = ((size_t)length + 2) / 3;
  size_t perLine = lineLength ? (lineLength + 3) / 4 : groups; /* groups per line */
  size_t breaks = (groups - 1) / perLine;
  size_t sepLength = lineLength ? strlen(separator) : 0;
  return groups * 4 + breaks * sepLength;
}

size_t JVO_base64_encode_into(char* out, const unsigned char* data, long length,
                              size_t lineLength, const char* separator) {
  if (!out || !data || length < 1 || (lineLength && !separator)) return 0;
  size_t sepLength = lineLength ? strlen(separator) : 0;
  char* q = out;
  size_t count = 0;
  for (long i = 0; i < length; i += 3) {
    long left = length - i;
    unsigned v = (unsigned)data[i] << 16;
    if (left > 1) v |= (unsigned)data[i + 1] << 8;
    if (left > 2) v |= data[i + 2];
    *q++ = BCHARS[(v >> 18) & 0x3F];
    *q++ = BCHARS[(v >> 12) & 0x3F];
    *q++ = left > 1 ? BCHARS[(v >> 6) & 0x3F] : '=';
    *q++ = left > 2 ? BCHARS[v & 0x3F] : '=';
    count += 4;
    if (lineLength && count >= lineLength && left > 3) {
      memcpy(q, separator, sepLength);
      q += sepLength;
      count = 0;
    }
  }
  *q = '\0';
  return (size_t)(q - out);
}

char* JVO_base64_encode(const unsigned char* data, long length, size_t lineLength,
                        const char* separator) {
  if (!data || length < 1 || (lineLength && !separator)) return NULL;
  char* out = (char*)jvo_xmalloc(JVO_base64_encoded_length(length, lineLength, separator) + 1);
  JVO_base64_encode_into(out, data, length, lineLength, separator);
  return out;
}

static int Base64Value(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

unsigned char* JVO_base64_decode(const char* text, size_t* length) {
  if (!text || !*text) return NULL;
  /* Every 4 characters give at most 3 bytes. */
  unsigned char* out = (unsigned char*)jvo_xmalloc(strlen(text) / 4 * 3 + 4);
  size_t n = 0;
  unsigned v = 0;
  int inGroup = 0;
  int padded = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '=') {
      padded = 1;
      break;
    }
    int d = Base64Value((unsigned char)*p);
    if (d < 0) continue;
    v = v << 6 | (unsigned)d;
    if (++inGroup == 4) {
      out[n++] = (unsigned char)(v >> 16);
      out[n++] = (unsigned char)(v >> 8);
      out[n++] = (unsigned char)v;
      v = 0;
      inGroup = 0;
    }
  }
  if (inGroup) {
    if (!padded) {
      free(out);
      return NULL;
    }
    /* A padded partial group gives the whole bytes it holds. */
    v <<= 6 * (4 - inGroup);
    if (inGroup >= 2) out[n++] = (unsigned char)(v >> 16);
    if (inGroup >= 3) out[n++] = (unsigned char)(v >> 8);
  }
  out[n] = '\0';
  if (length) *length = n;
  return out;
}

char* JVO_URL_decode(const char* text) {
  if (!text) return NULL;
  char* out = (char*)jvo_xmalloc(strlen(text) + 1);
  char* q = out;
  for (const char* p = text; *p; ++p) {
    if (*p == '+') {
      *q++ = ' ';
    } else if (*p == '%') {
      int hi = p[1] ? jvo_hex_value((unsigned char)p[1]) : -1;
      int lo = (hi >= 0 && p[2]) ? jvo_hex_value((unsigned char)p[2]) : -1;
      if (hi < 0 || lo < 0) {
        free(out);
        return NULL;
      }
      *q++ = (char)(hi << 4 | lo);
      p += 2;
    } else {
      *q++ = *p;
    }
  }
  *q = '\0';
  return out;
}

unsigned char* JVO_dec2bcd(const char* digits, size_t* length) {
  if (!digits || !length) return NULL;
  size_t count = strlen(digits);
  for (size_t i = 0; i < count; ++i)
    if (digits[i] < '0' || digits[i] > '9') return NULL;
  size_t n = (count + 1) / 2;
  unsigned char* out = (unsigned char*)jvo_xmalloc(n + 1);
  /* An odd count gets a leading 0 nibble. */
  size_t i = 0, k = 0;
  if (count % 2) out[k++] = (unsigned char)(digits[i++] - '0');
  for (; i < count; i += 2)
    out[k++] = (unsigned char)((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
  out[n] = 0;
  *length = n;
  return out;
}

char* JVO_bcd2dec(const unsigned char* data, size_t length) {
  if (!data || length == 0) return NULL;
  for (size_t i = 0; i < length; ++i)
    if ((data[i] >> 4) > 9 || (data[i] & 0x0F) > 9) return NULL;
  char* out = (char*)jvo_xmalloc(length * 2 + 1);
  char* q = out;
  for (size_t i = 0; i < length; ++i) {
    int high = data[i] >> 4;
    if (i || high) *q++ = (char)('0' + high);
    *q++ = (char)('0' + (data[i] & 0x0F));
  }
  *q = '\0';
  return out;
}
