#include "jvo/Ts.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <stdlib.h>

#include "jvo/PemDer.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_ts_req"

/* ---- the response type ----
   OpenSSL 3 keeps the items of TS_STATUS_INFO to itself and sets a ContentInfo up only in
   d2i_CMS_ContentInfo, so both fields are external types over OpenSSL's own DER functions. */

typedef struct {
  ASN1_VALUE* (*create)(void);
  void (*destroy)(ASN1_VALUE* value);
  ASN1_VALUE* (*decode)(const unsigned char** in, long length);
  int (*encode)(const ASN1_VALUE* value, unsigned char** out);
} ExternCodec;

static int ExternNew(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  const ExternCodec* codec = ((const ASN1_EXTERN_FUNCS*)it->funcs)->app_data;
  *pval = codec->create();
  return *pval != NULL;
}

static void ExternFree(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  const ExternCodec* codec = ((const ASN1_EXTERN_FUNCS*)it->funcs)->app_data;
  codec->destroy(*pval);
  *pval = NULL;
}

/* Both types are untagged SEQUENCEs; an OPTIONAL one is absent when another tag follows. */
static int ExternD2i(ASN1_VALUE** pval, const unsigned char** in, long len, const ASN1_ITEM* it,
                     int tag, int aclass, char opt, ASN1_TLC* ctx) {
  (void)aclass;
  (void)ctx;
  if (tag != -1) return 0;
  const unsigned char* p = *in;
  if (opt) {
    long length;
    int ptag, pclass;
    int ret = ASN1_get_object(&p, &length, &ptag, &pclass, len);
    if ((ret & 0x80) || ptag != V_ASN1_SEQUENCE || pclass != V_ASN1_UNIVERSAL) return -1;
    p = *in;
  }
  const ExternCodec* codec = ((const ASN1_EXTERN_FUNCS*)it->funcs)->app_data;
  ASN1_VALUE* value = codec->decode(&p, len);
  if (!value) return 0;
  if (*pval) codec->destroy(*pval);
  *pval = value;
  *in = p;
  return 1;
}

static int ExternI2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_ITEM* it, int tag,
                     int aclass) {
  (void)aclass;
  if (tag != -1) return -1;
  const ExternCodec* codec = ((const ASN1_EXTERN_FUNCS*)it->funcs)->app_data;
  return codec->encode(*pval, out);
}

static ASN1_VALUE* StatusNew(void) { return (ASN1_VALUE*)TS_STATUS_INFO_new(); }
static void StatusFree(ASN1_VALUE* v) { TS_STATUS_INFO_free((TS_STATUS_INFO*)v); }
static ASN1_VALUE* StatusD2i(const unsigned char** in, long length) {
  return (ASN1_VALUE*)d2i_TS_STATUS_INFO(NULL, in, length);
}
static int StatusI2d(const ASN1_VALUE* v, unsigned char** out) {
  return i2d_TS_STATUS_INFO((const TS_STATUS_INFO*)v, out);
}

static ASN1_VALUE* TokenNew(void) { return (ASN1_VALUE*)CMS_ContentInfo_new(); }
static void TokenFree(ASN1_VALUE* v) { CMS_ContentInfo_free((CMS_ContentInfo*)v); }
static ASN1_VALUE* TokenD2i(const unsigned char** in, long length) {
  return (ASN1_VALUE*)d2i_CMS_ContentInfo(NULL, in, length);
}
static int TokenI2d(const ASN1_VALUE* v, unsigned char** out) {
  return i2d_CMS_ContentInfo((const CMS_ContentInfo*)v, out);
}

static const ExternCodec kStatusCodec = {StatusNew, StatusFree, StatusD2i, StatusI2d};
static const ExternCodec kTokenCodec = {TokenNew, TokenFree, TokenD2i, TokenI2d};

static const ASN1_EXTERN_FUNCS kStatusFuncs = {
    (void*)&kStatusCodec, ExternNew, ExternFree, NULL, ExternD2i, ExternI2d, NULL, NULL, NULL};
