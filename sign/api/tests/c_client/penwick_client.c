/* A plain C caller of the signing library: opens libjvopenwick.so with dlopen, installs a logging
   table of its own and drives the JVOPDF_ interface over one PDF file. Everything it sees is
   printed, one line each:
     LOGGER <name>                       a logger was created
     LOG <level> <logger>\t<text>        a message (1 FATAL ... 5 DEBUG)
     CALL <function> <result in hex>
     VALUE <name> <value>
   Usage: penwick_client pdf LIBRARY PDF
          penwick_client pnw LIBRARY HOME DATA CERTIFICATE.pem
          penwick_client card LIBRARY HOME CERTIFICATE.pem
          penwick_client turns LIBRARY HOME CERTIFICATE.pem CERTIFICATE.der PDF OUTPUT ROAD AGAIN
   The card mode signs the text "signed on the card" as CAdES-BES with the card's key of the
   certificate (PnwInitializePkcs11 with the home folder's companion files), prints the
   signature's Base64 (VALUE cades ...) and "READY", and then waits until it is killed.
   The turns mode goes one road to the card up to three times: ROAD "store" opens the Pnw card
   store, "cades" opens it and signs "signed on the card" (VALUE cades ...), "pades" opens it and
   signs PDF through PnwSignPades (VALUE pades <Base64 of the signed PDF>), "jvopdf" selects the
   card's certificate and signs PDF into OUTPUT.N.pdf through JVOPDF_. Each attempt N (1 to 3)
   ends with "RESULT N <code in hex> <milliseconds>"; attempt N begins once the file AGAIN.N
   exists (the stores of "cades" and "pades" are opened before, and "SET" printed); then the
   process waits until it is killed. The turns mode logs as the pdf mode does; "jvopdf" starts the
   module JVO_TURNS_MODULE names. */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"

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

static char* ReadAll(const char* path, long* size) {
  FILE* file = fopen(path, "rb");
  char* bytes;
  if (!file || fseek(file, 0, SEEK_END) != 0 || (*size = ftell(file)) < 0) return NULL;
  rewind(file);
  bytes = malloc((size_t)*size + 1);
  if (!bytes || fread(bytes, 1, (size_t)*size, file) != (size_t)*size) return NULL;
  bytes[*size] = 0;
  fclose(file);
  return bytes;
}

typedef long (*PnwInitFn)(const wchar_t*);
typedef long (*PnwWideOutFn)(wchar_t**);
typedef long (*PnwFreeFn)(void*);
typedef long (*PnwEncodeFn)(const unsigned char*, unsigned long, char**);
typedef long (*PnwDecodeFn)(const char*, unsigned char**, unsigned long*);
typedef long (*PnwHashFn)(const char*, int, char**);
typedef long (*PnwMessageFn)(unsigned long, int, wchar_t**);
typedef long (*PnwLoadPemFn)(const char*, CERT__**);
typedef long (*PnwCertLongFn)(CERT__*, long*);
typedef long (*PnwCertFreeFn)(CERT__*);
typedef long (*PnwStoreCountFn)(CERTSTORE__*, unsigned long*);

static void Message(const char* name, unsigned long code, int language) {
  wchar_t* text = NULL;
  long rc = ((PnwMessageFn)Bind("PnwGetErrorMessage"))(code, language, &text);
  printf("CALL PnwGetErrorMessage %lx\n", (unsigned long)rc);
  printf("VALUE %s %ls\n", name, text ? text : L"(null)");
  ((PnwFreeFn)Bind("PnwFreeBuffer"))(text);
}

