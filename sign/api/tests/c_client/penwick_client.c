/* A plain C caller of the signing library: opens libjvopenwick.so with dlopen, installs a logging
   table of its own and drives the JVOPDF_ interface over one PDF file. Everything it sees is
   printed, one line each:
     LOGGER <name>                       a logger was created
     LOG <level> <logger>\t<text>        a message (1 FATAL ... 5 DEBUG)
     CALL <function> <result in hex>
     VALUE <name> <value>
   Usage: penwick_client LIBRARY PDF */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "jvo/api/JVOPDF.h"

struct Logger {
  wchar_t name[128];
};

static int CreateLogger(const wchar_t* name, HLOGGER* out) {
  struct Logger* logger = calloc(1, sizeof(*logger));
  if (!logger) return 0;
  wcsncpy(logger->name, name ? name : L"", 127);
  printf("LOGGER %ls\n", logger->name);
  *out = (HLOGGER)logger;
  return 1;
}

static void DestroyLogger(HLOGGER h) { free(h); }
static int Enabled(HLOGGER h) { return h != NULL; }

static void Write(HLOGGER h, int level, const wchar_t* text) {
  printf("LOG %d %ls\t%ls\n", level, ((struct Logger*)h)->name, text ? text : L"(null)");
}
static void Fatal(HLOGGER h, const wchar_t* t) { Write(h, 1, t); }
static void Error(HLOGGER h, const wchar_t* t) { Write(h, 2, t); }
static void Warning(HLOGGER h, const wchar_t* t) { Write(h, 3, t); }
static void Info(HLOGGER h, const wchar_t* t) { Write(h, 4, t); }
static void Debug(HLOGGER h, const wchar_t* t) { Write(h, 5, t); }

static void* g_library;

static void* Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return f;
}

#define CALL(name, type, args)                          \
  do {                                                  \
    long rc_ = ((type)Bind(#name))args;                 \
    printf("CALL %s %lx\n", #name, (unsigned long)rc_); \
  } while (0)

typedef int (*InitializeLoggingFn)(const JVO_LogInterface*);
typedef long (*InitLibraryFn)(void*, void*, void*, int);
typedef long (*VoidFn)(void);
typedef long (*OpenFileFn)(const wchar_t*);
typedef long (*OpenFileFromMemoryFn)(const unsigned char*, unsigned int);
typedef long (*GetPageCountFn)(int*);
typedef long (*GetPageDimensionFn)(int, float*, float*);
typedef long (*SetUseMetricSystemFn)(int);
typedef long (*SetTimeStampServerOptionsFn)(JVOPDF_TimeStampServerOptions);
typedef long (*GetErrorMessageFn)(long, wchar_t*, unsigned int*, unsigned int);

static void PageSize(int page) {
  float width = 0, height = 0;
  long rc = ((GetPageDimensionFn)Bind("JVOPDF_GetPageDimension"))(page, &width, &height);
  printf("CALL JVOPDF_GetPageDimension %lx\n", (unsigned long)rc);
  if (rc == 0) printf("VALUE page%d %.4f %.4f\n", page, width, height);
}

int main(int argc, char** argv) {
  JVO_LogInterface table;
  wchar_t path[4096];
  int pages = 0;
  FILE* file;
  long size;
  unsigned char* bytes;
  JVOPDF_TimeStampServerOptions tss;
  wchar_t text[256];
  unsigned int length = 0;

  if (argc != 3) return 2;
  setlocale(LC_ALL, "C.UTF-8");
  g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (mbstowcs(path, argv[2], 4096) == (size_t)-1) return 2;

  memset(&table, 0, sizeof(table));
  table.CreateLogger = CreateLogger;
  table.DestroyLogger = DestroyLogger;
  table.IsFatal = Enabled;
  table.IsError = Enabled;
  table.IsWarning = Enabled;
  table.IsInfo = Enabled;
  table.IsDebug = Enabled;
  table.Fatal = Fatal;
  table.Error = Error;
  table.Warning = Warning;
  table.Info = Info;
  table.Debug = Debug;
  printf("VALUE logging %d\n", ((InitializeLoggingFn)Bind("JVOPDF_InitializeLogging"))(&table));

  /* Before the library and the thread are initialised. */
  CALL(JVOPDF_OpenFile, OpenFileFn, (path));
  CALL(JVOPDF_InitLibrary, InitLibraryFn, (NULL, NULL, NULL, 0));
  CALL(JVOPDF_InitThread, VoidFn, ());

  CALL(JVOPDF_OpenFile, OpenFileFn, (path));
  CALL(JVOPDF_GetPageCount, GetPageCountFn, (&pages));
  printf("VALUE pages %d\n", pages);
  PageSize(0);
  CALL(JVOPDF_SetUseMetricSystem, SetUseMetricSystemFn, (1));
  PageSize(0);
  PageSize(-1);
  PageSize(pages);

  /* From memory; the buffer is released at once. */
  file = fopen(argv[2], "rb");
  if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) <= 0) return 2;
  rewind(file);
  bytes = malloc((size_t)size);
  if (!bytes || fread(bytes, 1, (size_t)size, file) != (size_t)size) return 2;
  fclose(file);
  CALL(JVOPDF_OpenFileFromMemory, OpenFileFromMemoryFn, (bytes, (unsigned int)size));
  free(bytes);
  pages = 0;
  CALL(JVOPDF_GetPageCount, GetPageCountFn, (&pages));
  printf("VALUE pages %d\n", pages);

  memset(&tss, 0, sizeof(tss));
  tss.URL = L"http://127.0.0.1:1/tsa";
  tss.authenticationMethod = 1;
  tss.hashAlg = JVOPDF_hashSHA256;
  tss.username = L"client";
  tss.password = L"ClientSecret";
  CALL(JVOPDF_SetTimeStampServerOptions, SetTimeStampServerOptionsFn, (tss));

  CALL(JVOPDF_GetErrorMessage, GetErrorMessageFn, (JVOPDF_E_NOT_INITIALIZED, NULL, &length, 2));
  printf("VALUE length %u\n", length);
  CALL(JVOPDF_GetErrorMessage, GetErrorMessageFn, (JVOPDF_E_NOT_INITIALIZED, text, &length, 2));
  printf("VALUE text %ls\n", text);

  CALL(JVOPDF_CloseThread, VoidFn, ());
  CALL(JVOPDF_CloseLibrary, VoidFn, ());
  return 0;
}
