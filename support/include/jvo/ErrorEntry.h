/* Findings of a name or extension check, one 32-bit entry each: index << 16 | reason. */
#ifndef JVO_ERRORENTRY_H
#define JVO_ERRORENTRY_H

#include <openssl/x509.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One heap block (free() it): the number of entries, then the entries. */
typedef uint32_t JVO_ErrorEntryArray;

/* Reasons. */
#define JVO_ERRENTRY_TYPE 1
#define JVO_ERRENTRY_LENGTH 2
#define JVO_ERRENTRY_SYNTAX 3
#define JVO_ERRENTRY_UNEXPECTED 4
#define JVO_ERRENTRY_COUNT 5
#define JVO_ERRENTRY_CRITICAL 6
#define JVO_ERRENTRY_VALUE 7

/* Fixed index codes (positions in the checked list are 0, 1, ...). */
#define JVO_ERRENTRY_IDX_C 0xFF01
#define JVO_ERRENTRY_IDX_CN 0xFF02
#define JVO_ERRENTRY_IDX_L 0xFF03
#define JVO_ERRENTRY_IDX_SERIALNUMBER 0xFF04
#define JVO_ERRENTRY_IDX_O 0xFF05
#define JVO_ERRENTRY_IDX_GN 0xFF06
#define JVO_ERRENTRY_IDX_SURNAME 0xFF07
#define JVO_ERRENTRY_IDX_OU 0xFF08
#define JVO_ERRENTRY_IDX_ST 0xFF09
#define JVO_ERRENTRY_IDX_EMAIL 0xFF0A
#define JVO_ERRENTRY_IDX_STREET 0xFF0B
#define JVO_ERRENTRY_IDX_TITLE 0xFF0C
#define JVO_ERRENTRY_IDX_POSTALCODE 0xFF0D
#define JVO_ERRENTRY_IDX_NAME 0xFF0E
#define JVO_ERRENTRY_IDX_INITIALS 0xFF0F
#define JVO_ERRENTRY_IDX_GENERATIONQUALIFIER 0xFF10
#define JVO_ERRENTRY_IDX_PSEUDONYM 0xFF11
#define JVO_ERRENTRY_IDX_ORGANIZATIONIDENTIFIER 0xFF12
#define JVO_ERRENTRY_IDX_SKI 0xFF65
#define JVO_ERRENTRY_IDX_KEYUSAGE 0xFF66
#define JVO_ERRENTRY_IDX_CRLDP 0xFF67
#define JVO_ERRENTRY_IDX_POLICIES 0xFF68
#define JVO_ERRENTRY_IDX_AKI 0xFF69
#define JVO_ERRENTRY_IDX_BASICCONSTRAINTS 0xFF6A
#define JVO_ERRENTRY_IDX_AIA 0xFF6B
#define JVO_ERRENTRY_IDX_QCSTATEMENTS 0xFF6C
#define JVO_ERRENTRY_IDX_EKU 0xFF6D
#define JVO_ERRENTRY_IDX_SAN 0xFF6E
#define JVO_ERRENTRY_IDX_ANY 0xFFC7

/* Appends index << 16 | reason (the array grows by 4 entries at a time); returns the new
   number of entries, 0 for a null holder. */
unsigned JVO_OpenSSL_SetError(JVO_ErrorEntryArray** holder, unsigned index, unsigned reason);

/* The entries as text: entryFormat (default "%s: %s", exactly two %s conversions) filled with
   the index and reason texts, entries joined by separator (default "\n"). "no error" for an
   empty array; null for a bad format. free() the result. */
char* JVO_X509Name_PrintErrors(X509_NAME* name, const JVO_ErrorEntryArray* errors,
                               const char* entryFormat, const char* separator);
char* JVO_X509Ext_PrintErrors(STACK_OF(X509_EXTENSION)* extensions,
                              const JVO_ErrorEntryArray* errors, const char* entryFormat,
                              const char* separator);

#ifdef __cplusplus
}
#endif

#endif
