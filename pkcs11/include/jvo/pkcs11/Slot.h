// A slot of a loaded Cryptoki module, its one session, and the PIN callbacks.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "jvo/pkcs11/Attribute.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/StlString.h"

namespace JVOPKCS11Lib {

struct UserType {
  enum Type : CK_USER_TYPE { SecurityOfficer = CKU_SO, User = CKU_USER, ContextSpecific = CKU_CONTEXT_SPECIFIC };
};

class SessionInfo {
 public:
  explicit SessionInfo(const CK_SESSION_INFO& info);
  CK_SLOT_ID GetSlotID() const { return m_slotID; }
  uint32_t GetState() const { return m_state; }  // CKS_* value
  uint32_t GetFlags() const { return m_flags; }
  CK_ULONG GetDeviceError() const { return m_deviceError; }

 private:
  CK_SLOT_ID m_slotID;
  uint32_t m_state;
  uint32_t m_flags;
  CK_ULONG m_deviceError;
};

class SlotInfo {
 public:
  explicit SlotInfo(const CK_SLOT_INFO& info);
  const StlStringW& GetDescription() const { return m_description; }
  const StlStringW& GetManufacturer() const { return m_manufacturer; }
  uint32_t GetFlags() const { return m_flags; }
  uint32_t IsTokenPresent() const { return m_flags & CKF_TOKEN_PRESENT; }
  uint32_t SupportsRemovableDevices() const { return m_flags & CKF_REMOVABLE_DEVICE; }
  uint32_t IsHWSlot() const { return m_flags & CKF_HW_SLOT; }
  uint8_t GetHardwareVersionMajor() const { return m_hardwareMajor; }
  uint8_t GetHardwareVersionMinor() const { return m_hardwareMinor; }
  uint8_t GetFirmwareVersionMajor() const { return m_firmwareMajor; }
  uint8_t GetFirmwareVersionMinor() const { return m_firmwareMinor; }

 private:
  StlStringW m_description;
  StlStringW m_manufacturer;
  uint32_t m_flags;
  uint8_t m_hardwareMajor, m_hardwareMinor;
  uint8_t m_firmwareMajor, m_firmwareMinor;
};

// Which token a slot holds, as C_GetTokenInfo tells it (serial number, manufacturer, model,
// label): the card a PIN is typed for.
struct TokenIdentity {
  StlString serialNumber;
  StlStringW manufacturer;
  StlStringW model;
  StlStringW label;

  bool operator==(const TokenIdentity& other) const {
    return serialNumber == other.serialNumber && manufacturer == other.manufacturer && model == other.model &&
           label == other.label;
  }
  bool operator!=(const TokenIdentity& other) const { return !(*this == other); }
};

class TokenInfo {
 public:
  explicit TokenInfo(const CK_TOKEN_INFO& info);
  TokenIdentity GetIdentity() const { return {m_serialNumber, m_manufacturer, m_model, m_label}; }
  const StlStringW& GetLabel() const { return m_label; }
  const StlStringW& GetManufacturer() const { return m_manufacturer; }
  const StlStringW& GetModel() const { return m_model; }
  const StlString& GetSerialNumber() const { return m_serialNumber; }  // 16 bytes, blanks kept
  uint32_t GetFlags() const { return m_flags; }
  CK_ULONG GetMaxSessionCount() const { return m_maxSessionCount; }
  CK_ULONG GetSessionCount() const { return m_sessionCount; }
  CK_ULONG GetMaxRwSessionCount() const { return m_maxRwSessionCount; }
  CK_ULONG GetRwSessionCount() const { return m_rwSessionCount; }
  CK_ULONG GetMaxPinLen() const { return m_maxPinLen; }
  CK_ULONG GetMinPinLen() const { return m_minPinLen; }
  CK_ULONG GetTotalPublicMemory() const { return m_totalPublicMemory; }
  CK_ULONG GetFreePublicMemory() const { return m_freePublicMemory; }
  CK_ULONG GetTotalPrivateMemory() const { return m_totalPrivateMemory; }
  CK_ULONG GetFreePrivateMemory() const { return m_freePrivateMemory; }
  uint8_t GetHardwareVersionMajor() const { return m_hardwareMajor; }
  uint8_t GetHardwareVersionMinor() const { return m_hardwareMinor; }
  uint8_t GetFirmwareVersionMajor() const { return m_firmwareMajor; }
  uint8_t GetFirmwareVersionMinor() const { return m_firmwareMinor; }
  const StlString& GetUTCTime() const { return m_utcTime; }  // 16 bytes as they are

