#include "jvo/Pkcs7.h"

#include <limits.h>
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/PemDer.h"
#include "jvo_openssl_int.h"
#include "jvo_pkcs7_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_pkcs7"

/* ---- ASN.1 types ---- */

/* The private key attached while signing goes with the signer info. */
static int si_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM* it, void* exarg) {
  (void)it;
  (void)exarg;
  if (operation == ASN1_OP_FREE_POST) {
    PKCS7_SIGNER_INFO* si = (PKCS7_SIGNER_INFO*)*pval;
    EVP_PKEY_free(si->pkey);
  }
  return 1;
}

/* RFC 2315 SignerInfo; unauthenticatedAttributes as SEQUENCE OF keeps their stored order (the
   implicit tag makes the first byte the same as for a SET OF). */
ASN1_SEQUENCE_cb(MY_PKCS7_SIGNER_INFO, si_cb) = {
    ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, issuer_and_serial, PKCS7_ISSUER_AND_SERIAL),
    ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, digest_alg, X509_ALGOR),
    ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNER_INFO, auth_attr, X509_ATTRIBUTE, 0),
    ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, digest_enc_alg, X509_ALGOR),
    ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, enc_digest, ASN1_OCTET_STRING),
    ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNER_INFO, unauth_attr, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END_cb(MY_PKCS7_SIGNER_INFO, MY_PKCS7_SIGNER_INFO)

ASN1_NDEF_SEQUENCE(MY_PKCS7_SIGNED) = {
    ASN1_SIMPLE(MY_PKCS7_SIGNED, version, ASN1_INTEGER),
    ASN1_SET_OF(MY_PKCS7_SIGNED, md_algs, X509_ALGOR),
    ASN1_SIMPLE(MY_PKCS7_SIGNED, contents, PKCS7),
    ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNED, cert, X509, 0),
    ASN1_IMP_SET_OF_OPT(MY_PKCS7_SIGNED, crl, X509_CRL, 1),
    ASN1_SET_OF(MY_PKCS7_SIGNED, signer_info, MY_PKCS7_SIGNER_INFO),
} ASN1_NDEF_SEQUENCE_END(MY_PKCS7_SIGNED)

ASN1_NDEF_SEQUENCE(JVO_PKCS7_SIGNED) = {
    ASN1_SIMPLE(JVO_PKCS7_SIGNED, type, ASN1_OBJECT),
    ASN1_NDEF_EXP_OPT(JVO_PKCS7_SIGNED, d.sign, MY_PKCS7_SIGNED, 0),
} ASN1_NDEF_SEQUENCE_END(JVO_PKCS7_SIGNED)

IMPLEMENT_ASN1_FUNCTIONS(MY_PKCS7_SIGNER_INFO)
IMPLEMENT_ASN1_FUNCTIONS(MY_PKCS7_SIGNED)
IMPLEMENT_ASN1_FUNCTIONS(JVO_PKCS7_SIGNED)
IMPLEMENT_ASN1_NDEF_FUNCTION(JVO_PKCS7_SIGNED)
IMPLEMENT_ASN1_DUP_FUNCTION(JVO_PKCS7_SIGNED)

int i2d_JVO_PKCS7_SIGNED_bio(BIO* bio, const JVO_PKCS7_SIGNED* p7) {
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(JVO_PKCS7_SIGNED), bio, p7);
}

/* ---- shared helpers ---- */

void jvo_pkcs7_trace_cert(const char* label, X509* cert) {
  ERR_set_mark();
  long serial = ASN1_INTEGER_get(X509_get0_serialNumber(cert));
  ERR_pop_to_mark();
  char* subject = X509_NAME_oneline(X509_get_subject_name(cert), NULL, 0);
  JT_MSG("%s: SN=%li '%s'", label, serial, subject ? subject : "");
  OPENSSL_free(subject);
}

size_t jvo_der_length_size(size_t n) {
  if (n < 128) return 1;
  size_t size = 1;
  for (; n; n >>= 8) ++size;
  return size;
}

/* ---- signing ---- */

