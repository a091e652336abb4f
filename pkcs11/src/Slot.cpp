#include "jvo/pkcs11/Slot.h"

#include <openssl/crypto.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CryptokiCall.h"
#include "jvo/SecretMemory.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

namespace {

// Wipes the PINs a dialog callback handed out, and the built-in dialog's buffers, when the
// Cryptoki calls that used them are over, whatever their outcome (a cancel too).
struct PinBufferWipe {
  PinBufferWipe(unsigned char*& pin, unsigned long& length, unsigned char** newPin = nullptr,
                unsigned long* newLength = nullptr)
      : m_pin(pin), m_length(length), m_newPin(newPin), m_newLength(newLength) {}
  PinBufferWipe(const PinBufferWipe&) = delete;
  PinBufferWipe& operator=(const PinBufferWipe&) = delete;
  ~PinBufferWipe() {
    if (m_pin) OPENSSL_cleanse(m_pin, m_length);
    if (m_newPin && *m_newPin) OPENSSL_cleanse(*m_newPin, *m_newLength);
    OPENSSL_cleanse(g_pinBuffer1, sizeof(g_pinBuffer1));
    OPENSSL_cleanse(g_pinBuffer2, sizeof(g_pinBuffer2));
  }

 private:
  unsigned char*& m_pin;
  unsigned long& m_length;
  unsigned char** m_newPin;
  unsigned long* m_newLength;
};

bool ProtectedPath(const TokenInfo& info) {
  return (info.GetFlags() & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
}

// A user's PIN kept for the operation it was typed for, and the token it was typed for; its bytes
// are in memory that core dumps leave out and that is not swapped, wiped when it goes.
class KeptPin {
 public:
  KeptPin(const unsigned char* pin, unsigned long length, const TokenIdentity& token)
      : m_bytes(pin, length), m_token(token) {}
  KeptPin(const KeptPin&) = delete;
  KeptPin& operator=(const KeptPin&) = delete;

  unsigned char* Bytes() const { return m_bytes.data(); }
  unsigned long Length() const { return static_cast<unsigned long>(m_bytes.size()); }
  const TokenIdentity& Token() const { return m_token; }

 private:
  jvo::SecretBuffer m_bytes;
  TokenIdentity m_token;
};

// What an operation's login keeps, by module and slot ID, in this copy of the library: its PIN
// until the login is renewed, and the new handles of the private objects the renewal found again.
// The login is the token's, and two module objects of one module (the PKI library loads it twice)
// reach the same slot through slot objects of their own.
struct KeptLogin {
  std::unique_ptr<KeptPin> pin;
  std::map<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> renamed;
};
// Never destroyed: a slot may go at the process's end.
struct KeptLogins {
  std::mutex mutex;
  std::map<std::pair<const CK_FUNCTION_LIST*, CK_SLOT_ID>, KeptLogin> logins;
};
KeptLogins& Kept() {
  static KeptLogins* kept = new KeptLogins;
  return *kept;
}

void KeepPin(const CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, std::unique_ptr<KeptPin> pin) {
  KeptLogins& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  KeptLogin& login = kept.logins[{functions, slot}];
  login.pin = std::move(pin);
  login.renamed.clear();
}

std::unique_ptr<KeptPin> TakePin(const CK_FUNCTION_LIST* functions, CK_SLOT_ID slot) {
  KeptLogins& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto found = kept.logins.find({functions, slot});
  return found == kept.logins.end() ? nullptr : std::move(found->second.pin);
}

}  // namespace

SessionInfo::SessionInfo(const CK_SESSION_INFO& info)
    : m_slotID(info.slotID),
      m_state(static_cast<uint32_t>(info.state)),
      m_flags(static_cast<uint32_t>(info.flags)),
      m_deviceError(info.ulDeviceError) {}

SlotInfo::SlotInfo(const CK_SLOT_INFO& info)
    : m_description(FieldText(info.slotDescription, sizeof(info.slotDescription)).c_str()),
      m_manufacturer(FieldText(info.manufacturerID, sizeof(info.manufacturerID)).c_str()),
      m_flags(static_cast<uint32_t>(info.flags)),
      m_hardwareMajor(info.hardwareVersion.major),
      m_hardwareMinor(info.hardwareVersion.minor),
      m_firmwareMajor(info.firmwareVersion.major),
      m_firmwareMinor(info.firmwareVersion.minor) {}

TokenInfo::TokenInfo(const CK_TOKEN_INFO& info)
    : m_label(FieldText(info.label, sizeof(info.label)).c_str()),
      m_manufacturer(FieldText(info.manufacturerID, sizeof(info.manufacturerID)).c_str()),
      m_model(FieldText(info.model, sizeof(info.model)).c_str()),
      m_serialNumber(std::string(reinterpret_cast<const char*>(info.serialNumber),
                                 sizeof(info.serialNumber)).c_str()),
      m_flags(static_cast<uint32_t>(info.flags)),
      m_maxSessionCount(info.ulMaxSessionCount),
      m_sessionCount(info.ulSessionCount),
      m_maxRwSessionCount(info.ulMaxRwSessionCount),
      m_rwSessionCount(info.ulRwSessionCount),
      m_maxPinLen(info.ulMaxPinLen),
      m_minPinLen(info.ulMinPinLen),
      m_totalPublicMemory(info.ulTotalPublicMemory),
      m_freePublicMemory(info.ulFreePublicMemory),
      m_totalPrivateMemory(info.ulTotalPrivateMemory),
      m_freePrivateMemory(info.ulFreePrivateMemory),
      m_hardwareMajor(info.hardwareVersion.major),
      m_hardwareMinor(info.hardwareVersion.minor),
      m_firmwareMajor(info.firmwareVersion.major),
      m_firmwareMinor(info.firmwareVersion.minor),
      m_utcTime(std::string(reinterpret_cast<const char*>(info.utcTime), sizeof(info.utcTime)).c_str()) {}

// --- Session ---------------------------------------------------------------------------------

Session::Session(CK_SLOT_ID slotID, CK_FUNCTION_LIST* functions)
    : m_slotID(slotID), m_functions(functions), m_handle(0), m_open(0) {}

void Session::Open(int readWrite) {
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  CK_SESSION_HANDLE handle = 0;
  CK_RV rv = m_functions->C_OpenSession(m_slotID, flags, nullptr, nullptr, &handle);
  // A module that shows the token and opens no session on it (OpenSC over a pcscd started again)
  // is started again for the next operation.
  if (PKCS11Module::FailureOfTheModule(rv)) rv = PKCS11Module::Failed(m_functions, m_slotID, rv);
  JVOPKCS11Lib::Check(rv, "C_OpenSession");
  m_handle = handle;
  m_open = 1;
}

void Session::Close() {
  JVOPKCS11Lib::Check(m_functions->C_CloseSession(m_handle), "C_CloseSession",
                      {CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID});
  m_handle = 0;
  m_open = 0;
}

void Session::Drop() {
  // A module may still count it open (OpenSC's shows such a session as open): it is closed, and
  // whatever the module answers, it is gone for us.
  if (m_open) m_functions->C_CloseSession(m_handle);
  Forget();
}

void Session::Forget() {
  m_handle = 0;
  m_open = 0;
  AskForSlots(m_functions);
}

CK_RV Session::Check(CK_RV rv, const char* function, HarmlessCodes harmless) {
  if (rv != CKR_OK && !IsHarmless(rv, harmless)) {
    // The module may keep failing so (its device went): it is started again, and a general
    // error without a token left is the token's going.
    if (PKCS11Module::FailureOfTheModule(rv)) rv = PKCS11Module::Failed(m_functions, m_slotID, rv);
    if (SessionsGone(rv)) Drop();
  }
  return JVOPKCS11Lib::Check(rv, function, harmless);
}

CK_RV Session::CheckRefusal(CK_RV rv, const char* function) {
  if (rv != CKR_OK && SessionsGone(rv)) Drop();
  return JVOPKCS11Lib::Check(rv, function);
}

void Session::CheckState(CK_SESSION_INFO* info) {
  CK_SESSION_INFO local;
  if (!info) info = &local;
  if (m_open) {
    // A closed session is opened again; a card taken out is reported, and the session dropped.
    if (Check(m_functions->C_GetSessionInfo(m_handle, info), "C_GetSessionInfo",
              {CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID}) == CKR_OK)
      return;
    // The card was taken out since: this session went, and every other one of the token with it.
    // The handle is not closed: the module may have handed it out again.
    NoteSessionsLost();
    Forget();
  }
  Open(1);
  if (info != &local) JVOPKCS11Lib::Check(m_functions->C_GetSessionInfo(m_handle, info), "C_GetSessionInfo");
}

// --- Slot ------------------------------------------------------------------------------------

Slot::Slot(CK_SLOT_ID slotID, CK_FUNCTION_LIST* functions, CK_PROPRIETARY_FUNCTION_LIST vendor)
    : m_slotID(slotID), m_functions(functions), m_vendor(vendor), m_session(slotID, functions) {}

Slot::~Slot() {
  ForgetPin();
  if (!m_session.IsOpen()) return;
  try {
    m_session.Close();
  } catch (const PKCS11Exception&) {
    // Not reported: the slot is going away.
  }
}

SlotInfo Slot::GetSlotInfo() {
  CK_SLOT_INFO info;
  Check(m_functions->C_GetSlotInfo(m_slotID, &info), "C_GetSlotInfo");
  return SlotInfo(info);
}

TokenInfo Slot::GetTokenInfo() {
  CK_TOKEN_INFO info;
  Check(m_functions->C_GetTokenInfo(m_slotID, &info), "C_GetTokenInfo");
  return TokenInfo(info);
}

bool Slot::HasInitializedToken(TokenIdentity* identity) {
  CK_TOKEN_INFO info;
  if (m_functions->C_GetTokenInfo(m_slotID, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED)) return false;
  if (identity) *identity = TokenInfo(info).GetIdentity();
  return true;
}

SessionInfo Slot::GetSessionInfo() {
  // One call while the session lives; a session the module dropped is opened again first.
  CK_SESSION_INFO info;
  m_session.CheckState(&info);
  return SessionInfo(info);
}

void Slot::RequireCard() {
  AskForSlots(m_functions);
  CK_SLOT_INFO info;
  m_session.Check(m_functions->C_GetSlotInfo(m_slotID, &info), "C_GetSlotInfo");
  if (!(info.flags & CKF_TOKEN_PRESENT)) m_session.Check(CKR_TOKEN_NOT_PRESENT, "C_GetSlotInfo");
}

void Slot::RequireToken(const TokenIdentity& typedFor, const char* operation) {
  if (GetTokenInfo().GetIdentity() != typedFor) PKCS11Exception::Throw(PKCS11_TOKEN_NOT_RECOGNIZED, operation);
}

void Slot::Login(UserType::Type type, HarmlessCodes harmless, const TokenIdentity* chosen, bool keepPin) {
  RequireCard();
  m_session.CheckState();
  const TokenInfo info = GetTokenInfo();
  // The PIN is asked for the token in the slot now, and goes to no other.
  const TokenIdentity typedFor = info.GetIdentity();
  if (chosen && typedFor != *chosen) PKCS11Exception::Throw(PKCS11_TOKEN_NOT_RECOGNIZED, "Slot::Login");
  const auto sameToken = [&] { RequireToken(typedFor, "Slot::Login"); };
  const int who = type == UserType::SecurityOfficer ? 2 : 1;
  if (ProtectedPath(info)) {
    if (!g_pinPadCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::Login");
    g_pinPadCallback(1, who, 1);
    CK_RV rv = CKR_OK;
    try {
      rv = m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_Login(h, type, nullptr, 0); },
                             sameToken);
    } catch (...) {
      g_pinPadCallback(1, who, 2);
      throw;
    }
    g_pinPadCallback(1, who, 2);
    m_session.Check(rv, "C_Login", harmless);
    return;
  }
  if (!g_pinDialogCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::Login");
  unsigned char* pin = nullptr;
  unsigned long pinLength = 0;
  PinBufferWipe wipe(pin, pinLength);
  {
    // The holder takes his time: the card is the other processes' meanwhile.
    CardLock::TurnPause pause;
    if (g_pinDialogCallback(1, who, &pin, &pinLength, nullptr, nullptr) != 0)
      PKCS11Exception::Throw(PKCS11_FUNCTION_CANCELED, "Slot::Login");
    // Another program stopped in its turn meanwhile: its code, and the PIN goes to no card.
    pause.Resume();
  }
  // The PIN stays valid until the login is over, a second attempt on a fresh session included.
  const CK_RV rv = m_session.Check(
      m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_Login(h, type, pin, pinLength); },
                        sameToken),
      "C_Login", harmless);
  // Only a PIN the card took: one that met a login made already was never checked.
  if (keepPin && rv == CKR_OK && type == UserType::User && pin)
    KeepPin(m_functions, m_slotID, std::unique_ptr<KeptPin>(new KeptPin(pin, pinLength, typedFor)));
}

