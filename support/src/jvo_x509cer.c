#include "jvo/X509Cer.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/PemDer.h"
#include "jvo/Time.h"
#include "jvo_alloc.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_x509cer"

/* Adapters for the generic PEM/DER functions. */
static int WritePem(BIO* bio, const void* cert) { return PEM_write_bio_X509(bio, (X509*)cert); }
static void* ReadPem(BIO* bio) { return PEM_read_bio_X509(bio, NULL, NULL, NULL); }
static void FreeCert(void* cert) { X509_free((X509*)cert); }
static void* ReadDer(const unsigned char* der, long length) {
  return JVO_Simple_d2i_X509(der, length);
}
static unsigned char* WriteDer(void* cert, int* length) {
  return JVO_Simple_i2d_X509((X509*)cert, length);
}

int JVO_X509Cer_Int2PEM(X509* cert, char** pem) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = JVOint_Int2Pem(WritePem, cert, pem);
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_X509Cer_DER2PEM(const unsigned char* der, int derLength, char** pem, X509** out) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  void* object = NULL;
  int rc = JVOint_Der2Pem(WritePem, FreeCert, ReadDer, der, derLength, pem,
                          out ? &object : NULL);
  if (rc == 0 && out) *out = (X509*)object;
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_X509Cer_PEM2DER(const char* pem, unsigned char** der, int* derLength, X509** out) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  void* object = NULL;
  int rc = JVOint_Pem2Der(ReadPem, FreeCert, WriteDer, pem, der, derLength, out ? &object : NULL);
  if (rc == 0 && out) *out = (X509*)object;
  jvo_bt_leave(bt, 0);
  return rc;
}

X509* JVO_Simple_d2i_X509(const unsigned char* data, long length) {
  if (!data) return NULL;
  const unsigned char* p = data;
  return d2i_X509(NULL, &p, length);
}

unsigned char* JVO_Simple_i2d_X509(X509* cert, int* length) {
  return jvo_asn1_i2d_z(cert, ASN1_ITEM_rptr(X509), length);
}

static void TraceName(const char* label, X509* cert) {
  char* name = X509_NAME_oneline(X509_get_subject_name(cert), NULL, 0);
  JT_MSG("%s: '%s'", label, name ? name : "");
  OPENSSL_free(name);
}

/* Stops at the first failed check and leaves an error record that names it. */
static int VerifyCallBack(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  ERR_new();
  ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, "verify_cb");
  ERR_set_error(ERR_LIB_X509, 0, "funkce='verify_cb' chyba='%s'",
                X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
  return 0;
}

/* The certificate's notBefore in seconds since 1970, or -1. */
static time_t NotBefore(X509* cert) {
  const ASN1_TIME* t = X509_get0_notBefore(cert);
  if (!t) return -1;
  char* text = jvo_xmemdupz(ASN1_STRING_get0_data(t), (size_t)ASN1_STRING_length(t));
  time_t result = JVO_Time_MakeGMTime(text);
  free(text);
  return result;
}

int JVO_X509Cer_SetPolicyCheck(X509_VERIFY_PARAM* param) {
  if (!param) return 0;
  STACK_OF(ASN1_OBJECT)* policies = sk_ASN1_OBJECT_new_null();
  ASN1_OBJECT* any = OBJ_nid2obj(NID_any_policy);
  /* Sets X509_V_FLAG_POLICY_CHECK too; the set holds copies. */
  int ok = policies && any && sk_ASN1_OBJECT_push(policies, any) > 0 &&
           X509_VERIFY_PARAM_set1_policies(param, policies) == 1;
  sk_ASN1_OBJECT_free(policies);
  return ok;
}

static int Verify(X509* cert, STACK_OF(X509)* trusted, STACK_OF(X509)* intermediates,
                  time_t when) {
  if (!cert || !trusted) {
    JT_ERR("parametr funkce 'cert' nebo 'ss_certs'");
    return -1;
  }
  TraceName("certifikat", cert);
  int rc = -1;
  X509_STORE_CTX* ctx = NULL;
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    JT_SSLERR();
    goto out;
  }
  for (int i = 0; i < sk_X509_num(trusted); ++i) {
    X509* root = sk_X509_value(trusted, i);
    if (!root) {
      JT_ERR("korenovy certifikat %i chybi", i);
      goto out;
    }
    TraceName("korenovy certifikat", root);
    if (!X509_STORE_add_cert(store, root)) {
      JT_SSLERR();
      goto out;
    }
  }
  const X509_VERIFY_PARAM* defaults = X509_VERIFY_PARAM_lookup("default");
  if (defaults) X509_STORE_set1_param(store, defaults);
  for (int i = 0; intermediates && i < sk_X509_num(intermediates); ++i) {
    X509* inter = sk_X509_value(intermediates, i);
    if (!inter) {
      JT_ERR("mezilehly certifikat %i chybi", i);
      goto out;
    }
    TraceName("mezilehly certifikat", inter);
  }
  ctx = X509_STORE_CTX_new();
  if (!ctx || !X509_STORE_CTX_init(ctx, store, cert, intermediates)) {
    JT_SSLERR();
    goto out;
  }
  X509_STORE_CTX_set_verify_cb(ctx, VerifyCallBack);
  X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (!JVO_X509Cer_SetPolicyCheck(X509_STORE_CTX_get0_param(ctx))) {
    JT_SSLERR();
    goto out;
  }
  if (when == -1) {
    when = NotBefore(cert);
    if (when < 0) {
      JT_ERR("funkce JVO_Time_MakeGMTime");
      goto out;
    }
  }
  if (when != 0) X509_STORE_CTX_set_time(ctx, 0, when);
  if (X509_verify_cert(ctx) > 0)
    rc = 0;
  else
    JT_SSLERR();
out:
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return rc;
}

int JVO_X509Cer_Verify(X509* cert, STACK_OF(X509)* trusted, STACK_OF(X509)* intermediates,
                       time_t time) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = Verify(cert, trusted, intermediates, time);
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_X509Cer_Verify_JvoPar(JVO_Param* cert, JVO_Param* trusted, JVO_Param* intermediates) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  X509* certificate = NULL;
  STACK_OF(X509)* roots = NULL;
  STACK_OF(X509)* inters = NULL;
  if (cert && !(certificate = JVO_Param_X509Open(cert, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509Open");
    goto out;
  }
  if (trusted && !(roots = JVO_Param_X509StackOpen(trusted, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    goto out;
  }
  if (intermediates && !(inters = JVO_Param_X509StackOpen(intermediates, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    goto out;
  }
  rc = JVO_X509Cer_Verify(certificate, roots, inters, 0);
out:
  if (inters) JVO_Param_X509StackClose(intermediates, JVO_PARAM_IN, inters);
  if (roots) JVO_Param_X509StackClose(trusted, JVO_PARAM_IN, roots);
  if (certificate) JVO_Param_X509Close(cert, JVO_PARAM_IN, certificate);
  jvo_bt_leave(bt, 0);
  return rc;
}
