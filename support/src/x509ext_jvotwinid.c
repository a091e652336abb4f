#include "jvo/X509ExtTypes.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_jvotwinid"

unsigned char* JVO_Simple_i2d_ASN1_VISIBLESTRING(ASN1_VISIBLESTRING* value, unsigned* length) {
  return jvo_simple_i2d(value, ASN1_ITEM_rptr(ASN1_VISIBLESTRING), length);
}

/* The Twin ID as text; OpenSSL frees it after printing. */
static char* i2s_jvotwinid(const X509V3_EXT_METHOD* method, void* value) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  char* text = NULL;
  const ASN1_STRING* twinId = (const ASN1_STRING*)value;
  if (twinId) {
    size_t length = (size_t)ASN1_STRING_length(twinId);
    text = (char*)OPENSSL_malloc(length + 1);
    if (!text) abort();
    if (length) memcpy(text, ASN1_STRING_get0_data(twinId), length);
    text[length] = '\0';
  }
  jvo_bt_leave(bt, 0);
  return text;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC,
    .it = ASN1_ITEM_ref(ASN1_VISIBLESTRING),
    .i2s = i2s_jvotwinid,
};

int JVO_X509Ext_JvoTwinId_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_register(&kMethod, JVO_OID_TWIN_ID);
  jvo_bt_leave(bt, 0);
  return rc;
}
