#include "jvo/Ess.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include "jvo_trace.h"

#define SOURCE "att_signcertv2"

/* A SEQUENCE item that prints under the RFC's type name rather than its C name. */
#define JVO_NAMED_SEQUENCE_END(stname, label)                                          \
  ;                                                                                    \
  ASN1_ITEM_start(stname) ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, stname##_seq_tt,       \
      sizeof(stname##_seq_tt) / sizeof(ASN1_TEMPLATE), NULL, sizeof(stname), label     \
  ASN1_ITEM_end(stname)

ASN1_SEQUENCE(JVO_ESS_ISSUER_SERIAL) = {
    ASN1_SEQUENCE_OF(JVO_ESS_ISSUER_SERIAL, issuer, GENERAL_NAME),
    ASN1_SIMPLE(JVO_ESS_ISSUER_SERIAL, serialNumber, ASN1_INTEGER),
} JVO_NAMED_SEQUENCE_END(JVO_ESS_ISSUER_SERIAL, "ESS_ISSUER_SERIAL")

ASN1_SEQUENCE(JVO_ESS_CERT_ID_V2) = {
    ASN1_OPT(JVO_ESS_CERT_ID_V2, hashAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(JVO_ESS_CERT_ID_V2, certHash, ASN1_OCTET_STRING),
    ASN1_OPT(JVO_ESS_CERT_ID_V2, issuerSerial, JVO_ESS_ISSUER_SERIAL),
} JVO_NAMED_SEQUENCE_END(JVO_ESS_CERT_ID_V2, "ESS_CERT_ID_V2")

ASN1_SEQUENCE(JVO_ESS_SIGNING_CERT_V2) = {
    ASN1_SEQUENCE_OF(JVO_ESS_SIGNING_CERT_V2, certs, JVO_ESS_CERT_ID_V2),
    ASN1_SEQUENCE_OF_OPT(JVO_ESS_SIGNING_CERT_V2, policies, POLICYINFO),
} JVO_NAMED_SEQUENCE_END(JVO_ESS_SIGNING_CERT_V2, "ESS_SIGNING_CERT_V2")

IMPLEMENT_ASN1_FUNCTIONS(JVO_ESS_ISSUER_SERIAL)
IMPLEMENT_ASN1_FUNCTIONS(JVO_ESS_CERT_ID_V2)
IMPLEMENT_ASN1_FUNCTIONS(JVO_ESS_SIGNING_CERT_V2)
IMPLEMENT_ASN1_PRINT_FUNCTION(JVO_ESS_SIGNING_CERT_V2)

static int SetIssuerSerial(JVO_ESS_CERT_ID_V2* id, X509* cert) {
  if (!(id->issuerSerial = JVO_ESS_ISSUER_SERIAL_new())) return 0;
  GENERAL_NAME* name = GENERAL_NAME_new();
  X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(cert));
  if (!name || !issuer) {
    GENERAL_NAME_free(name);
    X509_NAME_free(issuer);
    return 0;
  }
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, issuer);
  if (!sk_GENERAL_NAME_push(id->issuerSerial->issuer, name)) {
    GENERAL_NAME_free(name);
    return 0;
  }
  ASN1_INTEGER_free(id->issuerSerial->serialNumber);
  return (id->issuerSerial->serialNumber = ASN1_INTEGER_dup(X509_get0_serialNumber(cert))) != NULL;
}

static JVO_ESS_CERT_ID_V2* CertIdV2(X509* cert, int withIssuerSerial, const EVP_MD* md) {
  if (!cert) {
    JT_ERR("parametry funkce");
    return NULL;
  }
  if (!md) md = EVP_sha1();
  /* Caches the extension data, the SHA-1 of the encoding among them. */
  X509_check_purpose(cert, -1, 0);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  JVO_ESS_CERT_ID_V2* id = JVO_ESS_CERT_ID_V2_new();
  if (!id) goto err;
  /* RFC 5035 5.4.1.1: hashAlgorithm DEFAULT id-sha256, so DER leaves it out for SHA-256. */
  if (EVP_MD_get_type(md) != NID_sha256) {
    if (!(id->hashAlgorithm = X509_ALGOR_new())) goto err;
    X509_ALGOR_set_md(id->hashAlgorithm, md);
    if (!id->hashAlgorithm->algorithm) goto err;
  }
  if (!X509_digest(cert, md, hash, &length) ||
      !ASN1_OCTET_STRING_set(id->certHash, hash, (int)length))
    goto err;
  if (withIssuerSerial && !SetIssuerSerial(id, cert)) goto err;
  return id;
err:
  JT_SSLERR();
  JVO_ESS_CERT_ID_V2_free(id);
  return NULL;
}

JVO_ESS_CERT_ID_V2* JVO_ESS_CERT_ID_V2_new_init(X509* cert, int withIssuerSerial,
                                                const EVP_MD* md) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  JVO_ESS_CERT_ID_V2* id = CertIdV2(cert, withIssuerSerial, md);
  jvo_bt_leave(bt, 0);
  return id;
}

/* OpenSSL's OSSL_ESS_signing_cert_v2_new_init always adds the issuer and serial for the further
   certificates, so the list is built here and handed over in OpenSSL's type through DER. */
static ESS_SIGNING_CERT_V2* SigningCertificateV2(X509* signer, STACK_OF(X509)* others,
                                                 const EVP_MD* md, int withIssuerSerial) {
  if (!signer) {
    JT_ERR("parametry funkce");
    return NULL;
  }
  ESS_SIGNING_CERT_V2* value = NULL;
  unsigned char* der = NULL;
  JVO_ESS_SIGNING_CERT_V2* list = JVO_ESS_SIGNING_CERT_V2_new();
  if (!list) goto out;
  int count = others ? sk_X509_num(others) : 0;
  for (int i = -1; i < count; ++i) {
    X509* cert = i < 0 ? signer : sk_X509_value(others, i);
    JVO_ESS_CERT_ID_V2* id = CertIdV2(cert, withIssuerSerial, md);
    if (!id) goto out;
    if (!sk_JVO_ESS_CERT_ID_V2_push(list->certs, id)) {
      JVO_ESS_CERT_ID_V2_free(id);
      goto out;
    }
  }
  int length = i2d_JVO_ESS_SIGNING_CERT_V2(list, &der);
  const unsigned char* p = der;
  if (length > 0) value = d2i_ESS_SIGNING_CERT_V2(NULL, &p, length);
out:
  if (!value) JT_SSLERR();
  OPENSSL_free(der);
  JVO_ESS_SIGNING_CERT_V2_free(list);
  return value;
}

ESS_SIGNING_CERT_V2* JVO_Attr_SigningCertificateV2_Create(X509* signer, STACK_OF(X509)* others,
                                                          const EVP_MD* md, int withIssuerSerial) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  ESS_SIGNING_CERT_V2* value = SigningCertificateV2(signer, others, md, withIssuerSerial);
  jvo_bt_leave(bt, 0);
  return value;
}