static int add_cipher_smcap(STACK_OF(X509_ALGOR)* sk, int nid, int arg) {
  if (EVP_get_cipherbyname(OBJ_nid2sn(nid))) return PKCS7_simple_smimecap(sk, nid, arg);
  return 1;
}

static int add_digest_smcap(STACK_OF(X509_ALGOR)* sk, int nid, int arg) {
  if (EVP_get_digestbyname(OBJ_nid2sn(nid))) return PKCS7_simple_smimecap(sk, nid, arg);
  return 1;
}

/* The sMIMECapabilities of a new signer, strongest first; algorithms this OpenSSL lacks are
   left out. Null when the list cannot be made. */
static STACK_OF(X509_ALGOR)* SmimeCapabilities(void) {
  STACK_OF(X509_ALGOR)* caps = sk_X509_ALGOR_new_null();
  if (!caps) return NULL;
  if (!add_cipher_smcap(caps, NID_aes_256_cbc, -1) ||
      !add_digest_smcap(caps, NID_id_GostR3411_94, -1) ||
      !add_cipher_smcap(caps, NID_id_Gost28147_89, -1) ||
      !add_cipher_smcap(caps, NID_aes_192_cbc, -1) ||
      !add_cipher_smcap(caps, NID_aes_128_cbc, -1) ||
      !add_cipher_smcap(caps, NID_des_ede3_cbc, -1) || !add_cipher_smcap(caps, NID_rc2_cbc, 128) ||
      !add_cipher_smcap(caps, NID_rc2_cbc, 64) || !add_cipher_smcap(caps, NID_des_cbc, -1) ||
      !add_cipher_smcap(caps, NID_rc2_cbc, 40)) {
    sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
    return NULL;
  }
  return caps;
}

/* Lends the messageDigest of an earlier signer with the same digest algorithm. */
static int pkcs7_copy_existing_digest(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO* other = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (other == si) break;
    if (sk_X509_ATTRIBUTE_num(other->auth_attr) <= 0) continue;
    if (OBJ_cmp(other->digest_alg->algorithm, si->digest_alg->algorithm) != 0) continue;
    ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(other->auth_attr);
    if (digest)
      return PKCS7_add1_attrib_digest(si, ASN1_STRING_get0_data(digest),
                                      ASN1_STRING_length(digest));
  }
  JVO_ERR_RAISE(ERR_LIB_PKCS7, PKCS7_R_NO_MATCHING_DIGEST_TYPE_FOUND,
                "PKCS7_COPY_EXISTING_DIGEST", NULL);
  return 0;
}

static PKCS7_SIGNER_INFO* JVO_PKCS7_sign_add_signer(PKCS7* p7, X509* signer, EVP_PKEY* key,
                                                    const EVP_MD* md, int flags) {
  if (!(flags & JVO_PKCS7_NOKEYCHECK) && !X509_check_private_key(signer, key)) {
    JVO_ERR_RAISE(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE,
                  "PKCS7_sign_add_signer", NULL);
    return NULL;
  }
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, signer, key, md);
  if (!si) {
    JVO_ERR_RAISE(ERR_LIB_PKCS7, PKCS7_R_PKCS7_ADD_SIGNATURE_ERROR, "PKCS7_sign_add_signer",
                  NULL);
    return NULL;
  }
  if (!(flags & PKCS7_NOCERTS) && !PKCS7_add_certificate(p7, signer)) return NULL;
  if (flags & PKCS7_NOATTR) return si;
  if (!PKCS7_add_attrib_content_type(si, NULL)) return NULL;
  if (!(flags & PKCS7_NOSMIMECAP)) {
    STACK_OF(X509_ALGOR)* caps = SmimeCapabilities();
    if (!caps) {
      JVO_ERR_RAISE(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE, "PKCS7_sign_add_signer", NULL);
      return NULL;
    }
    int added = PKCS7_add_attrib_smimecap(si, caps);
    sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
    if (!added) return NULL;
  }
  if (flags & PKCS7_REUSE_DIGEST) {
    if (!pkcs7_copy_existing_digest(p7, si)) return NULL;
    if (!(flags & PKCS7_PARTIAL) && !PKCS7_SIGNER_INFO_sign(si)) return NULL;
  }
  return si;
}

