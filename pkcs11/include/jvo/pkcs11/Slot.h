// A slot of a loaded Cryptoki module, its one session, and the PIN callbacks.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/StlString.h"

namespace JVOPKCS11Lib {

// The card vendor's functions beside the standard function list; either may be null.
typedef CK_RV (*CK_C_GetCardProperty)(CK_SLOT_ID slot, unsigned char property,
                                      unsigned char parameter, unsigned char* data,
                                      CK_ULONG* length);
typedef CK_RV (*CK_C_SetCardProperty)(CK_SLOT_ID slot, unsigned char property,
                                      unsigned char parameter, unsigned char* data,
                                      CK_ULONG length);
struct CK_PROPRIETARY_FUNCTION_LIST {
  CK_C_GetCardProperty C_GetCardProperty;
  CK_C_SetCardProperty C_SetCardProperty;
};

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

class TokenInfo {
 public:
  explicit TokenInfo(const CK_TOKEN_INFO& info);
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

// The one session of a slot: opened on demand, reopened when the module has dropped it.
class Session {
 public:
  Session(CK_SLOT_ID slotID, CK_FUNCTION_LIST* functions);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Open(int readWrite);
  // A handle the module already closed or never knew counts as closed.
  void Close();
  SessionInfo GetSessionInfo();
  // Makes sure a usable session is open (a read-write one when it has to open one).
  void CheckState();

  CK_SESSION_HANDLE GetHandle() const { return m_handle; }
  int IsOpen() const { return m_open; }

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

  // PINs come from the installed callbacks (or the PIN pad of a protected-path token).
  void Login(UserType::Type type);
  void Logout();
  void ChangePIN(UserType::Type type);
  void UnlockPIN();
  void InitToken(const wchar_t* label);

 private:
  // Logs out after a failed step that followed a login of ours; its own failure is ignored.
  void LogoutQuietly();

  CK_SLOT_ID m_slotID;
  CK_FUNCTION_LIST* m_functions;
  CK_PROPRIETARY_FUNCTION_LIST m_vendor;
  Session m_session;
};

}  // namespace JVOPKCS11Lib
