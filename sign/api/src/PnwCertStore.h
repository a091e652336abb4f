// The Pnw interface's certificate stores: PEM text, a Base64 PKCS#12 file with its password, or
// the card. They offer their end-entity certificates for listing, searching and signing.
#pragma once

#include <memory>

#include "PnwLibrary.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Store.h"

namespace PenwickLib {

// Handle CERTSTORE__, tag "PNW0".
class CertStore : public HandleObject<CertStore> {
 public:
  static constexpr char kTag[5] = "PNW0";
  enum StoreType : int { MemoryStore = 0, Pkcs11Store = 3 };
  // Search types of FindCertificate.
  enum FindType : int { FindSame = 1, FindRenewal = 2, FindLastExpiring = 3, FindTwin = 4 };

  // Every certificate of a PEM text (an empty text: CRYPT_INVALID_PARAMETER).
  explicit CertStore(const char* pem);
  // A PKCS#12 file in Base64 with its password (null: none).
  CertStore(const char* base64Pkcs12, const wchar_t* password);
  // The card: 0 refuses (crypto code 100), anything else opens the token store.
  explicit CertStore(int open);
  ~CertStore();

  // Drops CA and self-signed certificates from the list, keeping the store's order.
  void CertificatesCollectionFilter();

  unsigned long GetCountCertificates() const { return m_certificates.GetSize(); }
  // Index past the list: CRYPT_OUT_OF_BOUNDS.
  void GetCertificatePem(unsigned long index, JVOCrypt2Lib::StlString& pem) const;
  void GetCertificateDer(unsigned long index, JVOCrypt2Lib::CryptArray<unsigned char>& der) const;
  const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& GetCertificates() const { return m_certificates; }

  // Searches the list from start (FindType); true with the position in index.
  bool FindCertificate(const JVOCrypt2Lib::X509Certificate& given, int type, unsigned long start,
                       unsigned long& index) const;
  bool FindCertificatePem(const char* pem, int type, unsigned long start, unsigned long& index) const;
  bool FindCertificateDer(const unsigned char* der, unsigned long length, int type, unsigned long start,
                          unsigned long& index) const;

  // Attaches the certificate's private key from the store (on the card: the user logs in);
  // CRYPT_SIGNER_KEY_UNUSABLE when the store has none.
  void AssignPrivateKey(JVOCrypt2Lib::X509Certificate& certificate);
  // Logs out of every slot a card store logged into.
  void LogoutAll();

  JVOCrypt2Lib::X509Store* GetCertStore() const { return m_certStore.get(); }
  int GetCertStoreType() const { return m_certStoreType; }
  const JVOCrypt2Lib::CryptArray<unsigned char>& GetPkcs12() const { return m_pkcs12; }
  const JVOCrypt2Lib::StlStringW& GetPkcs12Password() const { return m_pkcs12Password; }
  const JVOCrypt2Lib::StlStringW& GetStoreName() const { return m_storeName; }
  int GetMachineStore() const { return m_machineStore; }

  // Stores of the built-in root and CA certificates; null when they cannot be made (as when the
  // build names no bundle).
  static CertStore* CreateDefaultRoot();
  static CertStore* CreateDefaultCa();

 private:
  void TakeCertificates();

  int m_certStoreType = MemoryStore;
  std::unique_ptr<JVOCrypt2Lib::X509Store> m_certStore;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> m_certificates;
  JVOCrypt2Lib::CryptArray<unsigned char> m_pkcs12;
  JVOCrypt2Lib::StlStringW m_pkcs12Password;
  JVOCrypt2Lib::StlStringW m_storeName;
  int m_machineStore = 0;
};

// The built-in bundles (PEM texts, empty unless the build named files).
extern const char kDefaultRootPem[];
extern const char kDefaultCaPem[];

}  // namespace PenwickLib
