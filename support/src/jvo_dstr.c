#include "jvo/Dstr.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "jvo_alloc.h"

enum { kFirstCapacity = 1024, kStep = 1024, kThreshold = 64 * 1024 };

JVO_dstr* JVO_dstr_new(void) {
  JVO_dstr* s = (JVO_dstr*)jvo_xcalloc(1, sizeof(JVO_dstr));
  s->pBuffer = (char*)jvo_xmalloc(kFirstCapacity);
  s->iCapacity = kFirstCapacity;
  s->iStep = kStep;
  s->iThreshold = kThreshold;
  return s;
}

/* Makes room for n more bytes: by the step below the threshold, doubling from it on. */
static void Reserve(JVO_dstr* s, size_t n) {
  if ((size_t)(s->iCapacity - s->iLength) >= n) return;
  long long need = (long long)s->iLength + (long long)n;
  if (need > INT_MAX) abort();
  long long cap = s->iCapacity;
  while (cap < need) {
    cap = cap < s->iThreshold ? cap + s->iStep : cap * 2;
    if (cap > INT_MAX) cap = INT_MAX;
  }
  s->pBuffer = (char*)jvo_xrealloc(s->pBuffer, (size_t)cap);
  s->iCapacity = (int)cap;
}

int JVO_dstr_putnstr(JVO_dstr* str, const char* bytes, int length) {
  if (!str) return -1;
  if (!bytes || length == 0) return 0;
  size_t n = length < 0 ? strlen(bytes) : (size_t)length;
  if (n == 0) return 0;
  Reserve(str, n);
  memcpy(str->pBuffer + str->iLength, bytes, n);
  str->iLength += (int)n;
  return 0;
}

int JVO_dstr_putchar(JVO_dstr* str, int c) {
  if (!str) return -1;
  Reserve(str, 1);
  str->pBuffer[str->iLength++] = (char)c;
  return 0;
}

int JVO_dstr_printf(JVO_dstr* str, const char* format, ...) {
  if (!str || !format) return -1;
  va_list args;
  va_start(args, format);
  size_t room = (size_t)(str->iCapacity - str->iLength);
  int n = vsnprintf(str->pBuffer + str->iLength, room, format, args);
  va_end(args);
  if (n < 0) return -1;  // the used length is untouched
  if ((size_t)n >= room) {
    Reserve(str, (size_t)n + 1);
    va_start(args, format);
    n = vsnprintf(str->pBuffer + str->iLength, (size_t)n + 1, format, args);
    va_end(args);
    if (n < 0) return -1;
  }
  str->iLength += n;
  return n;
}

char* JVO_dstr_close(JVO_dstr* str) {
  if (!str) return NULL;
  char* out = (char*)jvo_xrealloc(str->pBuffer, (size_t)str->iLength + 1);
  out[str->iLength] = '\0';
  free(str);
  return out;
}