static const ASN1_EXTERN_FUNCS kTokenFuncs = {
    (void*)&kTokenCodec, ExternNew, ExternFree, NULL, ExternD2i, ExternI2d, NULL, NULL, NULL};

static_ASN1_ITEM_start(JVO_TS_STATUS_INFO)
    ASN1_ITYPE_EXTERN, V_ASN1_SEQUENCE, NULL, 0, &kStatusFuncs, 0, "TS_STATUS_INFO"
ASN1_ITEM_end(JVO_TS_STATUS_INFO)

static_ASN1_ITEM_start(JVO_TS_TOKEN)
    ASN1_ITYPE_EXTERN, V_ASN1_SEQUENCE, NULL, 0, &kTokenFuncs, 0, "CMS_ContentInfo"
ASN1_ITEM_end(JVO_TS_TOKEN)

/* RFC 3161 2.4.2 TimeStampResp. */
ASN1_SEQUENCE(JVO_TS_RESP) = {
    ASN1_SIMPLE(JVO_TS_RESP, status, JVO_TS_STATUS_INFO),
    ASN1_OPT(JVO_TS_RESP, token, JVO_TS_TOKEN),
} ASN1_SEQUENCE_END(JVO_TS_RESP)

IMPLEMENT_ASN1_FUNCTIONS(JVO_TS_RESP)

JVO_TS_RESP* d2i_JVO_TS_RESP_bio(BIO* bio, JVO_TS_RESP** out) {
  return (JVO_TS_RESP*)ASN1_item_d2i_bio(ASN1_ITEM_rptr(JVO_TS_RESP), bio, out);
}

int i2d_JVO_TS_RESP_bio(BIO* bio, const JVO_TS_RESP* response) {
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(JVO_TS_RESP), bio, response);
}

/* ---- status, printout and TSTInfo ---- */

static char* StatusText(TS_STATUS_INFO* status) {
  BIO* mem = BIO_new(BIO_s_mem());
  char* text = NULL;
  char* data = NULL;
  if (mem && TS_STATUS_INFO_print_bio(mem, status)) {
    long length = BIO_get_mem_data(mem, &data);
    text = OPENSSL_strndup(data ? data : "", length > 0 ? (size_t)length : 0);
  }
  BIO_free(mem);
  return text;
}

long JVO_TS_RESP_get_status(JVO_TS_RESP* response, ASN1_BIT_STRING** failureInfo, char** text) {
  if (failureInfo) *failureInfo = NULL;
  if (text) *text = NULL;
  if (!response || !response->status) return -1;
  const ASN1_BIT_STRING* info = TS_STATUS_INFO_get0_failure_info(response->status);
  if (failureInfo && info) *failureInfo = ASN1_STRING_dup(info);
  if (text) *text = StatusText(response->status);
  return ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(response->status));
}

int JVO_TS_RESP_print_bio(BIO* bio, JVO_TS_RESP* response) {
  BIO_printf(bio, "Status info:\n");
  if (response && response->status) TS_STATUS_INFO_print_bio(bio, response->status);
  BIO_printf(bio, "\nTST info:\n");
  TS_TST_INFO* info = response ? JVO_TS_CMS_to_TSTInfo(response->token) : NULL;
  if (info)
    TS_TST_INFO_print_bio(bio, info);
  else
    BIO_printf(bio, "\tNot included.\n");
  TS_TST_INFO_free(info);
  return 1;
}

TS_TST_INFO* JVO_TS_CMS_to_TSTInfo(CMS_ContentInfo* token) {
  if (!token) return NULL;
  if (OBJ_obj2nid(CMS_get0_type(token)) != NID_pkcs7_signed) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA, NULL, NULL);
    return NULL;
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(token);
  if (!content || !*content) {
    JVO_ERR_RAISE(ERR_LIB_CMS, CMS_R_NO_CONTENT, "CMS_get0_content", NULL);
    return NULL;
  }
  const unsigned char* p = ASN1_STRING_get0_data(*content);
  return d2i_TS_TST_INFO(NULL, &p, ASN1_STRING_length(*content));
}

/* ---- requests ---- */

