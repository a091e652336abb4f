#include "jvo/X509Ext.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/OpenSSL.h"
#include "jvo/PemDer.h"
#include "jvo/X509Cer.h"
#include "jvo_alloc.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "jvo_x509ext"

/* Index of a name without counterpart in a comparison. */
#define NO_COUNTERPART 0xFFC7

/* ---- helpers of the extension modules ---- */

X509_EXTENSION* jvo_ext_create(int nid, const void* value, const ASN1_ITEM* item) {
  unsigned char* der = NULL;
  int length = ASN1_item_i2d((const ASN1_VALUE*)value, &der, item);
  if (length <= 0) {
    JT_SSLERR();
    return NULL;
  }
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (!octets) abort();
  ASN1_STRING_set0(octets, der, length);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(NULL, nid, 0, octets);
  if (!ext) JT_SSLERR();
  ASN1_OCTET_STRING_free(octets);
  return ext;
}

int jvo_ext_nid(const char* oid) {
  if (JVO_Obj_AddAll() != 0) return NID_undef;
  int nid = OBJ_txt2nid(oid);
  if (nid == NID_undef) {
    JT_ERR("neznamy OID %s", oid);
    JT_SSLERR();
  }
  return nid;
}

/* The methods added to OpenSSL's list in this process. OpenSSL 3 keeps that list until the
   process ends (the layer never calls X509V3_EXT_cleanup), so each method is added once: a
   library started and stopped many times would otherwise grow the list with every start. */
#define MAX_ADDED_METHODS 16
static struct {
  const X509V3_EXT_METHOD* method;
  int nid;
} g_added[MAX_ADDED_METHODS];
static int g_addedCount = 0;
static pthread_mutex_t g_addedLock = PTHREAD_MUTEX_INITIALIZER;

int jvo_ext_add_method(const X509V3_EXT_METHOD* method, int nid) {
  int rc = 0;
  pthread_mutex_lock(&g_addedLock);
  for (int i = 0; i < g_addedCount; ++i) {
    if (g_added[i].method == method && g_added[i].nid == nid) goto out;
  }
  if (g_addedCount == MAX_ADDED_METHODS) abort(); /* a new method without room: a build error */
  /* OpenSSL's method list owns the copy from now on. */
  X509V3_EXT_METHOD* copy = (X509V3_EXT_METHOD*)OPENSSL_malloc(sizeof *copy);
  if (!copy) abort();
  *copy = *method;
  copy->ext_nid = nid;
  if (!X509V3_EXT_add(copy)) {
    JT_SSLERR();
    OPENSSL_free(copy);
    rc = -1;
    goto out;
  }
  g_added[g_addedCount].method = method;
  g_added[g_addedCount].nid = nid;
  ++g_addedCount;
out:
  pthread_mutex_unlock(&g_addedLock);
  return rc;
}

int jvo_ext_register(const X509V3_EXT_METHOD* method, const char* oid) {
  int nid = jvo_ext_nid(oid);
  return nid != NID_undef ? jvo_ext_add_method(method, nid) : -1;
}

unsigned char* jvo_simple_i2d(const void* value, const ASN1_ITEM* item, unsigned* length) {
  int n = 0;
  unsigned char* der = jvo_asn1_i2d_z(value, item, &n);
  if (der && length) *length = (unsigned)n;
  return der;
}

/* A new extension of one of the layer's OIDs holding the value, which is freed. */
static X509_EXTENSION* CreateOwn(const char* oid, void* value, const ASN1_ITEM* item) {
  int nid = jvo_ext_nid(oid);
  X509_EXTENSION* ext = nid != NID_undef ? jvo_ext_create(nid, value, item) : NULL;
  ASN1_item_free((ASN1_VALUE*)value, item);
  return ext;
}

/* The decoded value of ext, which must be of type nid (else the trace gets mismatch with
   what), or a new empty value when ext is null. */
static void* ValueOrNew(X509_EXTENSION* ext, int nid, const char* mismatch, const char* what,
                        const ASN1_ITEM* item) {
  if (!ext) {
    ASN1_VALUE* value = ASN1_item_new(item);
    if (!value) abort();
    return value;
  }
  if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != nid) {
    JT_ERR(mismatch, what);
    return NULL;
  }
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  ASN1_VALUE* value = ASN1_item_d2i(NULL, &p, ASN1_STRING_length(data), item);
  if (!value) JT_SSLERR();
  return value;
}

