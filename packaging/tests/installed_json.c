/* A C caller of the installed PKI library: opens libjvopkijni.so from the library folder, starts
   it and runs one JSON request from a file, with the caller-buffer protocol (a size query, then
   the call), and prints the reply.

     installed_json FOLDER REQUEST_FILE

   Exits 0 with the reply on standard output, 1 with the code and error text on standard error. */
#include <stdio.h>
#include <stdlib.h>

#include "jvo/pki/JVOpki.h"

#include "installed_common.h"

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

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FOLDER REQUEST_FILE\n", argv[0]);
    return 2;
  }
  OpenLibrary(argv[1], "libjvopkijni.so");
  long rc = ((VoidFn)Bind("JVOpki_Initialize"))();
  if (rc != 0) Fail("JVOpki_Initialize", rc);
  const char* request = ReadAll(argv[2], NULL);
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
