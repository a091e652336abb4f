#include "jvo/X509ExtTypes.h"

#include <openssl/asn1t.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <string.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_qcstat"

/* Statement identifiers whose statementInfo has a known form. The NIDs that OpenSSL hands out
   change between builds and processes, so statements are matched by OID. */
#define OID_QCS_PKIX_V1 "1.3.6.1.5.5.7.11.1" /* RFC 3739 */
#define OID_QCS_PKIX_V2 "1.3.6.1.5.5.7.11.2" /* RFC 3739 */
#define OID_ETSI_QCS_PDS "0.4.0.1862.1.5"    /* ETSI EN 319 412-5 QcPDS */
#define OID_ETSI_QCS_TYPE "0.4.0.1862.1.6"   /* ETSI EN 319 412-5 QcType */

/* Forms of statementInfo: the selectors of the ANY DEFINED BY table below. */
enum { FORM_OTHER = -1, FORM_SEMANTICS = 1, FORM_PDS = 2, FORM_TYPE = 3 };

/* The NID of an OID OpenSSL knows, else NID_undef (without touching the error queue). */
static int KnownNid(const char* oid) {
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid);
  ERR_pop_to_mark();
  return nid;
}

/* The form a statement NID selects. OpenSSL's decoder hands over only a NID, so a statement
   whose identifier OpenSSL does not know (no NID) can only be kept undecoded. */
static long FormOfNid(long nid) {
  if (nid == NID_undef) return FORM_OTHER;
  if (nid == NID_id_qcs_pkixQCSyntax_v1 || nid == KnownNid(OID_QCS_PKIX_V2))
    return FORM_SEMANTICS;
  if (nid == KnownNid(OID_ETSI_QCS_PDS)) return FORM_PDS;
  if (nid == KnownNid(OID_ETSI_QCS_TYPE)) return FORM_TYPE;
  return FORM_OTHER;
}

static int FormOf(const ASN1_OBJECT* statementId) {
  return (int)FormOfNid(statementId ? OBJ_obj2nid(statementId) : NID_undef);
}

/* Turns the selector (the statement's NID) into a form of the table. */
static int SelectForm(long* selector) {
  *selector = FormOfNid(*selector);
  return 1;
}

ASN1_SEQUENCE(SEMANTICS_INFO) = {
    ASN1_OPT(SEMANTICS_INFO, semanticsIdentifier, ASN1_OBJECT),
    ASN1_SEQUENCE_OF_OPT(SEMANTICS_INFO, nameRegistrationAuthorities, GENERAL_NAME),
} ASN1_SEQUENCE_END(SEMANTICS_INFO)
IMPLEMENT_ASN1_FUNCTIONS(SEMANTICS_INFO)

ASN1_SEQUENCE(ESI_PDS_LOCATION) = {
    ASN1_SIMPLE(ESI_PDS_LOCATION, url, ASN1_IA5STRING),
    ASN1_SIMPLE(ESI_PDS_LOCATION, language, ASN1_PRINTABLESTRING),
} ASN1_SEQUENCE_END(ESI_PDS_LOCATION)
IMPLEMENT_ASN1_FUNCTIONS(ESI_PDS_LOCATION)

/* ETSI EN 319 412-5 4.2.3: QcType ::= SEQUENCE OF OBJECT IDENTIFIER. A value of one type has
   the encoding of SEQUENCE { qcType OBJECT IDENTIFIER }; several types decode as well. */
ASN1_ITEM_TEMPLATE(ESI_QC_TYPE) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, qcType, ASN1_OBJECT)
ASN1_ITEM_TEMPLATE_END(ESI_QC_TYPE)
IMPLEMENT_ASN1_FUNCTIONS(ESI_QC_TYPE)

ASN1_ADB_TEMPLATE(statementinfo_default) =
    ASN1_OPT(QC_STATEMENT, statementInfo.other, ASN1_ANY);