/* The value of ext decoded as item whatever its type; null (traced) when it does not decode. */
static void* ValueOf(X509_EXTENSION* ext, const ASN1_ITEM* item) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  void* value = ASN1_item_d2i(NULL, &p, ASN1_STRING_length(data), item);
  if (!value) JT_SSLERR();
  return value;
}

/* ---- subjectAltName ---- */

static const char* GeneralNameType(int type) {
  static const char* const kNames[] = {"othername", "email", "dns", "x400", "dirname",
                                       "ediparty",  "uri",   "ip",  "rid"};
  return type >= 0 && type < (int)(sizeof kNames / sizeof kNames[0]) ? kNames[type] : "unknown";
}

/* Whether AddOtherName keeps an extension that holds an otherName of the type already. */
static int g_keepExistingOtherName = 0;

int JVO_X509Ext_SubjectAltName_SetKeepExistingOtherName(int on) {
  int previous = g_keepExistingOtherName;
  g_keepExistingOtherName = on ? 1 : 0;
  return previous;
}

/* The DER of an otherName value, or a length of -1. */
static int OtherNameValueDer(const OTHERNAME* otherName, unsigned char** der) {
  *der = NULL;
  return i2d_ASN1_TYPE(otherName->value, der);
}

int SearchSubjectAltName_OtherName(GENERAL_NAMES* names, OTHERNAME* wanted, int mode) {
  if (!names || !wanted || !wanted->type_id) return -1;
  unsigned char* wantedDer = NULL;
  int wantedLength = wanted->value ? OtherNameValueDer(wanted, &wantedDer) : -1;
  int result = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && result == 0; ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_OTHERNAME) continue;
    OTHERNAME* other = name->d.otherName;
    if (!other || !other->type_id || !other->value) {
      result = -1;
      break;
    }
    int sameType = OBJ_cmp(other->type_id, wanted->type_id) == 0;
    unsigned char* der = NULL;
    int length = OtherNameValueDer(other, &der);
    int sameValue = length > 0 && length == wantedLength && memcmp(der, wantedDer, (size_t)length) == 0;
    OPENSSL_free(der);
    switch (mode & 3) {
      case 1: result = sameType; break;
      case 2: result = sameValue; break;
      case 3: result = sameType && sameValue; break;
      default: break;
    }
  }
  OPENSSL_free(wantedDer);
  return result;
}

/* Appends name (which is consumed) to the subjectAltName of ext; with keepExisting an
   otherName whose type the list holds already is dropped instead. */
static X509_EXTENSION* SAN_AddGeneralName(X509_EXTENSION* ext, GENERAL_NAME* name) {
  GENERAL_NAMES* names = (GENERAL_NAMES*)ValueOrNew(
      ext, NID_subject_alt_name, "parametry funkce -'x509ext' neobsahuje %s", "subjectAltName",
      ASN1_ITEM_rptr(GENERAL_NAMES));
  if (!names) {
    GENERAL_NAME_free(name);
    return NULL;
  }
  int found = 0;
  if (g_keepExistingOtherName && name->type == GEN_OTHERNAME)
    found = SearchSubjectAltName_OtherName(names, name->d.otherName, 1);
  if (found < 0) {
    JT_ERR("SearchSubjectAltName_OtherName");
    GENERAL_NAME_free(name);
    GENERAL_NAMES_free(names);
    return NULL;
  }
  if (found) {
    GENERAL_NAME_free(name);
  } else if (!sk_GENERAL_NAME_push(names, name)) {
    abort();
  }
  X509_EXTENSION* result =
      jvo_ext_create(NID_subject_alt_name, names, ASN1_ITEM_rptr(GENERAL_NAMES));
  GENERAL_NAMES_free(names);
  return result;
}

X509_EXTENSION* JVO_X509Ext_SubjectAltName_AddOtherName(X509_EXTENSION* ext, const char* oid,
                                                        const char* value) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!oid || !value) {
    JT_ERR("parametry funkce");
    goto out;
  }
  ASN1_OBJECT* type = OBJ_txt2obj(oid, 1);
  if (!type) {
    JT_SSLERR();
    goto out;
  }
  ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
  ASN1_TYPE* any = ASN1_TYPE_new();
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!text || !any || !name || !ASN1_STRING_set(text, value, -1)) abort();
  ASN1_TYPE_set(any, V_ASN1_UTF8STRING, text);
  if (!GENERAL_NAME_set0_othername(name, type, any)) abort();
  result = SAN_AddGeneralName(ext, name);
out:
  jvo_bt_leave(bt, 0);
  return result;
}

