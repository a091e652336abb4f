/* Distinguished names made anew from a name (normalised, in UTF-8, with the diacritics restored),
   their SHA-1 digests, search and sorting; and the OID helpers of the OpenSSL layer. The names
   as text are in jvo_x509name_text.c. */
#include "jvo/X509Name.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/Dstr.h"
#include "jvo/List.h"
#include "jvo/OpenSSL.h"
#include "jvo_alloc.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "jvo_x509name"

/* The order in which JVO_X509Name_Sort emits attribute types. */
static const char* const kOrder[] = {
    "2.5.4.6",  "2.5.4.3",  "2.5.4.8",  "2.5.4.7",  "2.5.4.17", "2.5.4.9",
    "2.5.4.10", "2.5.4.97", "2.5.4.11", "1.2.840.113549.1.9.1", "2.5.4.42", "2.5.4.43",
    "2.5.4.41", "2.5.4.4",  "2.5.4.12", "2.5.4.5",  "2.5.4.44", "2.5.4.65",
};
#define ORDER_COUNT (sizeof kOrder / sizeof kOrder[0])

/* Values that lost their diacritics somewhere on the way into a certificate. */
typedef struct {
  int nid;
  const char* plain;
  const char* accented;
} Diacritics;

static const Diacritics kDiacritics[] = {
    {NID_organizationName, "Zelena vranka", "Zelen\xC3\xA1 vr\xC3\xA1nka"},
    {NID_undef, NULL, NULL},
};

/* Attributes whose values JVO_X509Name_AddDiacritics converts to UTF-8. */
static const int kTextAttributes[] = {
    NID_commonName, NID_localityName, NID_stateOrProvinceName, NID_organizationName,
    NID_organizationalUnitName, NID_givenName, NID_surname, NID_initials, NID_name,
    NID_generationQualifier,
};

char* jvo_oid_text(const ASN1_OBJECT* object) {
  if (!object) return NULL;
  int n = OBJ_obj2txt(NULL, 0, object, 1);
  if (n <= 0) return NULL;
  char* text = (char*)jvo_xmalloc((size_t)n + 1);
  OBJ_obj2txt(text, n + 1, object, 1);
  return text;
}

int jvo_oid_is(const ASN1_OBJECT* object, const char* oid) {
  char* text = jvo_oid_text(object);
  int same = text && oid && strcmp(text, oid) == 0;
  free(text);
  return same;
}

/* ---- characters of a value ---- */

static int IsSupportedType(int type) {
  return type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING ||
         type == V_ASN1_IA5STRING || type == V_ASN1_BMPSTRING;
}

/* Reads the character at data[*pos] of a value of the given type into *c and moves *pos past
   it. 1 read, 0 at the end, -1 a malformed value. */
static int NextChar(int type, const unsigned char* data, int length, int* pos, unsigned long* c) {
  int left = length - *pos;
  if (left <= 0) return 0;
  const unsigned char* p = data + *pos;
  switch (type) {
    case V_ASN1_UTF8STRING: {
      int n = UTF8_getc(p, left, c);
      if (n <= 0) return -1;
      *pos += n;
      return 1;
    }
    case V_ASN1_BMPSTRING:
      if (left < 2) return -1;
      *c = (unsigned long)p[0] << 8 | p[1];
      *pos += 2;
      return 1;
    default:
      *c = p[0];
      *pos += 1;
      return 1;
  }
}

/* Encodes c in the string type; the number of bytes, -1 when it does not fit the type. */
static int EncodeChar(int type, unsigned long c, unsigned char out[6]) {
  switch (type) {
    case V_ASN1_UTF8STRING: {
      int n = UTF8_putc(out, 6, c);
      return n > 0 ? n : -1;
    }
    case V_ASN1_BMPSTRING:
      if (c > 0xFFFF) return -1;
      out[0] = (unsigned char)(c >> 8);
      out[1] = (unsigned char)c;
      return 2;
    default:
      if (c > 0xFF) return -1;
      out[0] = (unsigned char)c;
      return 1;
  }
}

/* Appends the entry with the value as an RDN of its own. */
static int AddEntry(X509_NAME* name, const ASN1_OBJECT* object, int type,
                    const unsigned char* value, int length) {
  if (!X509_NAME_add_entry_by_OBJ(name, object, type, value, length, -1, 0)) {
    JT_SSLERR();
    return -1;
  }
  return 0;
}

