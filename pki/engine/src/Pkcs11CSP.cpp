#include "jvo/pki/engine/Pkcs11CSP.h"

#include <openssl/evp.h>

#include <sstream>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/pki/LexicalCast.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/JVOPkiSigner.h"

namespace JVOPkiLib {

namespace {

std::string DottedVersion(unsigned long version) {
  return std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

// The token in the slot; none (all empty) when it cannot be read.
JVOPKCS11Lib::TokenIdentity TokenIn(JVOPKCS11Lib::Slot* slot) {
  JVOPKCS11Lib::TokenIdentity token;
  WrapLibraryErrors([&] { token = slot->GetTokenInfo().GetIdentity(); });
  return token;
}

}  // namespace

Pkcs11CSP::Pkcs11CSP() : provName("ObelinOSX"), provType(1) {
  JVOPkiTools::CreateNewGemaltoPKCS11INIFile();
}

std::wstring Pkcs11CSP::GetProvNameW() const { return TUtil::MultiByte2WideChar(provName.c_str()); }

long Pkcs11CSP::GetProviderInfo(sgGetProviderInfo kind, std::string& text) const {
  std::string name;
  unsigned long version = 0;
  const bool read = ObelinApp::GetObelinAbout(name, version) != 0;
  if (kind < 0 || kind > PROVIDER_NAME_VERSION) return PKI_E_UNKNOWN_METHOD;
  if (kind == PROVIDER_TYPE) {
    text = lexical_cast<std::string, int>(1);
    return 0;
  }
  if (!read) return PKI_E_BAD_PROVIDER;
  switch (kind) {
    case PROVIDER_VERSION: {
      std::ostringstream hex;
      hex << std::hex << version;
      text = hex.str();
      break;
    }
    case PROVIDER_NAME_VERSION:
      text = name + " " + DottedVersion(version);
      break;
    default:
      text = DottedVersion(version);
      break;
  }
  return 0;
}

long Pkcs11CSP::SetPresentCardCSP(std::string& name) {
  CloseProvider();
  long result = LoadStore();
  if (result == 0) result = LoadPkcs11Store(0);
  if (result == 0) name = provName;
  return result;
}

Pkcs11CSP::~Pkcs11CSP() = default;

void Pkcs11CSP::ForgetSigner() {
  keptDer.clear();
  keptSlot = nullptr;
  keptToken = JVOPKCS11Lib::TokenIdentity();
  keptId.clear();
}

long Pkcs11CSP::SignCms(const std::string& pem, const std::vector<unsigned char>& der, const unsigned char* data,
                        size_t size, std::string& out, const JVOPkiSigner::ContentDone& contentDone) {
  // Another card in the reader since: the kept place means nothing there.
  if (keptSlot && keptDer == der && TokenIn(keptSlot) != keptToken) ForgetSigner();
  if (keptSlot && keptDer == der) {
    EVP_PKEY* loaded = nullptr;
    // The PIN goes to the kept card only, also when another one comes in meanwhile.
    long result = MakeEVP_PKEY(keptSlot, keptId, &loaded, &keptToken);
    JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(loaded);
    // The holder's answer stands; a key that cannot be loaded there is looked for anew below.
    if (result == 0) {
      JVOCrypt2Lib::X509Certificate* cert = nullptr;
      // Whatever ends the signature, the key is taken off and the slot logged out below.
      result = WrapLibraryErrors(
          [&]() -> long {
            cert = &Parsed(std::string(der.begin(), der.end()), false);
            std::unique_ptr<JVOCrypt2Lib::CryptKey> wrapped(JVOCrypt2Lib::CryptKey::CreateKey(key.get()));
            if (!wrapped) return PKI_E_BAD_KEY;
            cert->SetPrivateKey(wrapped.get());
            // The key under the kept id must still be the certificate's own.
            if (!cert->HasPrivateKey()) return PKI_E_BAD_KEY;
            return JVOPkiSigner::SignWith(*cert, data, size, out, contentDone);
          },
          PKI_E_NO_MEMORY);
      if (cert) cert->SetPrivateKey(nullptr);  // the key goes with this login
    }
    key.reset();
    Logout(keptSlot);
    if (result == 0 || IsHolderAnswer(result)) return result;
    ForgetSigner();
    if (result != PKI_E_BAD_KEY) return result;
  }
  const long result = JVOPkiSigner::SignCms(GetCertStore(), pem, data, size, out, contentDone);
  if (result != 0) return result;
  // Where the key that signed lies, as the search for it found it.
  ForgetSigner();
  const JVOCrypt2Lib::X509Pkcs11Store::KeyPlace& place = AssignedKeyPlace();
  if (!place.found || place.id.empty()) return 0;
  try {
    JVOPKCS11Lib::Slot* slot = SlotById(place.slot);
    if (!slot) return 0;
    keptSlot = slot;
    keptToken = TokenIn(keptSlot);
    keptId = place.id;
    keptDer = der;
  } catch (...) {
    ForgetSigner();
  }
  return 0;
}

void Pkcs11CSP::CloseProvider() {
  ForgetSigner();
  JVOPkiCertStore::LogoutAll();
  CloseStore();
  objectStore.Clear();
}

long Pkcs11CSP::LoadPkcs11Store(int privateKeys) {
  objectStore.Clear();
  int kinds = JVOPKCS11Lib::Slot::Certificates | JVOPKCS11Lib::Slot::PublicKeys;
  if (privateKeys) kinds |= JVOPKCS11Lib::Slot::PrivateKeys;
  return PKCS11Card::LoadPkcs11Store(kinds, objectStore);
}

bool Pkcs11CSP::GetFromPkcs11Store(int position, struct_Pkcs11StoreItem& item) const {
  return position >= 0 && objectStore.Get(static_cast<unsigned long>(position), item) != 0;
}

bool Pkcs11CSP::FindInPkcs11Store(const JVOPKCS11Lib::ByteArrayAttribute& id,
                                  struct_Pkcs11StoreItem& item) const {
  return objectStore.Find(id, item) != 0;
}

int ObelinApp::GetValueFromPlist(const std::string& plist, const std::string& key, std::string& value) {
  const size_t at = plist.find("<key>" + key + "</key>");
  if (at == std::string::npos) return 0;
  const size_t open = plist.find("<string>", at);
  const size_t close = plist.find("</string>", at);
  // A "</string>" before the "<string>" belongs to no value after the key.
  if (open == std::string::npos || close == std::string::npos || close < open + 8) return 0;
  value = plist.substr(open + 8, close - open - 8);
  return 1;
}

int ObelinApp::GetObelinAbout(std::string& name, unsigned long& major, unsigned long& minor,
                              unsigned long& build) {
  std::string plist;
  // A bundle's property list holds a few kilobytes.
  if (!TUtilFile::LoadFromFile(jvo::locations::CardManagerInfo(), plist, 1 << 20)) return 0;
  if (!GetValueFromPlist(plist, "CFBundleName", name)) return 0;
  std::string version;
  if (!GetValueFromPlist(plist, "CFBundleShortVersionString", version)) return 0;
  std::vector<std::string> pieces;
  if (!TUtil::SplitString(version, ".", pieces, 0) || pieces.empty()) return 0;
  major = lexical_cast<unsigned short, std::string>(pieces[0]);
  if (pieces.size() >= 2) minor = lexical_cast<unsigned short, std::string>(pieces[1]);
  if (pieces.size() >= 3) build = lexical_cast<unsigned short, std::string>(pieces[2]);
  return 1;
}

int ObelinApp::GetObelinAbout(std::string& name, unsigned long& version) {
  unsigned long major = 0, minor = 0, build = 0;
  if (!GetObelinAbout(name, major, minor, build)) return 0;
  version = ((major & 0xFF) << 8) | (minor & 0xFF);
  return 1;
}

}  // namespace JVOPkiLib
