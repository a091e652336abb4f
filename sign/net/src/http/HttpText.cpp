// HTTP dates, URL parts and dotted IPv4 addresses.
#include <cstdlib>
#include <cstring>

#include "jvo/net/Http.h"

namespace {

// ---- HTTP dates (RFC 2616 3.3.1) ----

enum TokenClass {
  kEnd,
  // No date format has a step of this class, so such a run ends the match.
  kTooLong,
  kDigits1,
  kDigits2,
  kDigits4,
  // Runs of 3 or of 5 to 15 digits, which no date format contains.
  kDigitsOther,
  kSpace,
  kComma,
  kColon,
  kHyphen,
  kWeekdayShort,
  kWeekdayLong,
  kMonth,
  kGmt,
  kWord,
};

struct Token {
  TokenClass cls;
  size_t length;
  long value;  // digit runs
};

// The list ends with nullptr. The comparison is exact, so "sun" is not a weekday.
bool InList(const char* word, const char* const* list) {
  for (; *list; ++list)
    if (std::strcmp(word, *list) == 0) return true;
  return false;
}

// The longest run without separators, or one separator.
Token NextToken(const char* p) {
  static const char kSeparators[] = " ,:-";
  static const char* const kWeekdaysShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", nullptr};
  static const char* const kWeekdaysLong[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday", nullptr};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                        "Aug", "Sep", "Oct", "Nov", "Dec", nullptr};
  if (!*p) return {kEnd, 0, 0};
  switch (*p) {
    case ' ': return {kSpace, 1, 0};
    case ',': return {kComma, 1, 0};
    case ':': return {kColon, 1, 0};
    case '-': return {kHyphen, 1, 0};
    default: break;
  }
  const size_t n = std::strcspn(p, kSeparators);
  // The buffer takes 15 characters and the terminator. This also bounds the number below to 15
  // digits, which a 64-bit long holds.
  if (n >= 16) return {kTooLong, n, 0};
  char word[16];
  std::memcpy(word, p, n);
  word[n] = '\0';
  bool digits = true;
  long value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (word[i] < '0' || word[i] > '9') {
      digits = false;
      break;
    }
    value = value * 10 + (word[i] - '0');
  }
  if (digits) {
    // The class follows the count of digits, not the value: "06" is kDigits2 and "6" is kDigits1,
    // both with the value 6. That is how the formats tell a padded day from a plain one.
    const TokenClass cls = n == 1 ? kDigits1 : n == 2 ? kDigits2 : n == 4 ? kDigits4 : kDigitsOther;
    return {cls, n, value};
  }
  if (InList(word, kWeekdaysShort)) return {kWeekdayShort, n, 0};
  if (InList(word, kWeekdaysLong)) return {kWeekdayLong, n, 0};
  if (InList(word, kMonths)) return {kMonth, n, 0};
  if (std::strcmp(word, "GMT") == 0) return {kGmt, n, 0};
  return {kWord, n, 0};
}

enum Range { kAny, kDay, kClock };  // day 1-31; hour, minute and second 0-59

struct Step {
  TokenClass cls;
  Range range;
};

// Reads one token for each step and stops at the first that differs. The tables end with kEnd, so
// text behind a complete date makes the match fail. The day is not compared with the month: "31
// Feb" passes, while a day of 32 fails its range.
template <size_t N>
int Matches(const char* text, const Step (&steps)[N]) {
  if (!text) return 0;
  const char* p = text;
  for (const Step& step : steps) {
    const Token t = NextToken(p);
    if (t.cls != step.cls) return 0;
    if (step.range == kDay && (t.value < 1 || t.value > 31)) return 0;
    if (step.range == kClock && t.value > 59) return 0;
    p += t.length;
  }
  return 1;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
const Step kRfc1123[] = {{kWeekdayShort, kAny}, {kComma, kAny}, {kSpace, kAny}, {kDigits2, kDay},
                         {kSpace, kAny},        {kMonth, kAny}, {kSpace, kAny}, {kDigits4, kAny},
                         {kSpace, kAny},        {kDigits2, kClock}, {kColon, kAny}, {kDigits2, kClock},
                         {kColon, kAny},        {kDigits2, kClock}, {kSpace, kAny}, {kGmt, kAny},
                         {kEnd, kAny}};
// "Sunday, 06-Nov-94 08:49:37 GMT"
const Step kRfc850[] = {{kWeekdayLong, kAny}, {kComma, kAny},  {kSpace, kAny},  {kDigits2, kDay},
                        {kHyphen, kAny},      {kMonth, kAny},  {kHyphen, kAny}, {kDigits2, kAny},
                        {kSpace, kAny},       {kDigits2, kClock}, {kColon, kAny}, {kDigits2, kClock},
                        {kColon, kAny},       {kDigits2, kClock}, {kSpace, kAny}, {kGmt, kAny},
                        {kEnd, kAny}};
// "Sun Nov 16 08:49:37 1994"
const Step kAscTime2[] = {{kWeekdayShort, kAny}, {kSpace, kAny},  {kMonth, kAny},    {kSpace, kAny},
                          {kDigits2, kDay},      {kSpace, kAny},  {kDigits2, kClock}, {kColon, kAny},
                          {kDigits2, kClock},    {kColon, kAny},  {kDigits2, kClock}, {kSpace, kAny},
                          {kDigits4, kAny},      {kEnd, kAny}};
// "Sun Nov  6 08:49:37 1994"
const Step kAscTime1[] = {{kWeekdayShort, kAny}, {kSpace, kAny},     {kMonth, kAny},    {kSpace, kAny},
                          {kSpace, kAny},        {kDigits1, kDay},   {kSpace, kAny},    {kDigits2, kClock},
                          {kColon, kAny},        {kDigits2, kClock}, {kColon, kAny},    {kDigits2, kClock},
                          {kSpace, kAny},        {kDigits4, kAny},   {kEnd, kAny}};

// A new calloc'd copy of n bytes; NULL for none.
char* Part(const char* begin, size_t n) {
  // An empty part and a missing one look the same to the caller, both NULL. Running out of memory
  // aborts instead, so NULL never means that.
  if (n == 0) return nullptr;
  // The one byte more than n stays zero from calloc and ends the string.
  char* out = static_cast<char*>(std::calloc(n + 1, 1));
  if (!out) std::abort();
  std::memcpy(out, begin, n);
  return out;
}

}  // namespace

extern "C" {

int HTTPDate_IsRFC1123Date(const char* text) { return Matches(text, kRfc1123); }
int HTTPDate_IsRFC850Date(const char* text) { return Matches(text, kRfc850); }
// Two tables are needed because a one-digit day is padded with a space: "Nov  6" gives two kSpace
// tokens and kDigits1, where "Nov 16" gives one kSpace and kDigits2.
int HTTPDate_IsAscTimeDate(const char* text) { return Matches(text, kAscTime2) || Matches(text, kAscTime1); }
int HTTPDate_Is(const char* text) {
  return HTTPDate_IsRFC1123Date(text) || HTTPDate_IsRFC850Date(text) || HTTPDate_IsAscTimeDate(text);
}

// Part 1 is the host, 2 the port, 3 the path with its leading slash. From "host:8080/a:b" they are
// "host", "8080" and "/a:b". The result is a new string to be released with free, or NULL when the
// part is missing or empty.
char* ParseURL(const char* url, int part) {
  if (!url) return nullptr;
  const char* scheme = std::strstr(url, "://");
  const char* rest = scheme ? scheme + 3 : url;
  // The authority ends at the first '/': a ':' behind it belongs to the path.
  const char* slash = std::strchr(rest, '/');
  const char* authorityEnd = slash ? slash : rest + std::strlen(rest);
  const char* colon = static_cast<const char*>(std::memchr(rest, ':', authorityEnd - rest));
  switch (part) {
    case 1: return Part(rest, (colon ? colon : authorityEnd) - rest);
    // For "host:/a" the colon is there but nothing follows it, so Part gets zero bytes and the
    // result is NULL.
    case 2: return colon ? Part(colon + 1, authorityEnd - colon - 1) : nullptr;
    case 3: return slash ? Part(slash, std::strlen(slash)) : nullptr;
    default: return nullptr;
  }
}

int IsIPAddress(const char* name) {
  if (!name) return 0;
  int parts = 0;           // parts started
  int value = 0;           // of the current part
  bool hasDigit = false;   // in the current part
  int firstValue = 0;
  for (const char* p = name; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (!hasDigit) {
        // The first part is counted at its first digit, the later ones at the dot before them.
        if (parts == 0) parts = 1;
        hasDigit = true;
      }
      value = value * 10 + (*p - '0');
      // Checked after each digit, so value is at most 255 * 10 + 9 = 2559 and cannot overflow
      // however long the text is.
      if (value >= 256) return 0;
      if (parts == 1) firstValue = value;
    } else if (*p == '.') {
      // Refuses an empty part, as in "1..2" or a leading dot, and a fifth part.
      if (!hasDigit || parts >= 4) return 0;
      ++parts;
      value = 0;
      hasDigit = false;
    } else {
      return 0;
    }
  }
  // hasDigit refuses a text that ends with a dot: "1.2.3." reaches four parts, but the last one is
  // empty.
  return parts == 4 && hasDigit && firstValue > 0 ? 1 : 0;
}

}  // extern "C"