X509_EXTENSION* JVO_X509Ext_SubjectAltName_AddEmail(X509_EXTENSION* ext, const char* email) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!email) {
    JT_ERR("parametry funkce");
  } else {
    ASN1_IA5STRING* address = ASN1_IA5STRING_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (!address || !name || !ASN1_STRING_set(address, email, -1)) abort();
    GENERAL_NAME_set0_value(name, GEN_EMAIL, address);
    result = SAN_AddGeneralName(ext, name);
  }
  jvo_bt_leave(bt, 0);
  return result;
}

/* The text of an IP address: dotted IPv4, or eight uncompressed hexadecimal groups. */
static char* IpAddressText(const ASN1_OCTET_STRING* address) {
  const unsigned char* p = ASN1_STRING_get0_data(address);
  char text[8 * 5];
  text[0] = '\0';
  if (ASN1_STRING_length(address) == 4) {
    snprintf(text, sizeof text, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
  } else if (ASN1_STRING_length(address) == 16) {
    size_t used = 0;
    for (int i = 0; i < 8; ++i)
      used += (size_t)snprintf(text + used, sizeof text - used, "%s%X", i ? ":" : "",
                               (unsigned)(p[2 * i] << 8 | p[2 * i + 1]));
  }
  return jvo_xstrdup(text);
}

/* The content of an otherName value held as a string (a SEQUENCE or SET gives its DER);
   null for BOOLEAN, NULL and OBJECT IDENTIFIER values. */
static char* OtherNameText(const OTHERNAME* otherName) {
  const ASN1_TYPE* value = otherName->value;
  if (!value || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_NULL ||
      value->type == V_ASN1_OBJECT || !value->value.asn1_string)
    return NULL;
  const ASN1_STRING* s = value->value.asn1_string;
  return jvo_xmemdupz(ASN1_STRING_get0_data(s), (size_t)ASN1_STRING_length(s));
}

char** JVO_X509Ext_SubjectAltName_GetData(X509_EXTENSION* ext, int type,
                                          const char* otherNameOid) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  char** texts = NULL;
  GENERAL_NAMES* names = NULL;
  if (!ext) {
    JT_ERR("parametry funkce");
    goto out;
  }
  if (type != GEN_OTHERNAME && type != GEN_EMAIL && type != GEN_DNS && type != GEN_URI &&
      type != GEN_IPADD) {
    JT_ERR("nepodporovany typ %s", GeneralNameType(type));
    goto out;
  }
  names = (GENERAL_NAMES*)ValueOf(ext, ASN1_ITEM_rptr(GENERAL_NAMES));
  if (!names) goto out;
  int count = sk_GENERAL_NAME_num(names);
  JT_MSG("pocet polozek: %i", count);
  texts = (char**)jvo_xcalloc((size_t)count + 1, sizeof(char*));
  int found = 0;
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != type) continue;
    char* text = NULL;
    switch (type) {
      case GEN_IPADD:
        text = IpAddressText(name->d.iPAddress);
        break;
      case GEN_OTHERNAME:
        if (otherNameOid && !jvo_oid_is(name->d.otherName->type_id, otherNameOid)) break;
        text = OtherNameText(name->d.otherName);
        break;
      default: /* e-mail, DNS, URI */
        text = jvo_xmemdupz(ASN1_STRING_get0_data(name->d.ia5),
                            (size_t)ASN1_STRING_length(name->d.ia5));
        break;
    }
    if (text) texts[found++] = text;
  }
  JT_MSG("pocet polozek typu %s: %i", GeneralNameType(type), found);
out:
  GENERAL_NAMES_free(names);
  jvo_bt_leave(bt, 0);
  return texts;
}

typedef struct {
  int state; /* 0 unmatched, 1 same type, 2 equal */
  int partner;
} Mark;

/* Pairs each unmatched name of first with the first unmatched name of second that passes the
   test (equal names, or names of one type). */
static void Pair(GENERAL_NAMES* first, Mark* firstMarks, GENERAL_NAMES* second,
                 Mark* secondMarks, int state) {
  for (int i = 0; i < sk_GENERAL_NAME_num(first); ++i) {
    if (firstMarks[i].state) continue;
    GENERAL_NAME* a = sk_GENERAL_NAME_value(first, i);
    for (int j = 0; j < sk_GENERAL_NAME_num(second); ++j) {
      if (secondMarks[j].state) continue;
      GENERAL_NAME* b = sk_GENERAL_NAME_value(second, j);
      int match = state == 2 ? GENERAL_NAME_cmp(a, b) == 0 : a->type == b->type;
      if (!match) continue;
      firstMarks[i] = (Mark){state, j};
      secondMarks[j] = (Mark){state, i};
      break;
    }
  }
}

