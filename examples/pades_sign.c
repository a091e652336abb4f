/* A plain C caller of the signing library: signs a PDF as PAdES with a key on a smart card, a
   visible signature (text, and an image when one is given) on the last page and a signature
   time stamp, through the exported JVOPDF_ interface of libjvopenwick, opened with dlopen.

     pades_sign LIBRARY MODULE ENGINE CERT_DER TSA_URL TSA_CA FONT IN_PDF OUT_PDF [IMAGE]

   MODULE is the card's PKCS#11 module, ENGINE the engine path of JVOPDF_InitPkcs11 (it asks for
   the card's keys; no file of it is opened), CERT_DER the signer's
   certificate (its key is found on the card), TSA_CA the certificates (PEM) the authority's must
   chain to (its root, and the CA under it), FONT the TrueType font of the signature text. The PIN
   is asked for by the PIN-dialog library. Prints each step; exits 0 when the file is signed. */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "jvo/api/JVOPDF.h"

static void* g_library;

static void* Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    fprintf(stderr, "libjvopenwick lacks %s\n", name);
    exit(2);
  }
  return f;
}

#define FN(name) ((name##Fn)Bind(#name))

typedef long (*JVOPDF_InitLibraryFn)(void*, void*, void*, int);
typedef long (*JVOPDF_CloseLibraryFn)(void);
typedef long (*JVOPDF_InitPkcs11Fn)(const wchar_t*, const wchar_t*);
typedef long (*JVOPDF_ClosePkcs11Fn)(void);
typedef long (*JVOPDF_InitThreadFn)(void);
typedef long (*JVOPDF_CloseThreadFn)(void);
typedef long (*JVOPDF_OpenFileFn)(const wchar_t*);
typedef long (*JVOPDF_GetPageCountFn)(int*);
typedef long (*JVOPDF_SetSignerCertificatePkcs11StoreFn)(int, const unsigned char*, unsigned int);
typedef long (*JVOPDF_SetSignatureOptionsFn)(JVOPDF_SignatureOptions);
typedef long (*JVOPDF_SetTimeStampServerOptionsFn)(JVOPDF_TimeStampServerOptions);
typedef long (*JVOPDF_SetTrustedCertsFn)(const char*);
typedef long (*JVOPDF_SetVisibleSignatureOptionsFn)(JVOPDF_VisibleSignatureOptions);
typedef long (*JVOPDF_SetUseMetricSystemFn)(int);
typedef long (*JVOPDF_SetFontFilenameFn)(const wchar_t*);
typedef long (*JVOPDF_SignToFileFn)(const wchar_t*, long*, unsigned char**, unsigned int*, int*, unsigned char**,
                                    unsigned int*);
typedef long (*JVOPDF_FreeMemoryFileFn)(unsigned char*);
typedef long (*JVOPDF_GetErrorMessageFn)(long, wchar_t*, unsigned int*, unsigned int);

/* Wide texts made here, released at the end. */
static wchar_t* g_texts[16];
static int g_textCount;

/* A narrow text as a new wide one (the locale is UTF-8). */
static wchar_t* Wide(const char* text) {
  size_t n = mbstowcs(NULL, text, 0);
  if (n == (size_t)-1) {
    fprintf(stderr, "not a text of this locale: %s\n", text);
    exit(2);
  }
  wchar_t* wide = calloc(n + 1, sizeof(wchar_t));
  if (!wide) exit(2);
  mbstowcs(wide, text, n + 1);
  if (g_textCount < (int)(sizeof(g_texts) / sizeof(g_texts[0]))) g_texts[g_textCount++] = wide;
  return wide;
}

static unsigned char* ReadAll(const char* path, unsigned int* size) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(2);
  }
  unsigned char* data = NULL;
  size_t length = 0, capacity = 0, n;
  unsigned char block[4096];
  while ((n = fread(block, 1, sizeof(block), f)) > 0) {
    if (length + n > capacity) {
      capacity = (length + n) * 2;
      data = realloc(data, capacity);
      if (!data) exit(2);
    }
    memcpy(data + length, block, n);
    length += n;
  }
  fclose(f);
  *size = (unsigned int)length;
  return data;
}

/* Stops with the code's English text unless the call succeeded. */
static void Check(const char* call, long rc) {
  if (rc == 0) {
    printf("    %s: OK\n", call);
    return;
  }
  wchar_t text[512];
  unsigned int length = sizeof(text) / sizeof(text[0]);
  if (FN(JVOPDF_GetErrorMessage)(rc, text, &length, 2) != 0) wcscpy(text, L"?");
  fprintf(stderr, "%s failed: 0x%lx %ls\n", call, (unsigned long)rc, text);
  exit(1);
}

