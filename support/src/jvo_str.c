#include "jvo/Str.h"

#include <ctype.h>
#include <string.h>

#include "jvo_alloc.h"

/* Moves a finished new block into the destination when one is given. Building into a block
   first lets the destination be one of the inputs. */
static char* Deliver(char* destination, char* block) {
  if (!destination) return block;
  memmove(destination, block, strlen(block) + 1);
  free(block);
  return destination;
}

static int AllOf(const char* text, int (*member)(unsigned char)) {
  if (!text) return 1;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
    if (!member(*p)) return 0;
  return 1;
}

static int IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
static int IsUpperChar(unsigned char c) { return c >= 'A' && c <= 'Z'; }
static int IsLowerChar(unsigned char c) { return c >= 'a' && c <= 'z'; }
static int IsAZ09Char(unsigned char c) { return IsUpperChar(c) || IsDigitChar(c); }
static int IsAZaz09Char(unsigned char c) { return IsAZ09Char(c) || IsLowerChar(c); }
/* X.680 PrintableString: letters, digits and space ' ( ) + , - . / : = ? */
static int IsPrintableChar(unsigned char c) {
  return IsAZaz09Char(c) || (c && strchr(" '()+,-./:=?", c) != NULL);
}
static int IsIA5Char(unsigned char c) { return c < 0x80; }

int JVO_Str_IsDigit(const char* text) { return AllOf(text, IsDigitChar); }
int JVO_Str_IsAZ09(const char* text) { return AllOf(text, IsAZ09Char); }
int JVO_Str_IsAZaz09(const char* text) { return AllOf(text, IsAZaz09Char); }
int JVO_Str_IsPrintableString(const char* text) { return AllOf(text, IsPrintableChar); }
int JVO_Str_IsIA5String(const char* text) { return AllOf(text, IsIA5Char); }

static char* MapCase(char* destination, const char* text, int (*map)(int)) {
  if (!text) return NULL;
  char* block = jvo_xstrdup(text);
  for (char* p = block; *p; ++p) *p = (char)map((unsigned char)*p);
  return Deliver(destination, block);
}

char* JVO_Str_ToLower(char* destination, const char* text) {
  return MapCase(destination, text, tolower);
}

char* JVO_Str_ToUpper(char* destination, const char* text) {
  return MapCase(destination, text, toupper);
}

/* A character to trim: white space, or a member of the given set. */
static int Trimmed(unsigned char c, const char* characters) {
  if (!characters) return isspace(c) != 0;
  return c && strchr(characters, c) != NULL;
}

char* JVO_Str_TrimLeft(char* destination, const char* text, const char* characters) {
  if (!text) return NULL;
  const char* p = text;
  while (*p && Trimmed((unsigned char)*p, characters)) ++p;
  return Deliver(destination, jvo_xstrdup(p));
}

char* JVO_Str_TrimRight(char* destination, const char* text, const char* characters) {
  if (!text) return NULL;
  size_t n = strlen(text);
  while (n && Trimmed((unsigned char)text[n - 1], characters)) --n;
  return Deliver(destination, jvo_xmemdupz(text, n));
}

char* JVO_Str_Trim(char* destination, const char* text, const char* characters) {
  if (!text) return NULL;
  char* left = JVO_Str_TrimLeft(NULL, text, characters);
  char* both = JVO_Str_TrimRight(NULL, left, characters);
  free(left);
  return Deliver(destination, both);
}

char* JVO_Str_Mid(char* destination, const char* text, unsigned int start, unsigned int maximum) {
  if (!text) return NULL;
  size_t n = strlen(text);
  if (start > n) return NULL;
  size_t take = n - start < maximum ? n - start : maximum;
  return Deliver(destination, jvo_xmemdupz(text + start, take));
}

/* Non-overlapping occurrences of t, left to right. */
static size_t CountOccurrences(const char* text, const char* t, size_t tLength) {
  size_t count = 0;
  for (const char* p = strstr(text, t); p; p = strstr(p + tLength, t)) ++count;
  return count;
}

char* JVO_Str_Replace(char* destination, const char* text, const char* oldText,
                      const char* newText) {
  if (!text || !oldText || !*oldText || !newText) return NULL;
  size_t oldLength = strlen(oldText), newLength = strlen(newText);
  size_t count = CountOccurrences(text, oldText, oldLength);
  char* block = (char*)jvo_xmalloc(strlen(text) - count * oldLength + count * newLength + 1);
  char* q = block;
  const char* p = text;
  /* The search goes on behind each replaced occurrence: replaced text is never searched. */
  for (const char* at = strstr(p, oldText); at; at = strstr(p, oldText)) {
    memcpy(q, p, (size_t)(at - p));
    q += at - p;
    memcpy(q, newText, newLength);
    q += newLength;
    p = at + oldLength;
  }
  strcpy(q, p);
  return Deliver(destination, block);
}

char* JVO_Str_ReplaceArray(char* destination, const char* text, const char* const* olds,
                           const char* const* news) {
  if (!text || !olds || !news || !olds[0]) return NULL;
  char* current = jvo_xstrdup(text);
  for (size_t i = 0; olds[i]; ++i) {
    char* next = JVO_Str_Replace(NULL, current, olds[i], news[i]);
    free(current);
    if (!next) return NULL;
    current = next;
  }
  return Deliver(destination, current);
}

