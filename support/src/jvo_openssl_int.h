/* Internal state shared by the OpenSSL layer's modules. */
#ifndef JVO_SUPPORT_OPENSSL_INT_H
#define JVO_SUPPORT_OPENSSL_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The mode set by JVO_OpenSSL_SetLibraryMode. */
int jvo_openssl_library_mode(void);

#ifdef __cplusplus
}
#endif

#endif
