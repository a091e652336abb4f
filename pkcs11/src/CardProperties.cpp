#include "jvo/pkcs11/CardProperties.h"

#include <cstring>

#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPKCS11Lib {
namespace Gemalto {

namespace {

// Property numbers and buffer sizes of the vendor getter.
enum Property : unsigned char {
  kFreeSpace = 0,
  kKeySizes = 2,
  kReadOnly = 3,
  kCacheMode = 4,
  kGuid = 5,
  kSerialNumber = 6,
  kPinInfo = 7,
  kRolesList = 8,
  kAuthenticatedRoles = 9,
  kPinStrength = 10,
  kWinX509Enrollment = 13,
  kPinPolicy = 128,
  kChangePinFirst = 250,
  kVersionInfo = 255,
};

static_assert(sizeof(FreeSpaceInfo) == 12, "free-space record");
static_assert(sizeof(KeySizes) == 16, "key-size record");

}  // namespace

CardProperties::CardProperties(CK_SLOT_ID slotID, CK_C_GetCardProperty getter,
                               CK_C_SetCardProperty setter)
    : m_slotID(slotID), m_getter(getter), m_setter(setter) {}

void CardProperties::GetProperty(unsigned char property, unsigned char parameter, unsigned char* data,
                                 CK_ULONG* length) const {
  if (!m_getter) PKCS11Exception::Throw(PKCS11_NOT_SUPPORTED, "GemaltoCardProperties::GetProperty");
  // No retry on CKR_BUFFER_TOO_SMALL: every buffer size is fixed by the property.
  const CK_RV rv = m_getter(m_slotID, property, parameter, data, length);
  if (rv != CKR_OK)
    PKCS11Exception::Throw(PKCS11Exception::ConvertCryptokiErrorCode(rv), "C_GetCardProperty");
}

CK_ULONG CardProperties::Fill(unsigned char property, unsigned char parameter, unsigned char* buffer,
                              CK_ULONG size) const {
  std::memset(buffer, 0, size);
  CK_ULONG length = size;
  GetProperty(property, parameter, buffer, &length);
  return length < size ? length : size;
}

PKCS11Array<unsigned char> CardProperties::Read(unsigned char property, unsigned char parameter,
                                                CK_ULONG size) const {
  unsigned char buffer[16];
  const CK_ULONG length = Fill(property, parameter, buffer, size);
  return PKCS11Array<unsigned char>(buffer, length);
}

unsigned char CardProperties::ReadByte(unsigned char property, unsigned char parameter) const {
  unsigned char byte;
  Fill(property, parameter, &byte, 1);
  return byte;
}

FreeSpaceInfo CardProperties::GetFreeSpaceInfo() const {
  unsigned char buffer[sizeof(FreeSpaceInfo)];
  Fill(kFreeSpace, 0, buffer, sizeof(buffer));
  FreeSpaceInfo info;
  std::memcpy(&info, buffer, sizeof(info));
  return info;
}

KeySizes CardProperties::GetKeySizes(KeyType::Type keyType) const {
  unsigned char buffer[sizeof(KeySizes)];
  Fill(kKeySizes, keyType, buffer, sizeof(buffer));
  KeySizes sizes;
  std::memcpy(&sizes, buffer, sizeof(sizes));
  return sizes;
}

unsigned int CardProperties::IsReadOnly() const { return ReadByte(kReadOnly, 0); }
unsigned char CardProperties::GetCacheMode() const { return ReadByte(kCacheMode, 0); }
PKCS11Array<unsigned char> CardProperties::GetGUID() const { return Read(kGuid, 0, 16); }
PKCS11Array<unsigned char> CardProperties::GetSerialNumber() const { return Read(kSerialNumber, 0, 12); }
PKCS11Array<unsigned char> CardProperties::GetPINInfo(unsigned char role) const {
  return Read(kPinInfo, role, 12);
}
unsigned char CardProperties::GetRolesList() const { return ReadByte(kRolesList, 0); }
unsigned char CardProperties::GetAuthenticatedRoles() const { return ReadByte(kAuthenticatedRoles, 0); }
unsigned char CardProperties::GetPINStrength(unsigned char role) const {
  return ReadByte(kPinStrength, role);
}
unsigned char CardProperties::SupportsWinX509Enrollment() const {
  return ReadByte(kWinX509Enrollment, 0);
}
PKCS11Array<unsigned char> CardProperties::GetPINPolicy(unsigned char role) const {
  return Read(kPinPolicy, role, 16);
}
unsigned char CardProperties::GetChangePINFirst(unsigned char role) const {
  return ReadByte(kChangePinFirst, role);
}
PKCS11Array<unsigned char> CardProperties::GetVersionInfo() const { return Read(kVersionInfo, 0, 4); }

}  // namespace Gemalto
}  // namespace JVOPKCS11Lib