/* Appends copies in list order; duplicates of one type are kept (several time stamps). */
static int AppendAttributes(STACK_OF(X509_ATTRIBUTE)** to, STACK_OF(X509_ATTRIBUTE)* from) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(from); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(from, i);
    if (!attribute) return 0;
    if (!*to && !(*to = sk_X509_ATTRIBUTE_new_null())) return 0;
    X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(attribute);
    if (!copy || !sk_X509_ATTRIBUTE_push(*to, copy)) {
      X509_ATTRIBUTE_free(copy);
      return 0;
    }
  }
  return 1;
}

static PKCS7* Sign(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data, int flags,
                   const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                   STACK_OF(X509_ATTRIBUTE)* unsignedAttributes) {
  if (!signer || !key || !data || !md) {
    JT_ERR("parametry funkce");
    return NULL;
  }
  if (flags == 0) flags = PKCS7_BINARY;
  PKCS7* p7 = PKCS7_new();
  if (!p7 || !PKCS7_set_type(p7, NID_pkcs7_signed) || !PKCS7_content_new(p7, NID_pkcs7_data)) {
    JVO_ERR_RAISE(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE, "PKCS7_sign", NULL);
    goto err;
  }
  PKCS7_SIGNER_INFO* si = JVO_PKCS7_sign_add_signer(p7, signer, key, md, flags);
  if (!si) {
    JVO_ERR_RAISE(ERR_LIB_PKCS7, PKCS7_R_PKCS7_ADD_SIGNER_ERROR, "PKCS7_sign", NULL);
    goto err;
  }
  if (!AppendAttributes(&si->auth_attr, signedAttributes) ||
      !AppendAttributes(&si->unauth_attr, unsignedAttributes)) {
    JVO_ERR_RAISE(ERR_LIB_PKCS7, 0, "PKCS7_sign", NULL);
    goto err;
  }
  if (!(flags & PKCS7_NOCERTS)) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      if (!cert || !PKCS7_add_certificate(p7, cert)) goto err;
    }
  }
  if (flags & PKCS7_DETACHED) PKCS7_set_detached(p7, 1);
  if (flags & (PKCS7_STREAM | PKCS7_PARTIAL)) return p7;
  if (PKCS7_final(p7, data, flags)) return p7;
err:
  JT_SSLERR();
  PKCS7_free(p7);
  return NULL;
}

PKCS7* JVO_PKCS7_Sign(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data, int flags,
                      const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                      STACK_OF(X509_ATTRIBUTE)* unsignedAttributes) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  PKCS7* p7 = Sign(signer, key, certs, data, flags, md, signedAttributes, unsignedAttributes);
  jvo_bt_leave(bt, 0);
  return p7;
}

