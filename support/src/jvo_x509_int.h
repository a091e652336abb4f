/* Helpers shared by the name and extension modules of the OpenSSL layer. */
#ifndef JVO_SUPPORT_X509_INT_H
#define JVO_SUPPORT_X509_INT_H

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The authority's private extensions and Common PKI CertHash. */
#define JVO_OID_TWIN_ID "1.3.6.1.4.1.32473.4.3"
#define JVO_OID_CERT_INTERCONNECTION "1.3.6.1.4.1.32473.4.7"
#define JVO_OID_MOBILE_SIGNATURE "1.3.6.1.4.1.32473.4.5"
#define JVO_OID_STATEMENTS "1.3.6.1.4.1.32473.5"
#define JVO_OID_CERT_HASH "1.3.36.8.3.13"

/* The OID in dotted form as a new text (free()); null for a null or unprintable object. */
char* jvo_oid_text(const ASN1_OBJECT* object);
/* 1 when object is the OID given in dotted form. */
int jvo_oid_is(const ASN1_OBJECT* object, const char* oid);

/* A new non-critical extension of type nid whose value is the DER of value; null on failure
   (OpenSSL's error queue in the trace). */
X509_EXTENSION* jvo_ext_create(int nid, const void* value, const ASN1_ITEM* item);
/* The NID of a registered extension OID; registers the layer's OIDs first. 0 on failure. */
int jvo_ext_nid(const char* oid);
/* Adds a copy of the method template with the given NID to OpenSSL's method list. 0 or -1. */
int jvo_ext_add_method(const X509V3_EXT_METHOD* method, int nid);
/* The same for the NID of a registered OID (the layer's OIDs are registered first). */
int jvo_ext_register(const X509V3_EXT_METHOD* method, const char* oid);

/* JVO_Simple_i2d_*: the DER of value with a zero byte behind it (free()); null when the
   encoding fails or is empty. */
unsigned char* jvo_simple_i2d(const void* value, const ASN1_ITEM* item, unsigned* length);

#ifdef __cplusplus
}
#endif

#endif
