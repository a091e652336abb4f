#include "jvo/Cms.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include "jvo/X509Cer.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_cms"

/* ---- RFC 5652 CertificateChoices ----
   OpenSSL declares the type but neither exports its functions nor shows its layout; this one
   has the same layout: the chosen alternative's number and its value. */

typedef struct {
  ASN1_OBJECT* otherCertFormat;
  ASN1_TYPE* otherCert;
} JVO_CMS_OtherCertificateFormat;

ASN1_SEQUENCE(JVO_CMS_OtherCertificateFormat) = {
    ASN1_SIMPLE(JVO_CMS_OtherCertificateFormat, otherCertFormat, ASN1_OBJECT),
    ASN1_OPT(JVO_CMS_OtherCertificateFormat, otherCert, ASN1_ANY),
} static_ASN1_SEQUENCE_END(JVO_CMS_OtherCertificateFormat)

/* Alternative numbers, in template order. */
enum { kCertificate, kExtendedCertificate, kV1AttrCert, kV2AttrCert, kOther };

struct CMS_CertificateChoices {
  int type;
  union {
    X509* certificate;
    ASN1_STRING* extendedCertificate; /* SEQUENCE kept as it is */
    ASN1_STRING* v1AttrCert;
    ASN1_STRING* v2AttrCert;
    JVO_CMS_OtherCertificateFormat* other;
  } d;
};

ASN1_CHOICE(CMS_CertificateChoices) = {
    ASN1_SIMPLE(CMS_CertificateChoices, d.certificate, X509),
    ASN1_IMP(CMS_CertificateChoices, d.extendedCertificate, ASN1_SEQUENCE, 0),
    ASN1_IMP(CMS_CertificateChoices, d.v1AttrCert, ASN1_SEQUENCE, 1),
    ASN1_IMP(CMS_CertificateChoices, d.v2AttrCert, ASN1_SEQUENCE, 2),
    ASN1_IMP(CMS_CertificateChoices, d.other, JVO_CMS_OtherCertificateFormat, 3),
} ASN1_CHOICE_END(CMS_CertificateChoices)

IMPLEMENT_ASN1_FUNCTIONS(CMS_CertificateChoices)

/* A SignedData whose certificate set is open to editing; every other field keeps its bytes
   (the sets are DER sets already when they come from OpenSSL's encoder). */
typedef struct {
  ASN1_TYPE* version;
  ASN1_TYPE* digestAlgorithms;
  ASN1_TYPE* encapContentInfo;
  OPENSSL_STACK* certificates; /* of CMS_CertificateChoices */
  OPENSSL_STACK* crls;         /* of ASN1_TYPE */
  ASN1_TYPE* signerInfos;
} SignedDataView;

ASN1_SEQUENCE(SignedDataView) = {
    ASN1_SIMPLE(SignedDataView, version, ASN1_ANY),
    ASN1_SIMPLE(SignedDataView, digestAlgorithms, ASN1_ANY),
    ASN1_SIMPLE(SignedDataView, encapContentInfo, ASN1_ANY),
    ASN1_IMP_SET_OF_OPT(SignedDataView, certificates, CMS_CertificateChoices, 0),
    ASN1_IMP_SET_OF_OPT(SignedDataView, crls, ASN1_ANY, 1),
    ASN1_SIMPLE(SignedDataView, signerInfos, ASN1_ANY),
} static_ASN1_SEQUENCE_END(SignedDataView)

typedef struct {
  ASN1_OBJECT* contentType;
  SignedDataView* content;
} ContentInfoView;

ASN1_SEQUENCE(ContentInfoView) = {
    ASN1_SIMPLE(ContentInfoView, contentType, ASN1_OBJECT),
    ASN1_EXP(ContentInfoView, content, SignedDataView, 0),
} static_ASN1_SEQUENCE_END(ContentInfoView)

/* A ContentInfo from DER, set up as d2i_CMS_ContentInfo sets it up. */
static CMS_ContentInfo* DecodeContentInfo(const unsigned char* der, int length) {
  const unsigned char* p = der;
  return length > 0 ? d2i_CMS_ContentInfo(NULL, &p, length) : NULL;
}

