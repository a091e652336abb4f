// The X.509 certificate of the class libraries, written once: an owned OpenSSL X509 with the
// fields the system reads parsed once on import, and an optional private key. Copies are deep,
// except the OpenSSL private key, which copies share by reference count. Failures raise the
// library's exception after an ERROR line in the certificate's logger.
//
// Each library derives its class (CRTP) and names its types, codes and texts in a traits type:
//
//   struct Traits {
//     using String, WString, Bytes, Strings;  // StlString, StlStringW, byte array, vector of String
//     using Name, Key, Logger, Utils, Exception;
//     static const wchar_t* LoggerName();     // "X509Certificate"
//     static constexpr unsigned long kNameFlags;   // JVO_X509Name_Print flags of the X.500 texts
//     static constexpr const char* kPemIsNull;     // ERROR line of ImportPEM(nullptr)
//     static constexpr int kBadArgument, kMemory, kEncode, kDecode, kPemOut, kPemIn,
//         kPkcs12Decode, kPasswordChars, kWrongPassword, kPkcs12Parse, kKeyType, kAlgorithm,
//         kTime, kSignature;
//     [[noreturn]] static void Throw(int code, const wchar_t* detail);
//     struct Options;                         // optional: CertificateOptions with changes
//   };
//   class X509Certificate : public JVOClassLib::BasicCertificate<X509Certificate, Traits> { ... };
//
// A library that keeps no parsed names takes NoName as Name, one that logs nothing SilentLogger
// (OpenSSLLogger.h) as Logger.
//
// A derived class adds extensions of its own by hiding the hooks ParseBeforeExtensions,
// ParseExtension, ResetExtensions and CopyExtensions, and gives the constructors that import.
#pragma once

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "jvo/X509Cer.h"
#include "jvo/classlib/Key.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/classlib/X509Values.h"

namespace JVOClassLib {

// How a library's certificate differs in behaviour; its traits may name a struct `Options`
// derived from this one that changes some of them.
struct CertificateOptions {
  // Details of ImportPEM's bad-argument failures (null, empty text).
  static constexpr const wchar_t* kPemNullDetail = L"pszCert=NULL";
  static constexpr const wchar_t* kPemEmptyDetail = L"nCertSize=0";
  // ImportPKCS12 decodes the certificate's fields; without, only the certificate and the key are
  // held and the decoded fields stay empty.
  static constexpr bool kParsePkcs12 = true;
  // The extended key usages are kept in the reverse of their order in the certificate.
  static constexpr bool kReverseExtendedKeyUsages = true;
  // A validity time that OpenSSL cannot compare with now fails the time check.
  static constexpr bool kUncomparableTimeFails = false;
};

// The name type of a library that keeps no parsed names: only their DER is kept.
struct NoName {
  NoName() {}
  explicit NoName(const X509_NAME*) {}
  void Reset() {}
};

namespace certificate_detail {
template <class Traits, class = void>
struct OptionsOf {
  using type = CertificateOptions;
};
template <class Traits>
struct OptionsOf<Traits, std::void_t<typename Traits::Options>> {
  using type = typename Traits::Options;
};
}  // namespace certificate_detail

template <class Derived, class Traits>
class BasicCertificate {
  using Options = typename certificate_detail::OptionsOf<Traits>::type;

 public:
  using String = typename Traits::String;
  using WString = typename Traits::WString;
  using Bytes = typename Traits::Bytes;
  using Strings = typename Traits::Strings;
  using Name = typename Traits::Name;
  using Key = typename Traits::Key;
  using Utils = typename Traits::Utils;

  // Key usage bits as kept in GetKeyUsage().
  static constexpr unsigned long kDigitalSignature = 0x80;
  static constexpr unsigned long kNonRepudiation = 0x40;
  static constexpr unsigned long kKeyEncipherment = 0x20;
  static constexpr unsigned long kDataEncipherment = 0x10;
  static constexpr unsigned long kKeyAgreement = 0x08;
  static constexpr unsigned long kKeyCertSign = 0x04;
  static constexpr unsigned long kCrlSign = 0x02;
  static constexpr unsigned long kEncipherOnly = 0x01;
  static constexpr unsigned long kDecipherOnly = 0x8000;

