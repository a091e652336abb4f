#include "jvo/Param.h"

#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <stdio.h>
#include <stdlib.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "jvo/NamedFile.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

/* The record functions trace their entry and exit only in library mode 1. */
static JVO_BtEntry* Enter(const char* function, int line) {
  return jvo_openssl_library_mode() == 1 ? jvo_bt_enter_internal("jvo_param", line, function)
                                         : NULL;
}
#define ENTER() Enter(__func__, __LINE__)
#define LEAVE(bt) jvo_bt_leave((bt), 0)

static int Medium(const JVO_Param* p) { return p->flags & JVO_PARAM_MEDIUM; }

/* ---- BIO ---- */

/* Limits of a named input file: the records' lengths are ints; a certificate, key or certificate
   list beyond 16 MiB is none (the system's whole trust bundle is below 1 MiB). */
#define FILE_LIMIT_ANY ((uint64_t)INT_MAX)
#define FILE_LIMIT_CERTIFICATES ((uint64_t)16 * 1024 * 1024)

/* A named input file as a file BIO, when it is a regular file within the limit. */
static BIO* NamedInput(const char* caller, const char* path, uint64_t limit) {
  JVO_NamedFileRefusal why;
  int fd = JVO_NamedFile_Open(path, limit, NULL, &why);
  if (fd < 0) {
    JT_ERR("%s: soubor '%s' nelze cist: %s", caller, path, why.text);
    return NULL;
  }
  FILE* fp = fdopen(fd, "rb");
  if (!fp) {
    close(fd);
    JT_ERR("%s: soubor '%s' nelze cist", caller, path);
    return NULL;
  }
  BIO* bio = BIO_new_fp(fp, BIO_CLOSE);
  if (!bio) fclose(fp);
  return bio;
}

static BIO* BioOpen(const char* caller, JVO_Param* param, int direction, uint64_t limit) {
  if (!param) {
    JT_ERR("%s: parametry funkce", caller);
    return NULL;
  }
  if (direction == JVO_PARAM_NONE) return NULL;
  if (direction != JVO_PARAM_IN && direction != JVO_PARAM_OUT) {
    JT_ERR("%s: nepodporovana hodnota parametru: flag=%i", caller, direction);
    return NULL;
  }
  int medium = Medium(param);
  if (medium >= JVO_PARAM_EVP && medium <= JVO_PARAM_PKCS7) return NULL;
  if (medium < JVO_PARAM_FILENAME || medium > JVO_PARAM_BIO) {
    JT_ERR("%s: nepodporovany typ vstupu/vystupu", caller);
    return NULL;
  }
  if (medium == JVO_PARAM_MEMORY && direction == JVO_PARAM_OUT) {
    /* An earlier buffer would be lost (or, after JVO_Param_MemFree, freed twice). */
    if (param->data) {
      JT_ERR("%s: parametry funkce", caller);
      return NULL;
    }
  } else if (!param->data) {
    JT_ERR("%s: parametry funkce", caller);
    return NULL;
  }

  BIO* bio = NULL;
  switch (medium) {
    case JVO_PARAM_FILENAME:
      if (direction == JVO_PARAM_IN) return NamedInput(caller, (const char*)param->data, limit);
      bio = BIO_new_file((const char*)param->data, "wb");
      break;
    case JVO_PARAM_FILE:
      bio = BIO_new_fp((FILE*)param->data, BIO_CLOSE);
      break;
    case JVO_PARAM_MEMORY:
      bio = direction == JVO_PARAM_IN ? BIO_new_mem_buf(param->data, param->length)
                                      : BIO_new(BIO_s_mem());
      break;
    case JVO_PARAM_BIO:
      return (BIO*)param->data;
  }
  if (!bio) JT_SSLERR();
  return bio;
}

BIO* JVO_Param_BioOpen(JVO_Param* param, int direction) {
  JVO_BtEntry* bt = ENTER();
  BIO* bio = BioOpen(__func__, param, direction, FILE_LIMIT_ANY);
  LEAVE(bt);
  return bio;
}

