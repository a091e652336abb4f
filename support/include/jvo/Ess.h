/* ESS signingCertificateV2 (RFC 5035): the attribute value built for a signer, and readable
   ASN.1 types for decoding such values.

   OpenSSL 3 exports ESS_SIGNING_CERT_V2 and ESS_CERT_ID_V2 with their codecs but keeps their
   members to itself, so the values it decodes cannot be read. The readable types here carry a
   JVO_ prefix; they encode exactly like OpenSSL's. */
#ifndef JVO_ESS_H
#define JVO_ESS_H

#include <openssl/asn1.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber } */
typedef struct JVO_ESS_ISSUER_SERIAL_st {
  GENERAL_NAMES* issuer;
  ASN1_INTEGER* serialNumber;
} JVO_ESS_ISSUER_SERIAL;

/* ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT id-sha256,
                              certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL }
   A null hashAlgorithm means SHA-256. */
typedef struct JVO_ESS_CERT_ID_V2_st {
  X509_ALGOR* hashAlgorithm;
  ASN1_OCTET_STRING* certHash;
  JVO_ESS_ISSUER_SERIAL* issuerSerial;
} JVO_ESS_CERT_ID_V2;

DEFINE_STACK_OF(JVO_ESS_CERT_ID_V2)

/* SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2,
                                       policies SEQUENCE OF PolicyInformation OPTIONAL } */
typedef struct JVO_ESS_SIGNING_CERT_V2_st {
  STACK_OF(JVO_ESS_CERT_ID_V2)* certs;
  STACK_OF(POLICYINFO)* policies;
} JVO_ESS_SIGNING_CERT_V2;

DECLARE_ASN1_FUNCTIONS(JVO_ESS_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(JVO_ESS_CERT_ID_V2)
DECLARE_ASN1_FUNCTIONS(JVO_ESS_SIGNING_CERT_V2)
DECLARE_ASN1_PRINT_FUNCTION(JVO_ESS_SIGNING_CERT_V2)

/* The value for a signer: one identifier for signer, then one for each of others in order
   (others may be null). md null means SHA-1; the identifiers leave out the algorithm for
   SHA-256 and carry the issuer and serial when withIssuerSerial is non-zero. Encode with
   OpenSSL's i2d_ESS_SIGNING_CERT_V2, free with ESS_SIGNING_CERT_V2_free. Null on failure. */
ESS_SIGNING_CERT_V2* JVO_Attr_SigningCertificateV2_Create(X509* signer, STACK_OF(X509)* others,
                                                          const EVP_MD* md, int withIssuerSerial);
/* One identifier as above (JVO_ESS_CERT_ID_V2_free), or null. */
JVO_ESS_CERT_ID_V2* JVO_ESS_CERT_ID_V2_new_init(X509* cert, int withIssuerSerial,
                                                const EVP_MD* md);

#ifdef __cplusplus
}
#endif

#endif
