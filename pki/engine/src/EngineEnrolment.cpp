// The engine's key generation and request operations.
#include <sstream>

#include "EngineFrame.h"
#include "jvo/Locations.h"
#include "jvo/pki/CmfFile.h"
#include "jvo/pki/MyError.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/engine/InstallCert.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

// Gathers a certificate request, signs it with the card's key and later stores the issued
// certificates on the card. Subject attributes and extensions collect in the member request, while
// currentKey describes the key that JVOpki_KeyGenerate makes and JVOpki_CreatePKCS10 signs with.
// JVOpki_EnrollX509 does not use currentKey: it asks the card which public keys still lack a
// certificate. Settings such as the attribute string type, the key length and the signature
// algorithm are read when an operation runs, so they must be set before it. Operations that need a
// login hold a CardLogins for the length of their work.
std::string EnrolmentUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }
std::wstring EnrolmentWide(const std::string& text) { return TUtil::MultiByte2WideChar(text.c_str()); }

// Turns the request builder's own codes into the engine's. A builder code without a case here
// comes out as PKI_E_INTERNAL, so a new one needs its own line to be told apart.
long BuilderResult(int code) {
  switch (code) {
    case PKCS10::kOk: return 0;
    case PKCS10::kNoDigest: return PKI_E_UNKNOWN_ALGORITHM;
    case PKCS10::kTokenFailed: return PKI_E_CANCELLED;
    case PKCS10::kWrongPin: return PKI_E_WRONG_PIN;
    case PKCS10::kPinBlocked: return PKI_E_PIN_BLOCKED;
    case PKCS10::kSignFailed: return PKI_E_BAD_KEY;
    default: return PKI_E_INTERNAL;
  }
}

}  // namespace