void Slot::Logout() {
  ForgetPin();
  // The login belongs to the token, not to a session: one dropped since (the card's answer to a
  // call said it went) leaves it to the module's other sessions, and a session of this slot logs
  // it out.
  if (!m_session.IsOpen()) m_session.CheckState();
  m_session.Check(m_functions->C_Logout(m_session.GetHandle()), "C_Logout");
}

void Slot::ForgetPin() {
  std::unique_ptr<KeptPin> pin;  // wiped once the lock is given back
  KeptLogins& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto found = kept.logins.find({m_functions, m_slotID});
  if (found == kept.logins.end()) return;
  pin = std::move(found->second.pin);
  kept.logins.erase(found);
}

bool Slot::HasKeptPin() const {
  KeptLogins& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto found = kept.logins.find({m_functions, m_slotID});
  return found != kept.logins.end() && found->second.pin;
}

CK_OBJECT_HANDLE Slot::Current(CK_OBJECT_HANDLE handle) const {
  KeptLogins& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  auto found = kept.logins.find({m_functions, m_slotID});
  if (found == kept.logins.end()) return handle;
  auto renamed = found->second.renamed.find(handle);
  return renamed == found->second.renamed.end() ? handle : renamed->second;
}

bool Slot::RenewLogin(const PrivateObjects* named, bool handlesWent) {
  const std::unique_ptr<KeptPin> kept = TakePin(m_functions, m_slotID);
  if (!kept) return false;
  RequireToken(kept->Token(), "Slot::Login");
  m_session.CheckState();
  // A module may drop the handles of private objects when logged out (SoftHSM2 does): what names
  // them is read first, to find them again.
  const PrivateObjects objects = named ? *named : NamePrivateObjects();
  // A module may still hold the login the card lost (OpenSC's answers C_Login with
  // CKR_USER_ALREADY_LOGGED_IN then): logged out first, whatever it answers.
  m_functions->C_Logout(m_session.GetHandle());
  m_session.Check(m_functions->C_Login(m_session.GetHandle(), CKU_USER, kept->Bytes(), kept->Length()), "C_Login",
                  {CKR_USER_ALREADY_LOGGED_IN});
  std::map<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> renamed;
  for (const auto& object : objects) {
    CK_OBJECT_HANDLE now = FoundAgain(object.second);
    // Not found again: its handle stays (the call on it tells what is wrong), unless the handles
    // went with the module's new start.
    if (now == CK_INVALID_HANDLE && !handlesWent) now = object.first;
    if (now != object.first) renamed[object.first] = now;
  }
  KeptLogins& logins = Kept();
  std::lock_guard<std::mutex> lock(logins.mutex);
  KeptLogin& login = logins.logins[{m_functions, m_slotID}];
  // A handle renamed before (by an earlier renewal) follows to its new name.
  for (auto& earlier : login.renamed) {
    auto again = renamed.find(earlier.second);
    if (again != renamed.end()) earlier.second = again->second;
  }
  for (const auto& now : renamed) login.renamed.insert(now);
  return true;
}

