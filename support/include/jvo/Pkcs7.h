/* PKCS#7 (RFC 2315) helpers of the OpenSSL layer: encodings, signing, the signature size
   estimate, verification, enveloping and information. Results belong to the caller. */
#ifndef JVO_PKCS7_H
#define JVO_PKCS7_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "jvo/Param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the first PEM PKCS#7 of the text; stores its DER (free(); derLength required with der)
   and/or the object where wanted. 0 or -1. */
int JVO_PKCS7_PEM2DER(const char* pem, unsigned char** der, int* derLength, PKCS7** out);

/* ---- SignedData that keeps the order of unauthenticated attributes ----
   The same memory layout as OpenSSL's PKCS7_SIGNER_INFO, PKCS7_SIGNED and PKCS7; the only
   difference in the encoding is that unauthenticatedAttributes is written as a SEQUENCE OF
   (stored order) instead of a sorted SET OF. A PKCS7 of type signedData can be encoded through
   JVO_PKCS7_SIGNED to keep that order. */
typedef PKCS7_SIGNER_INFO MY_PKCS7_SIGNER_INFO;
typedef PKCS7_SIGNED MY_PKCS7_SIGNED;
typedef PKCS7 JVO_PKCS7_SIGNED;

DECLARE_ASN1_FUNCTIONS(MY_PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(MY_PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(JVO_PKCS7_SIGNED)
DECLARE_ASN1_NDEF_FUNCTION(JVO_PKCS7_SIGNED)
JVO_PKCS7_SIGNED* JVO_PKCS7_SIGNED_dup(const JVO_PKCS7_SIGNED* p7);
/* DER to a BIO: 1 written, 0 failed. */
int i2d_JVO_PKCS7_SIGNED_bio(BIO* bio, const JVO_PKCS7_SIGNED* p7);

/* Skips the check that the private key belongs to the signer certificate. */
#define JVO_PKCS7_NOKEYCHECK 0x1000000

/* ---- signing ---- */

/* A SignedData over the data read from the BIO, signed with the key of the signer certificate.
   Flags are OpenSSL's PKCS7 flags (0: PKCS7_BINARY) and JVO_PKCS7_NOKEYCHECK. Copies of the
   signed attributes go after contentType and sMIMECapabilities; signingTime (unless given) and
   messageDigest follow. The unsigned attributes are copied in list order. */
PKCS7* JVO_PKCS7_Sign(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data, int flags,
                      const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                      STACK_OF(X509_ATTRIBUTE)* unsignedAttributes);
/* The same over records; the SignedData goes to out in its medium and encoding. 0 or -1. */
int JVO_PKCS7_Sign_JvoPar(JVO_Param* out, JVO_Param* data, JVO_Param* signer, JVO_Param* key,
                          pem_password_cb* callback, void* userData, JVO_Param* certs, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                          STACK_OF(X509_ATTRIBUTE)* unsignedAttributes);
/* An upper bound of the DER size of what JVO_PKCS7_Sign makes from the same arguments, or -1.
   The data BIO is read to its end unless PKCS7_DETACHED. */
int JVO_PKCS7_GetSignSize(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data,
                          int flags, const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                          STACK_OF(X509_ATTRIBUTE)* unsignedAttributes);

/* A SignedData around a signature value made elsewhere (no authenticated attributes). content
   may be null; without it, or with PKCS7_DETACHED, the signature is detached. */
PKCS7* JVO_PKCS7_Create_EncryptedDigest(X509* signer, STACK_OF(X509)* certs, int digestNid,
                                        BIO* content, int signatureNid, BIO* signature, int flags);
/* Checks a signature value over a digest (for RSA: PKCS#1 v1.5 with that DigestInfo).
   1 valid, 0 invalid, below 0 error. */
int JVO_PKCS7_Verify_EncyptedDigest(X509* cert, int digestNid, BIO* digest, BIO* signature);

/* ---- verification ---- */

/* Result codes of the verification. */
#define JVO_PKCS7_VERIFY_OK 0
#define JVO_PKCS7_VERIFY_ERROR (-1)
#define JVO_PKCS7_VERIFY_BAD_SIGNATURE (-2)
#define JVO_PKCS7_VERIFY_BAD_SIGNER (-3)
#define JVO_PKCS7_VERIFY_BAD_INPUT (-4)
#define JVO_PKCS7_VERIFY_NO_TRUST (-5)

/* Selects OpenSSL's named verification settings for later verifications (default "pkcs7").
   0 found, -1 unknown (the default applies again). Not thread-safe: select before verifying. */
int JVO_PKCS7_Verify_SetParams(const char* name);
/* Verifies a SignedData; flags are OpenSSL's (0: PKCS7_BINARY; PKCS7_NOCRL is always added).
   The copies of the signer certificates appended to signers belong to the caller. */
int JVO_PKCS7_Verify(BIO* content, STACK_OF(X509)* signers, PKCS7* p7, BIO* detached,
                     STACK_OF(X509)* trusted, STACK_OF(X509)* certs, int flags);
/* Record forms: JVOint_ and _JvoPar2 give the result code, _JvoPar 0 or -1. */
int JVOint_PKCS7_Verify_JvoPar(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                               JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs,
                               int flags);
int JVO_PKCS7_Verify_JvoPar(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                            JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs, int flags);
int JVO_PKCS7_Verify_JvoPar2(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                             JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs, int flags);

/* ---- enveloping ---- */

/* EnvelopedData (triple DES) of the data for the recipient certificates, written to out as DER
   or PEM. An entropy-daemon path cannot be served by OpenSSL 3: a non-null one fails. 0 or -1. */
int JVO_PKCS7_Encrypt_JvoPar(JVO_Param* out, JVO_Param* data, JVO_Param* recipients, int flags,
                             const char* entropySocket);
/* Opens an EnvelopedData with the recipient's certificate and key. 0 or -1. */
int JVO_PKCS7_Decrypt_JvoPar(JVO_Param* out, JVO_Param* p7, JVO_Param* cert, JVO_Param* key,
                             pem_password_cb* callback, void* userData, int flags);

/* ---- information ----
   The content type NID; with index (in: which signer or recipient, out: how many there are)
   the issuer (DER 0x20 or one-line text 0x50), serial (DER 0x20, hex text 0x50, magnitude bytes
   0x60, decimal text 0x70) and subject (one-line text) of that signer or recipient. Texts end
   with one zero byte. 0 or -1. */
int JVO_PKCS7_GetInfo_JvoPar(JVO_Param* p7, JVO_Param* issuer, JVO_Param* serial,
                             JVO_Param* subject, int* index, int* type);

#ifdef __cplusplus
}
#endif

#endif
