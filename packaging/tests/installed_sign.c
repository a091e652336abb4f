/* A C caller of the installed signing library: opens libjvopenwick.so from the library folder,
   sets up the card as the settings file names it (PnwInitializeLibrary, PnwInitializePkcs11),
   then signs a PDF twice as PAdES-BES with the card's key and a signature time stamp, the second
   signature over the first's output. The PIN is asked for by the installed PIN-dialog library.

     installed_sign FOLDER CERT_DER TSA_URL TSA_CA IN_PDF FIRST_OUT SECOND_OUT

   Prints a line per signature with the time stamp's size; exits 0 when both are written. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "jvo/api/Pnw.h"

#include "installed_common.h"

#define FN(type, name) ((type)Bind(#name))

typedef long (*InitLibraryFn)(const wchar_t*);
typedef long (*VoidFn)(void);
typedef long (*OpenFileFn)(const wchar_t*);
typedef long (*SetSignerFn)(int, const unsigned char*, unsigned int);
typedef long (*SetOptionsFn)(JVOPDF_SignatureOptions);
typedef long (*SetTsaFn)(JVOPDF_TimeStampServerOptions);
typedef long (*SetTrustedFn)(const char*);
typedef long (*SetVisibleFn)(JVOPDF_VisibleSignatureOptions);
typedef long (*SetMetricFn)(int);
typedef long (*SignToFileFn)(const wchar_t*, long*, unsigned char**, unsigned int*, int*, unsigned char**,
                             unsigned int*);
typedef long (*FreeFn)(unsigned char*);
typedef long (*MessageFn)(long, wchar_t*, unsigned int*, unsigned int);

/* The text as a wide string (the locale is UTF-8); never released: the program is short. */
static wchar_t* Wide(const char* text) {
  size_t n = mbstowcs(NULL, text, 0);
  if (n == (size_t)-1) exit(2);
  wchar_t* wide = calloc(n + 1, sizeof(wchar_t));
  if (!wide) exit(2);
  mbstowcs(wide, text, n + 1);
  return wide;
}

static void Check(const char* call, long rc) {
  if (rc == 0) return;
  wchar_t text[512];
  unsigned int length = sizeof(text) / sizeof(text[0]);
  if (FN(MessageFn, JVOPDF_GetErrorMessage)(rc, text, &length, 2) != 0) wcscpy(text, L"?");
  fprintf(stderr, "%s failed: 0x%lx %ls\n", call, (unsigned long)rc, text);
  exit(1);
}

static void Sign(const char* in, const char* out, int number) {
  Check("JVOPDF_OpenFile", FN(OpenFileFn, JVOPDF_OpenFile)(Wide(in)));
  long when = 0;
  unsigned char *token = NULL, *hash = NULL;
  unsigned int tokenSize = 0, hashSize = 0;
  int hashAlg = 0;
  Check("JVOPDF_SignToFile", FN(SignToFileFn, JVOPDF_SignToFile)(Wide(out), &when, &token, &tokenSize, &hashAlg,
                                                                 &hash, &hashSize));
  printf("signature %d: time stamp %u bytes\n", number, tokenSize);
  fflush(stdout);
  FN(FreeFn, JVOPDF_FreeMemoryFile)(token);
  FN(FreeFn, JVOPDF_FreeMemoryFile)(hash);
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: %s FOLDER CERT_DER TSA_URL TSA_CA IN_PDF FIRST_OUT SECOND_OUT\n", argv[0]);
    return 2;
  }
  /* The environment's locale, as a desktop program has it (a UTF-8 one). */
  setlocale(LC_ALL, "");
  OpenLibrary(argv[1], "libjvopenwick.so");
  Check("PnwInitializeLibrary", FN(InitLibraryFn, PnwInitializeLibrary)(Wide(argv[1])));
  Check("PnwInitializePkcs11", FN(VoidFn, PnwInitializePkcs11)());

  unsigned int size = 0;
  char* cert = ReadAll(argv[2], &size);
  Check("JVOPDF_OpenFile", FN(OpenFileFn, JVOPDF_OpenFile)(Wide(argv[5])));
  Check("JVOPDF_SetSignerCertificatePkcs11Store",
        FN(SetSignerFn, JVOPDF_SetSignerCertificatePkcs11Store)(JVOPDF_encodingDER, (unsigned char*)cert, size));

  JVOPDF_SignatureOptions options;
  memset(&options, 0, sizeof(options));
  options.signatureProfile = JVOPDF_spPadesBES;
  options.signReason = L"Schváleno";
  options.signatureHashAlgorithm = JVOPDF_hashSHA256;
  options.certificatesIncludeOption = 1;
  options.addTimeStamp = 1;
  options.enableVisibleSignature = 1;
  Check("JVOPDF_SetSignatureOptions", FN(SetOptionsFn, JVOPDF_SetSignatureOptions)(options));
  JVOPDF_TimeStampServerOptions tsa;
  memset(&tsa, 0, sizeof(tsa));
  tsa.URL = Wide(argv[3]);
  tsa.hashAlg = JVOPDF_hashSHA256;
  Check("JVOPDF_SetTimeStampServerOptions", FN(SetTsaFn, JVOPDF_SetTimeStampServerOptions)(tsa));
  Check("JVOPDF_SetTrustedCerts", FN(SetTrustedFn, JVOPDF_SetTrustedCerts)(ReadAll(argv[4], &size)));
  /* A visible text in the default font, 20 mm from the left and the bottom of the last page. */
  Check("JVOPDF_SetUseMetricSystem", FN(SetMetricFn, JVOPDF_SetUseMetricSystem)(1));
  JVOPDF_VisibleSignatureOptions visible;
  memset(&visible, 0, sizeof(visible));
  visible.page = -1;
  visible.description = L"Digitálně podepsáno";
  visible.signatureRectangle.x = 20;
  visible.signatureRectangle.y = 20;
  visible.signatureRectangle.width = 80;
  visible.signatureRectangle.height = 20;
  Check("JVOPDF_SetVisibleSignatureOptions", FN(SetVisibleFn, JVOPDF_SetVisibleSignatureOptions)(visible));

  Sign(argv[5], argv[6], 1);
  Sign(argv[6], argv[7], 2);

  Check("PnwFinalizePkcs11", FN(VoidFn, PnwFinalizePkcs11)());
  Check("PnwFinalizeLibrary", FN(VoidFn, PnwFinalizeLibrary)());
  return 0;
}