/* The value of a UTF8String, PrintableString, IA5String or BMPString converted to UTF-8 in a
   new buffer (free()); null with a trace text for other types or malformed values. */
static char* ValueToUtf8(const ASN1_STRING* value, int* length) {
  if (!value || !IsSupportedType(ASN1_STRING_type(value))) {
    JT_ERR("nepodporovany typ polozky DN");
    return NULL;
  }
  int type = ASN1_STRING_type(value);
  const unsigned char* data = ASN1_STRING_get0_data(value);
  int dataLength = ASN1_STRING_length(value);
  if (type == V_ASN1_UTF8STRING) {
    *length = dataLength;
    return jvo_xmemdupz(data, (size_t)dataLength);
  }
  JVO_dstr* out = JVO_dstr_new();
  int pos = 0, r;
  unsigned long c;
  while ((r = NextChar(type, data, dataLength, &pos, &c)) > 0) {
    unsigned char bytes[6];
    int n = EncodeChar(V_ASN1_UTF8STRING, c, bytes);
    if (n < 0) break; /* a lone surrogate of a BMPString */
    JVO_dstr_putnstr(out, (const char*)bytes, n);
  }
  *length = out->iLength;
  char* text = JVO_dstr_close(out);
  if (r != 0) {
    JT_ERR("chybna hodnota polozky DN");
    free(text);
    return NULL;
  }
  return text;
}

/* Appends what fn makes of one entry to the new name; 0 or -1. */
typedef int (*EntryFn)(X509_NAME* result, const X509_NAME_ENTRY* entry, void* context);

/* A new name built entry by entry; null when fn fails for one. */
static X509_NAME* MapEntries(X509_NAME* name, EntryFn fn, void* context) {
  X509_NAME* result = X509_NAME_new();
  if (!result) abort();
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (fn(result, X509_NAME_get_entry(name, i), context) != 0) {
      X509_NAME_free(result);
      return NULL;
    }
  }
  return result;
}

typedef struct {
  const unsigned long* chars;
  int count;
  unsigned long onechar;
} Normalizing;

static int AddNormalized(X509_NAME* result, const X509_NAME_ENTRY* entry, void* context) {
  const Normalizing* n = (const Normalizing*)context;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  int type = value ? ASN1_STRING_type(value) : -1;
  if (!IsSupportedType(type)) {
    JT_ERR("nepodporovany typ polozky DN");
    return -1;
  }
  unsigned char one[6];
  int oneLength = EncodeChar(type, n->onechar, one);
  if (oneLength < 0) {
    if (type == V_ASN1_BMPSTRING)
      JT_ERR("znak onechar=%lu je mimo rozsah BMPString", n->onechar);
    else if (type == V_ASN1_UTF8STRING)
      JT_ERR("znak onechar=%lu nelze zakodovat v UTF-8", n->onechar);
    else
      JT_ERR("znak onechar=%lu je mimo rozsah IA5String", n->onechar);
    return -1;
  }
  const unsigned char* data = ASN1_STRING_get0_data(value);
  int length = ASN1_STRING_length(value);
  /* Grows as needed: an onechar may be longer than the run it replaces. */
  JVO_dstr* out = JVO_dstr_new();
  int previousInSet = 0, seenOther = 0, pos = 0, start = 0, r;
  unsigned long c;
  while ((r = NextChar(type, data, length, &pos, &c)) > 0) {
    int inSet = 0;
    for (int k = 0; k < n->count && !inSet; ++k) inSet = n->chars[k] == c;
    if (!inSet) {
      if (previousInSet && seenOther) JVO_dstr_putnstr(out, (const char*)one, oneLength);
      JVO_dstr_putnstr(out, (const char*)data + start, pos - start);
      seenOther = 1;
    }
    previousInSet = inSet;
    start = pos;
  }
  int outLength = out->iLength;
  char* normalized = JVO_dstr_close(out);
  int rc = 0;
  if (r < 0) {
    JT_ERR("chybna hodnota polozky DN");
    rc = -1;
  } else if (outLength > 0) { /* an empty result drops the entry */
    rc = AddEntry(result, X509_NAME_ENTRY_get_object(entry), type,
                  (const unsigned char*)normalized, outLength);
  }
  free(normalized);
  return rc;
}

