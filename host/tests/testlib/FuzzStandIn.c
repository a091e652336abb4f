/* The library the host's fuzz target calls. Whatever a call declares, it reads and writes only
   the memory the host says it handed over for that (never the host's pointer cells), keeps no
   pointer it gets, and gives out handles that are numbers it never reads through: what goes
   wrong under the fuzzer is the host's. Success is 0, more data 2, a refused call 3. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#define EXPORT __attribute__((visibility("default")))
#define APP_OK 0
#define MORE_DATA 2
#define REFUSED 3
#define MAX_TEXT (1 << 20)
#define HANDLES 4096

static size_t (*g_room)(const void*);
static unsigned char g_open[HANDLES];

/* The host's measure of the memory it handed over; taken once, before any call. */
EXPORT void FuzzSetRoom(size_t (*room)(const void*)) {
  if (!g_room) g_room = room;
}

static size_t Room(const void* p) { return g_room && p ? g_room(p) : 0; }

/* The caller-buffer rule over a text of n bytes made by make(buffer, n). */
static int Give(size_t n, char* buffer, int* length, void (*make)(char*, size_t, const void*),
                const void* source) {
  if (n > MAX_TEXT || Room(length) < sizeof(int)) return REFUSED;
  const int given = *length;
  *length = (int)n + 1;
  if (given < (int)n + 1) return MORE_DATA;
  if (Room(buffer) < n + 1) return REFUSED;
  make(buffer, n, source);
  buffer[n] = 0;
  return APP_OK;
}

static void Letters(char* out, size_t n, const void* unused) {
  (void)unused;
  for (size_t i = 0; i < n; ++i) out[i] = (char)('a' + i % 26);
}

static void Copy(char* out, size_t n, const void* text) { memmove(out, text, n); }

/* The length of a text handed over, or -1 when it does not end inside its memory. */
static long TextLength(const char* text) {
  const size_t room = Room(text);
  const size_t n = room ? strnlen(text, room) : 0;
  return room && n < room ? (long)n : -1;
}

/* size letters a..z. */
EXPORT int FuzzFill(int size, char* buffer, int* length) {
  if (size < 0) return REFUSED;
  return Give((size_t)size, buffer, length, Letters, NULL);
}

/* The text. */
EXPORT int FuzzEcho(const char* text, char* buffer, int* length) {
  const long n = TextLength(text);
  return n < 0 ? REFUSED : Give((size_t)n, buffer, length, Copy, text);
}

/* Each byte of the text as a wide character; the lengths count characters. */
EXPORT int FuzzWiden(const char* text, wchar_t* buffer, int* length) {
  const long n = TextLength(text);
  if (n < 0 || n > MAX_TEXT || Room(length) < sizeof(int)) return REFUSED;
  const int given = *length;
  *length = (int)n + 1;
  if (given < (int)n + 1) return MORE_DATA;
  if (Room(buffer) < ((size_t)n + 1) * sizeof(wchar_t)) return REFUSED;
  for (long i = 0; i < n; ++i) buffer[i] = (wchar_t)(unsigned char)text[i];
  buffer[n] = 0;
  return APP_OK;
}

/* Stores the sum of the values at two ints into a third. */
EXPORT int FuzzAdd(const int* a, const int* b, int* sum) {
  if (Room(a) < sizeof(int) || Room(b) < sizeof(int) || Room(sum) < sizeof(int)) return REFUSED;
  *sum = (int)((unsigned)*a + (unsigned)*b);
  return APP_OK;
}

/* Values of every width. */
EXPORT long FuzzSum(long a, int b, short c, unsigned char d, long long e, double f, float g) {
  return (long)((unsigned long)a + (unsigned long)b + (unsigned long)c + d + (unsigned long)e +
                (f > 0) + (g > 0));
}

/* A handle: a number that names an open tag. */
EXPORT void* FuzzOpen(int tag) {
  const unsigned t = (unsigned)tag % HANDLES;
  g_open[t] = 1;
  return (void*)(uintptr_t)(0x10000u + 16u * t);
}

static long TagOf(const void* handle) {
  const uintptr_t h = (uintptr_t)handle;
  if (h < 0x10000u || (h - 0x10000u) % 16 || (h - 0x10000u) / 16 >= HANDLES) return -1;
  const long t = (long)((h - 0x10000u) / 16);
  return g_open[t] ? t : -1;
}

/* The tag of an open handle, -1 for anything else. */
EXPORT long FuzzUse(void* handle) { return TagOf(handle); }

/* The free function: closes a handle. */
EXPORT long FuzzClose(void* handle) {
  const long t = TagOf(handle);
  if (t >= 0) g_open[t] = 0;
  return t >= 0 ? 0 : -1;
}

/* Closes every handle (the fuzz target's start of an input). */
EXPORT void FuzzReset(void) { memset(g_open, 0, sizeof(g_open)); }
