/* What the C callers of the installed libraries share: the library opened from its folder, its
   functions bound by name, a file read whole. Errors end the program with exit code 2. */
#ifndef JVO_INSTALLED_COMMON_H
#define JVO_INSTALLED_COMMON_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* g_library;
static const char* g_libraryName;

/* Opens FOLDER/name. */
static void OpenLibrary(const char* folder, const char* name) {
  char path[4096];
  snprintf(path, sizeof(path), "%s/%s", folder, name);
  g_libraryName = name;
  g_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(2);
  }
}

static void* Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    fprintf(stderr, "%s lacks %s\n", g_libraryName, name);
    exit(2);
  }
  return f;
}

/* The file's bytes with a NUL after them; their count into *size when size is given. */
static char* ReadAll(const char* path, unsigned int* size) {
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
    memcpy(data + length, block, n);
    length += n;
  }
  fclose(f);
  if (!data) exit(2);
  data[length] = 0;
  if (size) *size = (unsigned int)length;
  return data;
}

#endif
