/* RFC 3161 helpers of the OpenSSL layer: a time-stamp response that keeps its token as a CMS
   ContentInfo, the TSTInfo of such a token, and requests built from a hash or from data.
   Results belong to the caller. */
#ifndef JVO_TS_H
#define JVO_TS_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h> /* before cms.h: declares the CMS PEM functions */
#include <openssl/cms.h>
#include <openssl/ts.h>

#ifdef __cplusplus
extern "C" {
#endif

/* RFC 3161 TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken ContentInfo
   OPTIONAL }. Decoding checks nothing beyond the syntax: any status, with or without a token. */
typedef struct JVO_TS_RESP_st {
  TS_STATUS_INFO* status;
  CMS_ContentInfo* token; /* null when absent */
} JVO_TS_RESP;

DECLARE_ASN1_FUNCTIONS(JVO_TS_RESP)
JVO_TS_RESP* d2i_JVO_TS_RESP_bio(BIO* bio, JVO_TS_RESP** out);
/* 1 written, 0 failed. */
int i2d_JVO_TS_RESP_bio(BIO* bio, const JVO_TS_RESP* response);

/* The PKIStatus value (0 granted ... 5 revocationNotification). failureInfo receives a copy of
   the failInfo (ASN1_BIT_STRING_free) or null; text the status as TS_STATUS_INFO_print_bio
   prints it (OPENSSL_free). Both outputs may be null. */
long JVO_TS_RESP_get_status(JVO_TS_RESP* response, ASN1_BIT_STRING** failureInfo, char** text);
/* Prints the status and the TSTInfo ("\tNot included.\n" without one). Returns 1. */
int JVO_TS_RESP_print_bio(BIO* bio, JVO_TS_RESP* response);
/* The TSTInfo inside a SignedData token, or null. */
TS_TST_INFO* JVO_TS_CMS_to_TSTInfo(CMS_ContentInfo* token);

/* A version 1 request for the hash: the algorithm by OpenSSL name (its identifier without
   parameters), a policy as a dotted OID (may be null), a nonce (may be null), certReq. */
TS_REQ* JVO_TS_CreateRequestFromHash(const unsigned char* hash, unsigned int hashLength,
                                     const char* hashAlgorithm, const char* policy,
                                     const BIGNUM* nonce, int certReq);
/* The same for data, hashed with the algorithm of that short name (SHA1, SHA256, SHA512). */
TS_REQ* JVO_TS_CreateRequestFromData(const void* data, int dataLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq);

#ifdef __cplusplus
}
#endif

#endif
