/*
 * Decodes an X.509 certificate into plain fields that can be read without OpenSSL, and turns error
 * codes into readable text. PEM input is converted to DER and then takes the same path as DER
 * input: one decode, followed by a copy of one field after another into m_info, while scoped
 * owners release the OpenSSL objects. The getters and the PEM export work from m_info alone, so an
 * import has to come before them. A required field that cannot be read ends the import with
 * PKIParserException, whereas a missing extension does not stop it.
 */
#include "jvo/cardmanager/PKIParser.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "jvo/OpenSSL.h"
#include "jvo/X509Cer.h"
#include "jvo/X509Ext.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/classlib/X509Values.h"

namespace JVOPKIParser {

namespace {

const char kMpsvOid[] = "1.3.6.1.4.1.11801.2.1";
const char kTwinIdOid[] = "1.3.6.1.4.1.32473.4.3";
const char kQcStatementsOid[] = "1.3.6.1.5.5.7.1.3";

using X509Owner = JVOClassLib::Owned<X509, X509_free>;

// Byte sink with the interface X509Values expects.
struct ByteSink {
  Vector<unsigned char>& bytes;
  void RemoveAll() { bytes.clear(); }
  void Append(const unsigned char* data, unsigned long n) { bytes.insert(bytes.end(), data, data + n); }
};

// The low codes carry errno-style texts and those from 101 up belong to this library. A code
// without an entry, such as 3, gives null, which sends GetErrorDescription on to the saved errno.
const wchar_t* CodeText(int code) {
  switch (code) {
    case 1: return L"Not super-user.";
    case 2: return L"No such file or directory.";
    case 4: return L"Interrupted system call.";
    case 5: return L"I/O error.";
    case 6: return L"No such device or address.";
    case 9: return L"Bad file number.";
    case 12: return L"Not enough space.";
    case 13: return L"Permission denied.";
    case 14: return L"Bad address.";
    case 17: return L"File exists.";
    case 18: return L"Cross-device link.";
    case 19: return L"No such device.";
    case 20: return L"Not a directory.";
    case 21: return L"Is a directory.";
    case 22: return L"Invalid argument.";
    case 23: return L"File table overflow.";
    case 24: return L"Too many open files.";
    case 27: return L"File too large.";
    case 28: return L"No space left on device.";
    case 29: return L"Illegal seek.";
    case 30: return L"Read-only file system.";
    case 101: return L"An internal error.";
    case 102: return L"The collection is empty and the bounds do not exist.";
    case 103: return L"Out of memory.";
    case 104: return L"User action aborted.";
    case 105: return L"Algorithm not supported.";
    case 106: return L"ASN.1 encoding error.";
    case 107: return L"ASN.1 decoding error.";
    case 108: return L"Invalid parameter.";
    case 109:
      return L"The content of the encodedToken buffer is not recognized as a valid encoded "
             L"timestamp token.";
    default: return nullptr;
  }
}

// The first extension of cert with this OID (dotted), or null.
X509_EXTENSION* ExtensionByOid(X509* cert, const char* oid) {
  // The flag 1 makes OpenSSL accept only the dotted form, so a short name is never looked up by
  // accident. The returned extension is a pointer into cert: it must not be freed and must not be
  // used after cert is gone.
  JVOClassLib::Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
  if (!object) return nullptr;
  const int index = X509_get_ext_by_OBJ(cert, object.get(), -1);
  return index < 0 ? nullptr : X509_get_ext(cert, index);
}

std::wstring NameText(const X509_NAME* name) {
  std::wstring text;
  if (!JVOClassLib::x509::PrintName<Util>(name, 0, text)) PKIParserException::Throw(107);
  return text;
}

// Both encodings of a validity date are brought to GeneralizedTime first, so the parser only has
// to know the form with a four-digit year. For example, the UTCTime 240301000000Z becomes
// 20240301000000Z.
time_t ValidityTime(const ASN1_TIME* time) {
  JVOClassLib::Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
      ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) PKIParserException::Throw(107);
  // An ASN.1 string is described by its length, so the copy supplies the terminating zero that the
  // parser relies on.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                         static_cast<size_t>(ASN1_STRING_length(general.get())));
  return Util::GenTimeToTime_t(text.c_str());
}

}  // namespace