// Operations that this platform lacks still go through Frame, so an engine that is not initialised
// answers with that code first, and the refusal is stored as the last result.
long TJVOPkiDll::JVOpki_HsmEngine_Init(const char*, const char*, int) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_AddAttribute_CSPInfo() {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_AddAttribute_SmartCardInfo() {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_AddAttribute_SmartCardInfoSC() {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_AddAttribute_ObelinCardInfo() {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_RequestImport(const char*) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_RequestedExtension_CRLDistributionPoint_Add(int, const char*) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}

long TJVOPkiDll::JVOpki_AddSubjectAttributeW(const wchar_t* name, const wchar_t* value) {
  return Frame([this, name, value]() -> long {
    if (!name || !value) return PKI_E_INVALIDARG;
    // The converted texts are temporaries that live until the end of the whole expression, which
    // is long enough for the call that takes their c_str(). Do not move the pointers into
    // variables without also keeping the strings.
    return request.AddSubjectAttribute(EnrolmentUtf8(name).c_str(), EnrolmentUtf8(value).c_str(),
                                       JVOPkiTools::CryptoapiCertRdn2Openssl(attributeStringType)) == 0
               ? PKI_OK
               : PKI_E_NOT_SUPPORTED;
  });
}

long TJVOPkiDll::JVOpki_RemoveSubjectAttribute(const char* name) {
  // Tested ahead of Frame because Frame would store the code and return it zero-extended. Dropping
  // this line would change both the value the caller sees and the last result.
  if (!IsInitialized()) return static_cast<long>(static_cast<int32_t>(PKI_E_NOT_INITIALIZED));
  return Frame([this, name]() -> long {
    if (!name) return PKI_E_INVALIDARG;
    request.RemoveSubjectAttribute(name);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetAttributeStringType(int type) {
  if (!IsInitialized()) return static_cast<long>(static_cast<int32_t>(PKI_E_NOT_INITIALIZED));
  return Frame([this, type] {
    // Any number is taken here; it is translated only when an attribute or other name is added.
    // Those already added were passed on with the type in force at that time.
    attributeStringType = type;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetAttributeStringType(int* type) {
  return Frame([this, type]() -> long {
    if (!type) return PKI_E_INVALIDARG;
    *type = attributeStringType;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_KeyGenerate() {
  return Frame([this] {
    // Lives until the work returns, so the logout happens after the key is made and before Frame
    // stores the result.
    CardLogins logins(cardProvider);
    // Must come before the generation, which receives the label and ID through currentKey.
    currentKey.MakeOrSetKeyLabelID();
    return cardProvider.GenerateRSAKey(currentKey, currentKey);
  });
}

long TJVOPkiDll::JVOpki_KeySelect() {
  return Frame([this]() -> long {
    if (!currentKey.IsKeySet()) return PKI_E_NO_KEY;
    return cardProvider.FindRSAPublicKey(currentKey, nullptr, &currentKey);
  });
}

long TJVOPkiDll::JVOpki_GetKeySpec(unsigned int* spec) {
  return Frame([this, spec]() -> long {
    if (!spec) return PKI_E_INVALIDARG;
    *spec = static_cast<unsigned int>(currentKey.GetKeySpec());
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetKeySpec(unsigned int spec) {
  return Frame([this, spec]() -> long {
    // Checked before the cast, so that only these two values can enter the enumeration by this
    // way.
    if (spec != KEYSPEC_EXCHANGE && spec != KEYSPEC_SIGNATURE) return PKI_E_BAD_ARGUMENT;
    currentKey.SetKeySpec(static_cast<tCAPIKeySpec>(spec));
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetGenKeyFlags(unsigned int* flags) {
  return Frame([this, flags]() -> long {
    if (!flags) return PKI_E_INVALIDARG;
    *flags = static_cast<unsigned int>(currentKey.GetKeyLen());
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetGenKeyFlags(unsigned int flags) {
  return Frame([this, flags] {
    // Only the upper half counts: 134217728 >> 16 gives 2048. The lower 16 bits are dropped, so a
    // value below 65536 passes a length of 0.
    currentKey.SetKeyLen(flags >> 16);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_CreatePKCS10(std::string& out) {
  return Frame([this, &out] {
    // Without a selected slot the key search logs in to each slot it looks at: every one of them
    // is logged out again, whatever the outcome.
    CardLogins logins(cardProvider);
    long result = 0;
    // An empty slot key ID means the key has not been located yet. The search writes what it finds
    // back into currentKey, from which the next step reads the ID anew; a key already located
    // skips the search.
    if (currentKey.GetSlotKeyID().empty()) result = cardProvider.FindRSAPrivateKey(currentKey, nullptr, &currentKey);
    if (result == 0) {
      EVP_PKEY* raw = nullptr;
      result = cardProvider.MakeEVP_PKEY(currentKey.GetSlotKeyID().c_str(), &raw);
      // Takes ownership before the result is looked at, so the key is released on every path;
      // EVP_PKEY_free accepts null. Being declared in the inner block, it is also released before
      // logins ends the card session.
      JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(raw);
      if (result == 0) {
        std::vector<unsigned char> der;
        // The digest is derived from signatureAlgorithmOid; hashAlgorithmOid plays no part in the
        // request.
        result = BuilderResult(
            request.CreatePKCS10(key.get(), JVOPkiTools::Conv2HashAlgOID(signatureAlgorithmOid).c_str(), der));
        std::string text;
        if (result == 0) result = JVOPkiTools::Base64Encode(der, text, 1);
        if (result == 0) {
          // Makes sure that a text which is not empty ends in a line break; a final carriage
          // return counts as one.
          if (!text.empty() && text.back() != '\r' && text.back() != '\n') text += "\n";
          // Reached only when every step succeeded, so a failure leaves the caller's text as it
          // was.
          out = text;
        }
      }
    }
    return result;
  });
}

long TJVOPkiDll::JVOpki_RequestedExtension_ExtKeyUsage_AddOid(const char* oid) {
  return Frame([this, oid]() -> long {
    if (!oid) return PKI_E_INVALIDARG;
    return request.AddExtendedKeyUsage(oid, extensionCritical) == 0 ? PKI_OK : PKI_E_NOT_SUPPORTED;
  });
}

long TJVOPkiDll::JVOpki_RequestedExtension_KeyUsage_SetBit(int bit) {
  return Frame([this, bit]() -> long {
    // Refuses numbers outside 0 to 20 before they reach the bit conversion: 20 passes, 21 and -1
    // do not.
    if (bit < 0 || bit > 20) return PKI_E_BAD_ARGUMENT;
    return request.SetKeyUsage(JVOPkiTools::JVOPkiKUBit2Openssl(bit), extensionCritical) == 0 ? PKI_OK
                                                                                              : PKI_E_NOT_SUPPORTED;
  });
}

long TJVOPkiDll::JVOpki_RequestedExtension_KeyUsage_Reset() {
  // Done outside Frame: the usage bits are cleared and 0 becomes the last result even when the
  // engine is not initialised.
  request.ClearKeyUsage();
  return SetLastError(0);
}

long TJVOPkiDll::JVOpki_RequestedExtension_SubjectAltName_Add(int type, const char* value) {
  return Frame([this, type, value]() -> long {
    if (!value) return PKI_E_INVALIDARG;
    // The caller counts name types from 1 and the builder from 0, so type 3 is passed on as 2.
    return request.AddSubjectAlternativeName(type - 1, value, extensionCritical) == 0 ? PKI_OK : PKI_E_NOT_SUPPORTED;
  });
}

long TJVOPkiDll::JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* oid, const wchar_t* value) {
  return Frame([this, oid, value]() -> long {
    // Empty texts are refused as well as null ones, which is stricter than
    // JVOpki_AddSubjectAttributeW. Each pointer is tested before it is read.
    if (!oid || !*oid || !value || !*value) return PKI_E_INVALIDARG;
    return request.AddSubjectAlternativeName_OtherName(EnrolmentUtf8(oid).c_str(), EnrolmentUtf8(value).c_str(),
                                                       JVOPkiTools::CryptoapiCertRdn2Openssl(attributeStringType),
                                                       extensionCritical) == 0
               ? PKI_OK
               : PKI_E_NOT_SUPPORTED;
  });
}

long TJVOPkiDll::JVOpki_RequestedExtension_SetCritical(const char* oid, int critical) {
  return Frame([this, oid, critical]() -> long {
    if (!oid) return PKI_E_INVALIDARG;
    // Only the key usage extension has a flag to change here. Any other OID succeeds without
    // effect, and any critical value but 0 counts as 1.
    if (std::string(oid) == "2.5.29.15") request.SetKeyUsageCritical(critical ? 1 : 0);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_EnrollX509(const char* certificates, const char* caCertificates, int /*flags*/) {
  return Frame([this, certificates, caCertificates]() -> long {
    if (!certificates) return PKI_E_INVALIDARG;
    CardLogins logins(cardProvider);
    InstallCert install;
    // The list of waiting keys belongs to this local object, so it is built anew on each call and
    // no earlier enrolment can leave a stale one.
    long result = install.LoadPubKeysWithoutCert(&cardProvider);
    if (result != 0) return result;
    // No key waits for a certificate.
    if (install.GetNumPubKeysWithoutCert() == 0) return PKI_E_KEY_CERTIFICATE_NOT_FOUND;
    std::vector<std::string> issued, authorities;
    JVOPkiTools::String2Pems(certificates, issued);
    if (caCertificates) JVOPkiTools::String2Pems(caCertificates, authorities);
    // A text that holds no certificate is not an installation.
    if (issued.empty() && *certificates) return PKI_E_CERTIFICATE_IMPORT;
    // The box tells of certificates to be stored: shown only when one will be, before the PIN
    // prompt; once until the next reset. An unavailable dialog does not stop the enrolment.
    result = install.InstallObtainedCerts(&cardProvider, issued, authorities, [this] {
      if (enrollPrepared) return;
      // Set before the box opens, so a box that fails still counts as shown and is not tried again
      // for the next certificate.
      enrollPrepared = 1;
      dialogBridge.MessageBoxInfo(TSingleton<TResource>::GetInstance()->GetString(RES_CERTIFICATES_TO_CARD),
                                  std::string());
    });
    // A CA container whose certificate was not taken: a warning (the result stays that of the
    // issued certificates).
    for (const auto& refused : install.RefusedContainers()) {
      std::wostringstream line;
      line << L"CA certifikat z kontejneru CMF c. " << refused.first << L" nebyl nainstalovan: ";
      // The reason for the refusal picks the wording. Every code without a case is told as a
      // verification key that cannot be loaded, with the key file's path, so a new reason needs
      // its own case.
      switch (refused.second) {
        case TCmfFile::kBadMagic: line << L"kontejner nema znacku JVOCMF"; break;
        case TCmfFile::kBadLength: line << L"delka podpisu kontejneru neni 64, 128 ani 256"; break;
        case TCmfFile::kBadSignature: line << L"podpis kontejneru neni platny"; break;
        default:
          line << L"klic pro overeni kontejneru nelze nacist ('" << EnrolmentWide(jvo::locations::CmfKeyFile()) << L"')";
          break;
      }
      g_MyError.AddLineLevel(kWarningLevel, refused.second, line.str().c_str(), "src/EngineEnrolment.cpp", __LINE__);
    }
    return result;
  });
}

}  // namespace JVOPkiLib
