// The engine's provider, container and card operations and its certificate queries.
#include <openssl/x509.h>

#include "EngineFrame.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

// Answers questions about the card provider, the objects in its store and the certificates on the
// card. Containers are walked by index and looked up by name in the provider's store, while
// certificates are fetched through JVOPkiTools, optionally limited by a set of issuers. The member
// certificate links several operations: the container lookup, the selection dialog and
// JVOpki_SetCertificate write it, and JVOpki_GetCertificate reads it. Wide-text operations convert
// at the border and work in UTF-8 inside where the helper called needs it. The short forms of the
// certificate operations only call their Ex forms, which hold the Frame.
std::string QueriesUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }
std::wstring QueriesWide(const std::string& text) { return TUtil::MultiByte2WideChar(text.c_str()); }

}  // namespace

// ---- provider, containers, card

long TJVOPkiDll::JVOpki_GetPresentCardCSP(std::string& name) {
  return Frame([this, &name] { return cardProvider.SetPresentCardCSP(name); });
}

long TJVOPkiDll::JVOpki_CSPLoadStore(int /*flags*/, int* count) {
  return Frame([this, count]() -> long {
    if (!count) return PKI_E_INVALIDARG;
    std::string name;
    // The card is selected before its objects are counted. The name is needed only for the call
    // and is dropped; on failure *count keeps its old value.
    const long result = cardProvider.SetPresentCardCSP(name);
    if (result == 0) *count = static_cast<int>(cardProvider.GetCountObjectsFromPkcs11Store());
    return result;
  });
}

