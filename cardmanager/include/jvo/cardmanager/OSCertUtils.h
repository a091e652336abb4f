// The operating system's certificate services for the card manager: the certificate panel and
// the user's trust store (the NSS database in ~/.pki/nssdb, which desktop programs read).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the DER certificate to the user's trust store as a trusted CA ("C,C,C"); one already
   there counts as added and is trusted again. 0 added and trusted, 2 failure. */
int JVOOS_ImportCertToTrusted(const void* der, int length);

#ifdef __cplusplus
}
#endif