X509_NAME* JVO_X509Name_Normalizing(X509_NAME* name, const unsigned long* chars, int count,
                                    unsigned long onechar) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_NAME* result = NULL;
  Normalizing context = {chars, count, onechar};
  if (!name || !chars || count <= 0)
    JT_ERR("parametry funkce");
  else
    result = MapEntries(name, AddNormalized, &context);
  jvo_bt_leave(bt, 0);
  return result;
}

/* Appends the entry converted to a UTF8String. */
static int AddInUtf8(X509_NAME* result, const X509_NAME_ENTRY* entry, void* context) {
  (void)context;
  int length = 0;
  char* utf8 = ValueToUtf8(X509_NAME_ENTRY_get_data(entry), &length);
  if (!utf8) return -1;
  int rc = AddEntry(result, X509_NAME_ENTRY_get_object(entry), V_ASN1_UTF8STRING,
                    (const unsigned char*)utf8, length);
  free(utf8);
  return rc;
}

X509_NAME* JVO_X509Name_ConversionToUTF8(X509_NAME* name) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_NAME* result = NULL;
  if (!name)
    JT_ERR("parametry funkce");
  else
    result = MapEntries(name, AddInUtf8, NULL);
  jvo_bt_leave(bt, 0);
  return result;
}

/* First occurrence of needle in the bytes, or null. */
static const unsigned char* FindBytes(const unsigned char* data, size_t length,
                                      const char* needle) {
  size_t n = strlen(needle);
  if (n == 0 || n > length) return NULL;
  for (size_t i = 0; i + n <= length; ++i)
    if (memcmp(data + i, needle, n) == 0) return data + i;
  return NULL;
}

/* Appends the entry, text attributes in UTF-8 with the diacritics of the table restored. */
static int AddWithDiacritics(X509_NAME* result, const X509_NAME_ENTRY* entry, void* context) {
  (void)context;
  const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
  int nid = OBJ_obj2nid(object);
  int convert = 0;
  for (size_t k = 0; k < sizeof kTextAttributes / sizeof kTextAttributes[0]; ++k)
    if (kTextAttributes[k] == nid) convert = 1;
  if (!convert) {
    if (X509_NAME_add_entry(result, entry, -1, 0)) return 0;
    JT_SSLERR();
    return -1;
  }
  int length = 0;
  char* value = ValueToUtf8(X509_NAME_ENTRY_get_data(entry), &length);
  if (!value) return -1;
  for (const Diacritics* row = kDiacritics; row->plain; ++row) {
    if (row->nid != nid) continue;
    const unsigned char* at = FindBytes((const unsigned char*)value, (size_t)length, row->plain);
    if (!at) continue;
    JT_MSG("nahrada hodnoty polozky %s: '%s' -> '%s'", OBJ_nid2ln(nid), row->plain,
           row->accented);
    size_t before = (size_t)(at - (const unsigned char*)value);
    JVO_dstr* replaced = JVO_dstr_new();
    JVO_dstr_putnstr(replaced, value, (int)before);
    JVO_dstr_putnstr(replaced, row->accented, -1);
    JVO_dstr_putnstr(replaced, value + before + strlen(row->plain),
                     length - (int)(before + strlen(row->plain)));
    length = replaced->iLength;
    free(value);
    value = JVO_dstr_close(replaced);
  }
  int rc = AddEntry(result, object, V_ASN1_UTF8STRING, (const unsigned char*)value, length);
  free(value);
  return rc;
}

X509_NAME* JVO_X509Name_AddDiacritics(X509_NAME* name) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_NAME* result = NULL;
  if (!name) {
    JT_ERR("parametry funkce");
  } else if ((result = MapEntries(name, AddWithDiacritics, NULL)) != NULL) {
    char* text = JVO_X509Name_Print(result, "UTF-8", 0);
    JT_MSG("%s", text ? text : "");
    free(text);
  }
  jvo_bt_leave(bt, 0);
  return result;
}

/* ---- digests ---- */