// ---- PKIParserException ----

PKIParserException::PKIParserException(int code, const std::wstring& detail)
    : m_code(code), m_detail(detail), m_errno(errno) {}

PKIParserException::PKIParserException(int code, const std::string& detail)
    : m_code(code), m_errno(errno) {
  // m_errno has already been taken in the initializer list. The conversion below may change errno,
  // so the value is put back and the constructor leaves it as the caller had it.
  const int saved = errno;
  m_detail = Util::MultiByte2WideChar(detail, "UTF-8");
  errno = saved;
}

void PKIParserException::Throw(int code) { throw PKIParserException(code); }
void PKIParserException::Throw(const PKIParserException& e) { throw PKIParserException(e); }

// A listed code wins over errno, and errno is used only for an unlisted code. The detail is added
// in each case: code 107 with detail "x" gives "ASN.1 decoding error. Additional info: x".
std::wstring PKIParserException::GetErrorDescription() const {
  std::wstring text;
  if (const wchar_t* known = CodeText(m_code)) {
    text = known;
  } else if (m_errno == 0) {
    text = L"Unspecified error";
  } else {
    text = Util::MultiByte2WideChar(std::strerror(m_errno), "UTF-8");
  }
  if (!m_detail.empty()) text += L" Additional info: " + m_detail;
  return text;
}

bool PKIParserException::GetErrorMessage(wchar_t* buffer, unsigned size, unsigned*) const {
  const std::wstring text = GetErrorDescription();
  if (!buffer || size == 0 || text.empty()) return false;
  // size counts wide characters and includes the terminator, so a longer text is cut. With size 4,
  // three characters are copied and the zero goes to index 3.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  text.copy(buffer, n);
  buffer[n] = L'\0';
  return true;
}

// ---- CertInfo ----

void CertInfo::Reset() { *this = CertInfo(); }

// ---- Certificate ----