CMS_ContentInfo* CMS_ContentInfo_dup(CMS_ContentInfo* cms) {
  if (!cms) return NULL;
  unsigned char* der = NULL;
  int length = i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo* copy = DecodeContentInfo(der, length);
  OPENSSL_free(der);
  return copy;
}

/* Removes the attribute certificates from the view; their number, or -1. */
static int RemoveAttributeCertificates(ContentInfoView* view) {
  OPENSSL_STACK* certs = view->content ? view->content->certificates : NULL;
  int removed = 0;
  for (int i = OPENSSL_sk_num(certs) - 1; i >= 0; --i) {
    CMS_CertificateChoices* choice = (CMS_CertificateChoices*)OPENSSL_sk_value(certs, i);
    if (!choice || (choice->type != kV1AttrCert && choice->type != kV2AttrCert)) continue;
    if (!OPENSSL_sk_delete(certs, i)) return -1;
    CMS_CertificateChoices_free(choice);
    ++removed;
  }
  return removed;
}

CMS_ContentInfo* JVO_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  CMS_ContentInfo* copy = NULL;
  unsigned char* der = NULL;
  unsigned char* edited = NULL;
  ContentInfoView* view = NULL;
  if (!cms) {
    JT_ERR("parametr funkce");
    goto out;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    JT_ERR("parametr neobsahuje CMS typu '%s'", "pkcs7-signedData");
    goto out;
  }
  /* The copy is edited through its encoding: OpenSSL gives no access to the certificate set. */
  int length = i2d_CMS_ContentInfo(cms, &der);
  const unsigned char* p = der;
  if (length <= 0 ||
      !(view = (ContentInfoView*)ASN1_item_d2i(NULL, &p, length, ASN1_ITEM_rptr(ContentInfoView)))) {
    JT_SSLERR();
    goto out;
  }
  int removed = RemoveAttributeCertificates(view);
  if (removed < 0) {
    JT_SSLERR();
    goto out;
  }
  length = ASN1_item_i2d((ASN1_VALUE*)view, &edited, ASN1_ITEM_rptr(ContentInfoView));
  if (!(copy = DecodeContentInfo(edited, length))) {
    JT_SSLERR();
    goto out;
  }
  JT_MSG("pocet odstranenych atributovych certifikatu: %i", removed);
out:
  ASN1_item_free((ASN1_VALUE*)view, ASN1_ITEM_rptr(ContentInfoView));
  OPENSSL_free(edited);
  OPENSSL_free(der);
  jvo_bt_leave(bt, 0);
  return copy;
}

/* ---- verification against a hash ---- */

static int check_content(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  if (!content || !*content) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_NO_CONTENT, "CHECK_CONTENT", NULL);
    return 0;
  }
  return 1;
}

static int cms_signerinfo_verify_cert(CMS_SignerInfo* si, X509_STORE* store,
                                      STACK_OF(X509)* certs, STACK_OF(X509_CRL)* crls) {
  X509* signer = NULL;
  CMS_SignerInfo_get0_algs(si, NULL, &signer, NULL, NULL);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  int ok = 0;
  if (!ctx || !X509_STORE_CTX_init(ctx, store, signer, certs)) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_STORE_INIT_ERROR, "CMS_SIGNERINFO_VERIFY_CERT", NULL);
    goto out;
  }
  X509_STORE_CTX_set_default(ctx, "smime_sign");
  if (!JVO_X509Cer_SetPolicyCheck(X509_STORE_CTX_get0_param(ctx))) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_STORE_INIT_ERROR, "CMS_SIGNERINFO_VERIFY_CERT", NULL);
    goto out;
  }
  if (crls) X509_STORE_CTX_set0_crls(ctx, crls);
  if (X509_verify_cert(ctx) <= 0) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_CERTIFICATE_VERIFY_ERROR, "CMS_SIGNERINFO_VERIFY_CERT",
                  "Verify error:%s",
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
    goto out;
  }
  ok = 1;
out:
  X509_STORE_CTX_free(ctx);
  return ok;
}

