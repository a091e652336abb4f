/* A plain C caller of the PKI library: opens the library with dlopen, binds each function by
   name and calls it through libffi with the argument types the script gives, as the
   native-messaging host does. One call per input line, fields separated by tabs:

     FUNCTION ARG...

   Arguments:  i:N  an int (also unsigned)      l:N  an unsigned long
               s:TEXT  a UTF-8 text (\n \t \\ \xNN escapes)   s:NULL  a null text
               w:TEXT  the same as wide text                  w:NULL
               p:N  an int out-pointer starting at N          p:NULL
               b:N  a narrow buffer of N bytes and its size   b:NULL:N  no buffer, size N
               b:NULL:NULL  no buffer and no size pointer     B:...  the same, wide
   Lines starting with "#" are skipped; "chdir PATH" changes the working folder; "run COMMAND"
   runs a shell command between two calls (a test changing the card's state).
   Output, one line per call: FUNCTION rc=HEX [size=N] [out=N] [text=ESCAPED|untouched]
   Usage: pki_client LIBRARY < SCRIPT */
#include <dlfcn.h>
#include <ffi.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#define MAX_ARGS 8
#define FILL 'Z'

static void* g_library;

static size_t Unescape(const char* in, char* out) {
  size_t n = 0;
  while (*in) {
    if (*in == '\\' && in[1]) {
      ++in;
      if (*in == 'n') out[n++] = '\n';
      else if (*in == 't') out[n++] = '\t';
      else if (*in == 'x' && in[1] && in[2]) {
        char hex[3] = {in[1], in[2], 0};
        out[n++] = (char)strtol(hex, NULL, 16);
        in += 2;
      } else out[n++] = *in;
      ++in;
    } else {
      out[n++] = *in++;
    }
  }
  out[n] = 0;
  return n;
}

static void PrintEscaped(const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p == '\n') fputs("\\n", stdout);
    else if (*p == '\\') fputs("\\\\", stdout);
    else if (*p < 0x20) printf("\\x%02x", *p);
    else putchar(*p);
  }
}