/* The handle interface: library, Base64, hashes, texts and handle checks. */
static int Pnw(const char* home, const char* dataPath, const char* certPath) {
  wchar_t wideHome[4096];
  wchar_t* version = NULL;
  char *base64 = NULL, *digest = NULL, *empty = NULL, *pem;
  unsigned char* decoded = NULL;
  unsigned long decodedLength = 0, count = 0;
  long dataSize = 0, certSize = 0, value = 0, rc;
  int foreign = 0;
  CERT__* cert = NULL;
  char* data = ReadAll(dataPath, &dataSize);
  PnwFreeFn freeBuffer = (PnwFreeFn)Bind("PnwFreeBuffer");

  if (!data || !(pem = ReadAll(certPath, &certSize))) return 2;
  if (mbstowcs(wideHome, home, 4096) == (size_t)-1) return 2;
  CALL(PnwInitializeLibrary, PnwInitFn, (wideHome));
  CALL(PnwGetVersionLibrary, PnwWideOutFn, (&version));
  printf("VALUE version %ls\n", version);
  freeBuffer(version);

  CALL(PnwBase64Encode, PnwEncodeFn, ((const unsigned char*)data, (unsigned long)dataSize, &base64));
  printf("VALUE base64 %s\n", base64);
  CALL(PnwComputeHash, PnwHashFn, (base64, 3, &digest));
  printf("VALUE sha256 %s\n", digest);
  CALL(PnwComputeHash, PnwHashFn, ("", 3, &empty));
  printf("VALUE sha256empty %s\n", empty);
  CALL(PnwBase64Decode, PnwDecodeFn, (base64, &decoded, &decodedLength));
  printf("VALUE roundtrip %d\n", decodedLength == (unsigned long)dataSize && memcmp(decoded, data, (size_t)dataSize) == 0);
  freeBuffer(base64);
  freeBuffer(digest);
  freeBuffer(empty);
  freeBuffer(decoded);

  Message("crypt", 0x8781006FUL, 2);
  Message("pades", JVOPDF_E_NOT_INITIALIZED, 2);
  Message("pkcs11", PNW_E_PIN_DIALOG, 2);
  Message("none", PNW_E_HANDLE, 0);

  /* Handles: null, of another class, foreign, freed and freed twice. */
  CALL(PnwLoadCertificatePem, PnwLoadPemFn, (pem, &cert));
  rc = ((PnwCertLongFn)Bind("PnwGetCertificateVersion"))(cert, &value);
  printf("VALUE certversion %lx %ld\n", (unsigned long)rc, value);
  printf("VALUE nullhandle %lx\n", (unsigned long)((PnwCertLongFn)Bind("PnwGetCertificateVersion"))(NULL, &value));
  printf("VALUE badhandleandout %lx\n", (unsigned long)((PnwCertLongFn)Bind("PnwGetCertificateVersion"))(NULL, NULL));
  printf("VALUE otherclass %lx\n",
         (unsigned long)((PnwStoreCountFn)Bind("PnwGetCountCertificates"))((CERTSTORE__*)cert, &count));
  printf("VALUE foreign %lx\n",
         (unsigned long)((PnwCertLongFn)Bind("PnwGetCertificateVersion"))((CERT__*)&foreign, &value));
  printf("VALUE free %lx\n", (unsigned long)((PnwCertFreeFn)Bind("PnwFreeCertificate"))(cert));
  printf("VALUE freed %lx\n", (unsigned long)((PnwCertLongFn)Bind("PnwGetCertificateVersion"))(cert, &value));
  printf("VALUE freedtwice %lx\n", (unsigned long)((PnwCertFreeFn)Bind("PnwFreeCertificate"))(cert));

  CALL(PnwFinalizeLibrary, VoidFn, ());
  free(data);
  free(pem);
  return 0;
}

typedef long (*PnwOpenStoreFn)(CERTSTORE__**);
typedef long (*PnwCloseStoreFn)(CERTSTORE__*);
typedef long (*PnwSignCadesDetachedFn)(int, CERTSTORE__*, const char*, const char*, char**);

