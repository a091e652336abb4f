// The card as one cryptographic provider, "ObelinOSX" of type 1: the card certificate list, the
// card logic and the card's object map in one object, and the card manager's version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jvo/pki/engine/JVOPkiCertStore.h"
#include "jvo/pki/engine/JVOPkiSigner.h"
#include "jvo/pki/engine/PKCS11Card.h"
#include "jvo/pki/engine/Pkcs11Store.h"

namespace JVOPkiLib {

class Pkcs11CSP : public JVOPkiCertStore, public PKCS11Card {
 public:
  // Kinds of provider information.
  enum sgGetProviderInfo : int {
    PROVIDER_VERSION = 0,       // the version word in lower-case hex ("502")
    PROVIDER_VERSION_TEXT = 1,  // "major.minor" of the version word
    PROVIDER_TYPE = 2,          // "1"
    PROVIDER_VERSION_DOTS = 3,  // "major.minor" of the version word
    PROVIDER_NAME_VERSION = 4,  // the card manager's name, a blank and "major.minor"
  };

  // Writes the card vendor's module configuration file when it is missing.
  Pkcs11CSP();
  ~Pkcs11CSP() override;

  unsigned long GetProvType() const { return provType; }
  std::string GetProvName() const { return provName; }
  std::wstring GetProvNameW() const;
  // 0 with the text; PKI_E_UNKNOWN_METHOD for a kind above 4; PKI_E_BAD_PROVIDER when the card
  // manager's version cannot be read (kinds other than 2).
  long GetProviderInfo(sgGetProviderInfo kind, std::string& text) const;

  // Reloads the certificate list and the object map (certificates and public keys) from the
  // cards in the readers; 0 with the provider name, or the first failing step's code.
  long SetPresentCardCSP(std::string& name);
  // Logs out what the certificate list logged into, forgets the list and the map.
  void CloseProvider();
  // Empties the map and fills it from the card (privateKeys: private keys too).
  long LoadPkcs11Store(int privateKeys);
  unsigned long GetCountObjectsFromPkcs11Store() const { return objectStore.Size(); }
  bool GetFromPkcs11Store(int position, struct_Pkcs11StoreItem& item) const;
  bool FindInPkcs11Store(const JVOPKCS11Lib::ByteArrayAttribute& id, struct_Pkcs11StoreItem& item) const;

  // Signs data as JVOPkiSigner::SignCms does with the card key of the certificate (pem, and der
  // its DER): one login through the PIN-dialog library, the slot logged out again. Where the
  // certificate's object lies (slot and CKA_ID) is kept for the next signature with the same
  // certificate, which then does not read the card's certificates again (the key itself is
  // loaded anew after each login: a logout may end its handle). What is kept goes when the
  // provider closes (a new taking-up of the card), the library stops, a signature with it
  // fails, another card is in the slot or the key under the kept id is not the certificate's.
  // contentDone: as JVOPkiSigner::SignCms takes it.
  long SignCms(const std::string& pem, const std::vector<unsigned char>& der, const unsigned char* data, size_t size,
               std::string& out, const JVOPkiSigner::ContentDone& contentDone = JVOPkiSigner::ContentDone());
  // Forgets where the last signer lies.
  void ForgetSigner();

  // The certificate list of the card provider (the first base).
  using JVOPkiCertStore::LogoutAll;
  using PKCS11Card::Logout;

 private:
  std::string provName;
  unsigned long provType;
  Pkcs11Store objectStore;
  // The signer of the last signature: its certificate's DER, the slot, the token there and the
  // CKA_ID of its object.
  std::vector<unsigned char> keptDer;
  JVOPKCS11Lib::Slot* keptSlot = nullptr;
  JVOPKCS11Lib::TokenIdentity keptToken;
  std::vector<unsigned char> keptId;
};

// The card manager's name and version from its bundle information (a property list).
class ObelinApp {
 public:
  virtual ~ObelinApp() {}
  // The text of the first <string> element after <key>KEY</key>; 0 (value untouched) when the
  // key is missing or no <string>...</string> follows it in that order.
  static int GetValueFromPlist(const std::string& plist, const std::string& key, std::string& value);
  // CFBundleName and the numbers of CFBundleShortVersionString ("5.2.1"); 1 when both were read.
  static int GetObelinAbout(std::string& name, unsigned long& major, unsigned long& minor,
                            unsigned long& build);
  // The version word: (major & 0xFF) << 8 | (minor & 0xFF), written only on success.
  static int GetObelinAbout(std::string& name, unsigned long& version);
};

}  // namespace JVOPkiLib