ASN1_ADB(QC_STATEMENT) = {
    ADB_ENTRY(FORM_SEMANTICS,
              ASN1_OPT(QC_STATEMENT, statementInfo.semanticsInformation, SEMANTICS_INFO)),
    ADB_ENTRY(FORM_PDS, ASN1_SEQUENCE_OF_OPT(QC_STATEMENT, statementInfo.qcEuPDS,
                                             ESI_PDS_LOCATION)),
    ADB_ENTRY(FORM_TYPE, ASN1_OPT(QC_STATEMENT, statementInfo.qcType, ESI_QC_TYPE)),
} ASN1_ADB_END(QC_STATEMENT, 0, statementId, SelectForm, &statementinfo_default_tt, NULL);

ASN1_SEQUENCE(QC_STATEMENT) = {
    ASN1_SIMPLE(QC_STATEMENT, statementId, ASN1_OBJECT),
    ASN1_ADB_OBJECT(QC_STATEMENT),
} ASN1_SEQUENCE_END(QC_STATEMENT)
IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENT)

ASN1_ITEM_TEMPLATE(QC_STATEMENTS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QC_STATEMENTS, QC_STATEMENT)
ASN1_ITEM_TEMPLATE_END(QC_STATEMENTS)
IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENTS)

int i2r_qcstats(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  QC_STATEMENTS* statements = (QC_STATEMENTS*)value;
  for (int i = 0; i < sk_QC_STATEMENT_num(statements); ++i) {
    const QC_STATEMENT* statement = sk_QC_STATEMENT_value(statements, i);
    JT_MSG("Id=%s", OBJ_nid2sn(OBJ_obj2nid(statement->statementId)));
    if (i > 0) BIO_puts(out, "\n");
    BIO_printf(out, "%*s", indent, "");
    i2a_ASN1_OBJECT(out, statement->statementId);
    if (!statement->statementInfo.other) continue;
    switch (FormOf(statement->statementId)) {
      case FORM_SEMANTICS: {
        const SEMANTICS_INFO* info = statement->statementInfo.semanticsInformation;
        if (info->semanticsIdentifier) {
          BIO_printf(out, "\n%*sIdentifier: ", indent + 2, "");
          i2a_ASN1_OBJECT(out, info->semanticsIdentifier);
        }
        if (info->nameRegistrationAuthorities) {
          BIO_printf(out, "\n%*sRegistrationAuthorities:", indent + 2, "");
          STACK_OF(CONF_VALUE)* names =
              i2v_GENERAL_NAMES(NULL, info->nameRegistrationAuthorities, NULL);
          for (int k = 0; k < sk_CONF_VALUE_num(names); ++k) {
            const CONF_VALUE* name = sk_CONF_VALUE_value(names, k);
            BIO_printf(out, "\n%*s%s: %s", indent + 4, "", name->name ? name->name : "",
                       name->value ? name->value : "");
          }
          sk_CONF_VALUE_pop_free(names, X509V3_conf_free);
        }
        break;
      }
      case FORM_PDS: {
        BIO_printf(out, "\n%*sQcEuPDS:", indent + 2, "");
        const STACK_OF(ESI_PDS_LOCATION)* locations = statement->statementInfo.qcEuPDS;
        for (int k = 0; k < sk_ESI_PDS_LOCATION_num(locations); ++k) {
          const ESI_PDS_LOCATION* location = sk_ESI_PDS_LOCATION_value(locations, k);
          BIO_printf(out, "\n%*s", indent + 4, "");
          ASN1_STRING_print(out, location->language);
          BIO_puts(out, ": ");
          ASN1_STRING_print(out, location->url);
        }
        break;
      }
      case FORM_TYPE: {
        BIO_printf(out, "\n%*sQcType: ", indent + 2, "");
        const ESI_QC_TYPE* types = statement->statementInfo.qcType;
        for (int k = 0; k < sk_ASN1_OBJECT_num(types); ++k) {
          if (k > 0) BIO_puts(out, ", ");
          i2a_ASN1_OBJECT(out, sk_ASN1_OBJECT_value(types, k));
        }
        break;
      }
      default:
        break;
    }
  }
  jvo_bt_leave(bt, 0);
  return 1;
}

