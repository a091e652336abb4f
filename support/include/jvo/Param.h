/* In/out records: an input or output of the OpenSSL layer in one of several media (file name,
   open file, memory, BIO, or a ready OpenSSL object) and encodings (PEM, DER, PKCS#12). */
#ifndef JVO_PARAM_H
#define JVO_PARAM_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JVO_Param {
  void* data;  /* file name, FILE*, byte buffer, BIO* or OpenSSL object */
  int length;  /* bytes at data for the memory medium */
  int flags;   /* medium | encoding */
} JVO_Param;

/* Media (flags & JVO_PARAM_MEDIUM). */
#define JVO_PARAM_MEDIUM 0x0F
#define JVO_PARAM_FILENAME 0x01
#define JVO_PARAM_FILE 0x02
#define JVO_PARAM_MEMORY 0x03
#define JVO_PARAM_BIO 0x04
#define JVO_PARAM_EVP 0x05
#define JVO_PARAM_X509 0x06
#define JVO_PARAM_X509STACK 0x07
#define JVO_PARAM_PKCS7 0x08

/* Encodings (flags & JVO_PARAM_ENCODING). */
#define JVO_PARAM_ENCODING 0xF0
#define JVO_PARAM_PEM 0x10
#define JVO_PARAM_DER 0x20
#define JVO_PARAM_PKCS12 0x30
#define JVO_PARAM_TEXT 0x50
#define JVO_PARAM_BINARY 0x60
#define JVO_PARAM_DECIMAL 0x70

/* Directions of the open and close functions. */
#define JVO_PARAM_IN 1
#define JVO_PARAM_OUT 2
#define JVO_PARAM_NONE 3 /* open: nothing, no message (the caller will only write) */

/* Open files are wrapped with BIO_CLOSE: closing the record's BIO closes the caller's file.
   A memory output needs a record without data (release an earlier output with
   JVO_Param_MemFree and clear the record first); it receives a new buffer and its length. */
BIO* JVO_Param_BioOpen(JVO_Param* param, int direction);
int JVO_Param_BioClose(JVO_Param* param, int direction, BIO* bio);
/* Releases a memory record's buffer (OPENSSL_free); the record's fields stay as they were. */
int JVO_Param_MemFree(JVO_Param* param);
int JVO_Param_MemAddData(JVO_Param* param, const void* bytes, size_t count);

/* Keys: PEM (password from the callback or, without one, user data as the password text),
   DER, PKCS#12 (input). A PEM output is encrypted (3DES-CBC) when a callback or user data is
   given. A PKCS#12 password callback gets a 256-byte buffer; a result outside 0..255 fails. */
EVP_PKEY* JVO_Param_EvpOpen(JVO_Param* param, int direction, pem_password_cb* callback,
                            void* userData);
int JVO_Param_EvpClose(JVO_Param* param, int direction, pem_password_cb* callback,
                       void* userData, EVP_PKEY* key);
X509* JVO_Param_X509Open(JVO_Param* param, int direction);
int JVO_Param_X509Close(JVO_Param* param, int direction, X509* cert);
STACK_OF(X509)* JVO_Param_X509StackOpen(JVO_Param* param, int direction);
int JVO_Param_X509StackClose(JVO_Param* param, int direction, STACK_OF(X509)* certs);
PKCS7* JVO_Param_Pkcs7Open(JVO_Param* param, int direction);
int JVO_Param_Pkcs7Close(JVO_Param* param, int direction, PKCS7* p7);

#ifdef __cplusplus
}
#endif

#endif
