/* Character sets: UTF-8 checks, iconv conversions and RFC 2253 (escaped) text.
   Code pages are named as iconv names them ("UTF-8", "ISO-8859-2", "CP1250"). Results are
   new heap blocks (free()) unless a destination is given. */
#ifndef JVO_CHARSET_H
#define JVO_CHARSET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Escape forms of JVO_Str_ConvertEscToUtf8. */
#define JVO_ESC_BACKSLASH 1   /* \XX, and \c for any other character c */
#define JVO_ESC_BACKSLASH_X 2 /* \xXX */

/* The text with its escapes turned into bytes; null for a null text. The result is never
   longer than the text: a destination of strlen(text) + 1 bytes (or the text itself) does. */
char* JVO_Str_ConvertEscToUtf8(char* destination, const char* text, int flags);
/* 1 when the whole text is valid UTF-8 (a null text counts as valid), else 0. */
int JVO_Str_IsUTF8(const char* text);
/* Copies whole characters while they fit in maximum bytes (the NUL counts as one);
   destination holds maximum + 1 bytes. 0 done or cut, 1 null argument or invalid UTF-8
   (the valid prefix stays in the destination). */
int JVO_Str_StrncpyUTF8(char* destination, const char* text, size_t maximum);
/* The text converted between code pages; null on any failure. Meant for target code pages
   without zero bytes: the result ends at the first one. */
char* JVO_Str_Convert(const char* text, const char* from, const char* to);
/* UTF-8 to a single-byte code page. A character the target lacks fails the call, unless
   escape is set (its UTF-8 bytes are written as \XX) or a replacement text is given.
   A destination must hold strlen(text) + 1 bytes; nothing larger is written into it. */
char* JVO_Str_ConvertFromUTF8Ex(char* destination, const char* text, const char* to,
                                const char* replacement, int escape);
/* An RFC 2253 string (OpenSSL's backslash escapes) converted into a code page. */
char* JVO_Str_ConvertFromRFC2253(char* destination, const char* text, const char* to);
char* JVO_Str_ConvertFromRFC2253Ex(char* destination, const char* text, const char* to,
                                   const char* replacement, int escape);
/* The same with \xXX escapes. */
char* JVO_Str_ConvertFromRFC2253WithX(char* destination, const char* text, const char* to);
char* JVO_Str_ConvertFromRFC2253WithXEx(char* destination, const char* text, const char* to,
                                        const char* replacement, int escape);

#ifdef __cplusplus
}
#endif

#endif
