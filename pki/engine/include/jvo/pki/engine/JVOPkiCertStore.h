// The list of end-entity certificates on the card(s): a copy of the crypto library's token store
// without CA and self-signed certificates, in card order (slot by slot in the module's order,
// within a slot as the token lists them). Positions in it are the certificate indices callers,
// dialogs and signing exchange. A snapshot until the next load.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Pkcs11Store.h"

namespace JVOPkiLib {

class JVOPkiCertStore {
 public:
  JVOPkiCertStore() = default;
  virtual ~JVOPkiCertStore() {}
  JVOPkiCertStore(const JVOPkiCertStore&) = delete;
  JVOPkiCertStore& operator=(const JVOPkiCertStore&) = delete;

  // Reloads the list; 0, 0x8781xxxx for a crypto-library failure (CRYPT_CARD_NOT_INSERTED: no
  // token), 0x8009000E for any other. The list is empty after a failure.
  long LoadStore();
  // Forgets the card store's slots (no logout) and empties the list.
  void CloseStore();
  void CertificatesCollectionFilter();
  JVOPkiCertStore& GetCertStore() { return *this; }

  unsigned long GetCountCertificates() const;
  // 0 with the PEM text / DER bytes; PKI_E_CERTIFICATE_NOT_FOUND past the end or for an empty
  // export.
  long GetCertificate(unsigned long position, std::string& pem) const;
  long GetCertificateDer(unsigned long position, std::vector<unsigned char>& der) const;
  // Mode 1 the same certificate (first match); 2 a renewal (same subject, issuer and category,
  // expiring later; the latest); 3 the same without the bound; 4 the twin (same twin identifier,
  // exactly one of the two qualified; first match). 1 with the position, 0 when none.
  int FindCertificate(const JVOCrypt2Lib::X509Certificate& certificate, int mode, unsigned long start,
                      unsigned long& position) const;
  long FindCertificateDer(const std::vector<unsigned char>& der, unsigned long& position) const;
  long FindCertificatePem(const std::string& pem, unsigned long& position) const;
  // Logs out of every slot the card store logged into; never fails.
  void LogoutAll();
  // 0 when the card holds the certificate and it now carries the card's private key (an engine
  // key); PKI_E_SIGNER_KEY when the card store does not find it.
  long AssignPrivateKey(JVOCrypt2Lib::X509Certificate& certificate);
  // Where the key of the last AssignPrivateKey lies (the card store's LoadedKeyPlace).
  const JVOCrypt2Lib::X509Pkcs11Store::KeyPlace& AssignedKeyPlace() const { return cardStore.LoadedKeyPlace(); }

  // The certificate of a PEM text (pem true) or of DER bytes, parsed once: the last few texts'
  // certificates are kept, since a request asks for several values of one certificate and then
  // signs with it, and the next request names the same one (decoding a certificate's key is
  // slow in OpenSSL 3). CryptException when the text is no certificate. The object stays the
  // cache's; a caller that gives it a key takes it off again.
  JVOCrypt2Lib::X509Certificate& Parsed(const std::string& text, bool pem) const;

 protected:
  const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& Certificates() const { return certificates; }

 private:
  JVOCrypt2Lib::X509Pkcs11Store cardStore;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> certificates;
  // Newest first: (pem ? "P" : "D") + the text, and its certificate.
  mutable std::list<std::pair<std::string, std::unique_ptr<JVOCrypt2Lib::X509Certificate>>> parsed;
};

}  // namespace JVOPkiLib