int JVO_PKCS7_Sign_JvoPar(JVO_Param* out, JVO_Param* data, JVO_Param* signer, JVO_Param* key,
                          pem_password_cb* callback, void* userData, JVO_Param* certs, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                          STACK_OF(X509_ATTRIBUTE)* unsignedAttributes) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  BIO* in = NULL;
  X509* cert = NULL;
  EVP_PKEY* pkey = NULL;
  STACK_OF(X509)* extra = NULL;
  if (!out || !data || !signer || !key) {
    JT_ERR("parametry funkce");
    goto out;
  }
  if (!(in = JVO_Param_BioOpen(data, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    goto out;
  }
  if (!(cert = JVO_Param_X509Open(signer, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509Open");
    goto out;
  }
  if (!(pkey = JVO_Param_EvpOpen(key, JVO_PARAM_IN, callback, userData))) {
    JT_ERR("funkce JVO_Param_EvpOpen");
    goto out;
  }
  if (certs && !(extra = JVO_Param_X509StackOpen(certs, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    goto out;
  }
  jvo_pkcs7_trace_cert("podpisovy certifikat", cert);
  for (int i = 0; i < sk_X509_num(extra); ++i) {
    X509* c = sk_X509_value(extra, i);
    if (!c) {
      JT_ERR("externi certifikat %i chybi", i);
      goto out;
    }
    jvo_pkcs7_trace_cert("externi certifikat", c);
  }
  PKCS7* p7 = JVO_PKCS7_Sign(cert, pkey, extra, in, flags, md, signedAttributes,
                             unsignedAttributes);
  if (!p7) goto out;
  if (JVO_Param_Pkcs7Close(out, JVO_PARAM_OUT, p7) != 0) {
    JT_ERR("funkce JVO_Param_Pkcs7Close");
    goto out;
  }
  rc = 0;
out:
  if (extra) JVO_Param_X509StackClose(certs, JVO_PARAM_IN, extra);
  if (pkey) JVO_Param_EvpClose(key, JVO_PARAM_IN, callback, userData, pkey);
  if (cert) JVO_Param_X509Close(signer, JVO_PARAM_IN, cert);
  if (in) JVO_Param_BioClose(data, JVO_PARAM_IN, in);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- signature size estimate ---- */

/* Sizes are summed in size_t; anything beyond INT_MAX is refused at the end. */
static size_t T(size_t n) { return 1 + jvo_der_length_size(n) + n; }
/* Two nested headers, each with the length field its own content needs. */
static size_t D(size_t n) { return T(T(n)); }

/* DER size of an object, or 0 when it does not encode. */
static size_t Size(const void* object, const ASN1_ITEM* item) {
  int n = object ? ASN1_item_i2d((const ASN1_VALUE*)object, NULL, item) : 0;
  return n > 0 ? (size_t)n : 0;
}
#define SIZE(type, object) Size((object), ASN1_ITEM_rptr(type))

static size_t AttributesSize(STACK_OF(X509_ATTRIBUTE)* attributes, int* failed) {
  size_t total = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    size_t n = SIZE(X509_ATTRIBUTE, sk_X509_ATTRIBUTE_value(attributes, i));
    if (!n) *failed = 1;
    total += n;
  }
  return total;
}

static int HasAttribute(STACK_OF(X509_ATTRIBUTE)* attributes, int nid) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attributes, i);
    if (a && OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) == nid) return 1;
  }
  return 0;
}

/* The bytes PKCS7_final would embed: the data as SMIME_crlf_copy passes them on. */
static int EmbeddedLength(BIO* data, int flags, size_t* length) {
  BIO* sink = BIO_new(BIO_s_null());
  if (!sink) return 0;
  int ok = SMIME_crlf_copy(data, sink, flags);
  *length = (size_t)BIO_number_written(sink);
  BIO_free(sink);
  return ok;
}

static int GetSignSize(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data, int flags,
                       const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                       STACK_OF(X509_ATTRIBUTE)* unsignedAttributes) {
  if (!signer || !key || !data || !md) {
    JT_ERR("parametry funkce");
    return -1;
  }
  /* Signing replaces flags 0 by PKCS7_BINARY; text mode could make the content shorter. */
  if (flags == 0) flags = PKCS7_BINARY;
  int rc = -1;
  int failed = 0;
  X509_ALGOR* digestAlg = X509_ALGOR_new();
  X509_ALGOR* keyAlg = X509_ALGOR_new();
  ASN1_INTEGER* one = ASN1_INTEGER_new();
  /* A signer info set up as the signing sets it up: issuer and serial, algorithms and the
     standard authenticated attributes. */
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  if (!digestAlg || !keyAlg || !one || !si || !ASN1_INTEGER_set(one, 1) ||
      !X509_ALGOR_set0(digestAlg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, NULL) ||
      !X509_ALGOR_set0(keyAlg, OBJ_nid2obj(EVP_PKEY_get_base_id(key)), V_ASN1_NULL, NULL) ||
      !PKCS7_SIGNER_INFO_set(si, signer, key, md)) {
    JT_SSLERR();
    goto out;
  }

  size_t sd = SIZE(ASN1_INTEGER, one) + T(SIZE(X509_ALGOR, digestAlg));

  size_t ci = SIZE(ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  if (!(flags & PKCS7_DETACHED)) {
    size_t length = 0;
    if (!EmbeddedLength(data, flags, &length)) {
      JT_ERR("cteni dat");
      JT_SSLERR();
      goto out;
    }
    ci += T(T(length)); /* [0] EXPLICIT OCTET STRING */
  }
  sd += T(ci);

  if (!(flags & PKCS7_NOCERTS)) {
    size_t x = T(SIZE(X509, signer));
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      if (!cert) {
        JT_ERR("certifikat %i chybi", i);
        goto out;
      }
      x += T(SIZE(X509, cert));
    }
    sd += D(x);
  }

  size_t signerInfo = SIZE(ASN1_INTEGER, one) + SIZE(PKCS7_ISSUER_AND_SERIAL, si->issuer_and_serial) +
                      SIZE(X509_ALGOR, si->digest_alg);

  int given = sk_X509_ATTRIBUTE_num(signedAttributes) > 0;
  if (!(flags & PKCS7_NOATTR) || given) {
    if (!(flags & PKCS7_NOATTR)) {
      if (!PKCS7_add_attrib_content_type(si, NULL)) failed = 1;
      if (!(flags & PKCS7_NOSMIMECAP)) {
        STACK_OF(X509_ALGOR)* caps = SmimeCapabilities();
        if (!caps || !PKCS7_add_attrib_smimecap(si, caps)) failed = 1;
        sk_X509_ALGOR_pop_free(caps, X509_ALGOR_free);
      }
    }
    /* Signing adds messageDigest to any non-empty attribute set, and signingTime unless the
       caller gave one, also under PKCS7_NOATTR. */
    unsigned char digest[EVP_MAX_MD_SIZE] = {0};
    int digestSize = EVP_MD_get_size(md);
    if (digestSize <= 0 || !PKCS7_add1_attrib_digest(si, digest, digestSize)) failed = 1;
    if (!((flags & PKCS7_NOATTR) && HasAttribute(signedAttributes, NID_pkcs9_signingTime)) &&
        !PKCS7_add0_attrib_signing_time(si, NULL))
      failed = 1;
    size_t aa = AttributesSize(si->auth_attr, &failed) + AttributesSize(signedAttributes, &failed);
    if (failed) {
      JT_SSLERR();
      goto out;
    }
    signerInfo += D(aa);
  }

  int signatureSize = EVP_PKEY_get_size(key);
  if (signatureSize <= 0) {
    JT_SSLERR();
    goto out;
  }
  size_t keyAlgSize = SIZE(X509_ALGOR, keyAlg);
  size_t encAlgSize = SIZE(X509_ALGOR, si->digest_enc_alg);
  signerInfo += (keyAlgSize > encAlgSize ? keyAlgSize : encAlgSize) + T((size_t)signatureSize);

  if (unsignedAttributes) {
    size_t u = AttributesSize(unsignedAttributes, &failed);
    if (failed) {
      JT_SSLERR();
      goto out;
    }
    signerInfo += D(u);
  }
  sd += D(signerInfo);

  size_t w = SIZE(ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_signed)) + T(sd);
  size_t total = D(w);
  if (total > INT_MAX) {
    JT_ERR("odhad velikosti je prilis velky: %zu", total);
    goto out;
  }
  JT_MSG("odhad velikosti podpisu: %zu", total);
  rc = (int)total;
out:
  PKCS7_SIGNER_INFO_free(si);
  ASN1_INTEGER_free(one);
  X509_ALGOR_free(keyAlg);
  X509_ALGOR_free(digestAlg);
  return rc;
}