int JVO_X509Ext_SubjectAltName_Compare(X509_EXTENSION* ext1, X509_EXTENSION* ext2, int options,
                                       JVO_ErrorEntryArray** errors) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  GENERAL_NAMES* names1 = NULL;
  GENERAL_NAMES* names2 = NULL;
  Mark* marks1 = NULL;
  Mark* marks2 = NULL;
  JVO_ErrorEntryArray* found = NULL;
  if (errors) *errors = NULL;
  if (!ext1 || !ext2) {
    JT_ERR("parametry funkce");
    goto out;
  }
  names1 = (GENERAL_NAMES*)ValueOrNew(ext1, NID_subject_alt_name,
                                      "parametry funkce -'ext1' neobsahuje %s", "subjectAltName",
                                      ASN1_ITEM_rptr(GENERAL_NAMES));
  if (!names1) goto out;
  names2 = (GENERAL_NAMES*)ValueOrNew(ext2, NID_subject_alt_name,
                                      "parametry funkce -'ext2' neobsahuje %s", "subjectAltName",
                                      ASN1_ITEM_rptr(GENERAL_NAMES));
  if (!names2) goto out;
  int n1 = sk_GENERAL_NAME_num(names1), n2 = sk_GENERAL_NAME_num(names2);
  JT_MSG("pocet polozek v datech Ext#1: %i", n1);
  JT_MSG("pocet polozek v datech Ext#2: %i", n2);
  marks1 = (Mark*)jvo_xcalloc((size_t)n1, sizeof(Mark));
  marks2 = (Mark*)jvo_xcalloc((size_t)n2, sizeof(Mark));
  Pair(names1, marks1, names2, marks2, 2);
  Pair(names1, marks1, names2, marks2, 1);

  int count = 0;
  for (int i = 0; i < n1; ++i) {
    unsigned partner;
    if (marks1[i].state == 0 && !(options & JVO_SAN_CMP_EXTRA_IN_FIRST))
      partner = NO_COUNTERPART;
    else if (marks1[i].state == 1 && !((options & JVO_SAN_CMP_IGNORE_EMAIL) &&
                                       sk_GENERAL_NAME_value(names1, i)->type == GEN_EMAIL))
      partner = (unsigned)marks1[i].partner;
    else
      continue;
    if (!(count = (int)JVO_OpenSSL_SetError(&found, (unsigned)i, partner))) {
      JT_ERR("JVO_OpenSSL_SetError");
      goto out;
    }
  }
  for (int j = 0; j < n2; ++j) {
    if (marks2[j].state != 0) continue;
    if (!(count = (int)JVO_OpenSSL_SetError(&found, NO_COUNTERPART, (unsigned)j))) {
      JT_ERR("JVO_OpenSSL_SetError");
      goto out;
    }
  }
  rc = count;
  if (errors) {
    *errors = found;
    found = NULL;
  }
out:
  free(found);
  free(marks1);
  free(marks2);
  GENERAL_NAMES_free(names1);
  GENERAL_NAMES_free(names2);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- crlDistributionPoints and extendedKeyUsage ---- */

/* A distribution point whose full name is the URI alone; null when the URI is refused. */
static DIST_POINT* UriPoint(const char* uri) {
  GENERAL_NAME* name = a2i_GENERAL_NAME(NULL, NULL, NULL, GEN_URI, uri, 0);
  if (!name) {
    JT_SSLERR();
    return NULL;
  }
  DIST_POINT* point = DIST_POINT_new();
  if (!point || !(point->distpoint = DIST_POINT_NAME_new()) ||
      !(point->distpoint->name.fullname = GENERAL_NAMES_new()) ||
      !sk_GENERAL_NAME_push(point->distpoint->name.fullname, name))
    abort();
  point->distpoint->type = 0; /* fullName */
  return point;
}

static int SamePoint(const DIST_POINT* a, const DIST_POINT* b) {
  unsigned char* derA = NULL;
  unsigned char* derB = NULL;
  int lengthA = i2d_DIST_POINT(a, &derA);
  int lengthB = i2d_DIST_POINT(b, &derB);
  int same = lengthA > 0 && lengthA == lengthB && memcmp(derA, derB, (size_t)lengthA) == 0;
  OPENSSL_free(derA);
  OPENSSL_free(derB);
  return same;
}

