/* PKCS#7 helpers of the OpenSSL layer. */
#ifndef JVO_PKCS7_H
#define JVO_PKCS7_H

#include <openssl/pkcs7.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the first PEM PKCS#7 of the text; stores its DER (free(); derLength required with der)
   and/or the object where wanted. 0 or -1. */
int JVO_PKCS7_PEM2DER(const char* pem, unsigned char** der, int* derLength, PKCS7** out);

#ifdef __cplusplus
}
#endif

#endif
