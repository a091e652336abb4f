#include "jvo/X509ExtTypes.h"

#include <openssl/asn1t.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_jvomobilesign"

ASN1_SEQUENCE(JVO_MOBILE_SIGN_INFO) = {
    ASN1_SIMPLE(JVO_MOBILE_SIGN_INFO, appName, DISPLAYTEXT),
} ASN1_SEQUENCE_END(JVO_MOBILE_SIGN_INFO)
IMPLEMENT_ASN1_FUNCTIONS(JVO_MOBILE_SIGN_INFO)

ASN1_ITEM_TEMPLATE(JVO_MOBILE_SIGN) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, JVO_MOBILE_SIGN, JVO_MOBILE_SIGN_INFO)
ASN1_ITEM_TEMPLATE_END(JVO_MOBILE_SIGN)
IMPLEMENT_ASN1_FUNCTIONS(JVO_MOBILE_SIGN)

unsigned char* JVO_Simple_i2d_JVO_MOBILE_SIGN(JVO_MOBILE_SIGN* value, unsigned* length) {
  return jvo_simple_i2d(value, ASN1_ITEM_rptr(JVO_MOBILE_SIGN), length);
}

static int i2r_jvomobilesign(const X509V3_EXT_METHOD* method, void* value, BIO* out,
                             int indent) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  const JVO_MOBILE_SIGN* infos = (const JVO_MOBILE_SIGN*)value;
  for (int i = 0; i < sk_JVO_MOBILE_SIGN_INFO_num(infos); ++i) {
    if (i > 0) BIO_puts(out, "\n");
    BIO_printf(out, "%*sAppName: ", indent, "");
    ASN1_STRING_print(out, sk_JVO_MOBILE_SIGN_INFO_value(infos, i)->appName);
  }
  jvo_bt_leave(bt, 0);
  return 1;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(JVO_MOBILE_SIGN),
    .i2r = i2r_jvomobilesign,
};

int JVO_X509Ext_JvoMobileSignature_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_register(&kMethod, JVO_OID_MOBILE_SIGNATURE);
  jvo_bt_leave(bt, 0);
  return rc;
}
