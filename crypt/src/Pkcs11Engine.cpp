#include "jvo/crypt/Pkcs11Engine.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CardLogin.h"
#include "CardRefusal.h"
#include "jvo/Locations.h"
#include "jvo/crypt/CardKey.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/Slot.h"

namespace JVOCrypt2Lib {

void* Pkcs11Engine::m_hEnginePinLib = nullptr;
JVO_EnginePINCbFn Pkcs11Engine::fnEnginePINCb = nullptr;

namespace {

bool g_ready = false;  // this copy's card keys

// The slot and CKA_ID of a key name "slot_<decimal>-id_<hex>"; false for a name of another form.
bool ParseKeyName(const char* keyName, CK_SLOT_ID* slot, std::vector<unsigned char>* id) {
  static const char kPrefix[] = "slot_";
  static const char kId[] = "-id_";
  if (std::strncmp(keyName, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* digits = keyName + sizeof kPrefix - 1;
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  if (errno != 0 || std::strncmp(end, kId, sizeof kId - 1) != 0) return false;
  const char* hex = end + sizeof kId - 1;
  const size_t length = std::strlen(hex);
  if (length == 0 || length % 2 != 0 || std::strspn(hex, "0123456789abcdefABCDEF") != length) return false;
  id->clear();
  Utils::HexStr2Bin(hex, *id);
  *slot = static_cast<CK_SLOT_ID>(value);
  return true;
}

// The user logged in to the slot, unless the token is logged in already, with the PIN from the
// PIN-dialog library (or on the PIN pad).
void LogInForKey(JVOPKCS11Lib::Slot* slot) {
  const CK_STATE state = slot->GetSessionInfo().GetState();
  if (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) return;
  DialogCallbacks callbacks(static_cast<const JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb()));
  slot->Login(JVOPKCS11Lib::UserType::User, {CKR_USER_ALREADY_LOGGED_IN});
}

// The key load's code for a failure of the token library.
int KeyLoadFailure(const JVOPKCS11Lib::PKCS11Exception& e) {
  if (const int refusal = LoginRefusal(e.code)) return refusal;
  using JVOPKCS11Lib::PKCS11Exception;
  if (e.code == JVOPKCS11Lib::PKCS11_CARD_IN_USE) return CRYPT_CARD_IN_USE;
  if (e.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY) return CRYPT_CARD_SERVICE_BUSY;
  // The card, or the device behind the module, went.
  if (PKCS11Exception::CardGone(e.code)) return CRYPT_CARD_NOT_INSERTED;
  for (CK_RV gone : {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_SLOT_ID_INVALID, CKR_SESSION_HANDLE_INVALID,
                     CKR_SESSION_CLOSED, CKR_OBJECT_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID})
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(gone)) return CRYPT_CARD_NOT_INSERTED;
  return CRYPT_PRIVATE_KEY_UNREADABLE;
}

}  // namespace

Pkcs11Engine::Pkcs11Engine() = default;
Pkcs11Engine::~Pkcs11Engine() = default;

int Pkcs11Engine::IsLoaded() { return g_ready ? 1 : 0; }

int Pkcs11Engine::Load(const StlStringW& enginePath, const StlStringW& modulePath) {
  if (g_ready) return 1;
  // A library left open by an earlier failed load is replaced, not leaked.
  if (m_hEnginePinLib) dlclose(m_hEnginePinLib);
  fnEnginePINCb = nullptr;
  m_hEnginePinLib = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!m_hEnginePinLib) return 0;
  fnEnginePINCb = reinterpret_cast<JVO_EnginePINCbFn>(dlsym(m_hEnginePinLib, JVO_PINDIALOG_ENGINE_PIN_CB));
  if (!fnEnginePINCb) return 0;
  const std::string engine = Utils::WideChar2String(enginePath.c_str(), false);
  const std::string module = Utils::WideChar2String(modulePath.c_str(), false);
  return LoadEngine("pkcs11", engine.c_str(), module.c_str());
}

int Pkcs11Engine::LoadEngine(const char* id, const char* soPath, const char* modulePath) {
  if (!id || !soPath || !modulePath) return 0;
  g_ready = true;
  return 1;
}

int Pkcs11Engine::Finish() {
  JVOPKCS11Lib::CardLock::Scope card{JVOPKCS11Lib::CardLock::Scope::Anyway()};
  const bool ready = g_ready;
  g_ready = false;
  if (m_hEnginePinLib) {
    dlclose(m_hEnginePinLib);
    m_hEnginePinLib = nullptr;
  }
  fnEnginePINCb = nullptr;
  return ready ? 1 : 0;
}

void* Pkcs11Engine::GetEnginePinCb() {
  if (!fnEnginePINCb) return nullptr;
  void* table = nullptr;
  fnEnginePINCb(&table);
  return table;
}

StlString Pkcs11Engine::KeyName(unsigned long slotID, const unsigned char* id, size_t idLength) {
  std::string name = "slot_" + std::to_string(slotID) + "-id_" + Utils::Bin2HexStr(id, idLength, 0, nullptr);
  return StlString(name.c_str());
}

EVP_PKEY* Pkcs11Engine::LoadPrivateKey(const char* keyName, int afterLogin, const EVP_PKEY* certificateKey) {
  JVOPKCS11Lib::CardLock::Scope card;
  if (!keyName) CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr);
  JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
  if (!g_ready || !module) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"Cannot get engine.");
  CK_SLOT_ID slotID = 0;
  std::vector<unsigned char> id;
  if (!ParseKeyName(keyName, &slotID, &id)) CryptException::Throw(CRYPT_PRIVATE_KEY_UNREADABLE, nullptr);
  try {
    JVOPKCS11Lib::Slot* slot = module->GetSlot(slotID);
    if (!slot || !slot->HasInitializedToken()) CryptException::Throw(CRYPT_CARD_NOT_INSERTED, nullptr);
    if (!afterLogin) LogInForKey(slot);
    return CardKey::Load(slot, id, certificateKey);
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    CryptException::Throw(KeyLoadFailure(e), nullptr);
  }
}

}  // namespace JVOCrypt2Lib