X509_EXTENSION* JVO_X509Ext_CRLDistributionPoints_AddURI(X509_EXTENSION* ext, const char* uri) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  DIST_POINT* point = NULL;
  CRL_DIST_POINTS* points = NULL;
  if (!uri) {
    JT_ERR("parametry funkce");
    goto out;
  }
  JT_MSG("URI: '%s'", uri);
  point = UriPoint(uri);
  if (!point) goto out;
  points = (CRL_DIST_POINTS*)ValueOrNew(ext, NID_crl_distribution_points,
                                        "parametry funkce -'x509ext' neobsahuje %s",
                                        "crlDistributionPoints", ASN1_ITEM_rptr(CRL_DIST_POINTS));
  if (!points) goto out;
  JT_MSG(ext ? "URI se bude pridavat do existujici rozsirene polozky certifikatu"
             : "URI se bude pridavat do nove rozsirene polozky certifikatu");
  int present = 0;
  for (int i = 0; i < sk_DIST_POINT_num(points) && !present; ++i)
    present = SamePoint(sk_DIST_POINT_value(points, i), point);
  if (present) {
    JT_MSG("rozsirena polozka certifikatu jiz URI obsahuje");
  } else {
    if (!sk_DIST_POINT_push(points, point)) abort();
    point = NULL;
    JT_MSG("URI pridano do rozsirene polozky certifikatu");
  }
  result = jvo_ext_create(NID_crl_distribution_points, points, ASN1_ITEM_rptr(CRL_DIST_POINTS));
out:
  DIST_POINT_free(point);
  CRL_DIST_POINTS_free(points);
  jvo_bt_leave(bt, 0);
  return result;
}

int JVO_X509Ext_ExtendedKeyUsage_IsSet(X509_EXTENSION* ext, const char* oid, int nid) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!ext) {
    JT_ERR("parametr funkce");
    goto out;
  }
  if (oid) {
    ERR_set_mark();
    nid = OBJ_txt2nid(oid);
    ERR_pop_to_mark();
  }
  if (nid == NID_undef) {
    JT_ERR("parametr funkce obsahuje neznamy OID");
    goto out;
  }
  EXTENDED_KEY_USAGE* usages =
      (EXTENDED_KEY_USAGE*)ValueOf(ext, ASN1_ITEM_rptr(EXTENDED_KEY_USAGE));
  if (!usages) goto out;
  rc = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !rc; ++i)
    rc = OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)) == nid;
  EXTENDED_KEY_USAGE_free(usages);
out:
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- qcStatements ---- */

X509_EXTENSION* JVO_X509Ext_QcStatements_AddStatement(X509_EXTENSION* ext,
                                                      const char* statementId) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!statementId) {
    JT_ERR("parametry funkce");
    goto out;
  }
  ASN1_OBJECT* id = OBJ_txt2obj(statementId, 0);
  if (!id) {
    JT_SSLERR();
    goto out;
  }
  QC_STATEMENT* statement = QC_STATEMENT_new();
  if (!statement) abort();
  ASN1_OBJECT_free(statement->statementId);
  statement->statementId = id;
  QC_STATEMENTS* statements = (QC_STATEMENTS*)ValueOrNew(
      ext, NID_qcStatements, "parametry funkce - 'x509ext' neobsahuje %s", "qcStatements",
      ASN1_ITEM_rptr(QC_STATEMENTS));
  if (!statements) {
    QC_STATEMENT_free(statement);
    goto out;
  }
  /* From here on the list owns the statement. */
  if (!sk_QC_STATEMENT_push(statements, statement)) abort();
  result = jvo_ext_create(NID_qcStatements, statements, ASN1_ITEM_rptr(QC_STATEMENTS));
  QC_STATEMENTS_free(statements);
out:
  jvo_bt_leave(bt, 0);
  return result;
}

/* ---- the authority's private extensions and CertHash ---- */

X509_EXTENSION* JVO_X509Ext_JVOTwinId_Create(const char* twinId) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!twinId) {
    JT_ERR("parametr funkce");
  } else {
    ASN1_VISIBLESTRING* value = ASN1_VISIBLESTRING_new();
    if (!value || !ASN1_STRING_set(value, twinId, -1)) abort();
    result = CreateOwn(JVO_OID_TWIN_ID, value, ASN1_ITEM_rptr(ASN1_VISIBLESTRING));
  }
  jvo_bt_leave(bt, 0);
  return result;
}

