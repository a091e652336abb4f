/* A plain C caller that loads the PKI library and the signing library into one process, as the
   native-messaging host may, and signs with the card through both: each starts its card layer in
   the order given, each signs, then the one started first stops and the other signs again; the
   first starts once more and signs, and both stop. Every call prints one line:
     CALL <name> <result in hex>
   and each signature (Base64 CMS over DATA) goes into OUT/<n>-<library>.b64.
   Usage: two_libraries pki|pnw FOLDER PKI_LIBRARY PENWICK_LIBRARY CERTIFICATE.pem DATA OUT
                        [USE ENGINE_FILE MODULE CERTIFICATE_ID]
   USE: what the program itself does with OpenSSL's engines meanwhile, as other code in the
   process may:
     remove     takes every engine out of OpenSSL's list once the first library started;
     own-first  loads an engine "pkcs11" of its own from ENGINE_FILE over MODULE before the
                libraries start, reads the certificate CERTIFICATE_ID through it, and finishes
                it once both libraries signed;
     own-later  the same once both libraries started and one signed.
   Its own engine calls print CALL lines too (0 for success, 1 for failure). */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>

typedef long (*VoidFn)(void);
typedef long (*JsonFn)(const char*, char*, int*);
typedef long (*HomeFn)(const wchar_t*);
typedef long (*StoreFn)(void**);
typedef long (*CloseStoreFn)(void*);
typedef long (*SignCmsFn)(void*, const char*, const char*, char**);
typedef long (*EncodeFn)(const unsigned char*, unsigned long, char**);
typedef long (*FreeFn)(void*);

static ENGINE* g_own;
static void* g_pki;
static void* g_pnw;
static const char* g_folder;
static const char* g_out;
static char* g_pem;
static const char* g_data;
static int g_signatures;

static void* Bind(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (!f) {
    fprintf(stderr, "missing %s\n", name);
    exit(2);
  }
  return f;
}

static long Report(const char* name, long rc) {
  printf("CALL %s %lx\n", name, (unsigned long)rc);
  fflush(stdout);
  return rc;
}

static void Save(const char* library, const char* base64) {
  char path[4096];
  FILE* file;
  snprintf(path, sizeof path, "%s/%d-%s.b64", g_out, ++g_signatures, library);
  file = fopen(path, "w");
  if (!file) exit(2);
  fputs(base64, file);
  fclose(file);
}

/* A JSON text of the PEM (its line breaks escaped). */
static char* JsonString(const char* text) {
  size_t n = 0;
  char* out = malloc(strlen(text) * 2 + 3);
  out[n++] = '"';
  for (; *text; ++text) {
    if (*text == '\n') {
      out[n++] = '\\';
      out[n++] = 'n';
    } else if (*text != '\r') {
      out[n++] = *text;
    }
  }
  out[n++] = '"';
  out[n] = 0;
  return out;
}

static long StartPki(void) { return Report("JVOpki_Initialize", ((VoidFn)Bind(g_pki, "JVOpki_Initialize"))()); }
static long StopPki(void) { return Report("JVOpki_UnInitialize", ((VoidFn)Bind(g_pki, "JVOpki_UnInitialize"))()); }

static long StartPnw(void) {
  wchar_t home[4096];
  if (mbstowcs(home, g_folder, 4096) == (size_t)-1) exit(2);
  Report("PnwInitializeLibrary", ((HomeFn)Bind(g_pnw, "PnwInitializeLibrary"))(home));
  return Report("PnwInitializePkcs11", ((VoidFn)Bind(g_pnw, "PnwInitializePkcs11"))());
}
static long StopPnw(void) { return Report("PnwFinalizePkcs11", ((VoidFn)Bind(g_pnw, "PnwFinalizePkcs11"))()); }

/* A JSON CreateSign request; the reply is saved as it is (the caller reads its Data). */
static long SignPki(void) {
  static char reply[1 << 20];
  int size = (int)sizeof reply;
  char* pem = JsonString(g_pem);
  char* request = malloc(strlen(pem) + strlen(g_data) + 128);
  long rc;
  sprintf(request, "{\"Method\": \"CreateSign\", \"IN\": {\"X509PEM\": %s, \"Data\": \"%s\"}}", pem, g_data);
  rc = Report("JVOpki_ProcessJSON", ((JsonFn)Bind(g_pki, "JVOpki_ProcessJSON"))(request, reply, &size));
  if (rc == 0) Save("pki", reply);
  free(pem);
  free(request);
  return rc;
}

static long SignPnw(void) {
  void* store = NULL;
  char *content = NULL, *signature = NULL;
  FreeFn freeBuffer = (FreeFn)Bind(g_pnw, "PnwFreeBuffer");
  long rc = Report("PnwOpenPkcs11CertStore", ((StoreFn)Bind(g_pnw, "PnwOpenPkcs11CertStore"))(&store));
  if (rc != 0) return rc;
  ((EncodeFn)Bind(g_pnw, "PnwBase64Encode"))((const unsigned char*)g_data, (unsigned long)strlen(g_data), &content);
  rc = Report("PnwSignCms", ((SignCmsFn)Bind(g_pnw, "PnwSignCms"))(store, g_pem, content, &signature));
  if (rc == 0) Save("pnw", signature);
  freeBuffer(signature);
  freeBuffer(content);
  Report("PnwCloseCertStore", ((CloseStoreFn)Bind(g_pnw, "PnwCloseCertStore"))(store));
  return rc;
}