/* The PDS locations of a configuration section: entries language = URL. */
static STACK_OF(ESI_PDS_LOCATION)* ReadPdsSection(X509V3_CTX* ctx, const char* value) {
  if (value[0] != '@') {
    JT_ERR("hodnota '%s' neodkazuje na sekci (ocekavano @sekce)", value);
    return NULL;
  }
  STACK_OF(CONF_VALUE)* section = X509V3_get_section(ctx, value + 1);
  if (!section) {
    JT_ERR("chybna sekce %s", value + 1);
    return NULL;
  }
  STACK_OF(ESI_PDS_LOCATION)* locations = sk_ESI_PDS_LOCATION_new_null();
  if (!locations) abort();
  for (int i = 0; i < sk_CONF_VALUE_num(section); ++i) {
    const CONF_VALUE* entry = sk_CONF_VALUE_value(section, i);
    if (!entry->name || strlen(entry->name) != 2) {
      JT_ERR("hodnota '%s' z cfg obsahuje jazyk nepovolene delky (ocekavany 2 znaky)",
             entry->name ? entry->name : "");
      goto fail;
    }
    ESI_PDS_LOCATION* location = ESI_PDS_LOCATION_new();
    if (!location) abort();
    if (!ASN1_STRING_set(location->language, entry->name, 2) ||
        !ASN1_STRING_set(location->url, entry->value ? entry->value : "", -1) ||
        !sk_ESI_PDS_LOCATION_push(locations, location)) {
      JT_SSLERR();
      ESI_PDS_LOCATION_free(location);
      goto fail;
    }
  }
  X509V3_section_free(ctx, section);
  return locations;
fail:
  X509V3_section_free(ctx, section);
  sk_ESI_PDS_LOCATION_pop_free(locations, ESI_PDS_LOCATION_free);
  return NULL;
}

/* Gives the statement its statementInfo from a configuration value. 0 or -1. */
static int SetInfoFromText(QC_STATEMENT* statement, X509V3_CTX* ctx, const char* value) {
  switch (FormOf(statement->statementId)) {
    case FORM_TYPE: {
      ASN1_OBJECT* type = OBJ_txt2obj(value, 0);
      if (!type) {
        JT_ERR("OBJ_txt2obj");
        JT_SSLERR();
        return -1;
      }
      statement->statementInfo.qcType = ESI_QC_TYPE_new();
      if (!statement->statementInfo.qcType) abort();
      if (!sk_ASN1_OBJECT_push(statement->statementInfo.qcType, type)) abort();
      return 0;
    }
    case FORM_PDS:
      statement->statementInfo.qcEuPDS = ReadPdsSection(ctx, value);
      return statement->statementInfo.qcEuPDS ? 0 : -1;
    default:
      return 0; /* no configuration form: the value is ignored */
  }
}

void* r2i_qcstats(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  QC_STATEMENTS* statements = NULL;
  STACK_OF(CONF_VALUE)* list = text ? X509V3_parse_list(text) : NULL;
  if (!list) {
    JT_ERR("X509V3_parse_list");
    JT_SSLERR();
    goto out;
  }
  statements = sk_QC_STATEMENT_new_null();
  if (!statements) abort();
  for (int i = 0; i < sk_CONF_VALUE_num(list); ++i) {
    const CONF_VALUE* element = sk_CONF_VALUE_value(list, i);
    QC_STATEMENT* statement = QC_STATEMENT_new();
    if (!statement) abort();
    if (!sk_QC_STATEMENT_push(statements, statement)) abort();
    ASN1_OBJECT_free(statement->statementId);
    statement->statementId = element->name ? OBJ_txt2obj(element->name, 0) : NULL;
    if (!statement->statementId) {
      JT_ERR("OBJ_txt2obj");
      JT_SSLERR();
      goto fail;
    }
    if (element->value && SetInfoFromText(statement, ctx, element->value) != 0) goto fail;
    JT_MSG("Id=%s Info=%p", element->name, (void*)statement->statementInfo.other);
  }
  goto out;
fail:
  sk_QC_STATEMENT_pop_free(statements, QC_STATEMENT_free);
  statements = NULL;
out:
  sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
  jvo_bt_leave(bt, 0);
  return statements;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(QC_STATEMENTS),
    .i2r = i2r_qcstats,
    .r2i = r2i_qcstats,
};

int JVO_X509Ext_QcStatements_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_add_method(&kMethod, NID_qcStatements);
  jvo_bt_leave(bt, 0);
  return rc;
}