void Slot::LogoutQuietly() { m_functions->C_Logout(m_session.GetHandle()); }

void Slot::ChangePIN(UserType::Type type) {
  RequireCard();
  m_session.CheckState();
  const TokenInfo info = GetTokenInfo();
  const TokenIdentity typedFor = info.GetIdentity();
  const auto sameToken = [&] { RequireToken(typedFor, "Slot::ChangePIN"); };
  const bool so = type == UserType::SecurityOfficer;
  const int who = so ? 2 : 1;
  if (ProtectedPath(info)) {
    if (!g_pinPadCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::ChangePIN");
    if (so) Login(UserType::SecurityOfficer, {}, &typedFor);
    // The user's PIN may change: a PIN kept for a login is not tried again.
    if (!so) ForgetPin();
    g_pinPadCallback(2, who, 1);
    CK_RV rv = CKR_OK;
    try {
      rv = m_session.Retried(
          [&](CK_SESSION_HANDLE h) { return m_functions->C_SetPIN(h, nullptr, 0, nullptr, 0); }, sameToken);
    } catch (...) {
      g_pinPadCallback(2, who, 2);
      throw;
    }
    g_pinPadCallback(2, who, 2);
    if (rv != CKR_OK && so) LogoutQuietly();
    m_session.Check(rv, "C_SetPIN");
  } else {
    if (!g_pinDialogCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::ChangePIN");
    unsigned char *oldPin = nullptr, *newPin = nullptr;
    unsigned long oldLength = 0, newLength = 0;
    PinBufferWipe wipe(oldPin, oldLength, &newPin, &newLength);
    if (g_pinDialogCallback(2, who, &oldPin, &oldLength, &newPin, &newLength) != 0)
      PKCS11Exception::Throw(PKCS11_FUNCTION_CANCELED, "Slot::ChangePIN");
    // The user's PIN may change: a PIN kept for a login is not tried again.
    if (!so) ForgetPin();
    if (so)
      m_session.Check(
          m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_Login(h, CKU_SO, oldPin, oldLength); },
                            sameToken),
          "C_Login");
    // The user's PIN changes in the read-write public session, without a login.
    CK_RV rv = m_session.Retried(
        [&](CK_SESSION_HANDLE h) { return m_functions->C_SetPIN(h, oldPin, oldLength, newPin, newLength); },
        sameToken);
    if (rv != CKR_OK && so) LogoutQuietly();
    m_session.Check(rv, "C_SetPIN");
  }
  if (so) Logout();
}

