// The unsigned attribute that carries a signature time stamp (signatureTimeStampToken, RFC 3161
// appendix A) together with the decoded token.
#pragma once

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Attribute.h"
#include "jvo/tsp/TimeStampToken.h"

namespace JVOCrypt2Lib {

class TimeStampAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.14";

  TimeStampAttribute() {}
  // Decode(attribute) and Decode(der).
  explicit TimeStampAttribute(X509_ATTRIBUTE* attribute);
  explicit TimeStampAttribute(const CryptArray<unsigned char>& der);
  TimeStampAttribute(const TimeStampAttribute& other);
  TimeStampAttribute& operator=(const TimeStampAttribute& other);
  ~TimeStampAttribute() override { Reset(); }

  // A new attribute around a DER token, which is decoded.
  static TimeStampAttribute CreateFromToken(const CryptArray<unsigned char>& token);
  static TimeStampAttribute CreateFromToken(const unsigned char* token, unsigned int length);
  // A new attribute around the token of a time stamp (attribute certificates kept); the time
  // stamp is copied, not decoded again. TspException TSP_NO_TOKEN for an empty time stamp.
  static TimeStampAttribute CreateFromTimeStamp(const JVOTsp2Lib::TspTimeStamp& timeStamp);

  // The attribute and the time stamp.
  void Reset() override;
  // Holds a copy of attribute and decodes its token: CRYPT_INVALID_PARAMETER null,
  // CRYPT_ASN1_DECODING_ERROR another attribute type or a value that is not one SEQUENCE; a bad
  // token raises TspException.
  virtual void Decode(const X509_ATTRIBUTE* attribute);
  // The same from the DER of a whole attribute; CRYPT_INVALID_PARAMETER empty,
  // CRYPT_ASN1_DECODING_ERROR undecodable.
  void Decode(const CryptArray<unsigned char>& der) override;
  bool IsSigned() const override { return false; }

  // The decoded token; its DER is GetValue().
  const JVOTsp2Lib::TspTimeStamp& GetTimeStamp() const { return m_timeStamp; }

 private:
  JVOTsp2Lib::TspTimeStamp m_timeStamp;
};

}  // namespace JVOCrypt2Lib
