// The card manager's certificate record: a certificate decoded once (DER or PEM) into the
// fields the application shows and compares; no OpenSSL object outlives an import.
#pragma once

#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "jvo/classlib/StlString.h"
#include "jvo/classlib/TextUtils.h"

namespace JVOPKIParser {

struct StringTag {
  static constexpr unsigned kStringFeatures = JVOClassLib::kStringStd;
};
using StlString = JVOClassLib::BasicStlString<char, StringTag>;

template <class T>
using Vector = std::vector<T>;

class PKIParserException : public std::exception {
 public:
  explicit PKIParserException(int code, const std::wstring& detail = std::wstring());
  PKIParserException(int code, const std::string& detail);

  [[noreturn]] static void Throw(int code);
  [[noreturn]] static void Throw(const PKIParserException& e);

  int GetCode() const { return m_code; }
  const std::wstring& GetDetail() const { return m_detail; }
  int GetSystemError() const { return m_errno; }
  // The code's text, then " Additional info: " and the detail when there is one.
  std::wstring GetErrorDescription() const;
  // The description cut to size - 1 characters; false for no buffer, size 0 or no text.
  bool GetErrorMessage(wchar_t* buffer, unsigned size, unsigned* unused = nullptr) const;
  const char* what() const noexcept override { return "PKIParserException"; }

 private:
  int m_code;
  std::wstring m_detail;
  int m_errno;
};

class RDNAttr {
 public:
  virtual ~RDNAttr() {}
  std::string type;  // dotted OID of an extended key usage purpose
  int type2 = 0;
  std::wstring value;
  int value2 = 0;
};

class CertInfo {
 public:
  virtual ~CertInfo() {}
  void Reset();

  std::wstring subject;
  std::wstring issuer;
  Vector<unsigned char> issuerDer;
  Vector<unsigned char> subjectDer;
  std::string serial;
  long version = 0;
  time_t notBefore = 0;
  time_t notAfter = 0;
  Vector<unsigned char> authorityKeyId;
  Vector<unsigned char> subjectKeyId;
  Vector<RDNAttr> extendedKeyUsages;
  Vector<unsigned char> der;
  int keyAlgorithm = 0;
  int keyBits = 0;
  std::string mpsvId;
  int ca = 0;
  long keyUsage = 0;
  int qualified = 0;
  std::string twinId;
};

class Certificate {
 public:
  enum KeyAlgorithm { RSA = 0, DSA = 1, DH = 2, EC = 3, Other = 4 };

  Certificate() {}
  explicit Certificate(const Vector<unsigned char>& der) { Import(der); }
  explicit Certificate(const StlString& pem) { Import(pem); }
  virtual ~Certificate() {}

  // Throws PKIParserException 107 when the bytes are no certificate; std::out_of_range for
  // an empty vector.
  void Import(const Vector<unsigned char>& der);
  // 108 for an empty text, 107 for one without a certificate.
  void Import(const StlString& pem);
  void Reset() { m_info.Reset(); }

  long GetVersion() const { return m_info.version; }
  std::string GetSerialNumberStringHex() const { return m_info.serial; }
  // The low 32 bits of the serial number in decimal.
  std::string GetSerialNumberStringDec() const;
  std::wstring GetIssuerStringX500() const { return m_info.issuer; }
  std::wstring GetSubjectStringX500() const { return m_info.subject; }
  Vector<unsigned char> GetIssuer() const { return m_info.issuerDer; }
  Vector<unsigned char> GetSubject() const { return m_info.subjectDer; }
  time_t GetNotBeforeTime_t() const { return m_info.notBefore; }
  time_t GetNotAfterTime_t() const { return m_info.notAfter; }
  Vector<unsigned char> GetSubjectKeyId() const { return m_info.subjectKeyId; }
  Vector<unsigned char> GetAuthorityKeyId() const { return m_info.authorityKeyId; }
  std::string GetSubjectKeyIdStringHex() const;
  std::string GetAuthorityKeyIdStringHex() const;
  // Dotted OIDs, last purpose of the extension first.
  Vector<std::string> GetEnhancedKeyUsages() const;
  int GetPublicKeyAlgorithm() const;
  int GetPublicKeyBits() const { return m_info.keyBits; }
  long GetKeyUsage() const { return m_info.keyUsage; }
  std::string GetMPSVId() const { return m_info.mpsvId; }
  std::string GetTwinID() const { return m_info.twinId; }
  bool IsQualified() const { return m_info.qualified == 1; }
  int IsCA() const { return m_info.ca; }
  Vector<unsigned char> Export() const { return m_info.der; }
  // Empty for an empty record; 101 when the conversion fails.
  std::string ExportPEM() const;

  const CertInfo& Info() const { return m_info; }

 private:
  CertInfo m_info;
};

class Util : public JVOClassLib::TextUtils {
 public:
  using JVOClassLib::TextUtils::Bignum2HexStr;
  // Gregorian rule.
  static bool isLeapYear(int year);
  // "YYYYMMDDhhmmss[.fff]Z" read as UTC: seconds since 1970.
  static time_t GenTimeToTime_t(const char* text);
};

}  // namespace JVOPKIParser