/* Takes every engine out of OpenSSL's list. */
static void RemoveEngines(void) {
  for (ENGINE* e; (e = ENGINE_get_first()) != NULL;) {
    ENGINE_remove(e);
    ENGINE_free(e);
  }
  Report("ENGINE_remove", 0);
}

/* An engine "pkcs11" of the program's own, in OpenSSL's list, as a program that uses OpenSSL's
   PKCS#11 engine loads it; the certificate read through it makes it start the module. */
static void LoadOwnEngine(const char* engineFile, const char* module, const char* certificateId) {
  struct {
    const char* id;
    X509* cert;
  } cert = {certificateId, NULL};
  /* libp11 keeps method tables it allocates in static storage: its file stays loaded. */
  void* resident = dlopen(engineFile, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ENGINE* e = ENGINE_by_id("dynamic");
  int ok = e && ENGINE_ctrl_cmd_string(e, "SO_PATH", engineFile, 0) && ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0) &&
           ENGINE_ctrl_cmd_string(e, "LIST_ADD", "2", 0) && ENGINE_ctrl_cmd_string(e, "LOAD", NULL, 0) &&
           ENGINE_ctrl_cmd_string(e, "MODULE_PATH", module, 0) && ENGINE_init(e);
  if (e) ENGINE_free(e);
  /* The one in the list is the program's. */
  g_own = ok ? ENGINE_by_id("pkcs11") : NULL;
  ok = ok && g_own && ENGINE_ctrl_cmd(g_own, "LOAD_CERT_CTRL", 0, &cert, NULL, 0) && cert.cert;
  X509_free(cert.cert);
  ERR_print_errors_fp(stderr);
  if (resident) dlclose(resident);
  Report("own_engine_load", ok ? 0 : 1);
}

static void FinishOwnEngine(void) {
  int ok = g_own != NULL;
  if (g_own) {
    ENGINE_remove(g_own);
    ok = ENGINE_finish(g_own);
    ENGINE_free(g_own);
    g_own = NULL;
  }
  Report("own_engine_finish", ok ? 0 : 1);
}

static char* ReadAll(const char* path) {
  FILE* file = fopen(path, "rb");
  long size;
  char* bytes;
  if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0) exit(2);
  rewind(file);
  bytes = malloc((size_t)size + 1);
  if (!bytes || fread(bytes, 1, (size_t)size, file) != (size_t)size) exit(2);
  bytes[size] = 0;
  fclose(file);
  return bytes;
}

int main(int argc, char** argv) {
  int pkiFirst;
  const char* use = argc == 12 ? argv[8] : "";
  long (*start[2])(void);
  long (*stop[2])(void);
  long (*sign[2])(void);
  if (argc != 8 && argc != 12) return 2;
  setlocale(LC_ALL, "C.UTF-8");
  pkiFirst = strcmp(argv[1], "pki") == 0;
  g_folder = argv[2];
  g_pem = ReadAll(argv[5]);
  g_data = argv[6];
  g_out = argv[7];
  /* Loaded in the order they start. */
  g_pki = pkiFirst ? dlopen(argv[3], RTLD_NOW | RTLD_LOCAL) : NULL;
  g_pnw = dlopen(argv[4], RTLD_NOW | RTLD_LOCAL);
  if (!pkiFirst) g_pki = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
  if (!g_pki || !g_pnw) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  start[0] = pkiFirst ? StartPki : StartPnw;
  start[1] = pkiFirst ? StartPnw : StartPki;
  stop[0] = pkiFirst ? StopPki : StopPnw;
  stop[1] = pkiFirst ? StopPnw : StopPki;
  sign[0] = pkiFirst ? SignPki : SignPnw;
  sign[1] = pkiFirst ? SignPnw : SignPki;

  if (strcmp(use, "own-first") == 0 || strcmp(use, "own-later") == 0) {
    const int first = strcmp(use, "own-first") == 0;
    if (first) LoadOwnEngine(argv[9], argv[10], argv[11]);
    start[0]();
    start[1]();
    sign[0]();
    if (!first) LoadOwnEngine(argv[9], argv[10], argv[11]);
    sign[1]();
    FinishOwnEngine();
    sign[0]();
    sign[1]();
    stop[0]();
    sign[1]();
    stop[1]();
  } else {
    start[0]();
    if (strcmp(use, "remove") == 0) RemoveEngines();
    start[1]();
    sign[0]();
    sign[1]();
    stop[0]();
    sign[1]();
    start[0]();
    sign[0]();
    sign[1]();
    stop[1]();
    sign[0]();
    stop[0]();
  }
  Report("PnwFinalizeLibrary", ((VoidFn)Bind(g_pnw, "PnwFinalizeLibrary"))());
  free(g_pem);
  return 0;
}