  BasicCertificate(const BasicCertificate&) = delete;
  BasicCertificate& operator=(const BasicCertificate&) = delete;
  virtual ~BasicCertificate() {
    Release();
    delete m_pLogger;
  }

  void Reset() {
    Release();
    m_nVersion = 0;
    m_tNotBefore = 0;
    m_tNotAfter = 0;
    m_nSignatureAlgorithm = 0;
    m_subject.Reset();
    m_issuer.Reset();
    m_aSubject.RemoveAll();
    m_aIssuer.RemoveAll();
    m_aSubjectKeyId.RemoveAll();
    m_aAuthorityKeyId.RemoveAll();
    m_nKeyUsage = 0;
    m_vExtendedKeyUsages.RemoveAll();
    Self().ResetExtensions();
  }

  // DER import; a failed decoding leaves the certificate empty.
  void Import(const unsigned char* der, long size) {
    if (!der) Fail("Import: pCert is NULL", Traits::kBadArgument, L"pCert=NULL");
    if (size <= 0) Fail("Import: Invalid nSize", Traits::kBadArgument, L"nSize<=0");
    Reset();
    const unsigned char* p = der;
    m_pX509 = d2i_X509(nullptr, &p, size);
    if (!m_pX509) {
      ERR_clear_error();
      Fail("Import: d2i_X509() failed.", Traits::kDecode);
    }
    ParseX509(m_pX509);
  }

  // The first certificate of a PEM text; a text without one leaves the certificate as it was.
  void ImportPEM(const char* pem) {
    if (!pem) Fail(Traits::kPemIsNull, Traits::kBadArgument, Options::kPemNullDetail);
    if (!*pem) Fail("ImportPEM: Invalid pszCert", Traits::kBadArgument, Options::kPemEmptyDetail);
    unsigned char* der = nullptr;
    int length = 0;
    if (JVO_X509Cer_PEM2DER(pem, &der, &length, nullptr) != 0 || !der) {
      std::free(der);
      ERR_clear_error();
      Fail("ImportPEM: JVO_X509Cer_PEM2DER() failed.", Traits::kPemIn);
    }
    const CBytes owned(der);
    Import(owned.get(), length);
  }

