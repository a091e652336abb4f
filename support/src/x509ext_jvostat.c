#include "jvo/X509ExtTypes.h"

#include <openssl/asn1t.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_jvostat"

ASN1_ITEM_TEMPLATE(JVO_STATEMENTS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, JVO_STATEMENTS, DISPLAYTEXT)
ASN1_ITEM_TEMPLATE_END(JVO_STATEMENTS)
IMPLEMENT_ASN1_FUNCTIONS(JVO_STATEMENTS)

static int i2r_jvostats(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  const JVO_STATEMENTS* statements = (const JVO_STATEMENTS*)value;
  for (int i = 0; i < sk_ASN1_STRING_num(statements); ++i) {
    if (i > 0) BIO_puts(out, "\n");
    BIO_printf(out, "%*s", indent, "");
    ASN1_STRING_print(out, sk_ASN1_STRING_value(statements, i));
  }
  jvo_bt_leave(bt, 0);
  return 1;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(JVO_STATEMENTS),
    .i2r = i2r_jvostats,
};

int JVO_X509Ext_JvoStatements_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_register(&kMethod, JVO_OID_STATEMENTS);
  jvo_bt_leave(bt, 0);
  return rc;
}
