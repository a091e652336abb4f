/* Start-up and shut-down of the crypto library (with the time-stamp library), its PKCS#11 part
   and its logging. Each returns 1 for success and 0 for failure, and raises nothing. */
#ifndef JVO_CRYPT_JVOCRYPT2_H
#define JVO_CRYPT_JVOCRYPT2_H

#include <wchar.h>

#include "jvo/LogHelper.h"

extern "C" {

/* Starts OpenSSL and the system's certificate extensions; bit 0 of flags also installs OpenSSL's
   thread locks. */
int JVOCrypt2_Initialize(int flags);
int JVOCrypt2_Uninitialize(void);
/* Installs the PKCS#11 module (the card's Cryptoki library) for the token stores and, with an
   engine path, readies the card's private keys over the same module, with the PIN-dialog library
   asking for PINs (the path itself is not opened: the card signs through the token library). A
   module already installed: 1, nothing else is done. When the PIN-dialog library cannot be
   opened, no module stays installed. */
int JVOCrypt2_InitializePkcs11(const wchar_t* modulePath, const wchar_t* enginePath);
/* Removes the module, then the card keys. */
int JVOCrypt2_UninitializePkcs11(void);
/* Installs the logging table for this library and the OCSP and time-stamp libraries. */
int JVOCrypt2_InitializeLogging(const JVO_LogInterface* table);

}

#endif
