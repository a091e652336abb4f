// Installation of issued certificates on the card: the card's RSA public keys without a
// certificate are found per slot, certificates are matched to them by the SHA-1 of the RSA
// modulus and written next to them, with the issuing CA certificate from a verified CMF
// container when the slot does not hold it yet. Lives for one enrolment.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jvo/crypt/Containers.h"

namespace JVOCrypt2Lib {
class X509Certificate;
}
namespace JVOPKCS11Lib {
class Slot;
class X509Certificate;
}  // namespace JVOPKCS11Lib

namespace JVOPkiLib {

class PKCS11Card;
using ByteString = std::vector<unsigned char>;

// Shorter first, then by the first differing byte (unsigned).
struct tByteVectCompare {
  bool operator()(const ByteString& a, const ByteString& b) const {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};

struct GetCertCardInfo {
  // Each RSA key without certificate: the SHA-1 of its modulus and its CKA_ID.
  std::vector<std::pair<ByteString, ByteString>> pubKeys;
  std::vector<ByteString> caKeyIds;      // subject key identifiers of the slot's CA certificates
};

class InstallCert {
 public:
  InstallCert() = default;
  virtual ~InstallCert() {}

  // Scans every slot with a token; 0, PKI_E_BAD_ARGUMENT for a null card, or the module loader's
  // code.
  long LoadPubKeysWithoutCert(PKCS11Card* card);
  // The number of RSA public keys without a certificate found by the scan, over all slots.
  unsigned long GetNumPubKeysWithoutCert() const;
  // Writes each issued certificate next to its key (logging in once per slot); 0 when every text
  // was installed exactly once, else PKI_E_CERTIFICATE_IMPORT; card and library failures as codes.
  // beforeWrite, when given, runs once before the first login (something will be written).
  long InstallObtainedCerts(PKCS11Card* card, const std::vector<std::string>& certificatePems,
                            const std::vector<std::string>& caTexts, const std::function<void()>& beforeWrite = {});
  // The CMF containers of the last installation whose certificate was not taken: the position of
  // the container among the CA texts (from 1) and TCmfFile's result (1 to 4).
  const std::vector<std::pair<size_t, int>>& RefusedContainers() const { return refusedContainers; }
  std::vector<ByteString> GetAllDigests() const;

  static ByteString GetSubjectKeyID(const JVOPKCS11Lib::X509Certificate* object);
  // Big-endian, minimal length; empty for a key that is not RSA.
  static ByteString GetPublicKeyModulus(const JVOCrypt2Lib::X509Certificate& cert);
  static bool IsCMF(const char* text);
  static std::string CleanPEM(const char* text);
  // Writes the certificate with the CKA_ID keyId (its key's), or without one the SHA-1 of its own
  // RSA modulus.
  static void ImportCert(JVOPKCS11Lib::Slot* slot, const JVOCrypt2Lib::X509Certificate& cert,
                         const ByteString& keyId = ByteString());

 private:
  std::map<unsigned long, GetCertCardInfo> slotInfo;
  std::vector<std::pair<size_t, int>> refusedContainers;
};

ByteString ConvertVector(const JVOCrypt2Lib::CryptArray<unsigned char>& bytes);

}  // namespace JVOPkiLib