int JVO_PKCS7_GetSignSize(X509* signer, EVP_PKEY* key, STACK_OF(X509)* certs, BIO* data,
                          int flags, const EVP_MD* md, STACK_OF(X509_ATTRIBUTE)* signedAttributes,
                          STACK_OF(X509_ATTRIBUTE)* unsignedAttributes) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = GetSignSize(signer, key, certs, data, flags, md, signedAttributes, unsignedAttributes);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- a signature value made elsewhere ---- */

static PKCS7* CreateEncryptedDigest(X509* signer, STACK_OF(X509)* certs, int digestNid,
                                    BIO* content, int signatureNid, BIO* signature, int flags) {
  if (!signer || !digestNid || !signatureNid || !signature) {
    JT_ERR("parametr funkce");
    return NULL;
  }
  PKCS7* p7 = NULL;
  void* value = NULL;
  void* bytes = NULL;
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  int valueLength = JVOint_Bio2Mem(signature, &value);
  if (!si || valueLength < 0 || !ASN1_INTEGER_set(si->version, 1) ||
      !X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(signer)))
    goto err;
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  if (!(si->issuer_and_serial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer))) ||
      !X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(digestNid), V_ASN1_NULL, NULL) ||
      !X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(signatureNid), V_ASN1_NULL, NULL) ||
      !ASN1_OCTET_STRING_set(si->enc_digest, (const unsigned char*)value, valueLength))
    goto err;
  if (!(p7 = PKCS7_new()) || !PKCS7_set_type(p7, NID_pkcs7_signed) ||
      !PKCS7_content_new(p7, NID_pkcs7_data) || !PKCS7_add_signer(p7, si))
    goto err;
  si = NULL; /* the PKCS7 owns it now */
  int detached = (flags & PKCS7_DETACHED) || !content;
  if (!detached) {
    int length = JVOint_Bio2Mem(content, &bytes);
    if (length < 0 ||
        !ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, (const unsigned char*)bytes, length))
      goto err;
  }
  if (!(flags & PKCS7_NOCERTS)) {
    if (!PKCS7_add_certificate(p7, signer)) goto err;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      if (!cert || !PKCS7_add_certificate(p7, cert)) goto err;
    }
  }
  if (detached) PKCS7_set_detached(p7, 1);
  free(bytes);
  free(value);
  return p7;
