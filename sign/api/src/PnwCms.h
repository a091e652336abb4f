// The Pnw interface's readers of CMS and CAdES signatures: the signers of a decoded signature,
// their certificates and signature time stamps.
#pragma once

#include <memory>

#include "PnwLibrary.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/X509Certificate.h"

namespace PenwickLib {

// Handle CMS__, tag "PNW3".
class Cms : public HandleObject<Cms> {
 public:
  static constexpr char kTag[5] = "PNW3";

  // Decodes the Base64 DER of a CMS SignedData; the libraries' exceptions on failure.
  explicit Cms(const char* base64);

  unsigned long GetCountSignatures() const;
  // The signer certificate of signature i: CRYPT_NO_SIGNER without signers, CRYPT_OUT_OF_BOUNDS
  // past the end, CRYPT_SIGNER_CERTIFICATE_NOT_FOUND when the signature carries none.
  const JVOCrypt2Lib::X509Certificate& GetSignatureCertificate(unsigned long index) const;

 private:
  std::unique_ptr<JVOCrypt2Lib::SignedCms> m_cms;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::SignedCms::SignerInfo>* m_signers = nullptr;  // inside m_cms
};

// Handle CADES__, tag "PNW4" (shared with PADES__, which differs in size).
class Cades : public HandleObject<Cades> {
 public:
  static constexpr char kTag[5] = "PNW4";

  explicit Cades(const char* base64);

  unsigned long GetCountSignatures() const;
  const JVOCrypt2Lib::X509Certificate& GetSignatureCertificate(unsigned long index) const;
  // 2 when signature i has a signature time stamp, else 1.
  int GetSignatureProfile(unsigned long index) const;
  unsigned long GetSignatureCountTimeStamps(unsigned long index) const;
  // The DER of time stamp j of signature i; empty when the signature has none
  // (CRYPT_OUT_OF_BOUNDS for j past the end of a non-empty list).
  JVOCrypt2Lib::CryptArray<unsigned char> GetSignatureTimeStampDer(unsigned long index, unsigned long stamp) const;

 private:
  const JVOCrypt2Lib::SignedCades::SignerInfo& Signature(unsigned long index) const;

  std::unique_ptr<JVOCrypt2Lib::SignedCades> m_cades;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::SignedCades::SignerInfo>* m_signers = nullptr;  // inside m_cades
};

}  // namespace PenwickLib
