/* Distinguished names (X509_NAME): normalising, conversion to UTF-8, restoring diacritics,
   SHA-1 digests, search, sorting, listing and RFC 2253 printing.

   The functions never change the name they are given. A new name holds every entry as an RDN
   of its own. Results belong to the caller (X509_NAME_free, free); integer results are 0 or a
   length for success and -1 for failure. Code pages are iconv names ("UTF-8"). */
#ifndef JVO_X509NAME_H
#define JVO_X509NAME_H

#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of an exclusion list; the list ends with a row whose oid is null. */
typedef struct JVO_X509NameExclusion {
  const char* oid;    /* dotted OID of an attribute type */
  const char* prefix; /* null: every entry of the type; else entries whose value and the prefix
                         agree over the shorter of their lengths */
} JVO_X509NameExclusion;

/* One entry of a name as texts; arrays of them end with a null pointer. */
typedef struct JVO_X509NameItem {
  char* oid;   /* dotted OID */
  char* value; /* in the requested code page, NUL-terminated */
} JVO_X509NameItem;

/* Each run of the count characters in chars that stands between two other characters becomes
   onechar; runs at either end of a value disappear, and so does an entry left empty. Values
   must be UTF8String, PrintableString, IA5String or BMPString. */
X509_NAME* JVO_X509Name_Normalizing(X509_NAME* name, const unsigned long* chars, int count,
                                    unsigned long onechar);
/* Every entry as a UTF8String (PrintableString and IA5String bytes read as Latin-1). */
X509_NAME* JVO_X509Name_ConversionToUTF8(X509_NAME* name);
/* The name in UTF-8 with the authority's company name spelt with its diacritics. */
X509_NAME* JVO_X509Name_AddDiacritics(X509_NAME* name);

/* SHA-1 of the DER encoding into out (outLen >= 20); the length of the encoding. */
int JVO_X509Name_SHA1(X509_NAME* name, unsigned char* out, int outLen);
/* SHA-1 of the values in UTF-8, sorted as JVO_X509Name_Sort sorts them, concatenated without
   separators; the length of the hashed data. exclusions may be null. */
int JVO_X509Name_SHA1_SortDNInUTF8(X509_NAME* name, unsigned char* out, int outLen,
                                   const JVO_X509NameExclusion* exclusions);
/* The same without exclusions, with identification appended before hashing. */
int JVO_X509Name_SHA1_SortDNInUTF8AndIdentification(X509_NAME* name, const char* identification,
                                                    unsigned char* out, int outLen);

/* Index of the first entry at or after fromIndex of the type oid (dotted) whose raw value
   begins with prefix (any value when prefix is null); -1 when none. */
int JVO_X509Name_FindEntry(X509_NAME* name, const char* oid, const char* prefix, int fromIndex);
/* The entries in a fixed attribute order (C, CN, ST, L, postalCode, street, O,
   organizationIdentifier, OU, emailAddress, GN, initials, name, SN, title, serialNumber,
   generationQualifier, pseudonym), values of one type in byte order, excluded entries left
   out. Another attribute type fails unless the exclusions drop the whole type. */
X509_NAME* JVO_X509Name_Sort(X509_NAME* name, const JVO_X509NameExclusion* exclusions);

/* All entries in name order with their values in codePage; a character the code page lacks
   becomes the byte replacement. Release with JVO_X509Name_FreeItems. */
JVO_X509NameItem** JVO_X509Name_GetItems(X509_NAME* name, const char* codePage, int replacement);
void JVO_X509Name_FreeItems(JVO_X509NameItem** items);

/* The name as RFC 2253 text in its own order (not reversed), in codePage: the characters outside
   ASCII as themselves, the special characters escaped as OpenSSL writes them (a\,b; in a value
   quoted through ASN1_STRFLGS_ESC_QUOTE only \" and \\), so that two different names never
   print alike. flags are X509_NAME_print_ex flags; 0 means
   XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS. ASN1_STRFLGS_RFC2253 is always added. */
char* JVO_X509Name_Print(X509_NAME* name, const char* codePage, unsigned long flags);

#ifdef __cplusplus
}
#endif

#endif