static int BioClose(const char* caller, JVO_Param* param, int direction, BIO* bio) {
  if (!param || !bio) {
    JT_ERR("%s: parametry funkce", caller);
    return -1;
  }
  switch (Medium(param)) {
    case JVO_PARAM_FILENAME:
    case JVO_PARAM_FILE: {
      FILE* fp = NULL;
      if (direction != JVO_PARAM_OUT || BIO_get_fp(bio, &fp) != 1 || !fp) {
        BIO_free(bio);
        return 0;
      }
      /* The C library writes what it still buffers when the file is flushed or closed: a failure
         there is the output's, and is not lost in BIO_free. */
      int failed = BIO_flush(bio) != 1 || ferror(fp);
      BIO_set_close(bio, BIO_NOCLOSE);
      BIO_free(bio);
      if (fclose(fp) != 0) failed = 1;
      if (failed) {
        JT_ERR("%s: zapis do souboru selhal", caller);
        return -1;
      }
      return 0;
    }
    case JVO_PARAM_MEMORY: {
      if (direction == JVO_PARAM_IN) {
        BIO_free(bio);
        return 0;
      }
      /* Take the buffer over: with BIO_NOCLOSE the BUF_MEM survives the BIO. */
      BUF_MEM* mem = NULL;
      BIO_get_mem_ptr(bio, &mem);
      if (!mem) {
        JT_SSLERR();
        BIO_free(bio);
        return -1;
      }
      BIO_set_close(bio, BIO_NOCLOSE);
      BIO_free(bio);
      param->data = mem->data;
      param->length = (int)mem->length;
      mem->data = NULL;
      BUF_MEM_free(mem);
      return 0;
    }
    case JVO_PARAM_BIO:
      return 0;
    default:
      JT_ERR("%s: nepodporovany typ vstupu/vystupu", caller);
      return -1;
  }
}

int JVO_Param_BioClose(JVO_Param* param, int direction, BIO* bio) {
  JVO_BtEntry* bt = ENTER();
  int rc = BioClose(__func__, param, direction, bio);
  LEAVE(bt);
  return rc;
}

int JVO_Param_MemFree(JVO_Param* param) {
  JVO_BtEntry* bt = ENTER();
  int rc = -1;
  if (!param) {
    JT_ERR("%s: parametry funkce", __func__);
  } else if (Medium(param) != JVO_PARAM_MEMORY) {
    JT_ERR("%s: typ vstupu/vystupu neni pamet", __func__);
  } else {
    OPENSSL_free(param->data);
    rc = 0;
  }
  LEAVE(bt);
  return rc;
}

int JVO_Param_MemAddData(JVO_Param* param, const void* bytes, size_t count) {
  JVO_BtEntry* bt = ENTER();
  int rc = -1;
  int n = (int)count;
  if (!param || !bytes || n <= 0 || (size_t)n != count) {
    JT_ERR("%s: parametry funkce", __func__);
  } else if (Medium(param) != JVO_PARAM_MEMORY) {
    JT_ERR("%s: typ vstupu/vystupu neni pamet", __func__);
  } else if (param->length < 0 || n > 0x7FFFFFFF - param->length) {
    JT_ERR("%s: parametry funkce", __func__);
  } else {
    unsigned char* data = (unsigned char*)OPENSSL_realloc(param->data, (size_t)param->length + count);
    if (!data) abort();
    memcpy(data + param->length, bytes, count);
    param->data = data;
    param->length += n;
    rc = 0;
  }
  LEAVE(bt);
  return rc;
}

/* ---- readers and writers ---- */

/* Without a callback and without user data an encrypted PEM key fails instead of OpenSSL
   asking for a password on the terminal. */
static int NoPassword(char* buf, int size, int rwflag, void* u) {
  (void)buf;
  (void)size;
  (void)rwflag;
  (void)u;
  return -1;
}