/* One card signature, then a process that lives on as it is (for a debugger to attach to). */
static int Card(const char* home, const char* certPath) {
  wchar_t wideHome[4096];
  long certSize = 0;
  char* pem = ReadAll(certPath, &certSize);
  char* signature = NULL;
  CERTSTORE__* store = NULL;
  if (!pem || mbstowcs(wideHome, home, 4096) == (size_t)-1) return 2;
  CALL(PnwInitializeLibrary, PnwInitFn, (wideHome));
  CALL(PnwInitializePkcs11, VoidFn, ());
  CALL(PnwOpenPkcs11CertStore, PnwOpenStoreFn, (&store));
  /* "signed on the card", Base64 */
  CALL(PnwSignCadesDetached, PnwSignCadesDetachedFn, (1, store, pem, "c2lnbmVkIG9uIHRoZSBjYXJk", &signature));
  printf("VALUE cades %s\n", signature ? signature : "");
  ((PnwFreeFn)Bind("PnwFreeBuffer"))(signature);
  CALL(PnwCloseCertStore, PnwCloseStoreFn, (store));
  free(pem);
  printf("READY\n");
  fflush(stdout);
  for (;;) pause();
}

typedef long (*PnwSetFontFn)(const wchar_t*);
typedef long (*PnwSignPadesFn)(const PnwPadesOptions*, CERTSTORE__*, const char*, const char*, char**);
typedef long (*InitPkcs11Fn)(const wchar_t*, const wchar_t*);
typedef long (*SetPkcs11StoreFn)(int, const unsigned char*, unsigned int);
typedef long (*SetSignatureOptionsFn)(JVOPDF_SignatureOptions);
typedef long (*SignToFileFn)(const wchar_t*, long*, unsigned char**, unsigned int*, int*, unsigned char**,
                             unsigned int*);

