/* A C caller of libjvopenwick's Pnw interface signing a file detached, for bench/pnw_cms.py:
     bench_pnw_cms LIBRARY cms|cades P12 PASSWORD CERT.pem CONTENT OUT.der
   reads the PKCS#12 file and the content into memory (the caller's own bytes, touched once as a
   caller that worked with them has), then times the
   library's calls: PnwBase64Encode of the content and PnwSignCmsDetached (or
   PnwSignCadesDetached, CAdES-BES) of that text, the buffers released. Prints the seconds of
   the two calls, of the encoding alone, and the peak resident memory of the process in kB
   (VmHWM); writes the signature as DER to OUT for openssl cms -verify. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "jvo/api/Pnw.h"

static void* g_library;

static void* Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return f;
}

static void Must(const char* call, long rc) {
  if (rc != 0) {
    fprintf(stderr, "%s failed: 0x%lx\n", call, (unsigned long)rc);
    exit(1);
  }
}

static unsigned char* ReadAll(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path);
    exit(1);
  }
  fseek(f, 0, SEEK_END);
  long length = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* bytes = malloc((size_t)length + 1);
  if (!bytes || fread(bytes, 1, (size_t)length, f) != (size_t)length) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  fclose(f);
  bytes[length] = 0;
  *size = (size_t)length;
  return bytes;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static long PeakKb(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long peak = 0;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) peak = strtol(line + 6, NULL, 10);
  if (f) fclose(f);
  return peak;
}

typedef long (*Init)(const wchar_t*);
typedef long (*Encode)(const unsigned char*, unsigned long, char**);
typedef long (*Decode)(const char*, unsigned char**, unsigned long*);
typedef long (*Free)(void*);
typedef long (*OpenStore)(const char*, const wchar_t*, CERTSTORE__**);
typedef long (*SignCms)(CERTSTORE__*, const char*, const char*, char**);
typedef long (*SignCades)(int, CERTSTORE__*, const char*, const char*, char**);

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: %s LIBRARY cms|cades P12 PASSWORD CERT.pem CONTENT OUT.der\n", argv[0]);
    return 2;
  }
  g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const int cades = strcmp(argv[2], "cades") == 0;
  Encode encode = (Encode)Bind("PnwBase64Encode");
  Free release = (Free)Bind("PnwFreeBuffer");
  Must("PnwInitializeLibrary", ((Init)Bind("PnwInitializeLibrary"))(L""));

  size_t p12Size = 0, pemSize = 0, contentSize = 0;
  unsigned char* p12 = ReadAll(argv[3], &p12Size);
  char* p12Text = NULL;
  Must("PnwBase64Encode", encode(p12, (unsigned long)p12Size, &p12Text));
  wchar_t password[256];
  mbstowcs(password, argv[4], 255);
  password[255] = 0;
  CERTSTORE__* store = NULL;
  Must("PnwOpenMemCertStore", ((OpenStore)Bind("PnwOpenMemCertStore"))(p12Text, password, &store));
  char* pem = (char*)ReadAll(argv[5], &pemSize);
  unsigned char* content = ReadAll(argv[6], &contentSize);
  /* A caller holds content it has worked with: one pass over it, so that the first use of its
     pages by the process (costly on a virtual machine) falls outside the library's calls. */
  unsigned long sum = 0;
  for (size_t i = 0; i < contentSize; i += 64) sum += content[i];

  const double start = Now();
  char* text = NULL;
  Must("PnwBase64Encode", encode(content, (unsigned long)contentSize, &text));
  const double encoded = Now();
  char* signature = NULL;
  if (cades)
    Must("PnwSignCadesDetached", ((SignCades)Bind("PnwSignCadesDetached"))(1, store, pem, text, &signature));
  else
    Must("PnwSignCmsDetached", ((SignCms)Bind("PnwSignCmsDetached"))(store, pem, text, &signature));
  release(text);
  const double end = Now();

  unsigned char* der = NULL;
  unsigned long derSize = 0;
  Must("PnwBase64Decode", ((Decode)Bind("PnwBase64Decode"))(signature, &der, &derSize));
  FILE* out = fopen(argv[7], "wb");
  if (!out || fwrite(der, 1, derSize, out) != derSize || fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[7]);
    return 1;
  }
  printf("%.6f %.6f %ld\n", end - start, encoded - start, PeakKb());
  fprintf(stderr, "content sum %lu\n", sum);
  release(der);
  release(signature);
  release(p12Text);
  free(p12);
  free(pem);
  free(content);
  return 0;
}
