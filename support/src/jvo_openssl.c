#include "jvo/OpenSSL.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/Dstr.h"
#include "jvo_alloc.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

static int g_libraryMode = 0;
static pthread_mutex_t* g_locks = NULL;
static int g_lockCount = 0;
static OSSL_PROVIDER* g_defaultProvider = NULL;
static OSSL_PROVIDER* g_legacyProvider = NULL;

static const char kVersionBanner[] = "lib_jvo_openssl verze 05.17 (Jun 29 2016 14:04:06)";

int JVO_OpenSSL_SetLibraryMode(int mode) {
  int previous = g_libraryMode;
  g_libraryMode = mode;
  return previous;
}

int jvo_openssl_library_mode(void) { return g_libraryMode; }

static void TraceVersions(void) {
  JT_MSG("Compilation: %s", OPENSSL_VERSION_TEXT);
  JT_MSG("Runtime: %s", OpenSSL_version(OPENSSL_VERSION));
}

/* Loading any provider explicitly stops OpenSSL from falling back to "default", so both are
   loaded; "legacy" holds RC2, DES and RC4 for old PKCS#12 files and PDF encryption. */
static void LoadProviders(void) {
  if (!g_defaultProvider) {
    g_defaultProvider = OSSL_PROVIDER_load(NULL, "default");
    if (!g_defaultProvider) {
      JT_ERR("provider 'default' nelze nacist");
      JT_SSLERR();
    }
  }
  if (!g_legacyProvider) {
    g_legacyProvider = OSSL_PROVIDER_load(NULL, "legacy");
    if (!g_legacyProvider) {
      JT_ERR("provider 'legacy' nelze nacist");
      JT_SSLERR();
    }
  }
}

void JVO_OpenSSL_Crypto_Startup(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_init_crypto");
  TraceVersions();
  /* OpenSSL 3 allocates from the C library's heap by itself: no memory functions to set. */
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                      NULL);
  LoadProviders();
  jvo_bt_leave(bt, 0);
}

void JVO_OpenSSL_Crypto_Cleanup(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_init_crypto");
  /* OpenSSL 3 frees its tables at process exit; the explicit clean-up calls are gone. Objects
     and providers stay, so a later start-up finds them registered. */
  jvo_bt_leave(bt, 0);
}

void JVO_OpenSSL_SSL_Startup(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_init_ssl");
  TraceVersions();
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, NULL);
  LoadProviders();
  jvo_bt_leave(bt, 0);
}

/* Destroys the lock table; -1 when a mutex could not be destroyed. */
static int DestroyLocks(int count) {
  int rc = 0;
  if (g_locks) {
    for (int i = 0; i < count; ++i) {
      int err = pthread_mutex_destroy(&g_locks[i]);
      if (err != 0) {
        JT_ERR("func=pthread_mutex_destroy rc=%i mutex_index=%i", err, i);
        rc = -1;
      }
    }
    free(g_locks);
    g_locks = NULL;
    g_lockCount = 0;
  }
  return rc;
}

int JVO_OpenSSL_Thread_Startup(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_init_threads");
  /* A second start-up replaces the table instead of leaking it. */
  DestroyLocks(g_lockCount);
  int count = CRYPTO_num_locks();
  g_locks = (pthread_mutex_t*)jvo_xcalloc((size_t)count, sizeof(pthread_mutex_t));
  for (int i = 0; i < count; ++i) {
    int err = pthread_mutex_init(&g_locks[i], NULL);
    if (err != 0) {
      JT_ERR("func=pthread_mutex_init rc=%i", err);
      DestroyLocks(i);
      jvo_bt_leave(bt, 0);
      return -1;
    }
  }
  g_lockCount = count;
  /* OpenSSL 3 has no locking callback to install (CRYPTO_set_locking_callback is empty). */
  jvo_bt_leave(bt, 0);
  return 0;
}

int JVO_OpenSSL_Thread_Cleanup(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_init_threads");
  int rc = DestroyLocks(g_lockCount);
  jvo_bt_leave(bt, 0);
  return rc;
}

void pthreads_locking_callback(int mode, int lockNumber, const char* file, int line) {
  (void)file;
  (void)line;
  if (!g_locks || lockNumber < 0 || lockNumber >= g_lockCount) return;
  if (mode & 1)
    pthread_mutex_lock(&g_locks[lockNumber]);
  else
    pthread_mutex_unlock(&g_locks[lockNumber]);
}

const char* JVO_OpenSSL_Version(int* major, int* minor) {
  if (major) *major = 5;
  if (minor) *minor = 17;
  return kVersionBanner;
}

/* One drained entry of OpenSSL's error queue, copied so it can be raised again. */
typedef struct {
  unsigned long code;
  char* file;
  int line;
  char* func;
  char* data; /* null when the entry has no text */
} SavedError;

char* JVO_OpenSSL_ErrorText(const char* indentation) {
  (void)indentation;
  SavedError* saved = NULL;
  size_t count = 0, capacity = 0;
  for (;;) {
    const char *file = NULL, *func = NULL, *data = NULL;
    int line = 0, flags = 0;
    unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags);
    if (code == 0) break;
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 8;
      saved = (SavedError*)jvo_xrealloc(saved, capacity * sizeof(SavedError));
    }
    SavedError* s = &saved[count++];
    s->code = code;
    s->file = jvo_xstrdup(file ? file : "");
    s->line = line;
    s->func = jvo_xstrdup(func ? func : "");
    s->data = (flags & ERR_TXT_STRING) && data && *data ? jvo_xstrdup(data) : NULL;
  }

  JVO_dstr* text = JVO_dstr_new();
  for (size_t i = 0; i < count; ++i) {
    char buf[256];
    ERR_error_string_n(saved[i].code, buf, sizeof buf);
    JVO_dstr_printf(text, "%s%s:%s:%s:%d", i ? "\n" : "", buf, saved[i].func, saved[i].file,
                    saved[i].line);
    if (saved[i].data) JVO_dstr_printf(text, ":%s", saved[i].data);
  }
  if (count == 0) JVO_dstr_putnstr(text, "no OpenSSL error", -1);

  /* Put the entries back, oldest first, so that callers still find them. */
  for (size_t i = 0; i < count; ++i) {
    SavedError* s = &saved[i];
    ERR_new();
    ERR_set_debug(s->file, s->line, s->func);
    if (s->data)
      ERR_set_error(ERR_GET_LIB(s->code), ERR_GET_REASON(s->code), "%s", s->data);
    else
      ERR_set_error(ERR_GET_LIB(s->code), ERR_GET_REASON(s->code), NULL);
    free(s->file);
    free(s->func);
    free(s->data);
  }
  free(saved);
  return JVO_dstr_close(text);
}