static long Milliseconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Runs a call, prints it, and returns its code. */
#define RUN(rc, name, type, args)                         \
  do {                                                    \
    rc = ((type)Bind(#name))args;                         \
    printf("CALL %s %lx\n", #name, (unsigned long)rc);     \
  } while (0)

struct Turns {
  const char* road;
  const char* pem;
  const char* der;
  long derSize;
  const char* pdf;
  const char* pdf64;
  const char* output;
};

/* One attempt of the road; its code. The store of "cades" and "pades" was opened before. */
static long Attempt(const struct Turns* t, CERTSTORE__* store, int n) {
  long rc = 0;
  char* out = NULL;
  if (strcmp(t->road, "jvopdf") == 0) {
    wchar_t path[4096];
    JVOPDF_SignatureOptions options;
    RUN(rc, JVOPDF_SetSignerCertificatePkcs11Store, SetPkcs11StoreFn,
        (JVOPDF_encodingDER, (const unsigned char*)t->der, (unsigned int)t->derSize));
    if (rc != 0) return rc;
    if (mbstowcs(path, t->pdf, 4096) == (size_t)-1) return 2;
    RUN(rc, JVOPDF_OpenFile, OpenFileFn, (path));
    if (rc != 0) return rc;
    memset(&options, 0, sizeof(options));
    options.signatureProfile = JVOPDF_spPadesBES;
    options.certificatesIncludeOption = 1;
    RUN(rc, JVOPDF_SetSignatureOptions, SetSignatureOptionsFn, (options));
    swprintf(path, 4096, L"%s.%d.pdf", t->output, n);
    RUN(rc, JVOPDF_SignToFile, SignToFileFn, (path, NULL, NULL, NULL, NULL, NULL, NULL));
    return rc;
  }
  if (strcmp(t->road, "store") == 0) {
    RUN(rc, PnwOpenPkcs11CertStore, PnwOpenStoreFn, (&store));
    if (store) ((PnwCloseStoreFn)Bind("PnwCloseCertStore"))(store);
    return rc;
  }
  if (strcmp(t->road, "cades") == 0) {
    RUN(rc, PnwSignCadesDetached, PnwSignCadesDetachedFn, (1, store, t->pem, "c2lnbmVkIG9uIHRoZSBjYXJk", &out));
  } else {
    PnwPadesOptions options;
    memset(&options, 0, sizeof(options));
    options.signatureOptions.certificatesIncludeOption = 1;
    RUN(rc, PnwSignPades, PnwSignPadesFn, (&options, store, t->pem, t->pdf64, &out));
  }
  if (rc == 0) printf("VALUE %s %s\n", t->road, out ? out : "");
  ((PnwFreeFn)Bind("PnwFreeBuffer"))(out);
  return rc;
}

/* The logging table of this program, through JVOPDF_InitializeLogging. */
static void InstallLogging(void) {
  static JVO_LogInterface table;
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
}

/* The turns mode: set up (printing "SET"), then attempts 1 to 3, each once the file AGAIN.N
   exists. */
static int Turns(char** argv) {
  struct Turns t;
  wchar_t wideHome[4096];
  long size = 0, start, rc;
  char *pdfBytes, *pdf64 = NULL, go[4096];
  CERTSTORE__* store = NULL;
  int n;
  struct stat st;
  t.pem = ReadAll(argv[4], &size);
  t.der = ReadAll(argv[5], &t.derSize);
  t.pdf = argv[6];
  t.output = argv[7];
  t.road = argv[8];
  pdfBytes = ReadAll(argv[6], &size);
  if (!t.pem || !t.der || !pdfBytes || mbstowcs(wideHome, argv[3], 4096) == (size_t)-1) return 2;
  InstallLogging();
  if (strcmp(t.road, "jvopdf") == 0) {
    wchar_t module[4096], engine[4096];
    const char* named = getenv("JVO_TURNS_MODULE");
    if (!named || mbstowcs(module, named, 4096) == (size_t)-1) return 2;
    swprintf(engine, 4096, L"%s/engine_pkcs11.so", argv[3]);
    CALL(JVOPDF_InitLibrary, InitLibraryFn, (NULL, NULL, NULL, 0));
    CALL(JVOPDF_InitPkcs11, InitPkcs11Fn, (module, engine));
    CALL(JVOPDF_InitThread, VoidFn, ());
  } else {
    CALL(PnwInitializeLibrary, PnwInitFn, (wideHome));
    CALL(PnwInitializePkcs11, VoidFn, ());
    CALL(PnwSetPadesFont, PnwSetFontFn, (L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"));
    CALL(PnwBase64Encode, PnwEncodeFn, ((const unsigned char*)pdfBytes, (unsigned long)size, &pdf64));
    if (strcmp(t.road, "store") != 0) CALL(PnwOpenPkcs11CertStore, PnwOpenStoreFn, (&store));
  }
  t.pdf64 = pdf64;
  printf("SET\n");
  fflush(stdout);
  for (n = 1; n <= 3; ++n) {
    snprintf(go, sizeof go, "%s.%d", argv[9], n);
    while (stat(go, &st) != 0) usleep(20000);
    start = Milliseconds();
    rc = Attempt(&t, store, n);
    printf("RESULT %d %lx %ld\n", n, (unsigned long)rc, Milliseconds() - start);
    fflush(stdout);
  }
  for (;;) pause();
}

int main(int argc, char** argv) {
  wchar_t path[4096];
  int pages = 0;
  FILE* file;
  long size;
  unsigned char* bytes;
  JVOPDF_TimeStampServerOptions tss;
  wchar_t text[256];
  unsigned int length = 0;

  if (argc < 4) return 2;
  setlocale(LC_ALL, "C.UTF-8");
  g_library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (strcmp(argv[1], "pnw") == 0) return argc == 6 ? Pnw(argv[3], argv[4], argv[5]) : 2;
  if (strcmp(argv[1], "card") == 0) return argc == 5 ? Card(argv[3], argv[4]) : 2;
  if (strcmp(argv[1], "turns") == 0) return argc == 10 ? Turns(argv) : 2;
  if (mbstowcs(path, argv[3], 4096) == (size_t)-1) return 2;

  InstallLogging();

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
  file = fopen(argv[3], "rb");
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
