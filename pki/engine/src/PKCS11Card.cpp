// The card logic: the PKCS#11 layer's start and stop, slots, login, reader names, card number.
#include "jvo/pki/engine/PKCS11Card.h"

#include <algorithm>

#include "jvo/Locations.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"

namespace JVOPkiLib {

using JVOPKCS11Lib::PKCS11Exception;
using JVOPKCS11Lib::PKCS11Module;
using JVOPKCS11Lib::Slot;

PKCS11Card::PKCS11Card() : selectedSlot(nullptr) {}

PKCS11Card::~PKCS11Card() = default;

namespace {

// The start failure of the card module at this path, raised by the token library: the module, the
// function and the library's text of the code.
std::string ModuleStartFailure(const std::wstring& modulePath, const PKCS11Exception& e) {
  TResource* texts = TSingleton<TResource>::GetInstance();
  const std::string path = TUtil::WideChar2String(modulePath.c_str(), modulePath.size(), TUtil::kCodePageUtf8);
  const JVOPKCS11Lib::StlStringW text =
      e.GetErrorDescription(static_cast<JVOPKCS11Lib::Language::LangID>(texts->GetDefLangID()));
  std::string reason = texts->GetFormatedString(RES_FUNCTION_FAILED, e.function.c_str());
  const std::string description = TUtil::WideChar2String(text.c_str(), text.length(), TUtil::kCodePageUtf8);
  if (!description.empty()) reason += ": " + description;
  return texts->GetFormatedString(RES_MODULE_NOT_STARTED, path.c_str(), reason.c_str());
}

}  // namespace

PKCS11Module* PKCS11Card::Module() {
  PKCS11Module* module = nullptr;
  return moduleLoader.GetModule(&module) == 0 ? module : nullptr;
}

long PKCS11Card::InitializePkcs11AndEngine(const std::wstring& folder) {
  long result = 0;
  startFailure.clear();
  NoLogins();
  TResource* texts = TSingleton<TResource>::GetInstance();
  const bool cryptoStarted = JVOCrypt2_Initialize(0) != 0;
  if (!cryptoStarted) {
    result = PKI_E_NOT_INITIALIZED;
    startFailure = texts->GetString(RES_CRYPTO_NOT_STARTED);
  }
  if (result == 0) {
    result = moduleLoader.Initialize();
    startFailure = moduleLoader.StartFailure();
  }
  // The crypto library loads the same module for its token store and starts it.
  const std::wstring modulePath = JVOPkcs11Dll::GetPkcs11ModulePath();
  const std::wstring enginePath = GetPkcs11Engine(folder);
  const bool pkcs11Started =
      JVOCrypt2_InitializePkcs11(modulePath.c_str(), enginePath.c_str()) != 0;
  if (!pkcs11Started) {
    if (result == 0) {
      const PKCS11Exception& failure = JVOCrypt2Lib::X509Pkcs11Store::m_startFailure;
      if (failure.code != 0) {
        // The module itself did not start: its failure, not a missing part of the product.
        result = Pkcs11ErrorCode(failure.code);
        startFailure = ModuleStartFailure(modulePath, failure);
      } else {
        const std::string engine = TUtil::WideChar2String(enginePath.c_str(), enginePath.size(), TUtil::kCodePageUtf8);
        startFailure = texts->GetFormatedString(RES_ENGINE_NOT_LOADED, engine.c_str());
      }
    }
    if (result == 0) result = PKI_E_NOT_INITIALIZED;
  }
  if (result == 0) {
    // The loader's own function list, where the module hands each caller one (p11-kit's proxy).
    try {
      moduleLoader.StartModule();
    } catch (const PKCS11Exception& e) {
      result = Pkcs11ErrorCode(e.code);
      startFailure = ModuleStartFailure(modulePath, e);
    }
  }
  if (result != 0) {
    // Undo, so that a later attempt starts from a clean state.
    if (pkcs11Started) JVOCrypt2_UninitializePkcs11();
    if (cryptoStarted) JVOCrypt2_Uninitialize();
  }
  return result;
}

long PKCS11Card::FinalizeLibrary() {
  NoLogins();  // the slots go with the module, logged out by its finalisation
  const int pkcs11 = JVOCrypt2_UninitializePkcs11();
  const int crypto = JVOCrypt2_Uninitialize();
  // The loader's list, when the loader started it: its slots go with it.
  if (moduleLoader.StopModule()) selectedSlot = nullptr;
  return pkcs11 && crypto ? 0 : kCryptoStopFailed;
}

std::wstring PKCS11Card::GetPkcs11Engine(const std::wstring& folder) {
  if (folder.empty()) return folder;
  const std::string path =
      jvo::locations::Pkcs11EngineIn(TUtil::WideChar2String(folder.c_str(), folder.size(), TUtil::kCodePageUtf8));
  return TUtil::MultiByte2WideChar(path.c_str());
}

long PKCS11Card::SelectSlot(Slot** out, int remember) {
  if (selectedSlot) {
    *out = selectedSlot;
    return 0;
  }
  Slot* chosen = nullptr;
  // A module that cannot list its slots offers no card.
  WrapLibraryErrors([&] {
    JVOPKCS11Lib::PKCS11Vector<Slot*> slots;
    if (SlotsWithToken(slots) == 0) chosen = slots.GetAt(0);
  });
  if (!chosen) return PKI_E_NO_SMARTCARD;
  *out = chosen;
  if (remember) selectedSlot = chosen;
  return 0;
}

long PKCS11Card::Login(JVOPKCS11Lib::UserType::Type type) {
  Slot* slot = nullptr;
  long result = SelectSlot(&slot, 0);
  return result != 0 ? result : Login(slot, type);
}

long PKCS11Card::Login(Slot* slot, JVOPKCS11Lib::UserType::Type type, const JVOPKCS11Lib::TokenIdentity* chosen) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  if (!turn) {
    const long taken = WrapLibraryErrors([&] { turn.reset(new JVOPKCS11Lib::CardLock::Scope()); });
    if (taken != 0) return taken;
  }
  // Counted before the card is asked: a slot whose login then fails holds a public session, which
  // the logout leaves alone.
  if (std::find(loggedIn.begin(), loggedIn.end(), slot) == loggedIn.end()) loggedIn.push_back(slot);
  // The session as it is: logged in as asked already, or as the other user (logged out first). A
  // state that cannot be read is left to the login to report.
  bool asAsked = false;
  WrapLibraryErrors([&] {
    const uint32_t state = slot->GetSessionInfo().GetState();
    const bool user = state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
    const bool officer = state == CKS_RW_SO_FUNCTIONS;
    if (type == JVOPKCS11Lib::UserType::User) {
      asAsked = user;
      if (officer) slot->Logout();
    } else if (type == JVOPKCS11Lib::UserType::SecurityOfficer) {
      asAsked = officer;
      if (user) slot->Logout();
    }
  });
  if (asAsked) return 0;
  // Logged in by now through another session of the process (the other library): as good. The
  // user's PIN stays with the slot until the operation's logout, should the card lose the login
  // meanwhile.
  return WrapLibraryErrors([&] {
    slot->Login(type, {CKR_USER_ALREADY_LOGGED_IN}, chosen, type == JVOPKCS11Lib::UserType::User);
  });
}

