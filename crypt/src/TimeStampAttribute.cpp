#include "jvo/crypt/TimeStampAttribute.h"

#include <openssl/objects.h>

#include "OpenSSLCall.h"
#include "X509Values.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

namespace {

using AttributePtr = detail::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

// RFC 3161 appendix A: the attribute's one value is the DER TimeStampToken.
X509_ATTRIBUTE* NewAttribute(const unsigned char* token, unsigned int length) {
  if (!token || length == 0) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"token is empty");
  return Checked(X509_ATTRIBUTE_create_by_NID(nullptr, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token,
                                              static_cast<int>(length)),
                 CRYPT_ASN1_ENCODING_ERROR);
}

}  // namespace

TimeStampAttribute::TimeStampAttribute(X509_ATTRIBUTE* attribute) { Decode(attribute); }

TimeStampAttribute::TimeStampAttribute(const CryptArray<unsigned char>& der) { Decode(der); }

TimeStampAttribute::TimeStampAttribute(const TimeStampAttribute& other)
    : X509Attribute(), m_timeStamp(other.m_timeStamp) {
  m_pAttribute = CloneAttribute(other.m_pAttribute);
}

TimeStampAttribute& TimeStampAttribute::operator=(const TimeStampAttribute& other) {
  if (this != &other) {
    X509_ATTRIBUTE* copy = CloneAttribute(other.m_pAttribute);
    FreeAttribute();
    m_pAttribute = copy;
    m_timeStamp = other.m_timeStamp;
  }
  return *this;
}

void TimeStampAttribute::Reset() {
  X509Attribute::Reset();
  m_timeStamp.Reset();
}

void TimeStampAttribute::Decode(const X509_ATTRIBUTE* attribute) {
  if (!attribute) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"TimeStampAttribude - pAttr is null");
  Reset();
  m_pAttribute = CloneAttribute(const_cast<X509_ATTRIBUTE*>(attribute));
  if (!m_pAttribute) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  if (GetOID() != kOid) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  const CryptArray<unsigned char> token = GetValue();
  m_timeStamp.Decode(token.GetData(), static_cast<unsigned int>(token.GetSize()));
}

void TimeStampAttribute::Decode(const CryptArray<unsigned char>& der) {
  const AttributePtr decoded(DecodeDer(der, L"TimeStampAttribude - attr is empty"));
  Decode(decoded.get());
}

TimeStampAttribute TimeStampAttribute::CreateFromToken(const CryptArray<unsigned char>& token) {
  return CreateFromToken(token.GetData(), static_cast<unsigned int>(token.GetSize()));
}

TimeStampAttribute TimeStampAttribute::CreateFromToken(const unsigned char* token,
                                                       unsigned int length) {
  AttributePtr attribute(NewAttribute(token, length));
  TimeStampAttribute result;
  result.Decode(attribute.get());
  return result;
}

TimeStampAttribute TimeStampAttribute::CreateFromTimeStamp(const JVOTsp2Lib::TspTimeStamp& timeStamp) {
  const JVOTsp2Lib::TspArray<unsigned char> token = timeStamp.Encode(0);
  TimeStampAttribute result;
  result.m_pAttribute = NewAttribute(token.GetData(), static_cast<unsigned int>(token.GetSize()));
  result.m_timeStamp = timeStamp;
  return result;
}

}  // namespace JVOCrypt2Lib