static void* Must(void* object) {
  if (!object) abort();
  return object;
}

static TS_REQ* RequestFromHash(const unsigned char* hash, unsigned int hashLength,
                               const char* hashAlgorithm, const char* policy, const BIGNUM* nonce,
                               int certReq) {
  if (!hash || !hashLength || !hashAlgorithm || hashLength > 0x7FFFFFFF) {
    JT_ERR("parametry funkce");
    return NULL;
  }
  /* OpenSSL's digest names: short names, long names and their aliases. */
  const EVP_MD* md = EVP_get_digestbyname(hashAlgorithm);
  if (!md) {
    JT_ERR("nepodporovany hash algoritmus '%s'", hashAlgorithm);
    return NULL;
  }
  JT_MSG("HashAlg=%s", hashAlgorithm);
  if (policy) JT_MSG("ReqPolicy=%s", policy);
  if (nonce) {
    char* text = BN_bn2dec(nonce);
    JT_MSG("Nonce=%s", text ? text : "");
    OPENSSL_free(text);
  }
  JT_MSG("CertReq=%i", certReq);

  TS_REQ* request = (TS_REQ*)Must(TS_REQ_new());
  X509_ALGOR* algorithm = (X509_ALGOR*)Must(X509_ALGOR_new());
  TS_MSG_IMPRINT* imprint = (TS_MSG_IMPRINT*)Must(TS_MSG_IMPRINT_new());
  ASN1_OBJECT* policyId = NULL;
  ASN1_INTEGER* nonceValue = NULL;
  int ok =
      TS_REQ_set_version(request, 1) &&
      /* RFC 3161 2.4.1: the hash algorithm's identifier, here without parameters. */
      X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_UNDEF, NULL) &&
      TS_MSG_IMPRINT_set_algo(imprint, algorithm) &&
      TS_MSG_IMPRINT_set_msg(imprint, (unsigned char*)hash, (int)hashLength) &&
      TS_REQ_set_msg_imprint(request, imprint);
  if (ok && policy) ok = (policyId = OBJ_txt2obj(policy, 1)) && TS_REQ_set_policy_id(request, policyId);
  if (ok && nonce)
    ok = (nonceValue = BN_to_ASN1_INTEGER(nonce, NULL)) && TS_REQ_set_nonce(request, nonceValue);
  if (ok) ok = TS_REQ_set_cert_req(request, certReq != 0);
  ASN1_INTEGER_free(nonceValue);
  ASN1_OBJECT_free(policyId);
  TS_MSG_IMPRINT_free(imprint);
  X509_ALGOR_free(algorithm);
  if (!ok) {
    JT_SSLERR();
    TS_REQ_free(request);
    return NULL;
  }
  return request;
}

TS_REQ* JVO_TS_CreateRequestFromHash(const unsigned char* hash, unsigned int hashLength,
                                     const char* hashAlgorithm, const char* policy,
                                     const BIGNUM* nonce, int certReq) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  TS_REQ* request = RequestFromHash(hash, hashLength, hashAlgorithm, policy, nonce, certReq);
  jvo_bt_leave(bt, 0);
  return request;
}

TS_REQ* JVO_TS_CreateRequestFromData(const void* data, int dataLength, const char* hashAlgorithm,
                                     const char* policy, const BIGNUM* nonce, int certReq) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  TS_REQ* request = NULL;
  if (!data || dataLength <= 0 || !hashAlgorithm) {
    JT_ERR("parametry funkce");
    goto out;
  }
  int nid = OBJ_sn2nid(hashAlgorithm);
  if (nid == NID_undef) {
    JT_ERR("nepodporovany hash algoritmus '%s'", hashAlgorithm);
    goto out;
  }
  void* digest = NULL;
  int length = JVOint_Hash(data, (size_t)dataLength, nid, &digest);
  if (length > 0)
    request = RequestFromHash((const unsigned char*)digest, (unsigned)length, hashAlgorithm,
                              policy, nonce, certReq);
  free(digest);
out:
  jvo_bt_leave(bt, 0);
  return request;
}
