#include "jvo/X509Ext.h"

#include <openssl/asn1.h>
#include <openssl/conf.h>
#include <openssl/objects.h>
#include <stdio.h>
#include <string.h>

#include "jvo/OpenSSL.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_genname"

/* Longest otherName text the printer writes. */
#define OTHERNAME_TEXT_MAX 255

/* otherName types printed by name (besides msUPN). */
static const char* const kKnownOtherNames[] = {
    "1.3.6.1.4.1.32473.4.6", /* the authority's User ID */
    "1.3.6.1.4.1.11801.2.1", /* MPSV IK */
    "1.3.6.1.4.1.11801.2.3", /* MPSV IDS */
};

static int IsKnownOtherName(const ASN1_OBJECT* type) {
  if (OBJ_obj2nid(type) == NID_ms_upn) return 1;
  for (size_t i = 0; i < sizeof kKnownOtherNames / sizeof kKnownOtherNames[0]; ++i)
    if (jvo_oid_is(type, kKnownOtherNames[i])) return 1;
  return 0;
}

/* One otherName as the value "othername": the type's name, a colon and the value. */
static STACK_OF(CONF_VALUE)* i2v_gn_othername(const OTHERNAME* otherName,
                                              STACK_OF(CONF_VALUE)* list) {
  char text[OTHERNAME_TEXT_MAX + 1];
  if (!IsKnownOtherName(otherName->type_id)) {
    snprintf(text, sizeof text, ":<unsupported>");
  } else {
    char typeName[OTHERNAME_TEXT_MAX + 1];
    i2t_ASN1_OBJECT(typeName, sizeof typeName, otherName->type_id);
    const ASN1_TYPE* value = otherName->value;
    int isString = value && value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL &&
                   value->type != V_ASN1_OBJECT && value->value.asn1_string;
    if (!isString) {
      if (snprintf(text, sizeof text, "%s:<no data>", typeName) >= (int)sizeof text)
        snprintf(text, sizeof text, ":<too long>");
    } else {
      const ASN1_STRING* s = value->value.asn1_string;
      size_t length = (size_t)ASN1_STRING_length(s);
      if (strlen(typeName) + 1 + length > OTHERNAME_TEXT_MAX) {
        snprintf(text, sizeof text, ":<too long>");
      } else {
        if (snprintf(text, sizeof text, "%s:%.*s", typeName, (int)length,
                     (const char*)ASN1_STRING_get0_data(s)) >= (int)sizeof text)
          snprintf(text, sizeof text, ":<too long>");
      }
    }
  }
  STACK_OF(CONF_VALUE)* before = list;
  if (!X509V3_add_value("othername", text, &list)) {
    if (!before) sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
    return NULL;
  }
  return list;
}

STACK_OF(CONF_VALUE)* i2v_generalnames(const X509V3_EXT_METHOD* method, void* value,
                                       STACK_OF(CONF_VALUE)* list) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  GENERAL_NAMES* names = (GENERAL_NAMES*)value;
  STACK_OF(CONF_VALUE)* given = list;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    STACK_OF(CONF_VALUE)* next =
        name->type == GEN_OTHERNAME
            ? i2v_gn_othername(name->d.otherName, list)
            : i2v_GENERAL_NAME((X509V3_EXT_METHOD*)method, name, list);
    if (!next) {
      JT_SSLERR();
      if (!given) sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
      list = NULL;
      goto out;
    }
    list = next;
  }
  if (!list) {
    list = sk_CONF_VALUE_new_null();
    if (!list) abort();
  }
out:
  jvo_bt_leave(bt, 0);
  return list;
}

static void* ParseNames(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                        STACK_OF(CONF_VALUE)* values) {
  return v2i_GENERAL_NAMES(method, ctx, values);
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(GENERAL_NAMES),
    .i2v = i2v_generalnames,
    .v2i = ParseNames,
};

int JVO_X509Ext_SubjectAltName_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  /* The printer names otherName types by the layer's OIDs. */
  int rc = JVO_Obj_AddAll() == 0 ? jvo_ext_add_method(&kMethod, NID_subject_alt_name) : -1;
  jvo_bt_leave(bt, 0);
  return rc;
}