void Slot::UnlockPIN() {
  RequireCard();
  m_session.CheckState();
  const TokenInfo info = GetTokenInfo();
  const TokenIdentity typedFor = info.GetIdentity();
  const auto sameToken = [&] { RequireToken(typedFor, "Slot::UnlockPIN"); };
  if (ProtectedPath(info)) {
    if (!g_pinPadCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::UnlockPIN");
    g_pinPadCallback(1, 2, 1);
    CK_RV rv = CKR_OK;
    try {
      rv = m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_Login(h, CKU_SO, nullptr, 0); },
                             sameToken);
    } catch (...) {
      g_pinPadCallback(1, 2, 2);
      throw;
    }
    g_pinPadCallback(1, 2, 2);
    m_session.Check(rv, "C_Login");
    // The user's PIN changes: a PIN kept for a login is not tried again.
    ForgetPin();
    g_pinPadCallback(3, 1, 1);
    rv = m_functions->C_InitPIN(m_session.GetHandle(), nullptr, 0);
    g_pinPadCallback(3, 1, 2);
    if (rv != CKR_OK) LogoutQuietly();
    m_session.Check(rv, "C_InitPIN");
  } else {
    if (!g_pinDialogCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::UnlockPIN");
    unsigned char *soPin = nullptr, *newPin = nullptr;
    unsigned long soLength = 0, newLength = 0;
    PinBufferWipe wipe(soPin, soLength, &newPin, &newLength);
    if (g_pinDialogCallback(3, 1, &soPin, &soLength, &newPin, &newLength) != 0)
      PKCS11Exception::Throw(PKCS11_FUNCTION_CANCELED, "Slot::UnlockPIN");
    // The user's PIN changes: a PIN kept for a login is not tried again.
    ForgetPin();
    m_session.Check(
        m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_Login(h, CKU_SO, soPin, soLength); },
                          sameToken),
        "C_Login");
    CK_RV rv = m_functions->C_InitPIN(m_session.GetHandle(), newPin, newLength);
    if (rv != CKR_OK) LogoutQuietly();
    m_session.Check(rv, "C_InitPIN");
  }
  Logout();
}

