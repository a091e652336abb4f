/* Byte-to-text codings: hex, Base64 (RFC 4648), URL decoding and packed BCD.
   Results are new heap blocks that the caller frees with free(). */
#ifndef JVO_CODEC_H
#define JVO_CODEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Upper-case hex, the separator (none when null) between bytes. */
char* JVO_str2hex(const unsigned char* data, size_t length, const char* separator);
/* Bytes of the hex digits in text (other characters are skipped), with a NUL byte behind
   them; null when there are no digits or an odd number of them. */
unsigned char* JVO_hex2str(const char* text, size_t* length);
/* Base64 with "=" padding; lines of lineLength characters (rounded up to a multiple of 4)
   joined by separator; lineLength 0 gives one line. Null for null data, length < 1, or a
   line length without a separator. */
char* JVO_base64_encode(const unsigned char* data, long length, size_t lineLength,
                        const char* separator);
/* The same into a buffer of the caller: the text's length (without its NUL) for these
   arguments, 0 where JVO_base64_encode gives null; and the encoding into out, which must hold
   that length + 1 bytes, returning the characters written. */
size_t JVO_base64_encoded_length(long length, size_t lineLength, const char* separator);
size_t JVO_base64_encode_into(char* out, const unsigned char* data, long length,
                              size_t lineLength, const char* separator);
/* Characters outside the alphabet are skipped and the first "=" ends the input; null for a
   null or empty text or a last group cut short without padding. NUL byte behind the data. */
unsigned char* JVO_base64_decode(const char* text, size_t* length);
/* The same in steps, for text decoded in blocks. A decoder starts from JVO_base64_decoder_init;
   each step decodes from length characters of text (a NUL among them is skipped like any
   character outside the alphabet) into out, which must have room for at least 3 bytes, and
   returns the bytes written; it stops after the first "=", at the end of the characters, or
   when out has no room for another 3 bytes, and tells the characters it read in *consumed.
   After the last step, finish writes the bytes of a padded last group (at most 2) into out and
   returns their number, or -1 when the last group is cut short without padding. */
typedef struct JVO_base64_decoder {
  unsigned value;
  int inGroup;
  int ended; /* an "=" was read */
} JVO_base64_decoder;
void JVO_base64_decoder_init(JVO_base64_decoder* decoder);
size_t JVO_base64_decode_step(JVO_base64_decoder* decoder, const char* text, size_t length,
                              size_t* consumed, unsigned char* out, size_t room);
long JVO_base64_decode_finish(JVO_base64_decoder* decoder, unsigned char* out);
/* The number of bytes that length characters of text decode to, -1 where decoding fails. */
long long JVO_base64_decoded_size(const char* text, size_t length);
/* Decodes length characters of text whole into out, which has room for room bytes (the
   JVO_base64_decoded_size of the text is enough); the bytes written, -1 where decoding fails
   or the text decodes to more than room bytes (nothing is written past room). */
long long JVO_base64_decode_into(unsigned char* out, size_t room, const char* text, size_t length);
/* "+" becomes a blank and %XX a byte; null for a malformed escape. */
char* JVO_URL_decode(const char* text);
/* Packed BCD of decimal digits (an odd count gets a leading 0 nibble); null for null
   arguments or a character that is not a digit. */
unsigned char* JVO_dec2bcd(const char* digits, size_t* length);
/* Decimal digits of packed BCD, without the first byte's leading 0; null for null data,
   length 0 or a nibble above 9. */
char* JVO_bcd2dec(const unsigned char* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
