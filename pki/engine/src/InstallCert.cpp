/*
 * Installs newly issued certificates next to the RSA keys on the cards that still lack one.
 * LoadPubKeysWithoutCert surveys each slot and stores in slotInfo the certificate-less keys and
 * the key identifiers of the CA certificates found there. InstallObtainedCerts then works from
 * that record, not from a new search, so the survey has to come first: without it no key matches
 * and the installation ends in PKI_E_CERTIFICATE_IMPORT. Issued certificates and card keys are
 * matched by the SHA-1 of the modulus, and a certificate is matched to its CA by key identifier.
 */
#include "jvo/pki/engine/InstallCert.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>

#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pkcs11/KeyIdentifier.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pki/CmfFile.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/PKCS11Card.h"

namespace JVOPkiLib {

using JVOPKCS11Lib::Object;
using JVOPKCS11Lib::PKCS11Vector;
using JVOPKCS11Lib::Slot;

namespace {

// The objects of one search, released on every path.
class Objects {
 public:
  // The list is owned here, so a pointer taken from At() must not be used after this object is
  // gone.
  Objects(Slot* slot, Slot::ObjectType kinds) : list(slot->FindObjects(kinds)) {}
  ~Objects() { Slot::FreeObjectList(list); }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  unsigned long Size() const { return list.GetSize(); }
  Object* At(unsigned long i) const { return list.GetAt(i); }