/* 1 the signer's messageDigest equals the hash read from the source, 0 it differs, -1 error. */
static int JVO_CMS_SignerInfo_VerifyContentByHash(CMS_SignerInfo* si, BIO* hashSource) {
  if (!hashSource) return -1;
  /* Without signed attributes the signature covers the content itself: a hash alone cannot
     be checked against it. */
  if (CMS_signed_get_attr_count(si) <= 0) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_ERROR_READING_MESSAGEDIGEST_ATTRIBUTE,
                  "CMS_SignerInfo_verify_content",
                  "signer has no signed attributes: its content cannot be checked by a hash");
    return -1;
  }
  ASN1_OCTET_STRING* reference = (ASN1_OCTET_STRING*)CMS_signed_get0_data_by_OBJ(
      si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING);
  if (!reference) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_ERROR_READING_MESSAGEDIGEST_ATTRIBUTE,
                  "CMS_SignerInfo_verify_content", NULL);
    return -1;
  }
  unsigned char hash[64];
  int length = BIO_read(hashSource, hash, (int)sizeof hash);
  if (length < 0) return -1;
  if (length != ASN1_STRING_length(reference)) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH,
                  "CMS_SignerInfo_verify_content", NULL);
    return -1;
  }
  if (memcmp(hash, ASN1_STRING_get0_data(reference), (size_t)length) != 0) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE, "CMS_SignerInfo_verify_content",
                  NULL);
    return 0;
  }
  return 1;
}

static int VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509)* certs, X509_STORE* store,
                        BIO* hashSource, unsigned int flags) {
  if (!cms || (!hashSource && !check_content(cms)) ||
      (!store && !(flags & CMS_NO_SIGNER_CERT_VERIFY)) ||
      (!hashSource && !(flags & CMS_NO_CONTENT_VERIFY))) {
    JT_ERR("parametr funkce");
    return 0;
  }
  int ok = 0;
  STACK_OF(X509)* cmsCerts = NULL;
  STACK_OF(X509_CRL)* crls = NULL;
  ERR_set_mark();
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  ERR_pop_to_mark();
  int count = sk_CMS_SignerInfo_num(infos);
  if (count <= 0) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_NO_SIGNERS, "CMS_verify", NULL);
    goto out;
  }
  int known = 0;
  for (int i = 0; i < count; ++i) {
    X509* signer = NULL;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), NULL, &signer, NULL, NULL);
    if (signer) ++known;
  }
  if (known != count) known += CMS_set1_signers_certs(cms, certs, flags);
  if (known != count) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND, "CMS_verify", NULL);
    goto out;
  }
  if (!(flags & CMS_NO_SIGNER_CERT_VERIFY)) {
    cmsCerts = CMS_get1_certs(cms);
    if (!(flags & CMS_NOCRL)) crls = CMS_get1_crls(cms);
    for (int i = 0; i < count; ++i)
      if (!cms_signerinfo_verify_cert(sk_CMS_SignerInfo_value(infos, i), store, cmsCerts, crls))
        goto out;
  }
  if (!(flags & CMS_NO_ATTR_VERIFY)) {
    for (int i = 0; i < count; ++i) {
      CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
      if (CMS_signed_get_attr_count(si) < 0) continue;
      if (CMS_SignerInfo_verify(si) <= 0) goto out;
    }
  }
  if (!(flags & CMS_NO_CONTENT_VERIFY)) {
    for (int i = 0; i < count; ++i) {
      if (JVO_CMS_SignerInfo_VerifyContentByHash(sk_CMS_SignerInfo_value(infos, i), hashSource) !=
          1) {
        JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR, "CMS_verify", NULL);
        goto out;
      }
    }
  }
  ok = 1;
out:
  if (!ok) JT_SSLERR();
  sk_X509_pop_free(cmsCerts, X509_free);
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  return ok;
}

int JVO_CMS_VerifyByHash(CMS_ContentInfo* cms, STACK_OF(X509)* certs, X509_STORE* store,
                         BIO* hashSource, unsigned int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int ok = VerifyByHash(cms, certs, store, hashSource, flags);
  jvo_bt_leave(bt, 0);
  return ok;
}
