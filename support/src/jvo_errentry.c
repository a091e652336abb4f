#include "jvo/ErrorEntry.h"

#include <openssl/objects.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/Dstr.h"
#include "jvo_alloc.h"
#include "jvo_trace.h"

#define SOURCE "jvo_errentry"

unsigned JVO_OpenSSL_SetError(JVO_ErrorEntryArray** holder, unsigned index, unsigned reason) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  if (!holder) {
    JT_ERR("parametry funkce");
    jvo_bt_leave(bt, 0);
    return 0;
  }
  if (!*holder) {
    *holder = (JVO_ErrorEntryArray*)jvo_xcalloc(1 + 4, sizeof(JVO_ErrorEntryArray));
    JT_MSG("alokace pameti pro %u prvku", 4u);
  } else if ((*holder)[0] % 4 == 0) {
    uint32_t count = (*holder)[0];
    *holder = (JVO_ErrorEntryArray*)jvo_xrealloc(*holder,
                                                 (1 + (size_t)count + 4) * sizeof(JVO_ErrorEntryArray));
    JT_MSG("realokace pameti z %u na %u prvku", count, count + 4);
  }
  JVO_ErrorEntryArray* a = *holder;
  uint32_t count = a[0];
  a[1 + count] = (uint32_t)(index << 16) | (reason & 0xFFFF);
  a[0] = ++count;
  JT_MSG("%u: index=%u reason=%u", count, index, reason);
  jvo_bt_leave(bt, 0);
  return count;
}

typedef struct {
  unsigned code;
  const char* text;
} IndexText;

static const IndexText kIndexTexts[] = {
    {0xFF01, "C"},
    {0xFF02, "CN"},
    {0xFF03, "L"},
    {0xFF04, "serialNumber"},
    {0xFF05, "O"},
    {0xFF06, "GN"},
    {0xFF07, "surname"},
    {0xFF08, "OU"},
    {0xFF09, "ST"},
    {0xFF0A, "emailAddress"},
    {0xFF0B, "street"},
    {0xFF0C, "title"},
    {0xFF0D, "postalCode"},
    {0xFF0E, "name"},
    {0xFF0F, "initials"},
    {0xFF10, "generationQualifier"},
    {0xFF11, "pseudonym"},
    {0xFF12, "organizationIdentifier"},
    {0xFF65, "subjectKeyIdentifier"},
    {0xFF66, "keyUsage"},
    {0xFF67, "crlDistributionPoints"},
    {0xFF68, "certificatePolicies"},
    {0xFF69, "authorityKeyIdentifier"},
    {0xFF6A, "basicConstraints"},
    {0xFF6B, "authorityInfoAccess"},
    {0xFF6C, "qcStatements"},
    {0xFF6D, "extendedKeyUsage"},
    {0xFF6E, "subjectAltName"},
    {0xFFC7, "ANY"},
};

static const char* const kReasonTexts[] = {"type",   "length",   "syntax", "unexpected",
                                           "count",  "critical", "value"};

static const char* GetIndexText(X509_NAME* name, STACK_OF(X509_EXTENSION)* extensions,
                                uint32_t entry) {
  unsigned index = entry >> 16;
  int nid = NID_undef;
  if (name) {
    if ((int)index < X509_NAME_entry_count(name))
      nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name, (int)index)));
  } else if (extensions) {
    if ((int)index < sk_X509_EXTENSION_num(extensions))
      nid = OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(extensions, (int)index)));
  }
  if (nid == NID_undef) {
    for (size_t i = 0; i < sizeof kIndexTexts / sizeof kIndexTexts[0]; ++i)
      if (kIndexTexts[i].code == index) return kIndexTexts[i].text;
    return "UNDEF";
  }
  const char* text = OBJ_nid2sn(nid);
  if (!text) text = OBJ_nid2ln(nid);
  return text ? text : "UNDEF";
}

static const char* GetReasonText(uint32_t entry) {
  int reason = (int16_t)(entry & 0xFFFF);
  if (reason >= 1 && reason <= 7) return kReasonTexts[reason - 1];
  return "unknown";
}

/* True when the format's only conversions are exactly two %s (with optional flags, width and
   precision): the two texts are all the arguments it gets. */
static int IsEntryFormat(const char* format) {
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p != 's') return 0;
    ++strings;
  }
  return strings == 2;
}

static char* PrintErrors(X509_NAME* name, STACK_OF(X509_EXTENSION)* extensions,
                         const JVO_ErrorEntryArray* errors, const char* entryFormat,
                         const char* separator) {
  if (!errors || errors[0] == 0) {
    JT_MSG("no error");
    return jvo_xstrdup("no error");
  }
  if (entryFormat && !IsEntryFormat(entryFormat)) {
    JT_ERR("parametry funkce - entryformat");
    return NULL;
  }
  if (!entryFormat) entryFormat = "%s: %s";
  if (!separator) separator = "\n";
  JVO_dstr* text = JVO_dstr_new();
  for (uint32_t i = 0; i < errors[0]; ++i) {
    uint32_t entry = errors[1 + i];
    if (i) JVO_dstr_putnstr(text, separator, -1);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    JVO_dstr_printf(text, entryFormat, GetIndexText(name, extensions, entry),
                    GetReasonText(entry));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  }
  char* result = JVO_dstr_close(text);
  JT_MSG("%s", result);
  return result;
}

char* JVO_X509Name_PrintErrors(X509_NAME* name, const JVO_ErrorEntryArray* errors,
                               const char* entryFormat, const char* separator) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  char* text = PrintErrors(name, NULL, errors, entryFormat, separator);
  jvo_bt_leave(bt, 0);
  return text;
}

char* JVO_X509Ext_PrintErrors(STACK_OF(X509_EXTENSION)* extensions,
                              const JVO_ErrorEntryArray* errors, const char* entryFormat,
                              const char* separator) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  char* text = PrintErrors(NULL, extensions, errors, entryFormat, separator);
  jvo_bt_leave(bt, 0);
  return text;
}
