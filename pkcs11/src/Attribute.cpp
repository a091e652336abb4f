#include "jvo/pkcs11/Attribute.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

namespace {

// An attribute of the given type holding a malloc'd copy of the bytes.
CK_ATTRIBUTE Encoded(CK_ATTRIBUTE_TYPE type, const void* data, size_t size) {
  void* value = std::malloc(size ? size : 1);
  if (!value) PKCS11Exception::Throw(PKCS11_OUT_OF_MEMORY, "");
  if (size) std::memcpy(value, data, size);
  CK_ATTRIBUTE a;
  a.type = type;
  a.pValue = value;
  a.ulValueLen = size;
  return a;
}

void RequireSet(int set, const char* encodeText) {
  if (!set) PKCS11Exception::Throw(PKCS11_ATTRIBUTE_NOT_SET, encodeText);
}

// A fixed-width value shorter than its width is not of the attribute's type.
void RequireWidth(const CK_ATTRIBUTE* attribute, size_t width, const char* decodeText) {
  if (attribute->ulValueLen < width) PKCS11Exception::Throw(PKCS11_ATTRIBUTE_WRONG_TYPE, decodeText);
}

}  // namespace

bool Date::operator==(const Date& other) const {
  return std::memcmp(this, &other, sizeof(Date)) == 0;
}

bool AttributeBase::HasValueFor(const CK_ATTRIBUTE* attribute, const char* decodeText) const {
  if (!attribute || attribute->type != m_type)
    PKCS11Exception::Throw(PKCS11_ATTRIBUTE_WRONG_TYPE, decodeText);
  // A length of 0 or CK_UNAVAILABLE_INFORMATION (e.g. a sensitive attribute) is no value; a
  // size query left no buffer to read.
  return attribute->ulValueLen != 0 && attribute->ulValueLen != CK_UNAVAILABLE_INFORMATION &&
         attribute->pValue != nullptr;
}

CK_ATTRIBUTE detail::EncodeULongs(CK_ATTRIBUTE_TYPE type, const CK_ULONG* values,
                                  unsigned long count, const char* encodeText, int set) {
  RequireSet(set, encodeText);
  return Encoded(type, values, count * sizeof(CK_ULONG));
}

// --- BoolAttribute: one byte -----------------------------------------------------------------

CK_ATTRIBUTE BoolAttribute::Encode() const {
  RequireSet(m_set, "BoolAttribute::Encode");
  const unsigned char byte = static_cast<unsigned char>(m_value & 0xFF);
  return Encoded(m_type, &byte, 1);
}

void BoolAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "BoolAttribute::Decode")) return;
  SetValue(*static_cast<const unsigned char*>(attribute->pValue));
}

// --- ULongAttribute: a native CK_ULONG -------------------------------------------------------

CK_ATTRIBUTE ULongAttribute::Encode() const {
  RequireSet(m_set, "ULongAttribute::Encode");
  const CK_ULONG value = m_value;
  return Encoded(m_type, &value, sizeof(value));
}

void ULongAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "ULongAttribute::Decode")) return;
  RequireWidth(attribute, sizeof(CK_ULONG), "ULongAttribute::Decode");
  CK_ULONG value;
  std::memcpy(&value, attribute->pValue, sizeof(value));
  SetValue(value);
}

// --- DateAttribute: the eight characters of a CK_DATE ----------------------------------------

CK_ATTRIBUTE DateAttribute::Encode() const {
  RequireSet(m_set, "DateAttribute::Encode");
  return Encoded(m_type, &m_value, sizeof(Date));
}

void DateAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "DateAttribute::Decode")) return;
  RequireWidth(attribute, sizeof(Date), "DateAttribute::Decode");
  Date value;
  std::memcpy(&value, attribute->pValue, sizeof(value));
  SetValue(value);
}

// --- ByteArrayAttribute ----------------------------------------------------------------------

CK_ATTRIBUTE ByteArrayAttribute::Encode() const {
  RequireSet(m_set, "ByteArrayAttribute::Encode");
  if (m_value.GetSize() == 0) PKCS11Exception::Throw(PKCS11_OUT_OF_BOUNDS, "");
  return Encoded(m_type, m_value.GetData(), m_value.GetSize());
}

void ByteArrayAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "ByteArrayAttribute::Decode")) return;
  SetValue(PKCS11Array<unsigned char>(static_cast<const unsigned char*>(attribute->pValue),
                                      attribute->ulValueLen));
}

// --- WStringAttribute: UTF-8 without a terminating NUL ---------------------------------------

CK_ATTRIBUTE WStringAttribute::Encode() const {
  RequireSet(m_set, "WStringAttribute::Encode");
  const wchar_t* text = m_value.c_str();
  const std::string utf8 = Utils::WideChar2MultiByte(text ? text : L"", "UTF-8");
  return Encoded(m_type, utf8.data(), utf8.size());
}

void WStringAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "WStringAttribute::Decode")) return;
  const std::string text(static_cast<const char*>(attribute->pValue), attribute->ulValueLen);
  SetValue(StlStringW(Utils::MultiByte2WideChar(text, "UTF-8").c_str()));
}

// --- AttributeVectorAttribute ----------------------------------------------------------------

CK_ATTRIBUTE AttributeVectorAttribute::Encode() const {
  PKCS11Exception::Throw(PKCS11_NOT_IMPLEMENTED, "AttributeVectorAttribute::Encode");
}

void AttributeVectorAttribute::Decode(CK_ATTRIBUTE* attribute) {
  if (!HasValueFor(attribute, "AttributeVectorAttribute::Decode")) return;
  PKCS11Exception::Throw(PKCS11_NOT_IMPLEMENTED, "AttributeVectorAttribute::Decode");
}

}  // namespace JVOPKCS11Lib