long PKCS11Card::Logout() { return selectedSlot ? Logout(selectedSlot) : 0; }

long PKCS11Card::LogoutLoggedIn() {
  // The turn lasts until the last of them is logged out.
  const std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> held = std::move(turn);
  std::vector<Slot*> slots;
  slots.swap(loggedIn);
  long result = 0;
  for (Slot* slot : slots) {
    const long code = Logout(slot);
    if (result == 0) result = code;
  }
  return result;
}

long PKCS11Card::Logout(Slot* slot) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  loggedIn.erase(std::remove(loggedIn.begin(), loggedIn.end(), slot), loggedIn.end());
  const long result = WrapLibraryErrors([slot] {
    // The operation is over: its PIN goes, whether the card still holds the login or not.
    slot->ForgetPin();
    const uint32_t state = slot->GetSessionInfo().GetState();
    if (state != CKS_RO_PUBLIC_SESSION && state != CKS_RW_PUBLIC_SESSION) slot->Logout();
  });
  if (loggedIn.empty()) turn.reset();
  return result;
}

long PKCS11Card::SetSmartCardReaderName(const wchar_t* name) {
  if (!name || !*name) {
    selectedSlot = nullptr;
    return 0;
  }
  if (selectedSlot) {
    std::wstring current;
    if (GetSlotName(selectedSlot, current) == 0 && current == name) return 0;
  }
  // The slot that bears the name, with or without a card; none keeps the selection.
  Slot* named = nullptr;
  if (PKCS11Module* module = Module()) {
    // Slots that cannot be listed bear no name.
    WrapLibraryErrors([&] {
      JVOPKCS11Lib::PKCS11Vector<Slot*> slots = module->GetSlots(0);
      for (unsigned long i = 0; i < slots.GetSize() && !named; ++i) {
        Slot* slot = slots.GetAt(i);
        std::wstring description;
        if (slot && GetSlotName(slot, description) == 0 && description == name) named = slot;
      }
    });
  }
  if (!named) return PKI_E_NO_READER;
  selectedSlot = named;
  return 0;
}

long PKCS11Card::GetSmartCardReaderName(std::wstring& name) {
  Slot* slot = nullptr;
  long result = SelectSlot(&slot, 0);
  return result != 0 ? result : GetSlotName(slot, name);
}

long PKCS11Card::GetSlotName(Slot* slot, std::wstring& name) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors([&] {
    const JVOPKCS11Lib::SlotInfo info = slot->GetSlotInfo();
    const JVOPKCS11Lib::StlStringW& description = info.GetDescription();
    if (!description.empty()) name.assign(description.c_str(), description.length());
  });
}

long PKCS11Card::GetCardNumber(std::string& number) {
  Slot* slot = nullptr;
  long result = SelectSlot(&slot, 1);
  if (result != 0) return result;
  return WrapLibraryErrors([&] {
    JVOPKCS11Lib::PKCS11Array<unsigned char> guid = slot->GetGemaltoCardProperties().GetGUID();
    for (unsigned long i = 0; i < guid.GetSize(); ++i)
      if (guid[i] < 0x80) number += static_cast<char>(guid[i]);
  });
}

std::string PKCS11Card::GetObjectLabel(JVOPKCS11Lib::StorageObject* object) {
  std::string text;
  if (!object || !object->label.IsSet()) return text;
  WrapLibraryErrors([&] {
    const JVOPKCS11Lib::StlStringW& label = object->label.GetValue();
    text = TUtil::WideChar2String(label.c_str(), label.length(), TUtil::kCodePageUtf8);
  });
  return text;
}

}  // namespace JVOPkiLib
