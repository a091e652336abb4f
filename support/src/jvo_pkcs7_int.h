/* Shared by the PKCS#7 modules of the OpenSSL layer. */
#ifndef JVO_SUPPORT_PKCS7_INT_H
#define JVO_SUPPORT_PKCS7_INT_H

#include <openssl/x509.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Traces "<label>: SN=<serial> '<one-line subject>'"; a serial too large for a long shows -1
   and leaves no error behind. */
void jvo_pkcs7_trace_cert(const char* label, X509* cert);

/* Size of a DER length field for n content bytes: 1 below 128, else 1 + the bytes of n. */
size_t jvo_der_length_size(size_t n);

#ifdef __cplusplus
}
#endif

#endif
