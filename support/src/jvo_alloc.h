/* Allocation helpers of the C helpers: an allocation failure ends the process. */
#ifndef JVO_SUPPORT_ALLOC_H
#define JVO_SUPPORT_ALLOC_H

#include <stdlib.h>
#include <string.h>

static inline void* jvo_xmalloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) abort();
  return p;
}

static inline void* jvo_xcalloc(size_t count, size_t size) {
  void* p = calloc(count ? count : 1, size ? size : 1);
  if (!p) abort();
  return p;
}

static inline void* jvo_xrealloc(void* old, size_t n) {
  void* p = realloc(old, n ? n : 1);
  if (!p) abort();
  return p;
}

/* Copy of n bytes with a NUL byte behind them. */
static inline char* jvo_xmemdupz(const void* data, size_t n) {
  if (n == (size_t)-1) abort();
  char* p = (char*)jvo_xmalloc(n + 1);
  if (n) memcpy(p, data, n);
  p[n] = '\0';
  return p;
}

static inline char* jvo_xstrdup(const char* s) { return jvo_xmemdupz(s, strlen(s)); }

#endif