void Certificate::Import(const Vector<unsigned char>& der) {
  (void)der.at(0);  // an empty vector is refused before any decoding
  // The static initializer makes the registration run once per process, on the first import and
  // before anything is decoded.
  static const int registered = (JVO_Obj_AddAll(), 1);
  (void)registered;

  // Old values go before decoding starts, so a failed import cannot leave fields of the previous
  // certificate behind.
  m_info.Reset();
  X509* decoded = nullptr;
  // The decoder takes an int length, so the size is checked before the cast; the short-circuit
  // keeps an oversized vector from reaching the call.
  if (der.size() > 0x7fffffff ||
      JVO_X509Cer_DER2PEM(der.data(), static_cast<int>(der.size()), nullptr, &decoded) != 0 ||
      !decoded)
    PKIParserException::Throw(107);
  // From here on the owner frees the certificate, also when one of the later steps throws.
  X509Owner cert(decoded);

  // OpenSSL returns the encoded number, which counts from zero: a version 3 certificate gives 2.
  m_info.version = X509_get_version(cert.get());

  {
    JVOClassLib::Owned<BIGNUM, BN_free> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
    if (!serial || !JVOClassLib::x509::NumberText(serial.get(), true, m_info.serial))
      PKIParserException::Throw(107);
  }

  m_info.issuer = NameText(X509_get_issuer_name(cert.get()));
  // The sink holds a reference, so the DER bytes land directly in m_info without a temporary
  // vector.
  ByteSink issuerDer{m_info.issuerDer};
  if (!JVOClassLib::x509::NameToDer(X509_get_issuer_name(cert.get()), issuerDer))
    PKIParserException::Throw(107);
  ByteSink subjectDer{m_info.subjectDer};
  if (!JVOClassLib::x509::NameToDer(X509_get_subject_name(cert.get()), subjectDer))
    PKIParserException::Throw(107);
  m_info.subject = NameText(X509_get_subject_name(cert.get()));

  {
    // X509_get_ext_d2i returns a newly decoded object that the caller must free, or null when the
    // extension is absent or cannot be decoded. That is why it gets its own owner instead of
    // living with cert.
    JVOClassLib::Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(cert.get(), NID_authority_key_identifier, nullptr, nullptr)));
    ByteSink sink{m_info.authorityKeyId};
    JVOClassLib::x509::AuthorityKeyId(aki.get(), sink);
  }
  {
    JVOClassLib::Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> ski(
        static_cast<ASN1_OCTET_STRING*>(
            X509_get_ext_d2i(cert.get(), NID_subject_key_identifier, nullptr, nullptr)));
    ByteSink sink{m_info.subjectKeyId};
    JVOClassLib::x509::CopyOctets(ski.get(), sink);
  }

  m_info.notBefore = ValidityTime(X509_get0_notBefore(cert.get()));
  m_info.notAfter = ValidityTime(X509_get0_notAfter(cert.get()));

  {
    JVOClassLib::Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(cert.get(), NID_key_usage, nullptr, nullptr)));
    if (usage && ASN1_STRING_length(usage.get()) > 0) {
      const unsigned char* bits = ASN1_STRING_get0_data(usage.get());
      // The first octet fills the low byte and the optional second octet the next one, matching
      // OpenSSL's KU_ constants. Bytes 06 give 0x0006 (certificate and CRL signing), and bytes 00
      // 80 give 0x8000 (decipher only).
      m_info.keyUsage = bits[0];
      if (ASN1_STRING_length(usage.get()) > 1) m_info.keyUsage |= static_cast<long>(bits[1]) << 8;
    }
  }

  {
    JVOClassLib::Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku(
        static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr)));
    if (eku) {
      // The walk runs from the last entry to the first, so the stored list is in the reverse of
      // the certificate's order.
      for (int i = sk_ASN1_OBJECT_num(eku.get()) - 1; i >= 0; --i) {
        RDNAttr attr;
        char oid[80];
        // The flag 1 asks for dotted numbers even when OpenSSL knows a name. If the conversion
        // fails, the entry is still added with its type unset, which keeps the number of entries
        // equal to that in the certificate.
        if (OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(eku.get(), i), 1) > 0) attr.type = oid;
        m_info.extendedKeyUsages.push_back(attr);
      }
    }
  }

  {
    // The algorithm is read from the key's header and not from the decoded key. A key that OpenSSL
    // cannot load can therefore still report its algorithm, with keyBits at 0.
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.get());
    ASN1_OBJECT* algorithm = nullptr;
    if (pub && X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, pub))
      m_info.keyAlgorithm = OBJ_obj2nid(algorithm);
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    m_info.keyBits = key ? EVP_PKEY_get_bits(key) : 0;
  }

  // A missing extension gives index -1, for which X509_get_ext returns null, so no separate index
  // check is needed.
  if (X509_EXTENSION* san = X509_get_ext(cert.get(),
                                         X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1))) {
    // The result is an array ended by a null pointer, with each string and the array itself
    // allocated separately. Only the first value is kept, but all of them have to be freed.
    if (char** values = JVO_X509Ext_SubjectAltName_GetData(san, GEN_OTHERNAME, kMpsvOid)) {
      if (values[0]) m_info.mpsvId = values[0];
      for (char** v = values; *v; ++v) std::free(*v);
      std::free(values);
    }
  }

  if (X509_EXTENSION* twin = ExtensionByOid(cert.get(), kTwinIdOid)) {
    if (char* text = JVO_X509Ext_JVOTwinId_GetData(twin)) {
      m_info.twinId = text;
      std::free(text);
    }
  }

  // Only the presence of the extension is tested; its statements are not read.
  m_info.qualified = ExtensionByOid(cert.get(), kQcStatementsOid) ? 1 : 0;
  // This is a kind and not a plain yes or no: 0 means no CA, 1 a CA by its basic constraints, and
  // higher values a CA inferred from other signs.
  m_info.ca = X509_check_ca(cert.get());
  // The encoding is stored last, so it is present only after every step above has succeeded, and
  // ExportPEM depends on it.
  m_info.der = der;
}

