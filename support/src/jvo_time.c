#include "jvo/Time.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum { kMaxTimeText = 50 };

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

/* Compares the GeneralizedTime of t with text: a longer formatted text is greater.
   Returns 1 (greater) also when t cannot be broken down. */
static int CompareAt(time_t t, const char* text, size_t textLength) {
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return 1;
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n < 0 || (size_t)n >= sizeof buf) return 1;
  if ((size_t)n > textLength) return 1;
  int r = strcmp(buf, text);
  return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

time_t JVO_Time_MakeGMTime(const char* text) {
  if (!text) return -1;
  size_t len = strnlen(text, kMaxTimeText);
  if (len >= kMaxTimeText) return -1;

  char buf[kMaxTimeText + 1];
  memcpy(buf, text, len + 1);
  char* dot = strchr(buf, '.');
  if (dot) {
    /* A fractional second is dropped; it must be digits followed by the final Z, so that
       an offset or garbage behind it is not silently lost. */
    const char* p = dot + 1;
    if (!IsDigit(*p)) return -1;
    while (IsDigit(*p)) ++p;
    if (strcmp(p, "Z") != 0) return -1;
    dot[0] = 'Z';
    dot[1] = '\0';
    len = strlen(buf);
  }

  char full[kMaxTimeText + 3];
  if (len == 13) {
    /* UTCTime, RFC 5280 4.1.2.5.1: YY below 50 is 20YY, else 19YY. */
    int below50 = IsDigit(buf[0]) && IsDigit(buf[1]) && (buf[0] - '0') * 10 + (buf[1] - '0') < 50;
    memcpy(full, below50 ? "20" : "19", 2);
    memcpy(full + 2, buf, len + 1);
    len += 2;
  } else if (len == 15) {
    memcpy(full, buf, len + 1);
  } else {
    return -1;
  }

  /* The seconds of the civil date and time (proleptic Gregorian, days from 1970-01-01), then
     the text of that time compared with the given one: only an exact match counts (a month 13,
     February 30 or a second 60 has none). Times before 1970 have none either. */
  long long field[6];
  static const int kWidth[6] = {4, 2, 2, 2, 2, 2};
  const char* p = full;
  for (int i = 0; i < 6; ++i) {
    field[i] = 0;
    for (int d = 0; d < kWidth[i]; ++d, ++p) {
      if (!IsDigit(*p)) return -1;
      field[i] = field[i] * 10 + (*p - '0');
    }
  }
  if (strcmp(p, "Z") != 0 || field[1] < 1 || field[1] > 12) return -1;
  const long long y = field[0] - (field[1] <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (field[1] + (field[1] > 2 ? -3 : 9)) + 2) / 5 + field[2] - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  const long long seconds = days * 86400 + field[3] * 3600 + field[4] * 60 + field[5];
  if (seconds < 0) return -1;
  const time_t t = (time_t)seconds;
  return CompareAt(t, full, len) == 0 ? t : -1;
}

/* The fields of a patterned value, as text cut from the value. */
typedef struct {
  char year[5];  /* "" when the format has no year */
  int month;     /* 1..12; 0 when the format has no month */
  char monthText[3];
  char day[3], hour[3], minute[3], second[3];
} Fields;

static void Take(char* out, const char* value, const char* format, const char* token,
                 size_t n, const char* fallback) {
  const char* at = strstr(format, token);
  if (at) {
    memcpy(out, value + (at - format), n);
    out[n] = '\0';
  } else {
    strcpy(out, fallback);
  }
}