static int Sha1(const void* data, size_t length, unsigned char* out) {
  unsigned int n = 0;
  if (!EVP_Digest(data, length, out, &n, EVP_sha1(), NULL)) {
    JT_SSLERR();
    return -1;
  }
  return 0;
}

int JVO_X509Name_SHA1(X509_NAME* name, unsigned char* out, int outLen) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!name || !out || outLen < 20) {
    JT_ERR("parametry funkce");
    goto out;
  }
  unsigned char* der = NULL;
  int length = i2d_X509_NAME(name, &der);
  if (length < 0) {
    JT_SSLERR();
    goto out;
  }
  if (Sha1(der, (size_t)length, out) == 0) rc = length;
  OPENSSL_free(der);
out:
  jvo_bt_leave(bt, 0);
  return rc;
}

/* The values of the name converted to UTF-8 and sorted, concatenated; null on failure. */
static JVO_dstr* SortedUtf8Values(X509_NAME* name, const JVO_X509NameExclusion* exclusions) {
  X509_NAME* utf8 = JVO_X509Name_ConversionToUTF8(name);
  if (!utf8) return NULL;
  X509_NAME* sorted = JVO_X509Name_Sort(utf8, exclusions);
  X509_NAME_free(utf8);
  if (!sorted) return NULL;
  JVO_dstr* values = JVO_dstr_new();
  for (int i = 0; i < X509_NAME_entry_count(sorted); ++i) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sorted, i));
    JVO_dstr_putnstr(values, (const char*)ASN1_STRING_get0_data(value),
                     ASN1_STRING_length(value));
  }
  X509_NAME_free(sorted);
  return values;
}

/* SHA-1 of the sorted values followed by suffix (may be null); the hashed length or -1. */
static int SortedDigest(X509_NAME* name, const JVO_X509NameExclusion* exclusions,
                        const char* suffix, unsigned char* out) {
  JVO_dstr* values = SortedUtf8Values(name, exclusions);
  if (!values) return -1;
  if (suffix) JVO_dstr_putnstr(values, suffix, -1);
  int length = values->iLength;
  char* data = JVO_dstr_close(values);
  int rc = Sha1(data, (size_t)length, out) == 0 ? length : -1;
  free(data);
  return rc;
}

int JVO_X509Name_SHA1_SortDNInUTF8(X509_NAME* name, unsigned char* out, int outLen,
                                   const JVO_X509NameExclusion* exclusions) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!name || !out || outLen < 20)
    JT_ERR("parametry funkce");
  else
    rc = SortedDigest(name, exclusions, NULL, out);
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVO_X509Name_SHA1_SortDNInUTF8AndIdentification(X509_NAME* name, const char* identification,
                                                    unsigned char* out, int outLen) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!name || !identification || !out || outLen < 20)
    JT_ERR("parametry funkce");
  else
    rc = SortedDigest(name, NULL, identification, out);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* ---- search and sorting ---- */

int JVO_X509Name_FindEntry(X509_NAME* name, const char* oid, const char* prefix, int fromIndex) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int index = -1;
  if (!name || !oid) {
    JT_ERR("parametry funkce");
    goto out;
  }
  JT_MSG("oid='%s' prefix='%s' indexfrom=%i", oid, prefix ? prefix : "(null)", fromIndex);
  size_t prefixLength = prefix ? strlen(prefix) : 0;
  for (int i = fromIndex < 0 ? 0 : fromIndex; i < X509_NAME_entry_count(name) && index < 0;
       ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (!jvo_oid_is(X509_NAME_ENTRY_get_object(entry), oid)) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (prefix && prefixLength &&
        ((size_t)ASN1_STRING_length(value) < prefixLength ||
         memcmp(ASN1_STRING_get0_data(value), prefix, prefixLength) != 0))
      continue;
    index = i;
  }
  JT_MSG("index=%i", index);
out:
  jvo_bt_leave(bt, 0);
  return index;
}

static int ExcludesType(const JVO_X509NameExclusion* exclusions, const char* oid) {
  for (const JVO_X509NameExclusion* row = exclusions; row && row->oid; ++row)
    if (!row->prefix && strcmp(row->oid, oid) == 0) return 1;
  return 0;
}

