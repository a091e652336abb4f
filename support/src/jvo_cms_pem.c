#include "jvo/Cms.h"

#include <openssl/pem.h>

#include "jvo/PemDer.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

#define SOURCE "jvo_cms"

static int WritePem(BIO* bio, const void* cms) {
  return PEM_write_bio_CMS(bio, (const CMS_ContentInfo*)cms);
}
static void* ReadPem(BIO* bio) { return PEM_read_bio_CMS(bio, NULL, NULL, NULL); }
static void FreeCms(void* cms) { CMS_ContentInfo_free((CMS_ContentInfo*)cms); }

static void* JVO_Simple_d2i_CMS_ContentInfo(const unsigned char* der, long length) {
  const unsigned char* p = der;
  return d2i_CMS_ContentInfo(NULL, &p, length);
}

static unsigned char* JVO_Simple_i2d_CMS_ContentInfo(void* cms, int* length) {
  return jvo_asn1_i2d_z(cms, ASN1_ITEM_rptr(CMS_ContentInfo), length);
}

int JVO_CMS_Int2PEM(CMS_ContentInfo* cms, char** pem) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = JVOint_Int2Pem(WritePem, cms, pem);
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_CMS_DER2PEM(const unsigned char* der, int derLength, char** pem, CMS_ContentInfo** out) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  void* object = NULL;
  int rc = JVOint_Der2Pem(WritePem, FreeCms, JVO_Simple_d2i_CMS_ContentInfo, der, derLength, pem,
                          out ? &object : NULL);
  if (rc == 0 && out) *out = (CMS_ContentInfo*)object;
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_CMS_PEM2DER(const char* pem, unsigned char** der, int* derLength, CMS_ContentInfo** out) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  void* object = NULL;
  int rc = JVOint_Pem2Der(ReadPem, FreeCms, JVO_Simple_i2d_CMS_ContentInfo, pem, der, derLength,
                          out ? &object : NULL);
  if (rc == 0 && out) *out = (CMS_ContentInfo*)object;
  jvo_bt_leave(bt, 0);
  return rc;
}
