// The card vendor's functions beside the standard Cryptoki function list, and the typed view of
// one slot's vendor card properties (GUID, serial number, free space, PIN information, ...).
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "jvo/pkcs11/Containers.h"

namespace JVOPKCS11Lib {

// length: in the buffer size, out the bytes written.
typedef CK_RV (*CK_C_GetCardProperty)(CK_SLOT_ID slot, unsigned char property,
                                      unsigned char parameter, unsigned char* data,
                                      CK_ULONG* length);
typedef CK_RV (*CK_C_SetCardProperty)(CK_SLOT_ID slot, unsigned char property,
                                      unsigned char parameter, unsigned char* data,
                                      CK_ULONG length);
// Either may be null: most modules have neither.
struct CK_PROPRIETARY_FUNCTION_LIST {
  CK_C_GetCardProperty C_GetCardProperty;
  CK_C_SetCardProperty C_SetCardProperty;
};

namespace Gemalto {

// The key-type selector of the key-size property (the parameter byte).
struct KeyType {
  enum Type : unsigned char { Rsa = 0, Ecc = 1 };
};

// Free space as the module writes it: three native 32-bit numbers.
struct FreeSpaceInfo {
  uint32_t freeCapacity;       // bytes
  uint32_t freeKeyContainers;
  uint32_t reserved;           // not interpreted
};

// Key sizes as the module writes them: four native 32-bit numbers (bits).
struct KeySizes {
  uint32_t minimum;
  uint32_t maximum;
  uint32_t defaultSize;
  uint32_t increment;
};

class CardProperties {
 public:
  CardProperties(CK_SLOT_ID slotID, CK_C_GetCardProperty getter, CK_C_SetCardProperty setter);

  // One call of the vendor getter (length: in the buffer size, out the bytes written).
  void GetProperty(unsigned char property, unsigned char parameter, unsigned char* data,
                   CK_ULONG* length) const;

  FreeSpaceInfo GetFreeSpaceInfo() const;
  KeySizes GetKeySizes(KeyType::Type keyType) const;
  unsigned int IsReadOnly() const;  // nonzero: a read-only card
  unsigned char GetCacheMode() const;
  PKCS11Array<unsigned char> GetGUID() const;
  PKCS11Array<unsigned char> GetSerialNumber() const;
  PKCS11Array<unsigned char> GetPINInfo(unsigned char role) const;
  unsigned char GetRolesList() const;
  unsigned char GetAuthenticatedRoles() const;
  unsigned char GetPINStrength(unsigned char role) const;
  unsigned char SupportsWinX509Enrollment() const;
  PKCS11Array<unsigned char> GetPINPolicy(unsigned char role) const;
  unsigned char GetChangePINFirst(unsigned char role) const;
  PKCS11Array<unsigned char> GetVersionInfo() const;

  CK_SLOT_ID GetSlotID() const { return m_slotID; }

 private:
  // Fills a zeroed buffer of the given size; returns the length the module reported, capped at
  // the size.
  CK_ULONG Fill(unsigned char property, unsigned char parameter, unsigned char* buffer,
                CK_ULONG size) const;
  // The bytes the module wrote into a buffer of the given size.
  PKCS11Array<unsigned char> Read(unsigned char property, unsigned char parameter, CK_ULONG size) const;
  unsigned char ReadByte(unsigned char property, unsigned char parameter) const;

  CK_SLOT_ID m_slotID;
  CK_C_GetCardProperty m_getter;
  [[maybe_unused]] CK_C_SetCardProperty m_setter;  // kept; no operation uses it
};

}  // namespace Gemalto
}  // namespace JVOPKCS11Lib