char* JVO_X509Ext_JVOTwinId_GetData(X509_EXTENSION* ext) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  char* text = NULL;
  if (!ext) {
    JT_ERR("parametr funkce");
    goto out;
  }
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  const unsigned char* end = p + ASN1_STRING_length(data);
  ASN1_VISIBLESTRING* value = d2i_ASN1_VISIBLESTRING(NULL, &p, ASN1_STRING_length(data));
  if (!value || p != end) {
    JT_ERR("hodnota neni VisibleString");
    JT_SSLERR();
  } else {
    text = jvo_xmemdupz(ASN1_STRING_get0_data(value), (size_t)ASN1_STRING_length(value));
  }
  ASN1_VISIBLESTRING_free(value);
out:
  jvo_bt_leave(bt, 0);
  return text;
}

X509_EXTENSION* JVO_X509Ext_JvoCertInterconnection_Create(const char* id, int certCount,
                                                          const char* productName) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!id) {
    JT_ERR("parametr funkce");
  } else {
    JVO_CERT_INTERCONNECTION* value = JVO_CERT_INTERCONNECTION_new();
    if (!value || !ASN1_STRING_set(value->id, id, -1) ||
        !ASN1_INTEGER_set(value->certCount, certCount))
      abort();
    if (productName) {
      value->productName = ASN1_UTF8STRING_new();
      if (!value->productName || !ASN1_STRING_set(value->productName, productName, -1)) abort();
    }
    result = CreateOwn(JVO_OID_CERT_INTERCONNECTION, value, ASN1_ITEM_rptr(JVO_CERT_INTERCONNECTION));
  }
  jvo_bt_leave(bt, 0);
  return result;
}

X509_EXTENSION* JVO_X509Ext_JVOMobileSignature_Create(const char* appName) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  if (!appName) {
    JT_ERR("parametr funkce");
  } else {
    JVO_MOBILE_SIGN* value = JVO_MOBILE_SIGN_new();
    JVO_MOBILE_SIGN_INFO* info = JVO_MOBILE_SIGN_INFO_new();
    if (!value || !info) abort();
    ASN1_STRING_free(info->appName);
    info->appName = ASN1_STRING_type_new(V_ASN1_VISIBLESTRING);
    if (!info->appName || !ASN1_STRING_set(info->appName, appName, -1) ||
        !sk_JVO_MOBILE_SIGN_INFO_push(value, info))
      abort();
    result = CreateOwn(JVO_OID_MOBILE_SIGNATURE, value, ASN1_ITEM_rptr(JVO_MOBILE_SIGN));
  }
  jvo_bt_leave(bt, 0);
  return result;
}

X509_EXTENSION* JVO_X509Ext_CommonPkiCertHash_Create(X509* cert, int nid) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_EXTENSION* result = NULL;
  unsigned char* der = NULL;
  void* digest = NULL;
  int derLength = 0;
  if (!cert) {
    JT_ERR("parametr funkce");
    goto out;
  }
  der = JVO_Simple_i2d_X509(cert, &derLength);
  if (!der) {
    JT_SSLERR();
    goto out;
  }
  int digestLength = JVOint_Hash(der, (size_t)derLength, nid, &digest);
  if (digestLength < 0) goto out;
  COMMON_PKI_CERT_HASH* value = COMMON_PKI_CERT_HASH_new();
  if (!value) abort();
  ASN1_OBJECT_free(value->hashAlgorithm);
  value->hashAlgorithm = OBJ_nid2obj(nid);
  if (!ASN1_OCTET_STRING_set(value->certificateHash, (const unsigned char*)digest, digestLength))
    abort();
  result = CreateOwn(JVO_OID_CERT_HASH, value, ASN1_ITEM_rptr(COMMON_PKI_CERT_HASH));
out:
  free(der);
  free(digest);
  jvo_bt_leave(bt, 0);
  return result;
}

int JVO_X509Ext_AddAll(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int (*const adders[])(void) = {
      JVO_X509Ext_CommonPkiCertHash_Add, JVO_X509Ext_JvoCertInterconnection_Add,
      JVO_X509Ext_JvoStatements_Add,     JVO_X509Ext_JvoMobileSignature_Add,
      JVO_X509Ext_JvoTwinId_Add,         JVO_X509Ext_QcStatements_Add,
      JVO_X509Ext_SubjectAltName_Add,
  };
  int rc = JVO_Obj_AddAll();
  for (size_t i = 0; rc == 0 && i < sizeof adders / sizeof adders[0]; ++i) rc = adders[i]();
  jvo_bt_leave(bt, 0);
  return rc;
}
