/* Distinguished names as text in a code page: the entries one by one and the RFC 2253 printing. */
#include "jvo/X509Name.h"

#include <errno.h>
#include <iconv.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <stdlib.h>
#include <string.h>

#include "jvo/Charset.h"
#include "jvo_alloc.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "jvo_x509name2"

static void FreeItem(JVO_X509NameItem* item) {
  if (!item) return;
  free(item->oid);
  free(item->value);
  free(item);
}

JVO_X509NameItem** JVO_X509Name_GetItems(X509_NAME* name, const char* codePage, int replacement) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  JVO_X509NameItem** items = NULL;
  if (!name || !codePage) {
    JT_ERR("parametry funkce");
    goto out;
  }
  /* Learn early whether iconv knows the code page. */
  iconv_t cd = iconv_open(codePage, "UTF-8");
  if (cd == (iconv_t)-1) {
    JT_ERR("iconv_open, errno=\"%s\"", strerror(errno));
    goto out;
  }
  int count = X509_NAME_entry_count(name);
  JT_MSG("pocet polozek DN: %i", count);
  items = (JVO_X509NameItem**)jvo_xcalloc((size_t)count + 1, sizeof(JVO_X509NameItem*));
  /* A character the code page lacks becomes the one replacement byte. */
  const char stand_in[2] = {(char)replacement, '\0'};
  int failed = 0;
  for (int i = 0; i < count && !failed; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    JVO_X509NameItem* item = (JVO_X509NameItem*)jvo_xcalloc(1, sizeof(JVO_X509NameItem));
    items[i] = item;
    item->oid = jvo_oid_text(X509_NAME_ENTRY_get_object(entry));
    unsigned char* utf8 = NULL;
    if (!item->oid || ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry)) < 0) {
      JT_SSLERR();
      failed = 1;
      break;
    }
    item->value = JVO_Str_ConvertFromUTF8Ex(NULL, (const char*)utf8, codePage, stand_in, 0);
    OPENSSL_free(utf8);
    if (!item->value) {
      JT_ERR("prevod hodnoty polozky %s do %s", item->oid, codePage);
      failed = 1;
    }
  }
  if (iconv_close(cd) != 0) {
    JT_ERR("iconv_close, errno=\"%s\"", strerror(errno));
    failed = 1;
  }
  if (failed) {
    JVO_X509Name_FreeItems(items);
    items = NULL;
  }
out:
  jvo_bt_leave(bt, 0);
  return items;
}

void JVO_X509Name_FreeItems(JVO_X509NameItem** items) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  if (!items) {
    JT_ERR("parametry funkce");
  } else {
    for (JVO_X509NameItem** item = items; *item; ++item) FreeItem(*item);
    free(items);
  }
  jvo_bt_leave(bt, 0);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* OpenSSL's RFC 2253 text with its byte escapes (a backslash and two hex digits: the bytes
   above 0x7F and the control characters) turned back into the bytes. The escapes of the special
   characters stay (a comma, plus, quote, backslash, semicolon, angle bracket, a leading or
   trailing space, a leading number sign), and so does \00: without them two different names
   could print alike (the one value "a,O=b" and the two RDNs a and b; a value cut at a NUL).
   The text never grows. */
static char* KeepCharacterEscapes(const char* text) {
  char* out = (char*)jvo_xmalloc(strlen(text) + 1);
  char* q = out;
  for (const char* p = text; *p;) {
    if (*p != '\\' || !p[1]) {
      *q++ = *p++;
      continue;
    }
    int high = HexDigit(p[1]), low = high < 0 ? -1 : HexDigit(p[2]);
    if (high >= 0 && low >= 0 && (high || low)) {
      *q++ = (char)(high << 4 | low);
      p += 3;
    } else { /* the escaped character, or the first zero of \00, stays escaped */
      *q++ = *p++;
      *q++ = *p++;
    }
  }
  *q = '\0';
  return out;
}

char* JVO_X509Name_Print(X509_NAME* name, const char* codePage, unsigned long flags) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  char* text = NULL;
  BIO* bio = NULL;
  if (!name || !codePage) {
    JT_ERR("parametry funkce");
    goto out;
  }
  if (flags == 0) flags = XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS;
  flags |= ASN1_STRFLGS_RFC2253;
  bio = BIO_new(BIO_s_mem());
  if (!bio) abort();
  if (X509_NAME_print_ex(bio, name, 0, flags) < 0 || BIO_write(bio, "", 1) != 1) {
    JT_SSLERR();
    goto out;
  }
  char* printed = NULL;
  BIO_get_mem_data(bio, &printed);
  /* OpenSSL escapes special characters and every byte above 0x7F; callers get the characters
     themselves, the special ones still escaped. */
  char* utf8 = KeepCharacterEscapes(printed);
  text = JVO_Str_ConvertFromUTF8Ex(NULL, utf8, codePage, NULL, 0);
  if (!text) JT_ERR("prevod '%s' do %s", utf8, codePage);
  free(utf8);
out:
  BIO_free(bio);
  jvo_bt_leave(bt, 0);
  return text;
}