static EVP_PKEY* Pkcs12Key(BIO* bio, pem_password_cb* callback, void* userData) {
  PKCS12* p12 = d2i_PKCS12_bio(bio, NULL);
  if (!p12) return NULL;
  char password[256];
  const char* pass = NULL;
  EVP_PKEY* key = NULL;
  if (callback) {
    int n = callback(password, (int)sizeof password, 0, userData);
    /* The terminating zero must stay inside the buffer. */
    if (n < 0 || n > 255) {
      JT_ERR("PKCS#12: delka hesla mimo rozsah: %i", n);
      goto done;
    }
    password[n] = '\0';
    pass = password;
  } else if (userData) {
    strncpy(password, (const char*)userData, sizeof password - 1);
    password[sizeof password - 1] = '\0';
    pass = password;
  }
  if (!PKCS12_parse(p12, pass, &key, NULL, NULL)) key = NULL;
done:
  OPENSSL_cleanse(password, sizeof password);
  PKCS12_free(p12);
  return key;
}

static EVP_PKEY* Bio2Evp(BIO* bio, int flags, pem_password_cb* callback, void* userData) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM:
      if (!callback && !userData) callback = NoPassword;
      return PEM_read_bio_PrivateKey(bio, NULL, callback, userData);
    case JVO_PARAM_DER:
      return d2i_PrivateKey_bio(bio, NULL);
    case JVO_PARAM_PKCS12:
      return Pkcs12Key(bio, callback, userData);
    default:
      return NULL;
  }
}

static int Evp2Bio(BIO* bio, int flags, pem_password_cb* callback, void* userData,
                   EVP_PKEY* key) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM: {
      /* 3DES in CBC mode: PKCS#8 encryption (PBES2) needs a cipher with an IV. */
      const EVP_CIPHER* cipher = callback || userData ? EVP_des_ede3_cbc() : NULL;
      return PEM_write_bio_PrivateKey(bio, key, cipher, NULL, 0, callback, userData);
    }
    case JVO_PARAM_DER:
      return i2d_PrivateKey_bio(bio, key);
    default:
      return 0;
  }
}

/* The certificate of a PKCS#12 file without a password: the one that belongs to its key. */
static X509* Pkcs12Cert(BIO* bio) {
  PKCS12* p12 = d2i_PKCS12_bio(bio, NULL);
  if (!p12) return NULL;
  EVP_PKEY* key = NULL;
  X509* cert = NULL;
  if (!PKCS12_parse(p12, NULL, &key, &cert, NULL)) cert = NULL;
  EVP_PKEY_free(key);
  PKCS12_free(p12);
  return cert;
}

static X509* Bio2X509(BIO* bio, int flags) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM:
      return PEM_read_bio_X509(bio, NULL, NULL, NULL);
    case JVO_PARAM_DER:
      return d2i_X509_bio(bio, NULL);
    case JVO_PARAM_PKCS12:
      return Pkcs12Cert(bio);
    default:
      return NULL;
  }
}

static int X5092Bio(BIO* bio, int flags, X509* cert) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM:
      return PEM_write_bio_X509(bio, cert);
    case JVO_PARAM_DER:
      return i2d_X509_bio(bio, cert);
    default:
      return 0;
  }
}

static STACK_OF(X509)* Bio2X509Stack(BIO* bio, int flags) {
  int encoding = flags & JVO_PARAM_ENCODING;
  if (encoding != JVO_PARAM_PEM && encoding != JVO_PARAM_DER && encoding != JVO_PARAM_PKCS12)
    return NULL;
  STACK_OF(X509)* certs = sk_X509_new_null();
  if (!certs) return NULL;
  /* The read that finds no further certificate leaves an end-of-data error: drop it. */
  ERR_set_mark();
  X509* cert;
  while ((cert = Bio2X509(bio, flags)) != NULL) {
    if (!sk_X509_push(certs, cert)) {
      X509_free(cert);
      ERR_clear_last_mark();
      sk_X509_pop_free(certs, X509_free);
      return NULL;
    }
  }
  ERR_pop_to_mark();
  return certs;
}

static int X509Stack2Bio(BIO* bio, int flags, STACK_OF(X509)* certs) {
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (!cert || !X5092Bio(bio, flags, cert)) return 0;
  }
  return 1;
}