 private:
  PKCS11Vector<Object*> list;
};

// The SHA-1 of an RSA modulus, the way the card's identifiers are made.
JVOPKCS11Lib::PKCS11Array<unsigned char> ModulusKeyId(const ByteString& modulus) {
  return JVOPKCS11Lib::KeyIdFromModulus(
      JVOPKCS11Lib::PKCS11Array<unsigned char>(modulus.data(), static_cast<unsigned long>(modulus.size())));
}

ByteString ToByteString(const JVOPKCS11Lib::PKCS11Array<unsigned char>& bytes) {
  return ByteString(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

}  // namespace

ByteString ConvertVector(const JVOCrypt2Lib::CryptArray<unsigned char>& bytes) {
  return ByteString(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

// Gives an empty result for a null object or one without a value. The DER is parsed anew on each
// call, and an error raised by the parser passes through, which is why the survey wraps its call.
ByteString InstallCert::GetSubjectKeyID(const JVOPKCS11Lib::X509Certificate* object) {
  if (!object || !object->value.IsSet()) return ByteString();
  const auto& der = object->value.GetValue();
  JVOCrypt2Lib::X509Certificate cert(der.GetData(), static_cast<long>(der.GetSize()));
  return ConvertVector(cert.GetSubjectKeyId());
}

// The key from X509_get0_pubkey is borrowed and must not be freed, while EVP_PKEY_get_bn_param
// allocates n, which is freed here. BN_bn2bin writes big-endian bytes without leading zeros, so a
// 2048-bit modulus gives exactly 256 bytes. An empty result means that there is no usable plain
// RSA key; callers test for that.
ByteString InstallCert::GetPublicKeyModulus(const JVOCrypt2Lib::X509Certificate& cert) {
  EVP_PKEY* key = cert.GetX509() ? X509_get0_pubkey(cert.GetX509()) : nullptr;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return ByteString();
  BIGNUM* n = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n)) return ByteString();
  ByteString bytes(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  BN_free(n);
  return bytes;
}

bool InstallCert::IsCMF(const char* text) { return text && std::strstr(text, "-----BEGIN CMF-----"); }

std::string InstallCert::CleanPEM(const char* text) {
  std::string clean = text ? text : "";
  for (const char* piece : {"-----BEGIN CMF-----", "-----END CMF-----", "\n", "\r"}) TUtil::RemoveSubstr(clean, piece);
  return clean;
}

// Writes one certificate object; the slot must already be logged in, which InstallObtainedCerts
// sees to. An error from CreateObject is not caught here.
void InstallCert::ImportCert(Slot* slot, const JVOCrypt2Lib::X509Certificate& cert, const ByteString& keyId) {
  JVOPKCS11Lib::X509Certificate object;
  // CKA_TOKEN makes it a lasting object on the card; a session object would vanish when the
  // session closes.
  object.token.SetValue(1);
  const auto& subject = cert.GetSubject();
  object.subject.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(subject.GetData(), subject.GetSize()));
  const auto der = cert.Export();
  object.value.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(der.GetData(), der.GetSize()));
  // The certificate is written with its CKA_ID: the key's, or the SHA-1 of its own RSA modulus
  // (what the card's module gives one written without); none for another kind of key.
  if (!keyId.empty()) {
    object.id.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(keyId.data(), static_cast<unsigned long>(keyId.size())));
  } else {
    const ByteString modulus = GetPublicKeyModulus(cert);
    if (!modulus.empty()) object.id.SetValue(ModulusKeyId(modulus));
  }
  slot->CreateObject(&object);
}

// Finds the RSA public keys for which the slot holds no X.509 certificate with the same CKA_ID.
// Having no card in a slot counts as success with nothing recorded.
long InstallCert::LoadPubKeysWithoutCert(PKCS11Card* card) {
  if (!card) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors([&]() -> long {
    PKCS11Vector<Slot*> slots;
    const long result = card->SlotsWithToken(slots);
    if (result == PKI_E_NO_SMARTCARD) return 0;  // no slot: counted by the caller
    if (result != 0) return result;
    for (unsigned long i = 0; i < slots.GetSize(); ++i) {
      Slot* slot = slots.GetAt(i);
      GetCertCardInfo info;
      // Keyed by CKA_ID so that the certificate pass can strike keys out. The pointers are
      // borrowed from publicKeys below, and a key without a CKA_ID never gets in, since it could
      // not be paired with a certificate.
      std::map<JVOPKCS11Lib::PKCS11Array<unsigned char>, JVOPKCS11Lib::RSAPublicKey*> keys;
      Objects publicKeys(slot, Slot::PublicKeys);
      for (unsigned long k = 0; k < publicKeys.Size(); ++k) {
        auto* key = dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(publicKeys.At(k));
        if (key && key->keyType.IsSet() && key->keyType.GetValue() == JVOPKCS11Lib::KeyType::Rsa && key->id.IsSet())
          keys[key->id.GetValue()] = key;
      }
      Objects certificates(slot, Slot::Certificates);
      for (unsigned long c = 0; c < certificates.Size(); ++c) {
        auto* cert = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(certificates.At(c));
        if (!cert || !cert->certificateType.IsSet() ||
            cert->certificateType.GetValue() != JVOPKCS11Lib::CertificateType::X509)
          continue;
        // The pairing goes by CKA_ID alone; the moduli are not compared here.
        if (cert->id.IsSet()) keys.erase(cert->id.GetValue());
        if (cert->certificateCategory.IsSet() &&
            cert->certificateCategory.GetValue() == JVOPKCS11Lib::CertificateCategory::Authority) {
          // A damaged CA object is no CA on the card (the listing notes it).
          WrapLibraryErrors([&] { info.caKeyIds.push_back(GetSubjectKeyID(cert)); });
        }
      }
      // What is left has no certificate. Each pair holds the SHA-1 of the modulus first, for
      // finding the issued certificate, and the key's real CKA_ID second, for writing it; the two
      // may differ when the key was made with an identifier of its own.
      for (const auto& entry : keys)
        if (entry.second->modulus.IsSet())
          info.pubKeys.emplace_back(ToByteString(JVOPKCS11Lib::KeyIdFromModulus(entry.second->modulus.GetValue())),
                                    ToByteString(entry.first));
      // The slot's whole entry is replaced, so a repeated survey does not count the same keys
      // twice.
      slotInfo[static_cast<unsigned long>(slot->GetSlotID())] = info;
    }
    return 0;
  });
}

unsigned long InstallCert::GetNumPubKeysWithoutCert() const {
  unsigned long keys = 0;
  for (const auto& slot : slotInfo) keys += static_cast<unsigned long>(slot.second.pubKeys.size());
  return keys;
}

// Success means that as many certificates were written as were given. With two given and one of
// them not RSA, installed is 1 against 2 and the result is PKI_E_CERTIFICATE_IMPORT, although the
// first certificate stays on the card. An empty list succeeds before the card is even looked at.
long InstallCert::InstallObtainedCerts(PKCS11Card* card, const std::vector<std::string>& certificatePems,
                                       const std::vector<std::string>& caTexts, const std::function<void()>& beforeWrite) {
  refusedContainers.clear();
  if (certificatePems.empty()) return 0;
  if (!card) return PKI_E_BAD_ARGUMENT;
  Slot* loggedIn = nullptr;  // until the slot's certificates are written
  const long outcome = WrapLibraryErrors([&]() -> long {
    PKCS11Vector<Slot*> slots;
    long result = card->SlotsWithToken(slots);
    // A missing card is let through: the slot loop then does nothing and the count at the end
    // reports the failure.
    if (result != 0 && result != PKI_E_NO_SMARTCARD) return result;

    // The issued certificates are keyed by the SHA-1 of their modulus, the authorities by their
    // subject key identifier. Two certificates for one key share an entry and the later one wins.
    std::map<ByteString, JVOCrypt2Lib::X509Certificate, tByteVectCompare> issued, authorities;
    for (const std::string& pem : certificatePems) {
      JVOCrypt2Lib::X509Certificate cert;
      cert.ImportPEM(pem.c_str());
      const ByteString modulus = GetPublicKeyModulus(cert);
      if (modulus.empty()) continue;  // not RSA: matches no key on the card, counts as not installed
      issued[ToByteString(ModulusKeyId(modulus))] = cert;
    }
    for (size_t position = 0; position < caTexts.size(); ++position) {
      const std::string& text = caTexts[position];
      if (!IsCMF(text.c_str())) continue;
      const std::string clean = CleanPEM(text.c_str());
      if (clean.empty()) continue;
      JVOCrypt2Lib::CryptArray<unsigned char> decoded;
      JVOCrypt2Lib::CryptUtils::Base64Decode(clean.c_str(), decoded);
      std::vector<unsigned char> der;
      const int checked = TCmfFile(decoded.GetData(), decoded.GetSize()).GetCertificate(der);
      if (checked != TCmfFile::kValid) {
        // Positions are reported from 1, so a refused third text is noted as 3. A refused
        // container does not stop the others or the installation.
        refusedContainers.emplace_back(position + 1, checked);
        continue;
      }
      JVOCrypt2Lib::X509Certificate ca(der.data(), static_cast<long>(der.size()));
      authorities[ConvertVector(ca.GetSubjectKeyId())] = ca;
    }

    size_t installed = 0;
    bool announced = false;
    for (unsigned long i = 0; i < slots.GetSize(); ++i) {
      Slot* slot = slots.GetAt(i);
      GetCertCardInfo& info = slotInfo[static_cast<unsigned long>(slot->GetSlotID())];
      for (const auto& key : info.pubKeys) {
        auto found = issued.find(key.first);
        if (found == issued.end()) continue;
        // Login waits for the first matching key of a slot, so a card with nothing to receive asks
        // for no PIN. beforeWrite runs once in the whole installation, ahead of the first login,
        // even when several slots are written.
        if (!loggedIn) {
          if (beforeWrite && !announced) beforeWrite();
          announced = true;
          result = card->Login(slot, JVOPKCS11Lib::UserType::User);
          if (result != 0) return result;
          // Set only after a successful login, so a refused one leads to no logout.
          loggedIn = slot;
        }
        // The CA certificate goes in before the certificate it issued, and only if the survey did
        // not find it on this card and the caller supplied it. With no CA at hand the issued
        // certificate is written all the same.
        const ByteString authorityId = ConvertVector(found->second.GetAuthorityKeyId());
        bool caOnCard = false;
        for (const ByteString& id : info.caKeyIds) caOnCard = caOnCard || id == authorityId;
        auto ca = authorities.find(authorityId);
        if (!caOnCard && ca != authorities.end()) {
          // A CA certificate the card refuses ends the installation (logged out below).
          const long refused = WrapLibraryErrors([&] { ImportCert(slot, ca->second); });
          // Any PKCS#11 error from writing the CA is reported as PKI_E_NOT_FOUND; errors of other
          // families keep their own code.
          if (FamilyOf(refused) == kPkcs11Family) return PKI_E_NOT_FOUND;
          if (refused != 0) return refused;
          // Remembered at once, so a second certificate from the same CA does not write the CA
          // again.
          info.caKeyIds.push_back(authorityId);
        }
        // Written under the key's own CKA_ID, which ties the two together and lets the next survey
        // see that the key has its certificate.
        ImportCert(slot, found->second, key.second);
        ++installed;
      }
      if (loggedIn) card->Logout(loggedIn);
      // Cleared so that the logout after the loop does not repeat this one.
      loggedIn = nullptr;
    }
    return installed == certificatePems.size() ? PKI_OK : PKI_E_CERTIFICATE_IMPORT;
  });
  // Whatever ended the installation early (a refusal, what the card or the crypto library raised)
  // leaves it logged out.
  if (loggedIn) card->Logout(loggedIn);
  return outcome;
}

// Lists the same modulus digests that issued certificates are matched against, slot by slot; a key
// present in two slots appears twice.
std::vector<ByteString> InstallCert::GetAllDigests() const {
  std::vector<ByteString> all;
  for (const auto& entry : slotInfo)
    for (const auto& key : entry.second.pubKeys) all.push_back(key.first);
  return all;
}

}  // namespace JVOPkiLib