void Certificate::Import(const StlString& pem) {
  // Empty text is reported as a bad parameter (108), which keeps it apart from text that is
  // present but does not decode (107).
  if (pem.length() == 0) PKIParserException::Throw(108);
  unsigned char* der = nullptr;
  int length = 0;
  if (JVO_X509Cer_PEM2DER(pem.c_str(), &der, &length, nullptr) != 0 || !der || length <= 0) {
    // The converter may have allocated a buffer before it failed; freeing null is harmless when it
    // had not.
    std::free(der);
    PKIParserException::Throw(107);
  }
  // The bytes are copied into a vector so that the C buffer can be freed before Import, which may
  // throw.
  Vector<unsigned char> bytes(der, der + length);
  std::free(der);
  Import(bytes);
}

std::string Certificate::GetSerialNumberStringDec() const {
  return std::to_string(static_cast<uint32_t>(Util::htoi(m_info.serial.c_str())));
}

std::string Certificate::GetSubjectKeyIdStringHex() const {
  return Util::Bin2HexStr(m_info.subjectKeyId.data(), m_info.subjectKeyId.size(), 1, nullptr);
}

std::string Certificate::GetAuthorityKeyIdStringHex() const {
  return Util::Bin2HexStr(m_info.authorityKeyId.data(), m_info.authorityKeyId.size(), 1, nullptr);
}

// The OIDs keep the stored order, which is the reverse of the order in the certificate.
Vector<std::string> Certificate::GetEnhancedKeyUsages() const {
  Vector<std::string> oids;
  for (const RDNAttr& attr : m_info.extendedKeyUsages) oids.push_back(attr.type);
  return oids;
}

// Several OpenSSL identifiers stand for the same key family and are folded into one value.
// Identifiers not listed, RSA-PSS among them, give Other.
int Certificate::GetPublicKeyAlgorithm() const {
  switch (m_info.keyAlgorithm) {
    case NID_rsaEncryption:
    case NID_rsa:
      return RSA;
    case NID_dsa:
    case NID_dsa_2:
    case NID_dsaWithSHA:
    case NID_dsaWithSHA1:
    case NID_dsaWithSHA1_2:
      return DSA;
    case NID_dhKeyAgreement:
      return DH;
    case NID_X9_62_id_ecPublicKey:
      return EC;
    default:
      return Other;
  }
}

std::string Certificate::ExportPEM() const {
  // Without an imported certificate the answer is an empty string and not an exception.
  if (m_info.der.empty()) return std::string();
  char* pem = nullptr;
  if (m_info.der.size() > 0x7fffffff ||
      JVO_X509Cer_DER2PEM(m_info.der.data(), static_cast<int>(m_info.der.size()), &pem, nullptr) !=
          0 ||
      !pem)
    PKIParserException::Throw(101);
  std::string text(pem);
  std::free(pem);
  return text;
}

// ---- Util ----

bool Util::isLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Reads fixed positions YYYYMMDDHHMMSS as UTC and ignores whatever follows, without using the C
// library's time zone. For 20240301000000Z, the years 1970 to 2023 give 19723 days, January and a
// leap February 60 more, and the day adds 0: 19783 days, or 1709251200 seconds.
time_t Util::GenTimeToTime_t(const char* text) {
  if (!text) return 0;
  // Stops at the first character that is not a digit and returns what it has so far, so "1x" reads
  // as 1.
  auto number = [&](size_t at, size_t digits) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return value;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const size_t length = std::strlen(text);
  // All fourteen positions must exist before any is read. Shorter text gives 0, the same value as
  // the start of 1970.
  if (length < 14) return 0;
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long long days = 0;
  for (int y = 1970; y < year; ++y) days += isLeapYear(y) ? 366 : 365;
  // The bound of 12 keeps an out-of-range month from reading past the table.
  for (int m = 1; m < month && m <= 12; ++m)
    days += kMonthDays[m - 1] + ((m == 2 && isLeapYear(year)) ? 1 : 0);
  days += day - 1;
  return static_cast<time_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}

}  // namespace JVOPKIParser
