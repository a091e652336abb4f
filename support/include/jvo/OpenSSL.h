/* OpenSSL start-up and clean-up, thread locks, the layer's version and tracing mode, and the
   object identifiers the certificate, name and extension functions rely on. */
#ifndef JVO_OPENSSL_H
#define JVO_OPENSSL_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 makes the in/out record functions trace their entry and exit. Returns the previous mode. */
int JVO_OpenSSL_SetLibraryMode(int mode);

/* Call first, before any other OpenSSL use. Loads the "default" and "legacy" providers, so
   that PKCS#12 files with RC2 or 3DES still open. */
void JVO_OpenSSL_Crypto_Startup(void);
/* OpenSSL 3 releases its state at process exit; objects and providers stay registered. */
void JVO_OpenSSL_Crypto_Cleanup(void);
void JVO_OpenSSL_SSL_Startup(void);

/* OpenSSL 3 locks internally, so no callback is installed; the lock table behind
   pthreads_locking_callback is still kept. 0 done, -1 a mutex failed. */
int JVO_OpenSSL_Thread_Startup(void);
int JVO_OpenSSL_Thread_Cleanup(void);
/* OpenSSL's locking callback form: bit 0 of mode locks, otherwise unlocks. */
void pthreads_locking_callback(int mode, int lockNumber, const char* file, int line);

/* The layer's version banner (static); stores the major and minor numbers where given. */
const char* JVO_OpenSSL_Version(int* major, int* minor);

/* Registers the extra object identifiers (once; identifiers OpenSSL knows are skipped).
   0 registered now or before, -1 a registration failed. */
int JVO_Obj_AddAll(void);
/* A name from OpenSSL's object table for a dotted OID or a name (long name when longName is
   non-zero, falling back to the other), else the input pointer itself; null for null. */
const char* JVO_Obj_Oid2Name(const char* oid, int longName);

/* Text function of the call trace's error-text extension 1 (jvo_bt_register_ext): OpenSSL's
   error queue, one entry per line; the queue is left as it was. */
char* JVO_OpenSSL_ErrorText(const char* indentation);

#ifdef __cplusplus
}
#endif

#endif
