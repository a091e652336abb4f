#include "jvo/Pkcs7.h"

#include <openssl/pem.h>

#include "jvo/PemDer.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

static void* ReadPem(BIO* bio) { return PEM_read_bio_PKCS7(bio, NULL, NULL, NULL); }
static void FreePkcs7(void* p7) { PKCS7_free((PKCS7*)p7); }

static unsigned char* JVO_Simple_i2d_PKCS7(void* p7, int* length) {
  return jvo_asn1_i2d_z(p7, ASN1_ITEM_rptr(PKCS7), length);
}

int JVO_PKCS7_PEM2DER(const char* pem, unsigned char** der, int* derLength, PKCS7** out) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_pkcs7");
  void* object = NULL;
  int rc = JVOint_Pem2Der(ReadPem, FreePkcs7, JVO_Simple_i2d_PKCS7, pem, der, derLength,
                          out ? &object : NULL);
  if (rc == 0 && out) *out = (PKCS7*)object;
  jvo_bt_leave(bt, 0);
  return rc;
}