  // The certificate and private key of a PKCS#12 file (decoded unless the options say not);
  // further certificates are not read.
  void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) {
    if (!data) Fail("ImportPKCS12: pData is NULL", Traits::kBadArgument, L"pData=NULL");
    if (size <= 0) Fail("ImportPKCS12: Invalid nSize", Traits::kBadArgument, L"nSize<=0");
    const unsigned char* p = data;
    Owned<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, size));
    if (!p12) {
      ERR_clear_error();
      Fail("ImportPKCS12: d2i_PKCS12() failed.", Traits::kPkcs12Decode);
    }
    Reset();
    AsciiPassword<Utils> pass;
    if (!pass.Set(password)) Fail("ImportPKCS12: Invalid password characters.", Traits::kPasswordChars);

    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    ERR_clear_error();
    const int parsed = PKCS12_parse(p12.get(), pass.Get(), &rawKey, &rawCert, nullptr);
    Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
    if (parsed != 1) {
      X509_free(rawCert);
      const unsigned long e = ERR_peek_last_error();
      const bool wrongPassword = ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE;
      ERR_clear_error();
      if (wrongPassword) Fail("ImportPKCS12: Incorrect password.", Traits::kWrongPassword);
      Fail("ImportPKCS12: Parsing error.", Traits::kPkcs12Parse);
    }
    if (!rawCert) Fail("ImportPKCS12: Parsing certificate error.", Traits::kPkcs12Parse);
    m_pX509 = rawCert;
    if (key) {
      m_pKey = Key::CreateKey(key.get());
      if (!m_pKey) {
        Reset();
        Fail("ImportPKCS12: Import private key error.", Traits::kKeyType);
      }
    }
    if (Options::kParsePkcs12) ParseX509(m_pX509);
  }

  Bytes Export() const {
    Bytes der;
    if (m_pX509 && x509::ToDer(m_pX509, i2d_X509, der) <= 0) Fail("Export: i2d_X509() failed.", Traits::kEncode);
    return der;
  }

  String ExportPEM() const {
    if (!m_pX509) return String();
    char* pem = nullptr;
    if (JVO_X509Cer_Int2PEM(m_pX509, &pem) != 0 || !pem) {
      std::free(pem);
      ERR_clear_error();
      Fail("ExportPEM: JVO_X509Cer_Int2PEM() failed.", Traits::kPemOut);
    }
    const CText owned(pem);
    return String(owned.get());
  }

  bool Equals(const Derived& other) const {
    return m_pX509 && other.m_pX509 && X509_cmp(m_pX509, other.m_pX509) == 0;
  }
  bool operator==(const Derived& other) const { return Equals(other); }
  bool operator!=(const Derived& other) const { return !Equals(other); }

  bool IsCA() const { return m_pX509 && X509_check_ca(m_pX509) > 0; }
  bool IsSelfSigned() const { return m_pX509 && X509_check_issued(m_pX509, m_pX509) == X509_V_OK; }
  // A key is held and OpenSSL confirms that it belongs to the certificate.
  bool HasPrivateKey() const {
    if (!m_pX509 || !m_pKey || !m_pKey->GetKeyEVP()) return false;
    ERR_set_mark();
    const bool matches = X509_check_private_key(m_pX509, m_pKey->GetKeyEVP()) == 1;
    ERR_pop_to_mark();
    return matches;
  }
  // Seconds from now to notAfter (negative after expiry).
  double GetTimeToExpiration() const { return difftime(m_tNotAfter, time(nullptr)); }

  // Replaces the key by a new key object over key's OpenSSL key (none for null or a key
  // neither RSA nor EC). The key the certificate holds already stays as it is.
  void SetPrivateKey(Key* key) {
    if (key == m_pKey) return;
    Key* replacement = key ? Key::CreateKey(key->GetKeyEVP()) : nullptr;
    delete m_pKey;
    m_pKey = replacement;
  }

  X509* GetX509() const { return m_pX509; }
  Key* GetPrivateKey() const { return m_pKey; }
  long GetVersion() const { return m_nVersion; }
  time_t GetNotBefore() const { return m_tNotBefore; }
  time_t GetNotAfter() const { return m_tNotAfter; }
  const BIGNUM* GetSerialNumber() const { return m_pSerialNumber; }
  int GetSignatureAlgorithm() const { return m_nSignatureAlgorithm; }
  const Name& GetSubjectName() const { return m_subject; }
  const Name& GetIssuerName() const { return m_issuer; }
  const Bytes& GetSubject() const { return m_aSubject; }
  const Bytes& GetIssuer() const { return m_aIssuer; }
  const Bytes& GetSubjectKeyId() const { return m_aSubjectKeyId; }
  const Bytes& GetAuthorityKeyId() const { return m_aAuthorityKeyId; }
  unsigned long GetKeyUsage() const { return m_nKeyUsage; }
  // Dotted OIDs, in the reverse of their order in the certificate unless the options say not.
  const Strings& GetExtendedKeyUsages() const { return m_vExtendedKeyUsages; }

  // "sha256WithRSAEncryption"; "undefined" for an empty certificate.
  String GetSignatureAlgorithmName() const { return x509::SignatureName<String>(m_nSignatureAlgorithm); }
  // "sha256" for sha256WithRSAEncryption; a name without "With" whole.
  String GetHashAlgorithmName() const { return x509::HashNameOf<String, Utils>(m_nSignatureAlgorithm); }
  String GetSerialNumberStringDec() const { return PrintSerial(false); }
  // Upper-case hex.
  String GetSerialNumberStringHex() const { return PrintSerial(true); }
  // RFC 2253-style text in the name's own order, without escapes.
  WString GetSubjectStringX500() const {
    return PrintName(m_aSubject, m_pX509 ? X509_get_subject_name(m_pX509) : nullptr, "GetSubjectStringX500");
  }
  WString GetIssuerStringX500() const {
    return PrintName(m_aIssuer, m_pX509 ? X509_get_issuer_name(m_pX509) : nullptr, "GetIssuerStringX500");
  }
  // Lower-case hex; empty when absent.
  String GetSubjectKeyIdStringHex() const { return x509::HexText<String, Utils>(m_aSubjectKeyId); }
  String GetAuthorityKeyIdStringHex() const { return x509::HexText<String, Utils>(m_aAuthorityKeyId); }

  // One extension each into its field.
  static void ParseSubjectKeyId(X509_EXTENSION* ext, Bytes& out) {
    out.RemoveAll();
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    if (!value) Traits::Throw(Traits::kDecode, nullptr);
    const unsigned char* p = ASN1_STRING_get0_data(value);
    Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> id(d2i_ASN1_OCTET_STRING(nullptr, &p, ASN1_STRING_length(value)));
    if (!id) {
      ERR_clear_error();
      return;
    }
    out.Append(ASN1_STRING_get0_data(id.get()), static_cast<unsigned long>(ASN1_STRING_length(id.get())));
  }
  static void ParseAuthorityKeyId(X509_EXTENSION* ext, Bytes& out) {
    Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(ext)));
    if (!aki) ERR_clear_error();
    x509::AuthorityKeyId(aki.get(), out);
  }
  static void ParseKeyUsage(X509_EXTENSION* ext, unsigned long& out) {
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    if (!value) return;
    const unsigned char* p = ASN1_STRING_get0_data(value);
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(d2i_ASN1_BIT_STRING(nullptr, &p, ASN1_STRING_length(value)));
    if (!bits) {
      ERR_clear_error();
      return;
    }
    // Bit n of the BIT STRING (digitalSignature is 0) sits at 0x80 >> n in the low byte;
    // decipherOnly (8) is the top bit of the next byte.
    for (int n = 0; n <= 8; ++n) {
      if (ASN1_BIT_STRING_get_bit(bits.get(), n)) out |= n < 8 ? (0x80UL >> n) : 0x8000UL;
    }
  }
  // Appended in the reverse of their order unless reverse is false. False when an OID cannot
  // be printed.
  static bool ParseExtendedKeyUsage(X509_EXTENSION* ext, Strings& out, bool reverse = true) {
    Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(ext)));
    if (!eku) {
      ERR_clear_error();
      return true;
    }
    const int count = sk_ASN1_OBJECT_num(eku.get());
    for (int n = 0; n < count; ++n) {
      String oid;
      if (!x509::OidText(sk_ASN1_OBJECT_value(eku.get(), reverse ? count - 1 - n : n), oid)) return false;
      out.Add(oid);
    }
    return true;
  }

 protected:
  BasicCertificate()
      : m_pLogger(new typename Traits::Logger(Traits::LoggerName())),
        m_pX509(nullptr),
        m_pKey(nullptr),
        m_nVersion(0),
        m_tNotBefore(0),
        m_tNotAfter(0),
        m_pSerialNumber(nullptr),
        m_nSignatureAlgorithm(0),
        m_nKeyUsage(0) {}

  // Copies of other's fields into this empty certificate. The X509 is shared: nothing changes a
  // certificate once read, and a reference costs nothing where X509_dup encodes and decodes it
  // again (about 0.1 ms, several times per signature).
  void CopyFrom(const Derived& other) {
    if (other.m_pX509) {
      if (X509_up_ref(other.m_pX509) != 1) Fail("Copy: X509_up_ref() failed.", Traits::kMemory);
      m_pX509 = other.m_pX509;
    }
    if (other.m_pSerialNumber) {
      m_pSerialNumber = BN_dup(other.m_pSerialNumber);
      if (!m_pSerialNumber) Fail("Copy: BN_dup() failed.", Traits::kMemory);
    }
    if (other.m_pKey) m_pKey = Key::CreateKey(other.m_pKey->GetKeyEVP());
    m_nVersion = other.m_nVersion;
    m_tNotBefore = other.m_tNotBefore;
    m_tNotAfter = other.m_tNotAfter;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_subject = other.m_subject;
    m_issuer = other.m_issuer;
    m_aSubject = other.m_aSubject;
    m_aIssuer = other.m_aIssuer;
    m_aSubjectKeyId = other.m_aSubjectKeyId;
    m_aAuthorityKeyId = other.m_aAuthorityKeyId;
    m_nKeyUsage = other.m_nKeyUsage;
    m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
    Self().CopyExtensions(other);
  }

  // cert (shared, as CopyFrom shares it), decoded; null raises kBadArgument "pCert=NULL" with
  // the object as it was. A library publishes it with a using-declaration.
  void ImportX509(const X509* cert) {
    if (!cert) Fail("ImportX509: pCert is NULL", Traits::kBadArgument, L"pCert=NULL");
    Reset();
    if (X509_up_ref(const_cast<X509*>(cert)) != 1) Fail("Import: X509_up_ref() failed.", Traits::kDecode);
    m_pX509 = const_cast<X509*>(cert);
    ParseX509(m_pX509);
  }

  // Fills the fields from cert, which must be the held X509. A failure leaves the fields parsed
  // so far in place.
  void ParseX509(X509* cert) {
    if (!cert) Fail("ParseX509: pCert is NULL.", Traits::kBadArgument, L"pCert=NULL");
    m_nVersion = X509_get_version(cert);

    m_tNotBefore = x509::AsnTimeToTime(X509_get0_notBefore(cert));
    if (m_tNotBefore == -1) Fail("ParseX509: Parsing notBefore failed.", Traits::kDecode);
    m_tNotAfter = x509::AsnTimeToTime(X509_get0_notAfter(cert));
    if (m_tNotAfter == -1) Fail("ParseX509: Parsing notAfter failed.", Traits::kDecode);

    BN_free(m_pSerialNumber);
    m_pSerialNumber = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (!m_pSerialNumber) Fail("ParseX509: Parsing serial number failed.", Traits::kDecode);

    m_nSignatureAlgorithm = X509_get_signature_nid(cert);
    if (m_nSignatureAlgorithm == NID_undef) Fail("ParseX509: Parsing signature algorithm failed.", Traits::kAlgorithm);

    ParseName(X509_get_subject_name(cert), m_subject, m_aSubject, "ParseX509: Parsing subject DN failed.",
              "ParseX509: Parsing subject raw data failed.");
    ParseName(X509_get_issuer_name(cert), m_issuer, m_aIssuer, "ParseX509: Parsing issuer DN failed.",
              "ParseX509: Parsing issuer raw data failed.");

    Self().ParseBeforeExtensions(cert);
    const int count = X509_get_ext_count(cert);
    for (int i = 0; i < count; ++i) {
      X509_EXTENSION* ext = X509_get_ext(cert, i);
      const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
      switch (nid) {
        case NID_subject_key_identifier:
          ParseSubjectKeyId(ext, m_aSubjectKeyId);
          break;
        case NID_key_usage:
          ParseKeyUsage(ext, m_nKeyUsage);
          break;
        case NID_authority_key_identifier:
          ParseAuthorityKeyId(ext, m_aAuthorityKeyId);
          break;
        case NID_ext_key_usage:
          if (!ParseExtendedKeyUsage(ext, m_vExtendedKeyUsages, Options::kReverseExtendedKeyUsages))
            Fail("ParseX509: Parsing extended key usage failed.", Traits::kDecode);
          break;
        default:
          Self().ParseExtension(nid, ext);
          break;
      }
    }
  }

  // Options 0 subject names, 1 issuer names, 2 issuer and serial number; false for any other
  // and unless both hold a certificate.
  bool CompareNames(int option, const Derived& other) const {
    if (!m_pX509 || !other.m_pX509) return false;
    switch (option) {
      case 0: return X509_NAME_cmp(X509_get_subject_name(m_pX509), X509_get_subject_name(other.m_pX509)) == 0;
      case 1: return X509_NAME_cmp(X509_get_issuer_name(m_pX509), X509_get_issuer_name(other.m_pX509)) == 0;
      case 2: return X509_issuer_and_serial_cmp(m_pX509, other.m_pX509) == 0;
      default: return false;
    }
  }

  // The time validity now (kTime). False (after a WARNING) for an empty certificate, which
  // passes unchecked. With now false the caller judges validity at another time itself.
  bool VerifyTime(int option, bool now = true) const {
    if (m_pLogger->IsInfo()) m_pLogger->InfoFormat(L"Verify(VerifyOption:%d)", option);
    if (!m_pX509) {
      if (m_pLogger->IsWarning()) m_pLogger->Warning(L"Verify: m_pX509 is NULL");
      return false;
    }
    if (!now) return true;
    // A time OpenSSL cannot compare (0) passes unless the options say not.
    const int notBefore = X509_cmp_current_time(X509_get0_notBefore(m_pX509));
    if (notBefore > 0 || (notBefore == 0 && Options::kUncomparableTimeFails))
      Fail("Verify: Certificate is not yet valid.", Traits::kTime);
    const int notAfter = X509_cmp_current_time(X509_get0_notAfter(m_pX509));
    if (notAfter < 0 || (notAfter == 0 && Options::kUncomparableTimeFails))
      Fail("Verify: Certificate has expired.", Traits::kTime);
    ERR_clear_error();
    return true;
  }

  // The signature by issuer's key (kSignature).
  void VerifyIssuer(const Derived* issuer) const {
    if (!issuer) Fail("Verify: Issuer certificate not set.", Traits::kBadArgument, L"pIssuer=NULL");
    Owned<EVP_PKEY, EVP_PKEY_free> key(issuer->m_pX509 ? X509_get_pubkey(issuer->m_pX509) : nullptr);
    if (!key) {
      ERR_clear_error();
      Fail("Verify: X509_get_pubkey() failed.", Traits::kDecode);
    }
    if (X509_verify(m_pX509, key.get()) != 1) {
      if (m_pLogger->IsError()) m_pLogger->ErrorsOpenSSL(String("Verify: X509_verify() failed."));
      ERR_clear_error();
      Traits::Throw(Traits::kSignature, nullptr);
    }
  }

  // Writes message at ERROR level (when on) and raises code with detail.
  [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const {
    if (m_pLogger->IsError()) m_pLogger->Error(std::wstring(message, message + std::strlen(message)).c_str());
    Traits::Throw(code, detail);
  }

  // Hooks a derived class hides.
  void ParseBeforeExtensions(X509*) {}
  void ParseExtension(int, X509_EXTENSION*) {}
  void ResetExtensions() {}
  void CopyExtensions(const Derived&) {}

  typename Traits::Logger* m_pLogger;
  X509* m_pX509;
  Key* m_pKey;
  long m_nVersion;
  time_t m_tNotBefore;
  time_t m_tNotAfter;
  BIGNUM* m_pSerialNumber;
  int m_nSignatureAlgorithm;
  Name m_subject;
  Name m_issuer;
  Bytes m_aSubject;
  Bytes m_aIssuer;
  Bytes m_aSubjectKeyId;
  Bytes m_aAuthorityKeyId;
  unsigned long m_nKeyUsage;
  Strings m_vExtendedKeyUsages;

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }

  void Release() {
    X509_free(m_pX509);
    m_pX509 = nullptr;
    delete m_pKey;
    m_pKey = nullptr;
    BN_free(m_pSerialNumber);
    m_pSerialNumber = nullptr;
  }

  void ParseName(const X509_NAME* name, Name& field, Bytes& der, const char* nameFailed, const char* derFailed) {
    if (!name) Fail(nameFailed, Traits::kDecode);
    try {
      field = Name(name);
    } catch (const typename Traits::Exception&) {
      Fail(nameFailed, Traits::kDecode);
    }
    if (!x509::NameToDer(name, der)) Fail(derFailed, Traits::kDecode);
  }

  String PrintSerial(bool hex) const {
    String text;
    if (m_pSerialNumber && !x509::NumberText(m_pSerialNumber, hex, text)) {
      ERR_clear_error();
      Fail(hex ? "GetSerialNumberStringHex: BN_bn2hex() failed." : "GetSerialNumberStringDec: BN_bn2dec() failed.",
           Traits::kDecode);
    }
    return text;
  }

  WString PrintName(const Bytes& der, const X509_NAME* name, const char* operation) const {
    WString text;
    if (!m_pX509 || der.IsEmpty()) return text;
    if (!x509::PrintName<Utils>(name, Traits::kNameFlags, text)) {
      ERR_clear_error();
      Fail((std::string(operation) + ": JVO_X509Name_Print() failed.").c_str(), Traits::kDecode);
    }
    return text;
  }
};

}  // namespace JVOClassLib
