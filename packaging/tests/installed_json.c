/* A C caller of the installed PKI library: opens libjvopkijni.so from the library folder, starts
   it and runs one JSON request from a file, with the caller-buffer protocol (a size query, then
   the call), and prints the reply.

     installed_json FOLDER REQUEST_FILE

   Exits 0 with the reply on standard output, 1 with the code and error text on standard error. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "jvo/pki/JVOpki.h"

static void* g_library;

static void* Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    fprintf(stderr, "libjvopkijni lacks %s\n", name);
    exit(2);
  }
  return f;
}

typedef long (*VoidFn)(void);
typedef long (*TextFn)(char*, int*);
typedef long (*JsonFn)(const char*, char*, int*);

#define TOO_SMALL 0x800704B3L

static void Fail(const char* call, long rc) {
  TextFn getError = (TextFn)Bind("JVOpki_GetError");
  static char text[65536];
  int size = sizeof(text);
  if (getError(text, &size) != 0) text[0] = 0;
  fprintf(stderr, "%s failed: 0x%lx %s\n", call, (unsigned long)rc, text);
  exit(1);
}

static char* ReadAll(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(2);
  }
  char* data = NULL;
  size_t length = 0, n;
  char block[4096];
  while ((n = fread(block, 1, sizeof(block), f)) > 0) {
    data = realloc(data, length + n + 1);
    if (!data) exit(2);
    for (size_t i = 0; i < n; ++i) data[length + i] = block[i];
    length += n;
  }
  fclose(f);
  if (!data) exit(2);
  data[length] = 0;
  return data;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FOLDER REQUEST_FILE\n", argv[0]);
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof(path), "%s/libjvopkijni.so", argv[1]);
  g_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  long rc = ((VoidFn)Bind("JVOpki_Initialize"))();
  if (rc != 0) Fail("JVOpki_Initialize", rc);
  const char* request = ReadAll(argv[2]);
  JsonFn process = (JsonFn)Bind("JVOpki_ProcessJSON");
  int size = 0;
  rc = process(request, NULL, &size);
  if (rc != 0 && rc != TOO_SMALL) Fail("JVOpki_ProcessJSON", rc);
  char* reply = malloc(size > 0 ? (size_t)size : 1);
  if (!reply) return 2;
  rc = process(request, reply, &size);
  if (rc != 0) Fail("JVOpki_ProcessJSON", rc);
  printf("%s\n", reply);
  rc = ((VoidFn)Bind("JVOpki_UnInitialize"))();
  if (rc != 0) Fail("JVOpki_UnInitialize", rc);
  return 0;
}