long TJVOPkiDll::JVOpki_GetProviderName(std::string& name) {
  return Frame([this, &name] {
    name = cardProvider.GetProvName();
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetProviderName(const char* name) {
  // Compares and changes nothing. The null test must stay first, since comparing a std::string
  // with a null pointer is undefined.
  return Frame([this, name] { return name && cardProvider.GetProvName() == name ? PKI_OK : PKI_E_BAD_PROVIDER; });
}

long TJVOPkiDll::JVOpki_SetProviderType(unsigned int type) {
  return Frame([this, type] { return type == cardProvider.GetProvType() ? PKI_OK : PKI_E_BAD_PROVIDER_TYPE; });
}

long TJVOPkiDll::JVOpki_GetProviderType(unsigned int* type) {
  return Frame([this, type]() -> long {
    if (!type) return PKI_E_INVALIDARG;
    *type = static_cast<unsigned int>(cardProvider.GetProvType());
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetProviderVersion(std::string& version) {
  return Frame([this, &version] { return cardProvider.GetProviderInfo(Pkcs11CSP::PROVIDER_VERSION, version); });
}

long TJVOPkiDll::JVOpki_EnumProviders(int index) {
  // There is exactly one provider, so index 0 exists and every other index, negative ones
  // included, ends the enumeration.
  return Frame([index] { return index == 0 ? PKI_OK : PKI_E_NO_MORE_ITEMS; });
}

long TJVOPkiDll::JVOpki_EnumContainers(int index, int /*flags*/, std::string& name) {
  return Frame([this, index, &name]() -> long {
    struct_Pkcs11StoreItem item;
    // The store decides whether the index exists; a refusal is the normal end of the walk and
    // leaves name untouched.
    if (!cardProvider.GetFromPkcs11Store(index, item)) return PKI_E_NO_MORE_ITEMS;
    name = item.GetSlotObjectID();
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetPubKeyHashContainer(const char* container, const char* hashOid, int /*kind*/,
                                               int /*flags*/, std::string& hash) {
  return Frame([this, container, hashOid, &hash]() -> long {
    // Both results are cleared even before the arguments are checked. Otherwise a failed lookup
    // would leave the certificate of an earlier one for JVOpki_GetCertificate to hand out.
    hash.clear();
    certificate.clear();
    if (!container || !*container || !hashOid || !*hashOid) return PKI_E_INVALIDARG;
    JVOPkiKey key;
    key.SetCSPKeyName(container);
    JVOPKCS11Lib::ByteArrayAttribute id;
    struct_Pkcs11StoreItem item;
    // The container name is turned into a key ID, and that ID finds the store item. A name that
    // yields no ID and an ID that is not in the store give the same code.
    if (!key.GetAttrID(id) || !cardProvider.FindInPkcs11Store(id, item)) return PKI_E_NOT_FOUND;
    // A certificate takes precedence; the hash is made only for a key that has none yet.
    if (!item.certificate.value.IsSet()) {
      if (!item.publicKey.id.IsSet() || !item.publicKey.modulus.IsSet()) return PKI_E_NOT_FOUND;
      std::vector<unsigned char> digest;
      // The hash covers the bytes of the modulus alone, without the exponent or any encoding
      // around them, so it differs from a hash over the whole encoded public key.
      if (!JVOPkiTools::ComputeHash(item.publicKey.modulus.GetValue(), hashOid, digest)) return PKI_E_NOT_FOUND;
      hash = TUtil::Bin2HexStr(digest, 0, nullptr);
      return 0L;
    }
    const auto& der = item.certificate.value.GetValue();
    JVOCrypt2Lib::X509Certificate cert;
    // The stored bytes must load as a certificate before the member is set, so what
    // JVOpki_GetCertificate returns afterwards is the PEM form of a certificate that could be
    // parsed.
    const long result = JVOPkiTools::LoadCertificateDer(der.GetData(), der.GetSize(), cert);
    if (result != 0) return result;
    const auto pem = cert.ExportPEM();
    certificate.assign(pem.c_str(), pem.length());
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_CmfToPem(const char* cmf, std::string& pem) {
  return Frame([cmf, &pem]() -> long {
    if (!cmf) return PKI_E_INVALIDARG;
    std::vector<unsigned char> container, der;
    long result = JVOPkiTools::Base64Decode(cmf, container);
    if (result != 0) return result;
    // An extraction that reports success but gives no bytes is a failure too; without the second
    // test an empty text would be returned as a certificate.
    if (!JVOPkiTools::GetCertFromCMF(container, der) || der.empty()) return PKI_E_FAIL;
    return JVOPkiTools::Base64Encode(der, pem, 1);
  });
}

long TJVOPkiDll::JVOpki_GetContainerName(std::string& name) {
  return Frame([this, &name] {
    name = currentKey.GetCSPKeyName();
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetProviderContainerName(std::string& name) {
  return Frame([this, &name] {
    // The same text as JVOpki_GetContainerName: the provider keeps no separate container name
    // here.
    name = currentKey.GetCSPKeyName();
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetContainerName(const char* name) {
  return Frame([this, name]() -> long {
    if (!name) return PKI_E_INVALIDARG;
    currentKey.SetCSPKeyName(name);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_KeyContainerDelete(const char* /*name*/) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_DeleteCertificate(const wchar_t* /*certificate*/) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}
long TJVOPkiDll::JVOpki_DeleteExpiredCertificates(unsigned long /*flags*/) {
  return Frame([] { return PKI_E_NOT_ON_PLATFORM; });
}

long TJVOPkiDll::JVOpki_GetCardNumber(std::string& number) {
  return Frame([this, &number] { return cardProvider.GetCardNumber(number); });
}

long TJVOPkiDll::JVOpki_GetSmartCardName(std::wstring& name) {
  return Frame([this, &name] {
    name = cardProvider.GetProvNameW();
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetSmartCardReaderName(std::wstring& name) {
  return Frame([this, &name] { return cardProvider.GetSmartCardReaderName(name); });
}

long TJVOPkiDll::JVOpki_SetSmartCardReaderName(const wchar_t* name) {
  return Frame([this, name] { return cardProvider.SetSmartCardReaderName(name); });
}

// ---- certificate queries

long TJVOPkiDll::JVOpki_ParseCertSubjectToStrW(const wchar_t* pem, int flags, std::wstring& out) {
  return Frame([pem, flags, &out]() -> long {
    if (!pem || !*pem) return PKI_E_INVALIDARG;
    const std::string text = QueriesUtf8(pem);
    X509* cert = TOpenssl::LoadX509FromPEM(text.c_str());
    if (!cert) return PKI_E_CERTIFICATE_PARSING;  // no certificate is no empty name
    // Only flags equal to 2 adds 0x400000 to the print options; it is compared as a whole and not
    // tested as a bit, so 3 prints like 0.
    const std::string name = TOpenssl::X509NamePrint(cert, 1, flags == 2 ? 0x400000 : 0);
    // The printed name is already a string of its own, so the certificate can go before the
    // conversion.
    TOpenssl::FreeX509(cert);
    out = QueriesWide(name);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetCertValW(const wchar_t* pem, int kind, std::wstring& out) {
  return Frame([this, pem, kind, &out]() -> long {
    if (!pem || !*pem) return PKI_E_INVALIDARG;
    std::string value;
    const long result = JVOPkiTools::GetCertVal(cardProvider, QueriesUtf8(pem), kind, value);
    if (result == 0) out = QueriesWide(value);
    return result;
  });
}

long TJVOPkiDll::JVOpki_EnumCertsW(int index, const wchar_t* issuers, std::wstring& out) {
  return JVOpki_EnumCertsExW(index, issuers, 0, out);
}

long TJVOPkiDll::JVOpki_EnumCertsExW(int index, const wchar_t* issuers, int /*flags*/, std::wstring& out) {
  return Frame([this, index, issuers, &out] {
    // The index is widened with its sign and then made unsigned: -1 becomes the largest unsigned
    // long and not some small index.
    long result = JVOPkiTools::GetCert(cardProvider, static_cast<unsigned long>(static_cast<long>(index)), issuers,
                                       0, out);
    // The end of the list is turned into success with an empty text, and out is cleared so that
    // the previous certificate is not taken for a new one.
    if (result == PKI_E_NO_MORE_ITEMS) {
      out.clear();
      result = 0;
    }
    return result;
  });
}

long TJVOPkiDll::JVOpki_SelectCert(const char* issuers, std::string& out) {
  return JVOpki_SelectCertEx(issuers, 1, out);
}

long TJVOPkiDll::JVOpki_SelectCertEx(const char* issuers, int /*flags*/, std::string& out) {
  return Frame([this, issuers, &out]() -> long {
    STACK_OF(X509)* set = nullptr;
    // Null or empty issuers leave set null, which stands for no limit by issuer; a text that
    // cannot be loaded stops the operation before the card is read.
    if (issuers && *issuers && !TOpenssl::LoadX509Stack(issuers, &set)) return PKI_E_BAD_ARGUMENT;
    Certificates list;
    const unsigned long count = cardProvider.GetCountCertificates();
    for (unsigned long i = 0; i < count; ++i) {
      std::string pem;
      // One certificate that cannot be fetched is passed over, so the dialog still offers the
      // others.
      if (JVOPkiTools::GetCert(cardProvider, i, set, 1, pem) != 0) continue;
      // A certificate that cannot be loaded is left out; its code is not the result.
      JVOCrypt2Lib::X509Certificate cert;
      if (JVOPkiTools::LoadCertificatePEM(pem, cert) != 0) continue;
      const auto der = cert.Export();
      list.emplace_back(der.GetData(), der.GetData() + der.GetSize());
    }
    // The issuers serve only the loop above, so they are released before the dialog, and the
    // returns below need no clean-up.
    TOpenssl::FreeX509Stack(set);
    std::vector<unsigned char> chosen;
    // Asked even when the list is empty; the dialog's code then decides the outcome.
    long result = dialogBridge.SelectCertificate(list, chosen);
    if (result != 0) return result;
    JVOCrypt2Lib::X509Certificate cert;
    result = JVOPkiTools::LoadCertificateDer(chosen.data(), chosen.size(), cert);
    if (result != 0) return result;
    const auto pem = cert.ExportPEM();
    out.assign(pem.c_str(), pem.length());
    // Remembered as well as returned, so JVOpki_GetCertificate gives the chosen certificate until
    // it is replaced. A cancelled or failed choice leaves the former one in place.
    certificate = out;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetCert(int index, const char* issuers, std::string& out) {
  return JVOpki_GetCertEx(index, issuers, 0, out);
}

long TJVOPkiDll::JVOpki_GetCertEx(int index, const char* issuers, int /*flags*/, std::string& out) {
  return Frame([this, index, issuers, &out] {
    const std::wstring set = issuers ? QueriesWide(issuers) : std::wstring();
    std::wstring pem;
    const long result =
        JVOPkiTools::GetCert(cardProvider, static_cast<unsigned long>(static_cast<long>(index)), set.c_str(), 1, pem);
    // Written only on success. The end of the list reaches the caller as PKI_E_NO_MORE_ITEMS,
    // unlike in JVOpki_EnumCertsExW.
    if (result == 0) out = QueriesUtf8(pem.c_str());
    return result;
  });
}

long TJVOPkiDll::JVOpki_ViewCert(const char* pem) {
  return Frame([this, pem]() -> long {
    if (!pem) return PKI_E_INVALIDARG;
    JVOCrypt2Lib::X509Certificate cert;
    long result = JVOPkiTools::LoadCertificatePEM(pem, cert);
    if (result != 0) return result;
    // The dialog takes DER bytes, so the PEM text is loaded and exported again; der must outlive
    // the call because only a pointer into it is passed.
    const auto der = cert.Export();
    if (der.IsEmpty()) return PKI_E_BASE64_DECODING;
    return dialogBridge.Call_DisplayCertificate(der.GetData(), static_cast<unsigned>(der.GetSize()));
  });
}

long TJVOPkiDll::JVOpki_IsIssued(const char* cert, const char* issuers, int* issued) {
  return Frame([cert, issuers, issued]() -> long {
    if (!issued) return PKI_E_INVALIDARG;
    *issued = cert && issuers ? TOpenssl::IsIssued(cert, issuers) : 0;
    return 0L;
  });
}

// ---- the certificate text

long TJVOPkiDll::JVOpki_GetCertificate(std::string& out) {
  return Frame([this, &out] {
    out = certificate;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetCertificate(const char* text) {
  return Frame([this, text] {
    // The text is stored as it comes, without being parsed. Null clears it, and the test is needed
    // because a std::string must not be assigned from a null pointer.
    if (text)
      certificate = text;
    else
      certificate.clear();
    return 0L;
  });
}

}  // namespace JVOPkiLib
