#include "jvo/pki/engine/Pkcs11CSP.h"

#include <sstream>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/pki/LexicalCast.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"

namespace JVOPkiLib {

namespace {

std::string DottedVersion(unsigned long version) {
  return std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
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
  if (kind < 0 || kind > PROVIDER_NAME_VERSION) return kUnknownMethod;
  if (kind == PROVIDER_TYPE) {
    text = lexical_cast<std::string, int>(1);
    return 0;
  }
  if (!read) return kProviderInfo;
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

void Pkcs11CSP::CloseProvider() {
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
  if (!TUtilFile::LoadFromFile(jvo::locations::CardManagerInfo(), plist)) return 0;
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
