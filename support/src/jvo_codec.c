#include "jvo/Codec.h"

#include <string.h>

#include <openssl/evp.h>

#include "jvo_alloc.h"
#include "jvo_chars.h"

static const char HEXA[] = "0123456789ABCDEF";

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

/* OpenSSL's block coder takes an int length: whole lines or pieces of this many bytes. */
#define JVO_BASE64_PIECE ((size_t)3 << 20)

size_t JVO_base64_encode_into(char* out, const unsigned char* data, long length,
                              size_t lineLength, const char* separator) {
  if (!out || !data || length < 1 || (lineLength && !separator)) return 0;
  size_t sepLength = lineLength ? strlen(separator) : 0;
  /* Bytes per line: lineLength rounded up to whole groups of 4 characters. */
  size_t step = lineLength ? (lineLength + 3) / 4 * 3 : JVO_BASE64_PIECE;
  if (step > JVO_BASE64_PIECE) step = JVO_BASE64_PIECE;
  char* q = out;
  size_t left = (size_t)length;
  const unsigned char* p = data;
  size_t lineLeft = lineLength ? (lineLength + 3) / 4 * 3 : 0;
  while (left > 0) {
    size_t n = left < step ? left : step;
    if (lineLength && n > lineLeft) n = lineLeft;
    q += EVP_EncodeBlock((unsigned char*)q, p, (int)n); /* with "=" padding and a NUL behind */
    p += n;
    left -= n;
    if (lineLength) {
      lineLeft -= n;
      if (lineLeft == 0) {
        if (left > 0) {
          memcpy(q, separator, sepLength);
          q += sepLength;
        }
        lineLeft = (lineLength + 3) / 4 * 3;
      }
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

/* Value of each character in the alphabet, 64 for "=", 255 for any other. */
static const unsigned char B64VALUE[256] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  62, 255, 255, 255,  63,
     52,  53,  54,  55,  56,  57,  58,  59,  60,  61, 255, 255, 255,  64, 255, 255,
    255,   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,
     15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25, 255, 255, 255, 255, 255,
    255,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,
     41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

/* Runs of clean text are handed to OpenSSL's block decoder in pieces of at most this many
   characters (a multiple of 4), small enough to stay in the cache between the check and the
   decoding. */
#define JVO_BASE64_RUN ((size_t)64 * 1024)

void JVO_base64_decoder_init(JVO_base64_decoder* d) {
  d->value = 0;
  d->inGroup = 0;
  d->ended = 0;
}

size_t JVO_base64_decode_step(JVO_base64_decoder* d, const char* text, size_t length,
                              size_t* consumed, unsigned char* out, size_t room) {
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + length;
  size_t n = 0;
  /* The text is searched for "=" once per call: up to searched, and pad is the first one found
     (the text ends there, so p never passes it). */
  const unsigned char* searched = p;
  const unsigned char* pad = NULL;
  while (!d->ended && p < end && room - n >= 3) {
    if (d->inGroup == 0) {
      /* Whole groups of alphabet characters only: OpenSSL decodes them. */
      size_t limit = (size_t)(end - p);
      size_t fits = (room - n) / 3 * 4;
      if (limit > fits) limit = fits;
      if (limit > JVO_BASE64_RUN) limit = JVO_BASE64_RUN;
      if (!pad && searched < p + limit) {
        const unsigned char* from = searched > p ? searched : p;
        pad = (const unsigned char*)memchr(from, '=', (size_t)(p + limit - from));
        searched = p + limit;
      }
      if (pad && pad < p + limit) limit = (size_t)(pad - p);
      size_t run = limit & ~(size_t)3;
      /* First the whole piece at once: OpenSSL refuses a character outside the alphabet (-1) or
         trims blanks at the piece's ends (fewer bytes), and the piece is then taken apart. */
      if (run > 0 && EVP_DecodeBlock(out + n, p, (int)run) == (int)(run / 4 * 3)) {
        n += run / 4 * 3;
        p += run;
        continue;
      }
      run = 0;
      while (run < limit && B64VALUE[p[run]] < 64) ++run;
      run &= ~(size_t)3;
      if (run > 0) {
        n += (size_t)EVP_DecodeBlock(out + n, p, (int)run);
        p += run;
        continue;
      }
    }
    unsigned v = B64VALUE[*p++];
    if (v == 64) {
      d->ended = 1; /* the first "=" ends the text */
      break;
    }
    if (v > 64) continue; /* outside the alphabet: skipped */
    d->value = d->value << 6 | v;
    if (++d->inGroup == 4) {
      out[n++] = (unsigned char)(d->value >> 16);
      out[n++] = (unsigned char)(d->value >> 8);
      out[n++] = (unsigned char)d->value;
      d->value = 0;
      d->inGroup = 0;
    }
  }
  if (consumed) *consumed = (size_t)(p - (const unsigned char*)text);
  return n;
}

long JVO_base64_decode_finish(JVO_base64_decoder* d, unsigned char* out) {
  if (d->inGroup == 0) return 0;
  if (!d->ended) return -1; /* a last group cut short without padding */
  /* A padded partial group gives the whole bytes it holds. */
  unsigned v = d->value << 6 * (4 - d->inGroup);
  long n = 0;
  if (d->inGroup >= 2) out[n++] = (unsigned char)(v >> 16);
  if (d->inGroup >= 3) out[n++] = (unsigned char)(v >> 8);
  d->inGroup = 0;
  d->value = 0;
  return n;
}

long long JVO_base64_decoded_size(const char* text, size_t length) {
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + length;
  size_t count = 0;
  int padded = 0;
  for (; p < end; ++p) {
    unsigned v = B64VALUE[*p];
    if (v < 64) {
      ++count;
    } else if (v == 64) {
      padded = 1;
      break;
    }
  }
  size_t tail = count % 4;
  if (tail && !padded) return -1;
  return (long long)(count / 4 * 3 + (tail >= 2 ? tail - 1 : 0));
}

long long JVO_base64_decode_into(unsigned char* out, size_t room, const char* text, size_t length) {
  JVO_base64_decoder d;
  JVO_base64_decoder_init(&d);
  size_t used = 0;
  size_t n = JVO_base64_decode_step(&d, text, length, &used, out, room);
  /* The step stops when out has no room for another 3 bytes: the text's last groups go through
     a buffer of its own, and a text that makes more than room bytes is refused. */
  unsigned char rest[48];
  while (!d.ended && used < length) {
    size_t more = 0;
    size_t m = JVO_base64_decode_step(&d, text + used, length - used, &more, rest, sizeof(rest));
    if (m > room - n) return -1;
    if (m) memcpy(out + n, rest, m);
    n += m;
    used += more;
  }
  long last = JVO_base64_decode_finish(&d, rest);
  if (last < 0 || (size_t)last > room - n) return -1;
  if (last) memcpy(out + n, rest, (size_t)last);
  return (long long)(n + (size_t)last);
}

unsigned char* JVO_base64_decode(const char* text, size_t* length) {
  if (!text || !*text) return NULL;
  size_t size = strlen(text);
  /* Every 4 characters give at most 3 bytes. */
  unsigned char* out = (unsigned char*)jvo_xmalloc(size / 4 * 3 + 4);
  long long decoded = JVO_base64_decode_into(out, size / 4 * 3 + 3, text, size);
  if (decoded < 0) {
    free(out);
    return NULL;
  }
  size_t n = (size_t)decoded;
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
