/* PKCS#7 functions over a finished structure: verification, enveloping and information. */
#include "jvo/Pkcs7.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include "jvo/X509Cer.h"
#include "jvo_openssl_int.h"
#include "jvo_pkcs7_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_pkcs7"

/* ---- verification ---- */

/* Selected by JVO_PKCS7_Verify_SetParams; null: the set named "pkcs7". */
static const X509_VERIFY_PARAM* g_verifyParams = NULL;

int JVO_PKCS7_Verify_SetParams(const char* name) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  JT_MSG("name=%s", name ? name : "");
  g_verifyParams = name ? X509_VERIFY_PARAM_lookup(name) : NULL;
  int rc = 0;
  if (!g_verifyParams) {
    JT_SSLERR();
    rc = -1;
  }
  jvo_bt_leave(bt, 0);
  return rc;
}

/* Shares the certificates of all: self-issued ones go to selfIssued, the rest to others. */
static int SplitCaCerts(STACK_OF(X509)* all, STACK_OF(X509)* selfIssued, STACK_OF(X509)* others) {
  if (!all || !selfIssued || !others) {
    JT_ERR("parametry funkce");
    return -1;
  }
  for (int i = 0; i < sk_X509_num(all); ++i) {
    X509* cert = sk_X509_value(all, i);
    if (!cert) {
      JT_ERR("certifikat %i chybi", i);
      return -1;
    }
    STACK_OF(X509)* to =
        X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0 ? selfIssued
                                                                                   : others;
    if (!sk_X509_push(to, cert)) {
      JT_SSLERR();
      return -1;
    }
  }
  return 0;
}

static void TraceStoreParams(const X509_VERIFY_PARAM* chosen, X509_STORE* store) {
  const char* name = X509_VERIFY_PARAM_get0_name(chosen);
  JT_MSG("VerifyParam:");
  JT_MSG("  name = %s", name ? name : "");
  /* OpenSSL 3 has no getters for the purpose, trust and policies of a set. */
  const X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
  name = X509_VERIFY_PARAM_get0_name(param);
  JT_MSG("X509Store VerifyParam:");
  JT_MSG("  name = %s", name ? name : "");
  JT_MSG("  flags = %lu", X509_VERIFY_PARAM_get_flags(param));
  JT_MSG("  depth = %i", X509_VERIFY_PARAM_get_depth(param));
  JT_MSG("  check_time = %li", (long)X509_VERIFY_PARAM_get_time(param));
}

/* A store of the trusted certificates with the chosen settings, or null. OpenSSL 3 accepts a
   certificate twice; a list that holds one twice is refused as before. */
static X509_STORE* TrustStore(STACK_OF(X509)* trusted, const X509_VERIFY_PARAM* param) {
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    JT_SSLERR();
    return NULL;
  }
  for (int i = 0; i < sk_X509_num(trusted); ++i) {
    X509* cert = sk_X509_value(trusted, i);
    if (!cert) {
      JT_ERR("korenovy/mezilehly certifikat %i chybi", i);
      goto err;
    }
    jvo_pkcs7_trace_cert("korenovy/mezilehly certifikat", cert);
    for (int j = 0; j < i; ++j) {
      if (X509_cmp(sk_X509_value(trusted, j), cert) == 0) {
        JT_ERR("certifikat je v seznamu duveryhodnych dvakrat");
        goto err;
      }
    }
    if (!X509_STORE_add_cert(store, cert)) {
      JT_SSLERR();
      goto err;
    }
  }
  if (!param || !X509_STORE_set1_param(store, param) ||
      !JVO_X509Cer_SetPolicyCheck(X509_STORE_get0_param(store))) {
    JT_SSLERR();
    goto err;
  }
  return store;
err:
  X509_STORE_free(store);
  return NULL;
}

