/* Byte-string utilities. Functions with a destination write into it when it is given (the
   caller guarantees its size) and return a new heap block (free()) when it is null. */
#ifndef JVO_STR_H
#define JVO_STR_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every character belongs to the class (an empty or null text too), else 0. */
int JVO_Str_IsDigit(const char* text);
int JVO_Str_IsAZ09(const char* text);
int JVO_Str_IsAZaz09(const char* text);
int JVO_Str_IsPrintableString(const char* text); /* ASN.1 PrintableString */
int JVO_Str_IsIA5String(const char* text);       /* 7-bit */

char* JVO_Str_ToLower(char* destination, const char* text);
char* JVO_Str_ToUpper(char* destination, const char* text);
/* Without leading/trailing white space, or characters of the set when given; the
   destination may be the text itself. */
char* JVO_Str_TrimLeft(char* destination, const char* text, const char* characters);
char* JVO_Str_TrimRight(char* destination, const char* text, const char* characters);
char* JVO_Str_Trim(char* destination, const char* text, const char* characters);
/* At most maximum characters from start; null when start is beyond the end. */
char* JVO_Str_Mid(char* destination, const char* text, unsigned int start, unsigned int maximum);
/* Every non-overlapping occurrence of oldText replaced by newText, left to right. */
char* JVO_Str_Replace(char* destination, const char* text, const char* oldText,
                      const char* newText);
/* The replacements olds[i] -> news[i] in turn; olds ends with a null pointer. */
char* JVO_Str_ReplaceArray(char* destination, const char* text, const char* const* olds,
                           const char* const* news);
char* JVO_Str_Envelop(char* destination, const char* text, const char* delimiter);
/* Every occurrence of t written twice. */
char* JVO_Str_Double(char* destination, const char* text, const char* t);
/* t + Double(text, t) + t: quoting in the manner of CSV fields. */
char* JVO_Str_DoubleEnvelop(char* destination, const char* text, const char* t);
/* first + separator + second, the separator only between two non-empty texts; null texts
   count as empty; the destination may be the first text. */
char* JVO_Str_Append(char* destination, const char* first, const char* separator,
                     const char* second);
/* Splits "key = value" at the separator character; 1 with the trimmed key and value (outer
   double quotation marks removed), else 0 with both empty. Each buffer holds strlen(line) + 1. */
int JVO_Str_ParseIniLine(char* key, char* value, const char* line, int separator);
/* The next line without its "\n" or "\r\n"; *cursor moves behind it; null at the end. */
char* JVO_Str_GetLine(char* destination, char** cursor);
/* The n-th part (1-based) of text split at separator; null when there is none. */
char* JVO_Str_GetPart(char* destination, const char* text, const char* separator, int n);
char* JVO_Str_EscapeRegExpMetachars(const char* text);
char* JVO_Str_EscapeHtmlChars(const char* text);
/* Safe for a monitoring status line: at most 79 bytes, control, non-ASCII, "\" and "|"
   bytes as "?". */
char* JVO_Str_EscapeNagiosChars(const char* text);

#ifdef __cplusplus
}
#endif

#endif
