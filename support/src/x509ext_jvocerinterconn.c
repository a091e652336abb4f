#include "jvo/X509ExtTypes.h"

#include <openssl/asn1t.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_jvocerinterconn"

ASN1_SEQUENCE(JVO_CERT_INTERCONNECTION) = {
    ASN1_SIMPLE(JVO_CERT_INTERCONNECTION, id, ASN1_UTF8STRING),
    ASN1_SIMPLE(JVO_CERT_INTERCONNECTION, certCount, ASN1_INTEGER),
    ASN1_OPT(JVO_CERT_INTERCONNECTION, productName, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(JVO_CERT_INTERCONNECTION)
IMPLEMENT_ASN1_FUNCTIONS(JVO_CERT_INTERCONNECTION)

unsigned char* JVO_Simple_i2d_JVO_CERT_INTERCONNECTION(JVO_CERT_INTERCONNECTION* value,
                                                       unsigned* length) {
  return jvo_simple_i2d(value, ASN1_ITEM_rptr(JVO_CERT_INTERCONNECTION), length);
}

static int i2r_jvocertinterconn(const X509V3_EXT_METHOD* method, void* value, BIO* out,
                                int indent) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  const JVO_CERT_INTERCONNECTION* interconnection = (const JVO_CERT_INTERCONNECTION*)value;
  BIO_printf(out, "%*sID: ", indent, "");
  ASN1_STRING_print(out, interconnection->id);
  BIO_printf(out, "\n%*sCertCount: %li", indent, "", ASN1_INTEGER_get(interconnection->certCount));
  if (interconnection->productName) {
    BIO_printf(out, "\n%*sProductName: ", indent, "");
    ASN1_STRING_print(out, interconnection->productName);
  }
  jvo_bt_leave(bt, 0);
  return 1;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(JVO_CERT_INTERCONNECTION),
    .i2r = i2r_jvocertinterconn,
};

int JVO_X509Ext_JvoCertInterconnection_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_register(&kMethod, JVO_OID_CERT_INTERCONNECTION);
  jvo_bt_leave(bt, 0);
  return rc;
}