 private:
  StlStringW m_label;
  StlStringW m_manufacturer;
  StlStringW m_model;
  StlString m_serialNumber;
  uint32_t m_flags;
  CK_ULONG m_maxSessionCount, m_sessionCount, m_maxRwSessionCount, m_rwSessionCount;
  CK_ULONG m_maxPinLen, m_minPinLen;
  CK_ULONG m_totalPublicMemory, m_freePublicMemory, m_totalPrivateMemory, m_freePrivateMemory;
  uint8_t m_hardwareMajor, m_hardwareMinor;
  uint8_t m_firmwareMajor, m_firmwareMinor;
  StlString m_utcTime;
};

class MechanismInfo {
 public:
  MechanismInfo() : m_type(0), m_minKeySize(0), m_maxKeySize(0), m_flags(0) {}
  MechanismInfo(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info)
      : m_type(type), m_minKeySize(info.ulMinKeySize), m_maxKeySize(info.ulMaxKeySize), m_flags(info.flags) {}
  CK_MECHANISM_TYPE GetType() const { return m_type; }
  CK_ULONG GetMinKeySize() const { return m_minKeySize; }
  CK_ULONG GetMaxKeySize() const { return m_maxKeySize; }
  CK_FLAGS GetFlags() const { return m_flags; }

 private:
  CK_MECHANISM_TYPE m_type;
  CK_ULONG m_minKeySize;
  CK_ULONG m_maxKeySize;
  CK_FLAGS m_flags;
};

// Supplied by callers of Slot::Sign for the mechanisms that take a parameter (RSA-PSS).
class MechanismParameter {
 public:
  virtual ~MechanismParameter() = default;
  // A parameter block from malloc and its length in bytes; Sign releases it with free.
  virtual void GetParameter(void** block, CK_ULONG* length) const = 0;
};

// The one session of a slot: opened on demand, reopened when the module has dropped it, and
// dropped when a call on it answers that it went with the card.
class Session {
 public:
  Session(CK_SLOT_ID slotID, CK_FUNCTION_LIST* functions);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Open(int readWrite);
  // A handle the module already closed or never knew counts as closed.
  void Close();
  // Makes sure a usable session is open (a read-write one when it has to open one); info, when
  // given, receives the state of the session then open.
  void CheckState(CK_SESSION_INFO* info = nullptr);

  CK_SESSION_HANDLE GetHandle() const { return m_handle; }
  int IsOpen() const { return m_open; }

  // Forgets the session, closing it whatever the module answers, and asks the module for its
  // slots (a module may see a card change only then): the next CheckState opens a fresh one.
  void Drop();
  // Checks the result of a call on this session as the token library's Check does; a result
  // that says the session went with the card (CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT,
  // CKR_TOKEN_NOT_RECOGNIZED, CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED) drops it first.
  // An answer that says the module fails as one whose device went (PKCS11Module::Failed) has the
  // module started again (now or before the next card operation); a general error with no token
  // left is reported as CKR_TOKEN_NOT_PRESENT.
  CK_RV Check(CK_RV rv, const char* function, HarmlessCodes harmless = {});
  // The same for the answer to a request the module may refuse as such (a key pair's template):
  // its general error is reported as it is and starts nothing again.
  CK_RV CheckRefusal(CK_RV rv, const char* function);
  // The result of call(handle), the first call of an operation on the session: when it answers
  // that the session went with the card, the call is made once more on a fresh session, opened
  // after the module was asked for its slots. beforeAgain() runs on the fresh session before the
  // second call, and may end the operation by throwing (the card in the slot is another).
  template <class Call>
  CK_RV Retried(Call call);
  template <class Call, class BeforeAgain>
  CK_RV Retried(Call call, BeforeAgain beforeAgain);
  // Forgets the session without closing it, and asks the module for its slots.
  void Forget();