static int ExcludesValue(const JVO_X509NameExclusion* exclusions, const char* oid,
                         const ASN1_STRING* value) {
  size_t length = (size_t)ASN1_STRING_length(value);
  for (const JVO_X509NameExclusion* row = exclusions; row && row->oid; ++row) {
    if (!row->prefix || strcmp(row->oid, oid) != 0) continue;
    size_t prefixLength = strlen(row->prefix);
    size_t n = length < prefixLength ? length : prefixLength;
    if (n == 0 || memcmp(ASN1_STRING_get0_data(value), row->prefix, n) == 0) return 1;
  }
  return 0;
}

static int InOrderTable(const char* oid) {
  for (size_t k = 0; k < ORDER_COUNT; ++k)
    if (strcmp(kOrder[k], oid) == 0) return 1;
  return 0;
}

/* Appends, sorted by value, the entries of the type at position of the order table. */
static int AddSortedType(X509_NAME* result, X509_NAME* name, char** oids,
                         const JVO_X509NameExclusion* exclusions, const char* oid) {
  JVO_List* list = JVO_List_New();
  if (!list) {
    JT_ERR("JVO_List_New");
    return -1;
  }
  int rc = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    if (strcmp(oids[i], oid) != 0) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    if (ExcludesValue(exclusions, oid, value)) continue;
    /* The entry's index, then the value's bytes. */
    size_t length = (size_t)ASN1_STRING_length(value);
    unsigned char* item = (unsigned char*)jvo_xmalloc(sizeof(int) + length);
    memcpy(item, &i, sizeof(int));
    if (length) memcpy(item + sizeof(int), ASN1_STRING_get0_data(value), length);
    int added = JVO_List_AddItem(list, item, (unsigned int)(sizeof(int) + length));
    free(item);
    if (added < 0) {
      JT_ERR("JVO_List_AddItem");
      goto out;
    }
  }
  JT_MSG("name=%s count=%i", JVO_Obj_Oid2Name(oid, 1), (int)JVO_List_GetNumber(list));
  if (JVO_List_GetNumber(list) > 1) {
    /* 0: an empty value stops the sort; the values keep the order reached by then. */
    if (JVO_List_SortEx(list, sizeof(int), 0, JVO_List_SortCB_memasc, NULL) < 0) {
      JT_ERR("JVO_List_SortEx");
      goto out;
    }
  }
  for (JVO_ListItem* item = list->pHead; item; item = item->pNext) {
    int index;
    memcpy(&index, item->pData, sizeof(int));
    if (!X509_NAME_add_entry(result, X509_NAME_get_entry(name, index), -1, 0)) {
      JT_SSLERR();
      goto out;
    }
  }
  rc = 0;
out:
  JVO_List_Delete(list);
  return rc;
}

X509_NAME* JVO_X509Name_Sort(X509_NAME* name, const JVO_X509NameExclusion* exclusions) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  X509_NAME* result = NULL;
  char** oids = NULL;
  int count = 0;
  if (!name) {
    JT_ERR("parametry funkce");
    goto out;
  }
  count = X509_NAME_entry_count(name);
  oids = (char**)jvo_xcalloc((size_t)count + 1, sizeof(char*));
  JT_MSG("AKCE: kontrola vyskytu nepodporovanych polozek");
  for (int i = 0; i < count; ++i) {
    oids[i] = jvo_oid_text(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, i)));
    if (!oids[i]) {
      JT_SSLERR();
      goto out;
    }
    if (ExcludesType(exclusions, oids[i])) continue;
    const char* typeName = JVO_Obj_Oid2Name(oids[i], 1);
    JT_MSG("%s", typeName);
    if (!InOrderTable(oids[i])) {
      JT_ERR("interni chyba - nepodporovana polozka %s", typeName);
      goto out;
    }
  }
  JT_MSG("AKCE: vyber a serazeni polozek");
  result = X509_NAME_new();
  if (!result) abort();
  for (size_t k = 0; k < ORDER_COUNT; ++k) {
    if (ExcludesType(exclusions, kOrder[k])) continue;
    if (AddSortedType(result, name, oids, exclusions, kOrder[k]) != 0) {
      X509_NAME_free(result);
      result = NULL;
      break;
    }
  }
out:
  if (oids)
    for (int i = 0; i < count; ++i) free(oids[i]);
  free(oids);
  jvo_bt_leave(bt, 0);
  return result;
}
