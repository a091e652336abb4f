/* ASN.1 types of the certificate extensions that OpenSSL has no method for: qcStatements
   (RFC 3739), the authority's private extensions under 1.3.6.1.4.1.32473 and Common PKI
   CertHash (1.3.36.8.3.13). Each type has OpenSSL's item functions (X_new, X_free, d2i_X,
   i2d_X). */
#ifndef JVO_X509EXTTYPES_H
#define JVO_X509EXTTYPES_H

#include <openssl/asn1.h>
#include <openssl/safestack.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- qcStatements (1.3.6.1.5.5.7.1.3) ---- */

/* SemanticsInformation of RFC 3739. */
typedef struct SEMANTICS_INFO_st {
  ASN1_OBJECT* semanticsIdentifier;            /* optional */
  GENERAL_NAMES* nameRegistrationAuthorities;  /* optional */
} SEMANTICS_INFO;

/* PdsLocation of ETSI EN 319 412-5. */
typedef struct ESI_PDS_LOCATION_st {
  ASN1_IA5STRING* url;
  ASN1_PRINTABLESTRING* language;
} ESI_PDS_LOCATION;
DEFINE_STACK_OF(ESI_PDS_LOCATION)

/* QcType of ETSI EN 319 412-5: SEQUENCE OF OBJECT IDENTIFIER (one or several types). */
typedef STACK_OF(ASN1_OBJECT) ESI_QC_TYPE;

/* statementInfo is optional in every form; its form follows statementId:
   id-qcs-pkixQCSyntax-v1 and -v2: semanticsInformation; QcPDS (0.4.0.1862.1.5): qcEuPDS;
   QcType (0.4.0.1862.1.6): qcType; any other: other (kept undecoded). A form is chosen only
   for identifiers OpenSSL knows, so statements whose identifier it does not know stay
   undecoded. */
typedef struct QC_STATEMENT_st {
  ASN1_OBJECT* statementId;
  union {
    SEMANTICS_INFO* semanticsInformation;
    STACK_OF(ESI_PDS_LOCATION)* qcEuPDS;
    ESI_QC_TYPE* qcType;
    ASN1_TYPE* other;
  } statementInfo;
} QC_STATEMENT;
DEFINE_STACK_OF(QC_STATEMENT)

typedef STACK_OF(QC_STATEMENT) QC_STATEMENTS;

DECLARE_ASN1_FUNCTIONS(SEMANTICS_INFO)
DECLARE_ASN1_FUNCTIONS(ESI_PDS_LOCATION)
DECLARE_ASN1_FUNCTIONS(ESI_QC_TYPE)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENT)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENTS)

/* Printer and configuration parser of the qcStatements method. The parser reads a
   comma-separated list of statement identifiers, each optionally followed by a colon and a
   value: a QC type for the QcType statement, "@section" for the QcPDS statement (entries
   language = URL, languages of two letters). */
int i2r_qcstats(const X509V3_EXT_METHOD* method, void* statements, BIO* out, int indent);
void* r2i_qcstats(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text);

/* ---- the authority's private extensions and CertHash ---- */

/* Certificates Interconnection (1.3.6.1.4.1.32473.4.7). */
typedef struct JVO_CERT_INTERCONNECTION_st {
  ASN1_UTF8STRING* id;
  ASN1_INTEGER* certCount;
  ASN1_UTF8STRING* productName; /* optional */
} JVO_CERT_INTERCONNECTION;

/* Mobile Signature (1.3.6.1.4.1.32473.4.5): SET OF JVO_MOBILE_SIGN_INFO. */
typedef struct JVO_MOBILE_SIGN_INFO_st {
  ASN1_STRING* appName; /* DisplayText */
} JVO_MOBILE_SIGN_INFO;
DEFINE_STACK_OF(JVO_MOBILE_SIGN_INFO)
typedef STACK_OF(JVO_MOBILE_SIGN_INFO) JVO_MOBILE_SIGN;

/* Statements (1.3.6.1.4.1.32473.5): SEQUENCE OF DisplayText. */
typedef STACK_OF(ASN1_STRING) JVO_STATEMENTS;

/* Common PKI CertHash (1.3.36.8.3.13); the algorithm is a bare OID. */
typedef struct COMMON_PKI_CERT_HASH_st {
  ASN1_OBJECT* hashAlgorithm;
  ASN1_OCTET_STRING* certificateHash;
} COMMON_PKI_CERT_HASH;

DECLARE_ASN1_FUNCTIONS(JVO_CERT_INTERCONNECTION)
DECLARE_ASN1_FUNCTIONS(JVO_MOBILE_SIGN_INFO)
DECLARE_ASN1_FUNCTIONS(JVO_MOBILE_SIGN)
DECLARE_ASN1_FUNCTIONS(JVO_STATEMENTS)
DECLARE_ASN1_FUNCTIONS(COMMON_PKI_CERT_HASH)

/* DER of the value with one zero byte behind it (free()); *length receives the length when
   length is not null; null when the encoding fails or is empty. */
unsigned char* JVO_Simple_i2d_JVO_CERT_INTERCONNECTION(JVO_CERT_INTERCONNECTION* value,
                                                       unsigned* length);
unsigned char* JVO_Simple_i2d_JVO_MOBILE_SIGN(JVO_MOBILE_SIGN* value, unsigned* length);
unsigned char* JVO_Simple_i2d_COMMON_PKI_CERT_HASH(COMMON_PKI_CERT_HASH* value, unsigned* length);
unsigned char* JVO_Simple_i2d_ASN1_VISIBLESTRING(ASN1_VISIBLESTRING* value, unsigned* length);

#ifdef __cplusplus
}
#endif

#endif
