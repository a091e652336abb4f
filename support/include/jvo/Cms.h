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

/* A copy of a SignedData without the attribute certificates (v1AttrCert, v2AttrCert) of its
   certificate set; the argument is not changed. Null for other content types or on failure. */
CMS_ContentInfo* JVO_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms);

/* CMS_verify with the content check replaced: each signer's messageDigest attribute is compared
   with a hash read from hashSource (one read of up to 64 bytes per signer). Flags are OpenSSL's
   CMS flags. A signer without signed attributes cannot be checked against a hash and fails.
   1 verified, 0 not. */
int JVO_CMS_VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509)* certs, X509_STORE* store,
                         BIO* hashSource, unsigned int flags);

/* DER functions of RFC 5652 CertificateChoices. */
DECLARE_ASN1_FUNCTIONS(CMS_CertificateChoices)

/* A deep copy of a ContentInfo, or null. */
CMS_ContentInfo* CMS_ContentInfo_dup(CMS_ContentInfo* cms);

#ifdef __cplusplus
}
#endif

#endif
