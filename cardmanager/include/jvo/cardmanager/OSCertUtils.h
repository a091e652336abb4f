// The operating system's certificate services for the card manager: the certificate panel and
// the user's trust store (the NSS database in ~/.pki/nssdb, which desktop programs read).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Shows the DER certificate in the certificate view, a window of its own attached to the main
   window when there is one, and returns at once. 0 shown, 1 the bytes are no certificate. */
int JVOOS_DisplayCert(const void* der, int length);

/* Adds the DER certificate to the user's trust store as a trusted CA ("C,C,C"); one already
   there counts as added and is trusted again. 0 added and trusted, 2 failure. */
int JVOOS_ImportCertToTrusted(const void* der, int length);

#ifdef __cplusplus
}

class QQmlApplicationEngine;
// The engine whose first root object is the main window (not owned); null: no parent window.
void initOSCertUtils(QQmlApplicationEngine* engine);
#endif