static void Hex(const char* label, const unsigned char* bytes, unsigned int size) {
  printf("    %s", label);
  for (unsigned int i = 0; i < size; ++i) printf("%02x", bytes[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) {
    fprintf(stderr, "usage: %s LIBRARY MODULE ENGINE CERT_DER TSA_URL TSA_CA FONT IN_PDF OUT_PDF [IMAGE]\n", argv[0]);
    return 2;
  }
  if (!setlocale(LC_ALL, "C.UTF-8")) setlocale(LC_ALL, "");
  g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }

  printf("  library %s\n", argv[1]);
  Check("JVOPDF_InitLibrary", FN(JVOPDF_InitLibrary)(NULL, NULL, NULL, 0));
  Check("JVOPDF_InitPkcs11", FN(JVOPDF_InitPkcs11)(Wide(argv[2]), Wide(argv[3])));
  Check("JVOPDF_InitThread", FN(JVOPDF_InitThread)());
  Check("JVOPDF_OpenFile", FN(JVOPDF_OpenFile)(Wide(argv[8])));
  int pages = 0;
  Check("JVOPDF_GetPageCount", FN(JVOPDF_GetPageCount)(&pages));
  printf("    %s: %d page(s)\n", argv[8], pages);

  unsigned int certSize = 0;
  unsigned char* cert = ReadAll(argv[4], &certSize);
  Check("JVOPDF_SetSignerCertificatePkcs11Store (the PIN-dialog library asks for the PIN)",
        FN(JVOPDF_SetSignerCertificatePkcs11Store)(JVOPDF_encodingDER, cert, certSize));
  free(cert);

  JVOPDF_SignatureOptions options;
  memset(&options, 0, sizeof(options));
  options.signatureProfile = JVOPDF_spPadesBES;
  options.signLocation = L"Praha";
  options.signReason = L"Schváleno";
  options.signatureHashAlgorithm = JVOPDF_hashSHA256;
  options.certificatesIncludeOption = 1;
  options.addTimeStamp = 1;
  options.enableVisibleSignature = 1;
  Check("JVOPDF_SetSignatureOptions (PAdES-BES, SHA-256, time stamp, visible)",
        FN(JVOPDF_SetSignatureOptions)(options));

  JVOPDF_TimeStampServerOptions tss;
  memset(&tss, 0, sizeof(tss));
  tss.URL = Wide(argv[5]);
  tss.hashAlg = JVOPDF_hashSHA256;
  Check("JVOPDF_SetTimeStampServerOptions", FN(JVOPDF_SetTimeStampServerOptions)(tss));
  /* The authority's token goes into the signature only when it chains to these. */
  unsigned int caSize = 0;
  char* ca = (char*)ReadAll(argv[6], &caSize);
  ca = realloc(ca, caSize + 1);
  if (!ca) exit(2);
  ca[caSize] = 0;
  Check("JVOPDF_SetTrustedCerts (the authority's root and CA)", FN(JVOPDF_SetTrustedCerts)(ca));
  free(ca);

  Check("JVOPDF_SetFontFilename", FN(JVOPDF_SetFontFilename)(Wide(argv[7])));
  Check("JVOPDF_SetUseMetricSystem (millimetres)", FN(JVOPDF_SetUseMetricSystem)(1));
  JVOPDF_VisibleSignatureOptions visible;
  memset(&visible, 0, sizeof(visible));
  visible.type = argc == 11 ? 2 : 0;
  visible.page = -1;
  visible.description = L"Digitálně podepsáno\nJVO Example Signer\nPraha";
  /* 20 mm from the left edge and 20 mm from the bottom, 110 x 30 mm */
  visible.signatureRectangle.x = 20;
  visible.signatureRectangle.y = 20;
  visible.signatureRectangle.width = 110;
  visible.signatureRectangle.height = 30;
  if (argc == 11) {
    visible.signatureImage = JVOPDF_idtFile;
    visible.signatureImageFilename = Wide(argv[10]);
  }
  Check("JVOPDF_SetVisibleSignatureOptions", FN(JVOPDF_SetVisibleSignatureOptions)(visible));

  long signingTime = 0;
  unsigned char* token = NULL;
  unsigned int tokenSize = 0;
  int hashAlg = 0;
  unsigned char* hash = NULL;
  unsigned int hashSize = 0;
  Check("JVOPDF_SignToFile (the card signs, the authority stamps)",
        FN(JVOPDF_SignToFile)(Wide(argv[9]), &signingTime, &token, &tokenSize, &hashAlg, &hash, &hashSize));
  char when[64];
  time_t t = (time_t)signingTime;
  strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", gmtime(&t));
  printf("    written %s\n    signing time (/M) %s\n    signature time stamp: %u bytes\n", argv[9], when, tokenSize);
  printf("    hash algorithm %d (6 = SHA-256)\n", hashAlg);
  Hex("digest of the covered bytes ", hash, hashSize);
  FN(JVOPDF_FreeMemoryFile)(token);
  FN(JVOPDF_FreeMemoryFile)(hash);

  Check("JVOPDF_CloseThread", FN(JVOPDF_CloseThread)());
  Check("JVOPDF_ClosePkcs11", FN(JVOPDF_ClosePkcs11)());
  Check("JVOPDF_CloseLibrary", FN(JVOPDF_CloseLibrary)());
  while (g_textCount > 0) free(g_texts[--g_textCount]);
  return 0;
}