static PKCS7* Bio2Pkcs7(BIO* bio, int flags) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM:
      return PEM_read_bio_PKCS7(bio, NULL, NULL, NULL);
    case JVO_PARAM_DER:
      return d2i_PKCS7_bio(bio, NULL);
    default:
      return NULL;
  }
}

static int PKCS72Bio(BIO* bio, int flags, PKCS7* p7) {
  switch (flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_PEM:
      return PEM_write_bio_PKCS7(bio, p7);
    case JVO_PARAM_DER:
      return i2d_PKCS7_bio(bio, p7);
    default:
      return 0;
  }
}

/* ---- one design for the four object kinds ---- */

typedef enum { KIND_EVP, KIND_X509, KIND_STACK, KIND_PKCS7 } Kind;

typedef struct {
  pem_password_cb* callback;
  void* userData;
} Password;

static int OwnMedium(Kind kind) {
  static const int media[] = {JVO_PARAM_EVP, JVO_PARAM_X509, JVO_PARAM_X509STACK,
                              JVO_PARAM_PKCS7};
  return media[kind];
}

static void* Decode(Kind kind, BIO* bio, int flags, const Password* pw) {
  switch (kind) {
    case KIND_EVP:
      return Bio2Evp(bio, flags, pw->callback, pw->userData);
    case KIND_X509:
      return Bio2X509(bio, flags);
    case KIND_STACK:
      return Bio2X509Stack(bio, flags);
    case KIND_PKCS7:
      return Bio2Pkcs7(bio, flags);
  }
  return NULL;
}

static int Encode(Kind kind, BIO* bio, int flags, const Password* pw, void* object) {
  switch (kind) {
    case KIND_EVP:
      return Evp2Bio(bio, flags, pw->callback, pw->userData, (EVP_PKEY*)object);
    case KIND_X509:
      return X5092Bio(bio, flags, (X509*)object);
    case KIND_STACK:
      return X509Stack2Bio(bio, flags, (STACK_OF(X509)*)object);
    case KIND_PKCS7:
      return PKCS72Bio(bio, flags, (PKCS7*)object);
  }
  return 0;
}

static void* NewObject(Kind kind) {
  switch (kind) {
    case KIND_EVP:
      return EVP_PKEY_new();
    case KIND_X509:
      return X509_new();
    case KIND_STACK:
      return sk_X509_new_null();
    case KIND_PKCS7:
      return PKCS7_new();
  }
  return NULL;
}

static void FreeObject(Kind kind, void* object) {
  switch (kind) {
    case KIND_EVP:
      EVP_PKEY_free((EVP_PKEY*)object);
      break;
    case KIND_X509:
      X509_free((X509*)object);
      break;
    case KIND_STACK:
      sk_X509_pop_free((STACK_OF(X509)*)object, X509_free);
      break;
    case KIND_PKCS7:
      PKCS7_free((PKCS7*)object);
      break;
  }
}

static void* ObjectOpen(const char* caller, Kind kind, JVO_Param* param, int direction,
                        const Password* pw) {
  if (!param) {
    JT_ERR("%s: parametry funkce", caller);
    return NULL;
  }
  if (direction == JVO_PARAM_IN) {
    if (Medium(param) == OwnMedium(kind)) {
      if (!param->data) JT_ERR("%s: parametry funkce", caller);
      return param->data;
    }
    BIO* bio = BioOpen(caller, param, JVO_PARAM_IN,
                       kind == KIND_PKCS7 ? FILE_LIMIT_ANY : FILE_LIMIT_CERTIFICATES);
    if (!bio) return NULL;
    void* object = Decode(kind, bio, param->flags, pw);
    if (!object) JT_SSLERR();
    BioClose(caller, param, JVO_PARAM_IN, bio);
    return object;
  }
  if (direction == JVO_PARAM_OUT) {
    void* object = NewObject(kind);
    if (!object) JT_SSLERR();
    return object;
  }
  if (direction != JVO_PARAM_NONE)
    JT_ERR("%s: nepodporovana hodnota parametru: flag=%i", caller, direction);
  return NULL;
}