 private:

  CK_SLOT_ID m_slotID;
  CK_FUNCTION_LIST* m_functions;
  CK_SESSION_HANDLE m_handle;
  int m_open;
};

class Slot {
 public:
  Slot(CK_SLOT_ID slotID, CK_FUNCTION_LIST* functions, CK_PROPRIETARY_FUNCTION_LIST vendor);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  CK_SLOT_ID GetSlotID() const { return m_slotID; }
  SlotInfo GetSlotInfo();
  TokenInfo GetTokenInfo();
  SessionInfo GetSessionInfo();
  // Whether the slot holds an initialised token: false for a blank card or a module's spare
  // slot (which hold nothing and open no session), and when the token cannot be asked. identity,
  // when given, receives the token's identity when it is one.
  bool HasInitializedToken(TokenIdentity* identity = nullptr);

  // PINs come from the installed callbacks (or the PIN pad of a protected-path token), and are
  // asked for only when the module finds the card in the slot. The harmless codes of C_Login
  // (e.g. CKR_USER_ALREADY_LOGGED_IN) end the login without an error.
  // A PIN goes only to the token it was asked for: a login, PIN change or unblock that finds its
  // session gone after the PIN was given tries again on a fresh session only when the slot still
  // holds that token, and ends with PKCS11_TOKEN_NOT_RECOGNIZED ("Slot::Login" ...) when it holds
  // another. chosen, when given, is the token the caller chose (e.g. where it found the
  // certificate): another one in the slot ends the login with that code before anybody is asked
  // for a PIN.
  // keepPin: a user's login that the card accepted (C_Login answered CKR_OK) keeps the PIN typed
  // in the dialog (not one entered on a PIN pad) for the operation that asked for it, in memory
  // wiped when it goes, until Logout or ForgetPin on a slot object of this module and slot ID.
  // Another program's wrong PIN clears a card's verification of ours: the calls of this slot that
  // need the login (Sign, GenerateKeyPair, CreateObject, SetAttributes, DestroyObject) then log
  // in again once with that PIN, for the token it was typed for, and are made once more; nobody
  // is asked again.
  void Login(UserType::Type type, HarmlessCodes harmless = {}, const TokenIdentity* chosen = nullptr,
             bool keepPin = false);
  // C_Logout on the slot's session, one opened first when the slot holds none (the login is the
  // token's, and outlives a session of the slot that went). A kept PIN is forgotten first.
  void Logout();
  // Wipes the PIN a login kept for this module and slot ID, if any: the operation it was given
  // for is over.
  void ForgetPin();
  void ChangePIN(UserType::Type type);
  void UnlockPIN();
  void InitToken(const wchar_t* label);

  // Object classes to search for; AllObjects (every object the session sees) overrides the
  // others.
  enum ObjectType : unsigned int {
    DataObjects = 0x1,
    Certificates = 0x2,
    PublicKeys = 0x4,
    PrivateKeys = 0x8,
    SecretKeys = 0x10,
    AllObjects = 0x20,
  };

  // Every object found is new and the caller's (FreeObject, FreeObjectList). A failed load
  // leaves no object of the call behind.
  PKCS11Vector<Object*> FindObjects(ObjectType mask);
  PKCS11Vector<Object*> FindObjects(const PKCS11Vector<AttributeBase const*>& searchTemplate);
  // One search with the template; appends the handles found.
  void FindObjectsCore(const PKCS11Vector<AttributeBase const*>& searchTemplate,
                       std::vector<CK_OBJECT_HANDLE>& handles);
  // The first object the template finds, asking the module for one handle only (a card round
  // trip costs more than the call); CK_INVALID_HANDLE when there is none. Checks the session.
  CK_OBJECT_HANDLE FindFirstObject(const PKCS11Vector<AttributeBase const*>& searchTemplate);
  // The handles of every object the template finds, in the module's order. Checks the session.
  std::vector<CK_OBJECT_HANDLE> FindObjectHandles(const PKCS11Vector<AttributeBase const*>& searchTemplate);
  // The values of the object's attributes, in one call when the module fills buffers of a likely
  // size (1 KiB each); a value longer than that is read in a second. An attribute the object has
  // not (or keeps secret) is left out.
  std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>> ReadAttributes(CK_OBJECT_HANDLE handle,
                                                                         std::initializer_list<CK_ATTRIBUTE_TYPE> types);

