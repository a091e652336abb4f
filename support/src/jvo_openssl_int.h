/* Internal state shared by the OpenSSL layer's modules. */
#ifndef JVO_SUPPORT_OPENSSL_INT_H
#define JVO_SUPPORT_OPENSSL_INT_H

#include <openssl/err.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pushes an error onto OpenSSL's queue the way OpenSSL's own functions do: library, reason and
   the name of the failing function, with the caller's source name (a macro SOURCE) and line;
   the variable part is a printf format for the error data, or NULL. */
#define JVO_ERR_RAISE(lib, reason, function, ...) \
  (ERR_new(), ERR_set_debug(SOURCE, __LINE__, (function)), ERR_set_error((lib), (reason), __VA_ARGS__))

/* The mode set by JVO_OpenSSL_SetLibraryMode. */
int jvo_openssl_library_mode(void);

struct ASN1_ITEM_st;
/* DER of an ASN.1 object as a new heap buffer (free()) with one zero byte behind it; *length
   receives its size when length is not null. Null when the encoding fails or is empty. */
unsigned char* jvo_asn1_i2d_z(const void* object, const struct ASN1_ITEM_st* item, int* length);

#ifdef __cplusplus
}
#endif

#endif
