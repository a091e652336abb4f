/* CMS helpers of the OpenSSL layer. */
#ifndef JVO_CMS_H
#define JVO_CMS_H

#include <openssl/pem.h>  /* before cms.h: declares the CMS PEM functions */
#include <openssl/cms.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PEM/DER conversions of a CMS ContentInfo, as for certificates; 0 or -1. */
int JVO_CMS_Int2PEM(CMS_ContentInfo* cms, char** pem);
int JVO_CMS_DER2PEM(const unsigned char* der, int derLength, char** pem, CMS_ContentInfo** out);
int JVO_CMS_PEM2DER(const char* pem, unsigned char** der, int* derLength, CMS_ContentInfo** out);

#ifdef __cplusplus
}
#endif

#endif