/* Why PKCS7_verify failed: -3 when a signer certificate on its own does not verify. */
static int ClassifyFailure(PKCS7* p7, STACK_OF(X509)* trusted, STACK_OF(X509)* certs, int flags) {
  int rc = JVO_PKCS7_VERIFY_BAD_SIGNATURE;
  ERR_set_mark();
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, certs, flags);
  ERR_pop_to_mark();
  for (int i = 0; i < sk_X509_num(signers); ++i) {
    STACK_OF(X509)* selfIssued = sk_X509_new_null();
    STACK_OF(X509)* others = sk_X509_new_null();
    int split = SplitCaCerts(trusted, selfIssued, others);
    sk_X509_free(selfIssued);
    sk_X509_free(others);
    if (JVO_X509Cer_Verify(sk_X509_value(signers, i), trusted, certs, 0) != 0)
      rc = JVO_PKCS7_VERIFY_BAD_SIGNER;
    else if (split != 0)
      rc = JVO_PKCS7_VERIFY_ERROR;
  }
  sk_X509_free(signers);
  return rc;
}

static int CopySigners(PKCS7* p7, STACK_OF(X509)* certs, int flags, STACK_OF(X509)* out) {
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, certs, flags);
  if (!signers) {
    JT_SSLERR();
    return JVO_PKCS7_VERIFY_ERROR;
  }
  int rc = JVO_PKCS7_VERIFY_OK;
  for (int i = 0; i < sk_X509_num(signers); ++i) {
    X509* signer = sk_X509_value(signers, i);
    jvo_pkcs7_trace_cert("podpisovy certifikat", signer);
    X509* copy = X509_dup(signer);
    if (!copy || !sk_X509_push(out, copy)) {
      X509_free(copy);
      JT_SSLERR();
      rc = JVO_PKCS7_VERIFY_ERROR;
      break;
    }
  }
  sk_X509_free(signers);
  return rc;
}

static int Verify(BIO* content, STACK_OF(X509)* signers, PKCS7* p7, BIO* detached,
                  STACK_OF(X509)* trusted, STACK_OF(X509)* certs, int flags) {
  if (!p7) {
    JT_ERR("parametr funkce 'p7'");
    return JVO_PKCS7_VERIFY_ERROR;
  }
  const X509_VERIFY_PARAM* param =
      g_verifyParams ? g_verifyParams : X509_VERIFY_PARAM_lookup("pkcs7");
  if (flags == 0) flags = PKCS7_BINARY;
  X509_STORE* store = NULL;
  if (trusted) {
    if (!(store = TrustStore(trusted, param))) return JVO_PKCS7_VERIFY_ERROR;
  } else if (!(flags & PKCS7_NOVERIFY)) {
    JT_ERR("parametr funkce 'cacerts'");
    return JVO_PKCS7_VERIFY_NO_TRUST;
  }
  int rc = JVO_PKCS7_VERIFY_ERROR;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (!cert) {
      JT_ERR("koncovy certifikat %i chybi", i);
      goto out;
    }
    jvo_pkcs7_trace_cert("koncovy certifikat", cert);
  }
  if (store) TraceStoreParams(param, store);
  JT_MSG("PKCS7_verify: flags=0x%X", (unsigned)flags);
  /* CRLs carried in the PKCS#7 are not used. */
  if (PKCS7_verify(p7, certs, store, detached, content, flags | PKCS7_NOCRL) <= 0) {
    JT_SSLERR();
    rc = (flags & PKCS7_NOVERIFY) ? JVO_PKCS7_VERIFY_BAD_SIGNATURE
                                  : ClassifyFailure(p7, trusted, certs, flags);
    goto out;
  }
  rc = signers ? CopySigners(p7, certs, flags, signers) : JVO_PKCS7_VERIFY_OK;
out:
  X509_STORE_free(store);
  return rc;
}

