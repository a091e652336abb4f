/* PEM and DER conversions of OpenSSL objects through per-type adapters, whole-BIO reading and
   hashing by algorithm number. */
#ifndef JVO_PEMDER_H
#define JVO_PEMDER_H

#include <openssl/bio.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adapters of one object type: PEM_write_bio_X, PEM_read_bio_X (no password), X_free, a DER
   decoder and a DER encoder whose result is a new heap buffer (free()) with a zero byte
   behind the encoding. */
typedef int (*JVOint_PemWriter)(BIO* bio, const void* object);
typedef void* (*JVOint_PemReader)(BIO* bio);
typedef void (*JVOint_FreeFn)(void* object);
typedef void* (*JVOint_DerReader)(const unsigned char* der, long length);
typedef unsigned char* (*JVOint_DerWriter)(void* object, int* length);

/* The object's PEM text as a new NUL-terminated string (free()). 0 or -1. */
int JVOint_Int2Pem(JVOint_PemWriter writer, const void* object, char** pem);
/* Decodes DER; stores the PEM text and/or the object where wanted (else frees it). */
int JVOint_Der2Pem(JVOint_PemWriter writer, JVOint_FreeFn freeFn, JVOint_DerReader reader,
                   const unsigned char* der, int derLength, char** pem, void** object);
/* Reads the first PEM object of the text; stores the DER (derLength required with der) and/or
   the object where wanted. */
int JVOint_Pem2Der(JVOint_PemReader reader, JVOint_FreeFn freeFn, JVOint_DerWriter writer,
                   const char* pem, unsigned char** der, int* derLength, void** object);
/* Reads the BIO to its end; *bytes receives a new buffer (free()), null when empty. The number
   of bytes, or -1. */
int JVOint_Bio2Mem(BIO* bio, void** bytes);
/* SHA-1, SHA-256 or SHA-512 (by NID) of the data as a new buffer (free()); its length or -1. */
int JVOint_Hash(const void* data, size_t length, int nid, void** digest);

#ifdef __cplusplus
}
#endif

#endif