  // A malloc'd array of the encoded attributes (null for an empty vector), released with
  // FreeAttributeTemplate.
  static CK_ATTRIBUTE* CreateAttributeTemplate(const PKCS11Vector<AttributeBase const*>& attributes);
  static void FreeAttributeTemplate(CK_ATTRIBUTE* attributes, unsigned int count);

  Object* LoadObject(CK_OBJECT_HANDLE handle);
  static void FreeObject(const Object* object);
  // Deletes every object of the list; the list itself is left as it is.
  static void FreeObjectList(const PKCS11Vector<Object*>& objects);

  // Creates a token object from the attributes the template object holds; *created (when
  // given) receives the new object, loaded back from the token.
  void CreateObject(const Object* templateObject, Object** created = nullptr);
  // Changes the object's attributes on the token (C_SetAttributeValue).
  void SetAttributes(CK_OBJECT_HANDLE handle, const PKCS11Vector<AttributeBase const*>& attributes);
  void DestroyObject(CK_OBJECT_HANDLE handle);
  void DestroyObject(const Object* object);
  // Removes each object given (null entries are passed over) and goes on past one the module
  // refuses to remove: for clearing away what a failed operation made.
  void DestroyObjectsQuietly(std::initializer_list<const Object*> objects);

  // RSA only (CKM_RSA_PKCS_KEY_PAIR_GEN); the outputs, when given, receive the new keys.
  void GenerateKeyPair(MechanismType::Type mechanism, const PublicKey* publicTemplate,
                       const PrivateKey* privateTemplate, PublicKey** publicKey = nullptr,
                       PrivateKey** privateKey = nullptr);
  PKCS11Vector<MechanismInfo> GetMechanisms();
  // False when the module says it does not sign with the mechanism (CKR_MECHANISM_INVALID from
  // C_GetMechanismInfo, or no CKF_SIGN); true otherwise, also when it cannot tell.
  bool CanSign(MechanismType::Type mechanism);
  PKCS11Array<unsigned char> Digest(MechanismType::Type mechanism, const PKCS11Array<unsigned char>& data);
  // parameter: needed by the RSA-PSS mechanisms, ignored by the others. A key that asks for the
  // PIN before each signature (CKA_ALWAYS_AUTHENTICATE) gets its context-specific login between
  // C_SignInit and C_Sign, through the PIN callbacks or the PIN pad; chosen, when given, is the
  // token the key was found on: the slot must hold it at each C_SignInit (its handle means
  // nothing on another card) and the PIN goes to no other, else PKCS11_TOKEN_NOT_RECOGNIZED
  // ("Slot::Sign") and no call reaches the other card. signatureLength, when known (the
  // key's size), is the buffer of the one C_Sign; without it, or when it is too small, the module
  // is asked for the length first.
  PKCS11Array<unsigned char> Sign(MechanismType::Type mechanism, const PrivateKey* key,
                                  const PKCS11Array<unsigned char>& data,
                                  const MechanismParameter* parameter, const TokenIdentity* chosen = nullptr,
                                  CK_ULONG signatureLength = 0);

  // The vendor card properties of this slot; code 8 when the module has none.
  Gemalto::CardProperties GetGemaltoCardProperties() const;

  // Forgets the slot's session without closing it: the module was finalised and started again
  // since, and the handle may name another session now. The next operation opens a fresh one.
  void ForgetSession() { m_session.Forget(); }