struct Arg {
  char kind;
  int number;
  unsigned long big;
  char* text;
  wchar_t* wide;
  int size;
  size_t capacity; /* units of the buffer */
  int sizeGiven;
  void* pointer;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pki_client LIBRARY < SCRIPT\n");
    return 2;
  }
  setlocale(LC_ALL, "C.UTF-8");
  g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  static char line[1 << 20];
  while (fgets(line, sizeof line, stdin)) {
    size_t len = strlen(line);
    if (len && line[len - 1] == '\n') line[--len] = 0;
    if (!len || line[0] == '#') continue;
    if (strncmp(line, "chdir\t", 6) == 0) {
      if (chdir(line + 6) != 0) perror("chdir");
      continue;
    }
    if (strncmp(line, "run\t", 4) == 0) {
      if (system(line + 4) != 0) fprintf(stderr, "run failed: %s\n", line + 4);
      continue;
    }
    char* fields[MAX_ARGS + 1] = {NULL};
    int count = 0;
    for (char* f = strtok(line, "\t"); f && count <= MAX_ARGS; f = strtok(NULL, "\t")) fields[count++] = f;
    if (count == 0) continue;
    void* function = dlsym(g_library, fields[0]);
    if (!function) {
      printf("%s missing\n", fields[0]);
      fflush(stdout);
      continue;
    }
    struct Arg args[MAX_ARGS];
    ffi_type* types[2 * MAX_ARGS];
    void* values[2 * MAX_ARGS];
    int n = 0;
    memset(args, 0, sizeof args);
    for (int i = 1; i < count; ++i) {
      struct Arg* a = &args[i - 1];
      const char* spec = fields[i] + 2;
      a->kind = fields[i][0];
      switch (a->kind) {
        case 'i':
          a->number = atoi(spec);
          types[n] = &ffi_type_sint;
          values[n++] = &a->number;
          break;
        case 'l':
          a->big = strtoul(spec, NULL, 10);
          types[n] = &ffi_type_ulong;
          values[n++] = &a->big;
          break;
        case 's':
        case 'w':
          if (strcmp(spec, "NULL") != 0) {
            a->text = malloc(strlen(spec) + 1);
            Unescape(spec, a->text);
            if (a->kind == 'w') {
              size_t units = mbstowcs(NULL, a->text, 0);
              if (units == (size_t)-1) units = 0;
              a->wide = calloc(units + 1, sizeof(wchar_t));
              mbstowcs(a->wide, a->text, units + 1);
              a->pointer = a->wide;
            } else {
              a->pointer = a->text;
            }
          }
          types[n] = &ffi_type_pointer;
          values[n++] = &a->pointer;
          break;
        case 'p':
          a->sizeGiven = strcmp(spec, "NULL") != 0;
          a->number = a->sizeGiven ? atoi(spec) : 0;
          a->pointer = a->sizeGiven ? (void*)&a->number : NULL;
          types[n] = &ffi_type_pointer;
          values[n++] = &a->pointer;
          break;
        case 'b':
        case 'B': {
          /* b:N, b:NULL:N, b:NULL:NULL */
          const size_t unit = a->kind == 'B' ? sizeof(wchar_t) : 1;
          if (strncmp(spec, "NULL:", 5) == 0) {
            a->sizeGiven = strcmp(spec + 5, "NULL") != 0;
            a->size = a->sizeGiven ? atoi(spec + 5) : 0;
          } else {
            a->sizeGiven = 1;
            a->size = atoi(spec);
            a->capacity = a->size > 0 ? (size_t)a->size : 1;
            size_t bytes = a->capacity * unit;
            a->text = malloc(bytes);
            memset(a->text, FILL, bytes);
            a->pointer = a->text;
          }
          a->wide = (wchar_t*)(a->sizeGiven ? (void*)&a->size : NULL);
          types[n] = &ffi_type_pointer;
          values[n++] = &a->pointer;
          types[n] = &ffi_type_pointer;
          values[n++] = &a->wide;
          break;
        }
        default:
          fprintf(stderr, "bad argument %s\n", fields[i]);
          return 2;
      }
    }
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, (unsigned)n, &ffi_type_slong, types) != FFI_OK) return 2;
    ffi_arg rc = 0;
    ffi_call(&cif, FFI_FN(function), &rc, values);
    printf("%s rc=%lx", fields[0], (unsigned long)(long)rc);
    for (int i = 0; i + 1 < count; ++i) {
      struct Arg* a = &args[i];
      if (a->kind == 'p' && a->sizeGiven) printf(" out=%d", a->number);
      if ((a->kind == 'b' || a->kind == 'B') && a->sizeGiven) printf(" size=%d", a->size);
      if ((a->kind == 'b' || a->kind == 'B') && a->pointer) {
        fputs(" text=", stdout);
        /* Written: a NUL ends the text within the buffer (the fill holds none). */
        int written = 0;
        for (size_t u = 0; u < a->capacity && !written; ++u)
          written = a->kind == 'b' ? a->text[u] == 0 : ((wchar_t*)a->text)[u] == 0;
        if (!written) {
          fputs("untouched", stdout);
        } else if (a->kind == 'b') {
          PrintEscaped(a->text);
        } else {
          size_t bytes = wcstombs(NULL, (wchar_t*)a->text, 0);
          char* utf8 = malloc(bytes == (size_t)-1 ? 1 : bytes + 1);
          if (bytes == (size_t)-1) utf8[0] = 0;
          else wcstombs(utf8, (wchar_t*)a->text, bytes + 1);
          PrintEscaped(utf8);
          free(utf8);
        }
      }
      free(a->text);
      if (a->kind == 'w') free(a->wide);
    }
    putchar('\n');
    fflush(stdout);
  }
  /* The library stays loaded to the end, as in the host: what its globals hold stays reachable. */
  return 0;
}
