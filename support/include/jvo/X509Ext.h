/* Certificate extensions: subjectAltName, crlDistributionPoints and extendedKeyUsage helpers,
   qcStatements, the authority's private extensions and Common PKI CertHash, and the extension
   methods that teach OpenSSL to decode and print them.

   The adding functions never change the extension they are given: each returns a new,
   non-critical extension (X509_EXTENSION_free) holding the old value with the new element
   appended, or the new element alone when no extension is given. Failures return null or -1
   and leave a text in the call trace. */
#ifndef JVO_X509EXT_H
#define JVO_X509EXT_H

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "jvo/ErrorEntry.h"
#include "jvo/X509ExtTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- subjectAltName ---- */

/* Appends an otherName of type oid (dotted form) with a UTF8String value. */
X509_EXTENSION* JVO_X509Ext_SubjectAltName_AddOtherName(X509_EXTENSION* ext, const char* oid,
                                                        const char* value);
/* With on set (the card manager's build), AddOtherName leaves out an otherName whose type the
   extension holds already and returns the extension's names unchanged. Process-wide, off by
   default; returns the previous setting. */
int JVO_X509Ext_SubjectAltName_SetKeepExistingOtherName(int on);
/* 1 when names holds an otherName like wanted, 0 when not, -1 for null arguments, a wanted
   name without type or a listed otherName without type or value. mode bit 0: same type-id;
   bit 1: same DER value; both: both; neither: nothing matches. */
int SearchSubjectAltName_OtherName(GENERAL_NAMES* names, OTHERNAME* wanted, int mode);
/* Appends an rfc822Name. */
X509_EXTENSION* JVO_X509Ext_SubjectAltName_AddEmail(X509_EXTENSION* ext, const char* email);
/* The values of the entries of one GENERAL_NAME type (GEN_OTHERNAME, GEN_EMAIL, GEN_DNS,
   GEN_URI or GEN_IPADD) in extension order, as a null-terminated array of texts; free() each
   text and the array. otherNameOid (dotted) limits otherNames to one type. */
char** JVO_X509Ext_SubjectAltName_GetData(X509_EXTENSION* ext, int type,
                                          const char* otherNameOid);

/* Options of JVO_X509Ext_SubjectAltName_Compare. */
#define JVO_SAN_CMP_EXTRA_IN_FIRST 1  /* names of ext1 that ext2 lacks are no difference */
#define JVO_SAN_CMP_IGNORE_EMAIL 2    /* differing e-mail addresses are no difference */

/* Number of differences between two subjectAltName extensions (0: the same names), -1 on
   failure. *errors (when errors is given) receives index1 << 16 | index2 per difference,
   0xFFC7 standing for a name without counterpart; null when there is none. */
int JVO_X509Ext_SubjectAltName_Compare(X509_EXTENSION* ext1, X509_EXTENSION* ext2, int options,
                                       JVO_ErrorEntryArray** errors);

/* Registers a subjectAltName method whose printer names the otherName types the system knows.
   OpenSSL's own subjectAltName method stays the one its generic functions find. */
int JVO_X509Ext_SubjectAltName_Add(void);
/* That method's printer. */
STACK_OF(CONF_VALUE)* i2v_generalnames(const X509V3_EXT_METHOD* method, void* names,
                                       STACK_OF(CONF_VALUE)* list);

/* ---- crlDistributionPoints and extendedKeyUsage ---- */

/* Appends a distribution point with the URI as its only full name, unless an equal point is
   present already. */
X509_EXTENSION* JVO_X509Ext_CRLDistributionPoints_AddURI(X509_EXTENSION* ext, const char* uri);
/* 1 when the extendedKeyUsage value holds the purpose (oid: dotted or a name; when null, nid),
   0 when not, -1 on failure. */
int JVO_X509Ext_ExtendedKeyUsage_IsSet(X509_EXTENSION* ext, const char* oid, int nid);

/* ---- qcStatements ---- */

/* Appends a statement without statementInfo; statementId is a name or a dotted OID. */
X509_EXTENSION* JVO_X509Ext_QcStatements_AddStatement(X509_EXTENSION* ext,
                                                      const char* statementId);
/* Registers the qcStatements method (decoding, printing, configuration text). */
int JVO_X509Ext_QcStatements_Add(void);

/* ---- the authority's private extensions and Common PKI CertHash ---- */

/* Twin ID: a VisibleString. */
X509_EXTENSION* JVO_X509Ext_JVOTwinId_Create(const char* twinId);
/* The Twin ID text of ext (free()); null when ext is null or not a VisibleString. */
char* JVO_X509Ext_JVOTwinId_GetData(X509_EXTENSION* ext);
/* productName may be null (field absent). */
X509_EXTENSION* JVO_X509Ext_JvoCertInterconnection_Create(const char* id, int certCount,
                                                          const char* productName);
/* One application name, as a VisibleString. */
X509_EXTENSION* JVO_X509Ext_JVOMobileSignature_Create(const char* appName);
/* The digest nid (SHA-1, SHA-256 or SHA-512) of cert's DER encoding. */
X509_EXTENSION* JVO_X509Ext_CommonPkiCertHash_Create(X509* cert, int nid);

/* Register one extension method each; 0 or -1. The OIDs are registered first when needed. */
int JVO_X509Ext_JvoTwinId_Add(void);
int JVO_X509Ext_JvoCertInterconnection_Add(void);
int JVO_X509Ext_JvoMobileSignature_Add(void);
int JVO_X509Ext_JvoStatements_Add(void);
int JVO_X509Ext_CommonPkiCertHash_Add(void);
/* Registers the OIDs and every method above, qcStatements and subjectAltName included; stops
   at the first failure. Each method is registered once per process: calling it again adds
   nothing. */
int JVO_X509Ext_AddAll(void);

#ifdef __cplusplus
}
#endif

#endif