int JVO_PKCS7_Verify(BIO* content, STACK_OF(X509)* signers, PKCS7* p7, BIO* detached,
                     STACK_OF(X509)* trusted, STACK_OF(X509)* certs, int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = Verify(content, signers, p7, detached, trusted, certs, flags);
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVOint_PKCS7_Verify_JvoPar(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                               JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs,
                               int flags) {
  int rc;
  BIO* out = NULL;
  PKCS7* pkcs7 = NULL;
  BIO* in = NULL;
  STACK_OF(X509)* roots = NULL;
  STACK_OF(X509)* extra = NULL;
  STACK_OF(X509)* found = NULL;
  if (flags == 0) flags = PKCS7_BINARY;
  if (content && !(out = JVO_Param_BioOpen(content, JVO_PARAM_OUT))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  if (!p7 || !(pkcs7 = JVO_Param_Pkcs7Open(p7, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_Pkcs7Open");
    rc = JVO_PKCS7_VERIFY_BAD_INPUT;
    goto out;
  }
  if (detached && !(in = JVO_Param_BioOpen(detached, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  if (trusted && !(roots = JVO_Param_X509StackOpen(trusted, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  if (certs && !(extra = JVO_Param_X509StackOpen(certs, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  if (!trusted && !(flags & PKCS7_NOVERIFY)) {
    JT_ERR("parametr funkce 'cacerts'");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  if (signers && !(found = JVO_Param_X509StackOpen(signers, JVO_PARAM_OUT))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    rc = JVO_PKCS7_VERIFY_NO_TRUST;
    goto out;
  }
  rc = JVO_PKCS7_Verify(out, found, pkcs7, in, roots, extra, flags);
  if (rc == JVO_PKCS7_VERIFY_OK) {
    if (found) {
      int closed = JVO_Param_X509StackClose(signers, JVO_PARAM_OUT, found);
      found = NULL;
      if (closed != 0) {
        JT_ERR("funkce JVO_Param_X509StackClose");
        rc = JVO_PKCS7_VERIFY_ERROR;
      }
    }
    if (out) {
      int closed = JVO_Param_BioClose(content, JVO_PARAM_OUT, out);
      out = NULL;
      if (closed != 0) {
        JT_ERR("funkce JVO_Param_BioClose");
        rc = JVO_PKCS7_VERIFY_ERROR;
      }
    }
  }
out:
  if (extra) JVO_Param_X509StackClose(certs, JVO_PARAM_IN, extra);
  if (roots) JVO_Param_X509StackClose(trusted, JVO_PARAM_IN, roots);
  if (in) JVO_Param_BioClose(detached, JVO_PARAM_IN, in);
  if (pkcs7) JVO_Param_Pkcs7Close(p7, JVO_PARAM_IN, pkcs7);
  if (found) JVO_Param_X509StackClose(signers, JVO_PARAM_OUT, found);
  if (out) JVO_Param_BioClose(content, JVO_PARAM_OUT, out);
  return rc;
}

int JVO_PKCS7_Verify_JvoPar(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                            JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs,
                            int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = JVOint_PKCS7_Verify_JvoPar(content, signers, p7, detached, trusted, certs, flags);
  jvo_bt_leave(bt, 0);
  return rc == JVO_PKCS7_VERIFY_OK ? 0 : -1;
}

int JVO_PKCS7_Verify_JvoPar2(JVO_Param* content, JVO_Param* signers, JVO_Param* p7,
                             JVO_Param* detached, JVO_Param* trusted, JVO_Param* certs,
                             int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = JVOint_PKCS7_Verify_JvoPar(content, signers, p7, detached, trusted, certs, flags);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- enveloping ---- */

static int Encrypt(JVO_Param* out, JVO_Param* data, JVO_Param* recipients, int flags,
                   const char* entropySocket) {
  if (!out || !data || !recipients) {
    JT_ERR("parametry funkce");
    return -1;
  }
  int rc = -1;
  BIO* o = NULL;
  BIO* in = NULL;
  STACK_OF(X509)* certs = NULL;
  PKCS7* p7 = NULL;
  if (!(o = JVO_Param_BioOpen(out, JVO_PARAM_OUT)) || !(in = JVO_Param_BioOpen(data, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    goto out;
  }
  if (!(certs = JVO_Param_X509StackOpen(recipients, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    goto out;
  }
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (!cert) {
      JT_ERR("sifrovaci certifikat %i chybi", i);
      goto out;
    }
    jvo_pkcs7_trace_cert("sifrovaci certifikat", cert);
  }
  if (entropySocket) {
    /* RAND_egd is gone in OpenSSL 3; its generator seeds itself from the system. */
    JT_ERR("RAND_egd: seminko z demona entropie '%s' neni v OpenSSL 3 k dispozici", entropySocket);
    JVO_ERR_RAISE(ERR_LIB_RAND, ERR_R_UNSUPPORTED, "RAND_egd",
                  "seeding from an entropy daemon is not available: %s", entropySocket);
    goto out;
  }
  if (!(p7 = PKCS7_encrypt(certs, in, EVP_des_ede3_cbc(), flags ? flags : PKCS7_BINARY))) {
    JT_SSLERR();
    goto out;
  }
  int written;
  switch (out->flags & JVO_PARAM_ENCODING) {
    case JVO_PARAM_DER:
      written = i2d_PKCS7_bio(o, p7);
      break;
    case JVO_PARAM_PEM:
      written = PEM_write_bio_PKCS7(o, p7);
      break;
    default:
      JT_ERR("typ parametru funkce 'out'");
      goto out;
  }
  if (!written) {
    JT_SSLERR();
    goto out;
  }
  rc = 0;
out:
  PKCS7_free(p7);
  if (certs) JVO_Param_X509StackClose(recipients, JVO_PARAM_IN, certs);
  if (in) JVO_Param_BioClose(data, JVO_PARAM_IN, in);
  if (o && JVO_Param_BioClose(out, JVO_PARAM_OUT, o) != 0) rc = -1;
  return rc;
}

int JVO_PKCS7_Encrypt_JvoPar(JVO_Param* out, JVO_Param* data, JVO_Param* recipients, int flags,
                             const char* entropySocket) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = Encrypt(out, data, recipients, flags, entropySocket);
  jvo_bt_leave(bt, 0);
  return rc;
}

static int Decrypt(JVO_Param* out, JVO_Param* p7, JVO_Param* cert, JVO_Param* key,
                   pem_password_cb* callback, void* userData, int flags) {
  if (!out || !p7 || !cert || !key) {
    JT_ERR("parametry funkce");
    return -1;
  }
  int rc = -1;
  BIO* o = NULL;
  X509* recipient = NULL;
  EVP_PKEY* pkey = NULL;
  PKCS7* pkcs7 = NULL;
  if (!(o = JVO_Param_BioOpen(out, JVO_PARAM_OUT))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    goto out;
  }
  if (!(recipient = JVO_Param_X509Open(cert, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509Open");
    goto out;
  }
  jvo_pkcs7_trace_cert("desifrovaci certifikat", recipient);
  if (!(pkey = JVO_Param_EvpOpen(key, JVO_PARAM_IN, callback, userData))) {
    JT_ERR("funkce JVO_Param_EvpOpen");
    goto out;
  }
  if (!(pkcs7 = JVO_Param_Pkcs7Open(p7, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_Pkcs7Open");
    goto out;
  }
  if (!PKCS7_decrypt(pkcs7, pkey, recipient, o, flags ? flags : PKCS7_BINARY)) {
    JT_SSLERR();
    goto out;
  }
  rc = 0;
out:
  if (pkcs7) JVO_Param_Pkcs7Close(p7, JVO_PARAM_IN, pkcs7);
  if (pkey) JVO_Param_EvpClose(key, JVO_PARAM_IN, callback, userData, pkey);
  if (recipient) JVO_Param_X509Close(cert, JVO_PARAM_IN, recipient);
  if (o && JVO_Param_BioClose(out, JVO_PARAM_OUT, o) != 0) rc = -1;
  return rc;
}

int JVO_PKCS7_Decrypt_JvoPar(JVO_Param* out, JVO_Param* p7, JVO_Param* cert, JVO_Param* key,
                             pem_password_cb* callback, void* userData, int flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = Decrypt(out, p7, cert, key, callback, userData, flags);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- information ---- */

static int Write(BIO* bio, const void* bytes, int length) {
  return length == 0 || BIO_write(bio, bytes, length) == length;
}

/* A text with its terminating zero byte. */
static int WriteText(BIO* bio, const char* text) {
  return text && Write(bio, text, (int)strlen(text) + 1);
}

static int WriteDer(BIO* bio, const void* object, const ASN1_ITEM* item) {
  unsigned char* der = NULL;
  int length = ASN1_item_i2d((const ASN1_VALUE*)object, &der, item);
  int ok = length > 0 && Write(bio, der, length);
  OPENSSL_free(der);
  return ok;
}

static int WriteName(BIO* bio, const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, NULL, 0);
  int ok = WriteText(bio, text);
  OPENSSL_free(text);
  return ok;
}

static int WriteSerial(BIO* bio, int encoding, const ASN1_INTEGER* serial) {
  switch (encoding) {
    case JVO_PARAM_DER:
      return WriteDer(bio, serial, ASN1_ITEM_rptr(ASN1_INTEGER));
    case JVO_PARAM_TEXT: {
      BIO* mem = BIO_new(BIO_s_mem());
      char* text = NULL;
      int ok = mem && i2a_ASN1_INTEGER(mem, serial) >= 0 && BIO_write(mem, "", 1) == 1 &&
               BIO_get_mem_data(mem, &text) > 0 && WriteText(bio, text);
      BIO_free(mem);
      return ok;
    }
    case JVO_PARAM_BINARY:
      return Write(bio, ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
    case JVO_PARAM_DECIMAL: {
      BIGNUM* bn = ASN1_INTEGER_to_BN(serial, NULL);
      char* text = bn ? BN_bn2dec(bn) : NULL;
      int ok = WriteText(bio, text);
      OPENSSL_free(text);
      BN_free(bn);
      return ok;
    }
  }
  return -1;
}

static int GetInfo(JVO_Param* p7, JVO_Param* issuer, JVO_Param* serial, JVO_Param* subject,
                   int* index, int* type) {
  if (!p7) {
    JT_ERR("parametry funkce");
    return -1;
  }
  int rc = -1;
  PKCS7* pkcs7 = NULL;
  BIO* issuerBio = NULL;
  BIO* serialBio = NULL;
  BIO* subjectBio = NULL;
  if (!(pkcs7 = JVO_Param_Pkcs7Open(p7, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_Pkcs7Open");
    goto out;
  }
  if ((issuer && !(issuerBio = JVO_Param_BioOpen(issuer, JVO_PARAM_OUT))) ||
      (serial && !(serialBio = JVO_Param_BioOpen(serial, JVO_PARAM_OUT))) ||
      (subject && !(subjectBio = JVO_Param_BioOpen(subject, JVO_PARAM_OUT)))) {
    JT_ERR("funkce JVO_Param_BioOpen");
    goto out;
  }
  int nid = OBJ_obj2nid(pkcs7->type);
  if (type) {
    *type = nid;
    const char* name = OBJ_nid2ln(nid);
    JT_MSG("PKCS7Type=%s", name ? name : "");
  }
  if (!index) {
    rc = 0;
    goto out;
  }

  STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = NULL;
  STACK_OF(PKCS7_RECIP_INFO)* recipientInfos = NULL;
  STACK_OF(X509)* certs = NULL;
  int withSigners = 0, withRecipients = 0;
  if (nid == NID_pkcs7_signed && pkcs7->d.sign) {
    withSigners = 1;
    signerInfos = pkcs7->d.sign->signer_info;
    certs = pkcs7->d.sign->cert;
  } else if (nid == NID_pkcs7_signedAndEnveloped && pkcs7->d.signed_and_enveloped) {
    withRecipients = 1;
    recipientInfos = pkcs7->d.signed_and_enveloped->recipientinfo;
    certs = pkcs7->d.signed_and_enveloped->cert;
  } else if (nid == NID_pkcs7_enveloped && pkcs7->d.enveloped) {
    withRecipients = 1;
    recipientInfos = pkcs7->d.enveloped->recipientinfo;
  }

  PKCS7_ISSUER_AND_SERIAL* ias = NULL;
  int count;
  if (withRecipients) {
    count = sk_PKCS7_RECIP_INFO_num(recipientInfos);
    JT_MSG("RECIP_INFO_count=%i", count);
    if (count < 0) goto out;
    if (*index >= 0) {
      JT_MSG("RECIP_INFO_index=%i", *index);
      PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(recipientInfos, *index);
      if (!ri) {
        JT_ERR("RECIP_INFO %i chybi", *index);
        goto out;
      }
      ias = ri->issuer_and_serial;
    }
  } else if (withSigners) {
    count = sk_PKCS7_SIGNER_INFO_num(signerInfos);
    JT_MSG("SIGNER_INFO_count=%i", count);
    if (count < 0) goto out;
    if (*index >= 0) {
      JT_MSG("SIGNER_INFO_index=%i", *index);
      PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signerInfos, *index);
      if (!si) {
        JT_ERR("SIGNER_INFO %i chybi", *index);
        goto out;
      }
      ias = si->issuer_and_serial;
    }
  } else {
    JT_ERR("ziskani 'signed info' nebo 'recipient info'");
    goto out;
  }
  *index = count;
  if (!ias) {
    JT_ERR("ziskani vydavatele a serioveho cisla certifikatu");
    goto out;
  }

  ERR_set_mark();
  long sn = ias->serial ? ASN1_INTEGER_get(ias->serial) : -1;
  ERR_pop_to_mark();
  char* issuerText = ias->issuer ? X509_NAME_oneline(ias->issuer, NULL, 0) : NULL;
  JT_MSG("SN=%li", sn);
  JT_MSG("Issuer='%s'", issuerText ? issuerText : "");
  OPENSSL_free(issuerText);

  if (issuerBio) {
    if (!ias->issuer) {
      JT_ERR("ziskani vydavatele certifikatu");
      goto out;
    }
    int ok;
    switch (issuer->flags & JVO_PARAM_ENCODING) {
      case JVO_PARAM_DER:
        ok = WriteDer(issuerBio, ias->issuer, ASN1_ITEM_rptr(X509_NAME));
        break;
      case JVO_PARAM_TEXT:
        ok = WriteName(issuerBio, ias->issuer);
        break;
      default:
        JT_ERR("typ parametru funkce 'issuer'");
        goto out;
    }
    if (!ok) {
      JT_SSLERR();
      goto out;
    }
  }
  if (serialBio) {
    if (!ias->serial) {
      JT_ERR("ziskani serioveho cisla certifikatu");
      goto out;
    }
    int ok = WriteSerial(serialBio, serial->flags & JVO_PARAM_ENCODING, ias->serial);
    if (ok < 0) {
      JT_ERR("typ parametru funkce 'serial'");
      goto out;
    }
    if (!ok) {
      JT_SSLERR();
      goto out;
    }
  }
  if (subjectBio) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      if (!cert) {
        JT_ERR("certifikat %i chybi", i);
        goto out;
      }
      if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), ias->serial) != 0 ||
          X509_NAME_cmp(X509_get_issuer_name(cert), ias->issuer) != 0)
        continue;
      char* subjectText = X509_NAME_oneline(X509_get_subject_name(cert), NULL, 0);
      int ok = WriteText(subjectBio, subjectText);
      JT_MSG("Subject='%s'", subjectText ? subjectText : "");
      OPENSSL_free(subjectText);
      if (!ok) {
        JT_SSLERR();
        goto out;
      }
      break;
    }
  }
  rc = 0;
out:
  if (subjectBio && JVO_Param_BioClose(subject, JVO_PARAM_OUT, subjectBio) != 0) rc = -1;
  if (serialBio && JVO_Param_BioClose(serial, JVO_PARAM_OUT, serialBio) != 0) rc = -1;
  if (issuerBio && JVO_Param_BioClose(issuer, JVO_PARAM_OUT, issuerBio) != 0) rc = -1;
  if (pkcs7) JVO_Param_Pkcs7Close(p7, JVO_PARAM_IN, pkcs7);
  return rc;
}

int JVO_PKCS7_GetInfo_JvoPar(JVO_Param* p7, JVO_Param* issuer, JVO_Param* serial,
                             JVO_Param* subject, int* index, int* type) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = GetInfo(p7, issuer, serial, subject, index, type);
  jvo_bt_leave(bt, 0);
  return rc;
}