char* JVO_Str_Envelop(char* destination, const char* text, const char* delimiter) {
  if (!text) return NULL;
  if (!delimiter) delimiter = "";
  size_t t = strlen(text), d = strlen(delimiter);
  char* block = (char*)jvo_xmalloc(t + 2 * d + 1);
  memcpy(block, delimiter, d);
  memcpy(block + d, text, t);
  memcpy(block + d + t, delimiter, d + 1);
  return Deliver(destination, block);
}

char* JVO_Str_Double(char* destination, const char* text, const char* t) {
  if (!text) return NULL;
  if (!t || !*t) return Deliver(destination, jvo_xstrdup(text));
  size_t tLength = strlen(t);
  size_t count = CountOccurrences(text, t, tLength);
  char* block = (char*)jvo_xcalloc(strlen(text) + count * tLength + 1, 1);
  char* q = block;
  const char* p = text;
  for (const char* at = strstr(p, t); at; at = strstr(p, t)) {
    size_t upTo = (size_t)(at - p) + tLength;
    memcpy(q, p, upTo);
    q += upTo;
    memcpy(q, t, tLength);
    q += tLength;
    p = at + tLength;
  }
  strcpy(q, p);
  return Deliver(destination, block);
}

char* JVO_Str_DoubleEnvelop(char* destination, const char* text, const char* t) {
  char* doubled = JVO_Str_Double(NULL, text, t);
  if (!doubled) return NULL;
  char* out = JVO_Str_Envelop(destination, doubled, t);
  free(doubled);
  return out;
}

char* JVO_Str_Append(char* destination, const char* first, const char* separator,
                     const char* second) {
  if (!first) first = "";
  if (!second) second = "";
  if (!separator || !*first || !*second) separator = "";
  size_t a = strlen(first), s = strlen(separator), b = strlen(second);
  char* block = (char*)jvo_xmalloc(a + s + b + 1);
  memcpy(block, first, a);
  memcpy(block + a, separator, s);
  memcpy(block + a + s, second, b + 1);
  return Deliver(destination, block);
}

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

int JVO_Str_ParseIniLine(char* key, char* value, const char* line, int separator) {
  if (key) key[0] = '\0';
  if (value) value[0] = '\0';
  if (!key || !value || !line) return 0;
  while (IsBlank(*line)) ++line;
  const char* sep = strchr(line, separator);
  if (!sep || sep == line || separator == '\0') return 0;

  size_t keyLength = (size_t)(sep - line);
  while (keyLength && IsBlank(line[keyLength - 1])) --keyLength;
  memcpy(key, line, keyLength);
  key[keyLength] = '\0';

  const char* v = sep + 1;
  while (IsBlank(*v)) ++v;
  size_t valueLength = strlen(v);
  while (valueLength && (IsBlank(v[valueLength - 1]) || v[valueLength - 1] == '\r' ||
                         v[valueLength - 1] == '\n'))
    --valueLength;
  if (valueLength >= 2 && v[0] == '"' && v[valueLength - 1] == '"') {
    ++v;
    valueLength -= 2;
  }
  memcpy(value, v, valueLength);
  value[valueLength] = '\0';
  return 1;
}

char* JVO_Str_GetLine(char* destination, char** cursor) {
  if (!cursor || !*cursor || !**cursor) return NULL;
  char* p = *cursor;
  char* nl = strchr(p, '\n');
  size_t length = nl ? (size_t)(nl - p) : strlen(p);
  *cursor = nl ? nl + 1 : p + length;
  if (nl && length && p[length - 1] == '\r') --length;
  return Deliver(destination, jvo_xmemdupz(p, length));
}

char* JVO_Str_GetPart(char* destination, const char* text, const char* separator, int n) {
  if (!text || !separator || !*separator || n < 1) return NULL;
  size_t sepLength = strlen(separator);
  const char* p = text;
  for (int i = 1; i < n; ++i) {
    const char* at = strstr(p, separator);
    if (!at) return NULL;
    p = at + sepLength;
  }
  const char* end = strstr(p, separator);
  size_t length = end ? (size_t)(end - p) : strlen(p);
  return Deliver(destination, jvo_xmemdupz(p, length));
}

char* JVO_Str_EscapeRegExpMetachars(const char* text) {
  /* The backslash first, so that the backslashes added later are not doubled again. */
  static const char* const olds[] = {"\\", "^", "$", ".", "[", "]", "|", "(",
                                     ")",  "?", "*", "+", "{", "}", NULL};
  static const char* const news[] = {"\\\\", "\\^", "\\$", "\\.", "\\[", "\\]", "\\|", "\\(",
                                     "\\)",  "\\?", "\\*", "\\+", "\\{", "\\}", NULL};
  return JVO_Str_ReplaceArray(NULL, text, olds, news);
}

char* JVO_Str_EscapeHtmlChars(const char* text) {
  /* The ampersand first, so that the ampersands added later stay as they are. */
  static const char* const olds[] = {"&", "<", ">", "\"", "'", "/", "\\", NULL};
  static const char* const news[] = {"&amp;", "&lt;",  "&gt;",  "&quot;",
                                     "&#39;", "&#47;", "&#92;", NULL};
  return JVO_Str_ReplaceArray(NULL, text, olds, news);
}

char* JVO_Str_EscapeNagiosChars(const char* text) {
  if (!text) return NULL;
  size_t n = strlen(text);
  char* out;
  if (n > 79) {
    out = (char*)jvo_xmalloc(80);
    memcpy(out, text, 76);
    memcpy(out + 76, "...", 4);
  } else {
    out = jvo_xstrdup(text);
  }
  for (unsigned char* p = (unsigned char*)out; *p; ++p)
    if (*p < 32 || *p > 126 || *p == '\\' || *p == '|') *p = '?';
  return out;
}