/* 0 on success, -1 for unequal lengths or an unknown month name. */
static int ReadFields(const char* value, const char* format, Fields* f) {
  if (!value || !format || strlen(value) != strlen(format)) return -1;
  memset(f, 0, sizeof *f);
  if (strstr(format, "YYYY"))
    Take(f->year, value, format, "YYYY", 4, "");
  else if (strstr(format, "YY"))
    Take(f->year, value, format, "YY", 2, "");

  const char* mmc = strstr(format, "MMC");
  if (mmc) {
    const char* name = value + (mmc - format);
    for (int i = 0; i < 12; ++i)
      if (strncasecmp(name, kMonths[i], 3) == 0) f->month = i + 1;
    if (f->month == 0) return -1;
    snprintf(f->monthText, sizeof f->monthText, "%02i", f->month);
  } else {
    Take(f->monthText, value, format, "MM", 2, "01");
  }
  Take(f->day, value, format, "DD", 2, "01");
  Take(f->hour, value, format, "HH", 2, "00");
  Take(f->minute, value, format, "MI", 2, "00");
  Take(f->second, value, format, "SS", 2, "00");
  return 0;
}

/* The later of two candidates that is not in the future; -1 when neither qualifies. */
static time_t LatestNotAfter(time_t thisYear, time_t lastYear, time_t now) {
  if (thisYear != -1 && thisYear <= now) return thisYear;
  if (lastYear != -1 && lastYear <= now) return lastYear;
  return -1;
}

static time_t GmtFromFields(const Fields* f, const char* year) {
  char text[48];
  snprintf(text, sizeof text, "%s%s%s%s%s%sZ", year, f->monthText, f->day, f->hour, f->minute,
           f->second);
  return JVO_Time_MakeGMTime(text);
}

time_t JVO_Time_MakeGMTimeFmt(const char* value, const char* format) {
  Fields f;
  if (ReadFields(value, format, &f) != 0) return -1;
  if (f.year[0]) return GmtFromFields(&f, f.year);

  time_t now = time(NULL);
  struct tm tm;
  if (!gmtime_r(&now, &tm)) return -1;
  char year[16];
  snprintf(year, sizeof year, "%04d", tm.tm_year + 1900);
  time_t thisYear = GmtFromFields(&f, year);
  snprintf(year, sizeof year, "%04d", tm.tm_year + 1899);
  time_t lastYear = GmtFromFields(&f, year);
  return LatestNotAfter(thisYear, lastYear, now);
}

time_t JVO_Time_MakeLocalTimeFmt(const char* value, const char* format) {
  Fields f;
  if (ReadFields(value, format, &f) != 0) return -1;

  /* Broken-down time from zero: daylight saving off, the wall clock read as standard time. */
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_mon = f.month ? f.month - 1 : atoi(f.monthText) - 1;
  tm.tm_mday = atoi(f.day);
  tm.tm_hour = atoi(f.hour);
  tm.tm_min = atoi(f.minute);
  tm.tm_sec = atoi(f.second);
  tm.tm_isdst = 0;

  size_t yearLength = strlen(f.year);
  if (yearLength == 4) {
    tm.tm_year = atoi(f.year) - 1900;
    return mktime(&tm);
  }
  if (yearLength == 2) {
    int yy = atoi(f.year);
    tm.tm_year = yy < 70 ? 100 + yy : yy;
    return mktime(&tm);
  }

  time_t now = time(NULL);
  struct tm local;
  if (!localtime_r(&now, &local)) return -1;
  struct tm a = tm, b = tm;
  a.tm_year = local.tm_year;
  b.tm_year = local.tm_year - 1;
  return LatestNotAfter(mktime(&a), mktime(&b), now);
}

int JVO_Time_TimevalSubtract(struct timeval* result, const struct timeval* x,
                             const struct timeval* y) {
  if (!x || !y) return -1;
  struct timeval yy = *y;
  if (x->tv_usec < yy.tv_usec) {
    long n = (long)((yy.tv_usec - x->tv_usec) / 1000000 + 1);
    yy.tv_usec -= 1000000 * n;
    yy.tv_sec += n;
  }
  if (x->tv_usec - yy.tv_usec > 1000000) {
    long n = (long)((x->tv_usec - yy.tv_usec) / 1000000);
    yy.tv_usec += 1000000 * n;
    yy.tv_sec -= n;
  }
  if (result) {
    result->tv_sec = x->tv_sec - yy.tv_sec;
    result->tv_usec = x->tv_usec - yy.tv_usec;
  }
  return x->tv_sec < yy.tv_sec ? 1 : 0;
}