 private:
  // Asks the module for its slots and whether the card is in this one before a PIN is asked for:
  // a module that looks at the card only then (OpenSC's) would otherwise meet a card taken out,
  // or taken out and put back, only at the PIN's own call. Without the card: the code of
  // CKR_TOKEN_NOT_PRESENT ("C_GetSlotInfo").
  void RequireCard();
  // Logs out after a failed step that followed a login of ours; its own failure is ignored.
  void LogoutQuietly();
  // What names an object in a search once its handle went: its class, CKA_ID, label and, for a
  // key, its type and public numbers, as the module gives them.
  using ObjectIdentity = std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>>;
  using PrivateObjects = std::vector<std::pair<CK_OBJECT_HANDLE, ObjectIdentity>>;
  // After the card refused a call for a login it lost since ours: logs out and in again with the
  // kept PIN, which goes then (once per PIN), on the token it was typed for (another one:
  // PKCS11_TOKEN_NOT_RECOGNIZED, "Slot::Login"); the login's failure raises its code ("C_Login").
  // The private objects (named, or those the session sees now) are found again: their handles
  // before give their handles after (Current) until the operation's PIN is forgotten; with
  // handlesWent (the module was started again since they were named) one not found again has
  // CK_INVALID_HANDLE after. False, and nothing done, when no PIN is kept.
  bool RenewLogin(const PrivateObjects* named = nullptr, bool handlesWent = false);
  bool HasKeptPin() const;
  // The handle an object named by handle before a renewed login has now.
  CK_OBJECT_HANDLE Current(CK_OBJECT_HANDLE handle) const;
  // The private objects the session sees, each with what names it; none when the module cannot
  // tell.
  PrivateObjects NamePrivateObjects();
  ObjectIdentity IdentityOf(CK_OBJECT_HANDLE object);
  // What the key object holds of that (its class, CKA_ID, key type, label, public numbers, as
  // far as they were read or given), without a card call.
  static ObjectIdentity IdentityOfKey(const PrivateKey& key);
  // The handle of the one object of that identity; CK_INVALID_HANDLE when there is none or
  // several.
  CK_OBJECT_HANDLE FoundAgain(const ObjectIdentity& identity);
  // The result of call() on the slot's session; a result CKR_USER_NOT_LOGGED_IN after a login of
  // ours gets the login renewed and call() made once more, *object (the object call() names, when
  // given) by its handle after the renewal.
  template <class Call>
  CK_RV WithLogin(Call call, CK_OBJECT_HANDLE* object = nullptr);
  // Ends the operation with PKCS11_TOKEN_NOT_RECOGNIZED (named by operation) when the slot no
  // longer holds the token a PIN was asked for.
  void RequireToken(const TokenIdentity& typedFor, const char* operation);
  // Loads every handle; on a failure the objects loaded so far are deleted. classes, when
  // given, holds the class each handle was searched by.
  PKCS11Vector<Object*> LoadObjects(const std::vector<CK_OBJECT_HANDLE>& handles,
                                    const std::vector<ObjectClass::Class>* classes = nullptr);
  // One C_SignInit and C_Sign (with the context-specific login between them) of Sign; a C_Sign the
  // card refused for a lost login leaves the private objects named in *namedIfLost (when given),
  // before the operation ends (which may close the session, and the module log out with it).
  PKCS11Array<unsigned char> SignOnce(MechanismType::Type mechanism, CK_OBJECT_HANDLE key,
                                      const PKCS11Array<unsigned char>& data, const MechanismParameter* parameter,
                                      bool needsParameter, bool contextLogin, const TokenIdentity* chosen,
                                      CK_ULONG signatureLength, PrivateObjects* namedIfLost);
  // Ends a signing operation that is left pending, so that the session stays usable, without
  // any call that could sign the caller's data; the session is closed when the module does not
  // say the operation ended.
  void AbandonSign();

  CK_SLOT_ID m_slotID;
  CK_FUNCTION_LIST* m_functions;
  CK_PROPRIETARY_FUNCTION_LIST m_vendor;
  Session m_session;
};

inline Slot::ObjectType operator|(Slot::ObjectType a, Slot::ObjectType b) {
  return static_cast<Slot::ObjectType>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

}  // namespace JVOPKCS11Lib
