/* Start-up and shut-down of the crypto library (with the time-stamp library), its PKCS#11 part
   and its logging. Each returns 1 for success and 0 for failure, and raises nothing. */
#ifndef JVO_CRYPT_JVOCRYPT2_H
#define JVO_CRYPT_JVOCRYPT2_H

#include "jvo/LogHelper.h"

extern "C" {

/* Starts OpenSSL, its dynamic engines and the system's certificate extensions; bit 0 of flags
   also installs OpenSSL's thread locks. */
int JVOCrypt2_Initialize(int flags);
int JVOCrypt2_Uninitialize(void);
/* Installs the logging table for this library and the OCSP and time-stamp libraries. */
int JVOCrypt2_InitializeLogging(const JVO_LogInterface* table);

}

#endif
