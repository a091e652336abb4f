/* A library for the host to call in tests: caller buffers, library-allocated results and
   their free function, odd lengths and uninitialisation. Success is 0, more data is 2. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zlib.h>

#define EXPORT __attribute__((visibility("default")))
#define APP_OK 0
#define MORE_DATA 2

static int g_freed;

/* size letters a..z repeated, then a zero; the caller-buffer rule of the host's built-ins. */
EXPORT int MakeReply(int size, char* buffer, int* length) {
  if (size < 0 || !length) return 1;
  const int needed = size + 1;
  const int given = *length;
  *length = needed;
  if (given < needed || !buffer) return MORE_DATA;
  /* The alphabet, then the filled part copied after itself (a reply of many megabytes is made
     at the speed of a memory copy). */
  int filled = size < 26 ? size : 26;
  memcpy(buffer, "abcdefghijklmnopqrstuvwxyz", (size_t)filled);
  while (filled < size) {
    const int n = filled < size - filled ? filled : size - filled;
    memcpy(buffer + filled, buffer, (size_t)n);
    filled += n;
  }
  buffer[size] = 0;
  return APP_OK;
}

/* A copy the library allocates; FreeBuffer releases it. */
EXPORT int CopyText(const char* text, char** out, int* length) {
  *out = strdup(text);
  *length = (int)strlen(text) + 1;
  return APP_OK;
}

EXPORT long FreeBuffer(void* memory) {
  ++g_freed;
  free(memory);
  return 0;
}

EXPORT int FreedCount(void) { return g_freed; }

/* Fills the buffer without a terminator and claims a length far past it. */
EXPORT int Overlong(char* buffer, int* length) {
  memset(buffer, 'z', (size_t)*length);
  *length = 1000000;
  return APP_OK;
}

/* Asks for more room every time. */
EXPORT int AlwaysMore(char* buffer, int* length) {
  if (buffer) buffer[0] = 'x';
  *length += 5;
  return MORE_DATA;
}

/* A library whose more-data code is -1. */
EXPORT int MinusOneWhenShort(char* buffer, int* length) {
  const int given = *length;
  *length = 4;
  if (given < 4) return -1;
  strcpy(buffer, "abc");
  return APP_OK;
}

EXPORT int StoreAddress(void** out) {
  *out = (void*)(uintptr_t)0xdeadbeef;
  return APP_OK;
}

/* A handle as the return value. */
EXPORT void* ReturnAddress(void) { return (void*)(uintptr_t)0xfeedf00d; }

/* The address it was given, as a number. */
EXPORT long AddressValue(void* address) { return (long)(uintptr_t)address; }

/* A free function that releases nothing (for handles such as StoreAddress's). */
EXPORT long ForgetHandle(void* handle) {
  (void)handle;
  return 0;
}

EXPORT long long Wide64(void) { return 1; }

/* What it received, as text into the caller's buffer. */
EXPORT int Describe(const char* text, int* number, double real, unsigned char byte, char letter,
                    const int* three, void* address, short small, long long big, float single,
                    const wchar_t* wide, unsigned int count, char* out, int* outLength) {
  char codes[64] = "";
  for (int i = 0; wide && wide[i] && i < 8; ++i)
    snprintf(codes + strlen(codes), sizeof(codes) - strlen(codes), "%s%x", i ? "," : "",
             (unsigned)wide[i]);
  int n = snprintf(out, (size_t)*outLength,
                   "text=%s number=%d real=%g byte=%u letter=%c three=%d,%d,%d address=%p "
                   "small=%d big=%lld single=%g wide=%s count=%u",
                   text ? text : "(null)", number ? *number : -1, real, byte, letter, three[0],
                   three[1], three[2], address, small, big, (double)single, codes, count);
  *outLength = n + 1;
  return APP_OK;
}

/* Nonzero bytes among the first n of the buffer. */
EXPORT int CountNonZero(const char* buffer, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += buffer[i] != 0;
  return count;
}

/* zlib's CRC-32 of the text: the library depends on zlib. */
EXPORT long Crc32Of(const char* text) {
  return (long)crc32(0L, (const Bytef*)text, (uInt)strlen(text));
}

/* A data object, no function. */
EXPORT int g_counter = 7;

/* Appends tag and a line feed to the file $JVO_TESTLIB_RECORD; "fail" answers 7. */
EXPORT int Uninit(const char* tag) {
  const char* path = getenv("JVO_TESTLIB_RECORD");
  if (path) {
    FILE* f = fopen(path, "a");
    if (f) {
      fprintf(f, "%s\n", tag);
      fclose(f);
    }
  }
  return strcmp(tag, "fail") == 0 ? 7 : APP_OK;
}

/* 127 int parameters, the most a C compiler must support: the sum of each times its
   1-based place. */
#define JVO_P8(x) int x##0, int x##1, int x##2, int x##3, int x##4, int x##5, int x##6, int x##7
#define JVO_V8(x) x##0, x##1, x##2, x##3, x##4, x##5, x##6, x##7
EXPORT long WeighedSum127(JVO_P8(a), JVO_P8(b), JVO_P8(c), JVO_P8(d), JVO_P8(e), JVO_P8(f),
                          JVO_P8(g), JVO_P8(h), JVO_P8(i), JVO_P8(j), JVO_P8(k), JVO_P8(l),
                          JVO_P8(m), JVO_P8(n), JVO_P8(o), int p0, int p1, int p2, int p3, int p4,
                          int p5, int p6) {
  const int v[] = {JVO_V8(a), JVO_V8(b), JVO_V8(c), JVO_V8(d), JVO_V8(e), JVO_V8(f), JVO_V8(g),
                   JVO_V8(h), JVO_V8(i), JVO_V8(j), JVO_V8(k), JVO_V8(l), JVO_V8(m), JVO_V8(n),
                   JVO_V8(o), p0, p1, p2, p3, p4, p5, p6};
  long sum = 0;
  for (int i = 0; i < (int)(sizeof(v) / sizeof(v[0])); ++i) sum += (long)(i + 1) * v[i];
  return sum;
}