static int ObjectClose(const char* caller, Kind kind, JVO_Param* param, int direction,
                       const Password* pw, void* object) {
  if (!param || !object) {
    JT_ERR("%s: parametry funkce", caller);
    return -1;
  }
  if (direction == JVO_PARAM_IN) {
    if (Medium(param) != OwnMedium(kind)) FreeObject(kind, object);
    return 0;
  }
  if (Medium(param) == OwnMedium(kind)) {
    param->data = object;
    return 0;
  }
  BIO* bio = BioOpen(caller, param, JVO_PARAM_OUT, 0);
  if (!bio) {
    if (Medium(param) >= JVO_PARAM_EVP && Medium(param) <= JVO_PARAM_PKCS7)
      JT_ERR("%s: nepodporovany typ vstupu/vystupu", caller);
    FreeObject(kind, object);
    return -1;
  }
  int encoded = Encode(kind, bio, param->flags, pw, object);
  FreeObject(kind, object);
  int closed = BioClose(caller, param, JVO_PARAM_OUT, bio);
  if (!encoded || closed != 0) {
    JT_SSLERR();
    return -1;
  }
  return 0;
}

EVP_PKEY* JVO_Param_EvpOpen(JVO_Param* param, int direction, pem_password_cb* callback,
                            void* userData) {
  JVO_BtEntry* bt = ENTER();
  Password pw = {callback, userData};
  EVP_PKEY* key = (EVP_PKEY*)ObjectOpen(__func__, KIND_EVP, param, direction, &pw);
  LEAVE(bt);
  return key;
}

int JVO_Param_EvpClose(JVO_Param* param, int direction, pem_password_cb* callback,
                       void* userData, EVP_PKEY* key) {
  JVO_BtEntry* bt = ENTER();
  Password pw = {callback, userData};
  int rc = ObjectClose(__func__, KIND_EVP, param, direction, &pw, key);
  LEAVE(bt);
  return rc;
}

static const Password kNoPassword = {NULL, NULL};

X509* JVO_Param_X509Open(JVO_Param* param, int direction) {
  JVO_BtEntry* bt = ENTER();
  X509* cert = (X509*)ObjectOpen(__func__, KIND_X509, param, direction, &kNoPassword);
  LEAVE(bt);
  return cert;
}

int JVO_Param_X509Close(JVO_Param* param, int direction, X509* cert) {
  JVO_BtEntry* bt = ENTER();
  int rc = ObjectClose(__func__, KIND_X509, param, direction, &kNoPassword, cert);
  LEAVE(bt);
  return rc;
}

STACK_OF(X509)* JVO_Param_X509StackOpen(JVO_Param* param, int direction) {
  JVO_BtEntry* bt = ENTER();
  STACK_OF(X509)* certs =
      (STACK_OF(X509)*)ObjectOpen(__func__, KIND_STACK, param, direction, &kNoPassword);
  LEAVE(bt);
  return certs;
}

int JVO_Param_X509StackClose(JVO_Param* param, int direction, STACK_OF(X509)* certs) {
  JVO_BtEntry* bt = ENTER();
  int rc = ObjectClose(__func__, KIND_STACK, param, direction, &kNoPassword, certs);
  LEAVE(bt);
  return rc;
}

PKCS7* JVO_Param_Pkcs7Open(JVO_Param* param, int direction) {
  JVO_BtEntry* bt = ENTER();
  PKCS7* p7 = (PKCS7*)ObjectOpen(__func__, KIND_PKCS7, param, direction, &kNoPassword);
  LEAVE(bt);
  return p7;
}

int JVO_Param_Pkcs7Close(JVO_Param* param, int direction, PKCS7* p7) {
  JVO_BtEntry* bt = ENTER();
  int rc = ObjectClose(__func__, KIND_PKCS7, param, direction, &kNoPassword, p7);
  LEAVE(bt);
  return rc;
}
