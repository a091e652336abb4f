/* Single certificates: conversions between OpenSSL objects, DER and PEM, and verification
   against trusted and intermediate certificates. Results belong to the caller. */
#ifndef JVO_X509CER_H
#define JVO_X509CER_H

#include <openssl/x509.h>
#include <time.h>

#include "jvo/Param.h"

#ifdef __cplusplus
extern "C" {
#endif

int JVO_X509Cer_Int2PEM(X509* cert, char** pem);
int JVO_X509Cer_DER2PEM(const unsigned char* der, int derLength, char** pem, X509** out);
int JVO_X509Cer_PEM2DER(const char* pem, unsigned char** der, int* derLength, X509** out);
X509* JVO_Simple_d2i_X509(const unsigned char* data, long length);
/* DER with one zero byte behind it (free()); null when the encoding fails or is empty. */
unsigned char* JVO_Simple_i2d_X509(X509* cert, int* length);

/* RFC 5280 6.1 certificate policy processing for every path verified with param: the initial
   policy set is any-policy and an explicit policy is required only where a certificate of the
   path requires one. OpenSSL's X509_V_FLAG_POLICY_CHECK alone starts from an empty set, which
   refuses every path that requires an explicit policy. 1 on success, 0 on failure. */
int JVO_X509Cer_SetPolicyCheck(X509_VERIFY_PARAM* param);

/* 0 when cert verifies against the trusted certificates (with the intermediates as untrusted
   helpers), -1 otherwise. time: 0 now, -1 the certificate's notBefore, else that moment.
   Strict X.509 checks, the trust anchor's own signature and the CAs' policy constraints count;
   revocation does not. */
int JVO_X509Cer_Verify(X509* cert, STACK_OF(X509)* trusted, STACK_OF(X509)* intermediates,
                       time_t time);
/* The same at the current time; trusted and intermediates are certificate lists. */
int JVO_X509Cer_Verify_JvoPar(JVO_Param* cert, JVO_Param* trusted, JVO_Param* intermediates);

#ifdef __cplusplus
}
#endif

#endif
