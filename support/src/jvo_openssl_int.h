/* Internal state shared by the OpenSSL layer's modules. */
#ifndef JVO_SUPPORT_OPENSSL_INT_H
#define JVO_SUPPORT_OPENSSL_INT_H

#ifdef __cplusplus
extern "C" {
#endif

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