void Slot::InitToken(const wchar_t* label) {
  RequireCard();
  if (m_session.IsOpen()) m_session.Close();
  const TokenInfo info = GetTokenInfo();
  std::string field = Utils::EncodeCryptokiString(Utils::WideChar2MultiByte(label, "UTF-8"), 32);
  CK_UTF8CHAR* labelField = reinterpret_cast<CK_UTF8CHAR*>(&field[0]);
  if (ProtectedPath(info)) {
    if (!g_pinPadCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::InitToken");
    // A new token: a PIN kept for a login of the old one is not tried again.
    ForgetPin();
    g_pinPadCallback(4, 2, 1);
    CK_RV rv = m_functions->C_InitToken(m_slotID, nullptr, 0, labelField);
    g_pinPadCallback(4, 2, 2);
    Check(rv, "C_InitToken");
    return;
  }
  if (!g_pinDialogCallback) PKCS11Exception::Throw(PKCS11_CALLBACKS_NOT_SET, "Slot::InitToken");
  unsigned char* soPin = nullptr;
  unsigned long soLength = 0;
  PinBufferWipe wipe(soPin, soLength);
  if (g_pinDialogCallback(4, 2, &soPin, &soLength, nullptr, nullptr) != 0)
    PKCS11Exception::Throw(PKCS11_FUNCTION_CANCELED, "Slot::InitToken");
  // No session stands between the dialog and the slot: the security officer's PIN goes only to
  // the token it was asked for.
  RequireToken(info.GetIdentity(), "Slot::InitToken");
  ForgetPin();
  Check(m_functions->C_InitToken(m_slotID, soPin, soLength, labelField), "C_InitToken");
}

}  // namespace JVOPKCS11Lib