err:
  JT_SSLERR();
  free(bytes);
  free(value);
  PKCS7_SIGNER_INFO_free(si);
  PKCS7_free(p7);
  return NULL;
}

PKCS7* JVO_PKCS7_Create_EncryptedDigest(X509* signer, STACK_OF(X509)* certs, int digestNid,
                                        BIO* content, int signatureNid, BIO* signature,
                                        int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  PKCS7* p7 =
      CreateEncryptedDigest(signer, certs, digestNid, content, signatureNid, signature, flags);
  jvo_bt_leave(bt, 0);
  return p7;
}

static int VerifyEncryptedDigest(X509* cert, int digestNid, BIO* digest, BIO* signature) {
  if (!cert || !digestNid || !digest || !signature) {
    JT_ERR("parametr funkce");
    return -1;
  }
  int rc = -1;
  void* hash = NULL;
  void* value = NULL;
  EVP_PKEY_CTX* ctx = NULL;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  const char* name = OBJ_nid2sn(digestNid);
  const EVP_MD* md = name ? EVP_get_digestbyname(name) : NULL;
  int hashLength = JVOint_Bio2Mem(digest, &hash);
  int valueLength = JVOint_Bio2Mem(signature, &value);
  if (!key || hashLength < 0 || valueLength < 0) {
    JT_SSLERR();
    goto out;
  }
  if (!md) {
    JT_ERR("nepodporovany hash algoritmus: %i", digestNid);
    goto out;
  }
  if (!(ctx = EVP_PKEY_CTX_new(key, NULL)) || EVP_PKEY_verify_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx, md) <= 0) {
    JT_SSLERR();
    goto out;
  }
  rc = EVP_PKEY_verify(ctx, (const unsigned char*)value, (size_t)valueLength,
                       (const unsigned char*)hash, (size_t)hashLength);
  if (rc < 0) JT_SSLERR();
out:
  EVP_PKEY_CTX_free(ctx);
  free(value);
  free(hash);
  return rc;
}

int JVO_PKCS7_Verify_EncyptedDigest(X509* cert, int digestNid, BIO* digest, BIO* signature) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = VerifyEncryptedDigest(cert, digestNid, digest, signature);
  jvo_bt_leave(bt, 0);
  return rc;
}
