#include "jvo/crypt/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "X509Values.h"
#include "jvo/X509Cer.h"
#include "jvo/X509Ext.h"
#include "jvo/X509ExtTypes.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

using detail::Owned;

namespace {

const char kTwinIdOid[] = "1.3.6.1.4.1.32473.4.3";
const char kQcComplianceOid[] = "0.4.0.1862.1.1";  // ETSI EN 319 412-5

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
struct FreeBytes {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Dotted text of an OID; false when OpenSSL cannot print it.
bool OidText(const ASN1_OBJECT* oid, StlString& out) {
  const int length = oid ? OBJ_obj2txt(nullptr, 0, oid, 1) : 0;
  if (length <= 0) return false;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (OBJ_obj2txt(&text[0], length + 1, oid, 1) <= 0) return false;
  out = text.c_str();
  return true;
}

bool Contains(const CryptVector<StlString>& list, const char* text) {
  for (unsigned long i = 0; i < list.GetSize(); ++i) {
    if (list.GetAt(i).compare(text) == 0) return true;
  }
  return false;
}

bool Contains(const StlStringW& text, const wchar_t* part) {
  return !text.empty() && std::wcsstr(text.c_str(), part) != nullptr;
}

bool IsMacFailure(unsigned long e) {
  return ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE;
}

}  // namespace

X509Certificate::X509Certificate()
    : m_pLogger(new CryptLogger(L"X509Certificate")),
      m_pX509(nullptr),
      m_pKey(nullptr),
      m_nVersion(0),
      m_tNotBefore(0),
      m_tNotAfter(0),
      m_pSerialNumber(nullptr),
      m_nSignatureAlgorithm(0),
      m_nKeyUsage(0) {}

X509Certificate::X509Certificate(const X509* cert) : X509Certificate() {
  if (!cert) Fail("X509Certificate: pCert is NULL", 102, L"pCert=NULL");
  m_pX509 = X509_dup(const_cast<X509*>(cert));
  if (!m_pX509) Fail("X509Certificate: X509_dup() failed.", 104);
  ParseX509(m_pX509);
}

X509Certificate::X509Certificate(const char* pem) : X509Certificate() { ImportPEM(pem); }

X509Certificate::X509Certificate(const unsigned char* der, long size) : X509Certificate() {
  Import(der, size);
}

X509Certificate::X509Certificate(const X509Certificate& other) : X509Certificate() {
  CopyFrom(other);
}

X509Certificate& X509Certificate::operator=(const X509Certificate& other) {
  if (this != &other) {
    Reset();
    CopyFrom(other);
  }
  return *this;
}

X509Certificate::~X509Certificate() {
  Reset();
  delete m_pLogger;
}

void X509Certificate::CopyFrom(const X509Certificate& other) {
  if (other.m_pX509) {
    m_pX509 = X509_dup(other.m_pX509);
    if (!m_pX509) Fail("X509Certificate: X509_dup() failed.", 104);
  }
  if (other.m_pSerialNumber) {
    m_pSerialNumber = BN_dup(other.m_pSerialNumber);
    if (!m_pSerialNumber) Fail("X509Certificate: BN_dup() failed.", 104);
  }
  if (other.m_pKey) m_pKey = CryptKey::CreateKey(other.m_pKey->GetKeyEVP());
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
  m_aJvoTwinId = other.m_aJvoTwinId;
  m_nKeyUsage = other.m_nKeyUsage;
  m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
  m_vQCStatements = other.m_vQCStatements;
}

void X509Certificate::Fail(const char* message, int code, const wchar_t* detail) const {
  if (m_pLogger->IsError()) m_pLogger->Error(Widen(message).c_str());
  CryptException::Throw(code, detail);
}

void X509Certificate::Reset() {
  X509_free(m_pX509);
  m_pX509 = nullptr;
  delete m_pKey;
  m_pKey = nullptr;
  BN_free(m_pSerialNumber);
  m_pSerialNumber = nullptr;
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
  m_aJvoTwinId.RemoveAll();
  m_nKeyUsage = 0;
  m_vExtendedKeyUsages.RemoveAll();
  m_vQCStatements.RemoveAll();
}

// ---- import and export ----

void X509Certificate::Import(const unsigned char* der, long size) {
  if (!der) Fail("Import: pCert is NULL", 102, L"pCert=NULL");
  if (size <= 0) Fail("Import: Invalid nSize", 102, L"nSize<=0");
  Reset();
  const unsigned char* p = der;
  m_pX509 = d2i_X509(nullptr, &p, size);
  if (!m_pX509) {
    ERR_clear_error();
    Fail("Import: d2i_X509() failed.", 109);
  }
  ParseX509(m_pX509);
}

void X509Certificate::ImportPEM(const char* pem) {
  if (!pem) Fail("ImportPEM: pCert is NULL", 102, L"pszCert=NULL");
  if (!*pem) Fail("ImportPEM: Invalid pszCert", 102, L"nCertSize=0");
  unsigned char* der = nullptr;
  int length = 0;
  if (JVO_X509Cer_PEM2DER(pem, &der, &length, nullptr) != 0 || !der) {
    std::free(der);
    Fail("ImportPEM: JVO_X509Cer_PEM2DER() failed.", 111);
  }
  std::unique_ptr<unsigned char, FreeBytes> owned(der);
  Import(owned.get(), length);
}

void X509Certificate::ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) {
  if (!data) Fail("ImportPKCS12: pData is NULL", 102, L"pData=NULL");
  if (size <= 0) Fail("ImportPKCS12: Invalid nSize", 102, L"nSize<=0");
  const unsigned char* p = data;
  Owned<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, size));
  if (!p12) {
    ERR_clear_error();
    Fail("ImportPKCS12: d2i_PKCS12() failed.", 112);
  }
  Reset();
  JVOClassLib::AsciiPassword<Utils> pass;
  if (!pass.Set(password)) Fail("ImportPKCS12: Invalid password characters.", 131);

  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  ERR_clear_error();
  const int parsed = PKCS12_parse(p12.get(), pass.Get(), &rawKey, &rawCert, nullptr);
  Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
  if (parsed != 1) {
    X509_free(rawCert);
    const bool wrongPassword = IsMacFailure(ERR_peek_last_error());
    ERR_clear_error();
    if (wrongPassword) Fail("ImportPKCS12: Incorrect password.", 132);
    Fail("ImportPKCS12: Parsing error.", 133);
  }
  if (!rawCert) Fail("ImportPKCS12: Parsing certificate error.", 133);
  m_pX509 = rawCert;
  if (key) {
    m_pKey = CryptKey::CreateKey(key.get());
    if (!m_pKey) {
      Reset();
      Fail("ImportPKCS12: Import private key error.", 107);
    }
  }
  ParseX509(m_pX509);
}

CryptArray<unsigned char> X509Certificate::Export() const {
  CryptArray<unsigned char> der;
  if (m_pX509 && detail::ToDer(m_pX509, i2d_X509, der) <= 0) Fail("Export: i2d_X509() failed.", 108);
  return der;
}

StlString X509Certificate::ExportPEM() const {
  if (!m_pX509) return StlString();
  char* pem = nullptr;
  if (JVO_X509Cer_Int2PEM(m_pX509, &pem) != 0 || !pem) {
    std::free(pem);
    Fail("ExportPEM: JVO_X509Cer_Int2PEM() failed.", 110);
  }
  const Text owned(pem);
  return StlString(owned.get());
}

// ---- parsing ----

void X509Certificate::ParseSubjectKeyId(X509_EXTENSION* ext, CryptArray<unsigned char>& out) {
  out.RemoveAll();
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  if (!value) CryptException::Throw(109, nullptr);
  const unsigned char* p = ASN1_STRING_get0_data(value);
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> id(
      d2i_ASN1_OCTET_STRING(nullptr, &p, ASN1_STRING_length(value)));
  if (!id) {
    ERR_clear_error();
    return;
  }
  out.Append(ASN1_STRING_get0_data(id.get()), static_cast<unsigned long>(ASN1_STRING_length(id.get())));
}

void X509Certificate::ParseAuthorityKeyId(X509_EXTENSION* ext, CryptArray<unsigned char>& out) {
  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(
      static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(ext)));
  if (!aki) ERR_clear_error();
  detail::AuthorityKeyId(aki.get(), out);
}

void X509Certificate::ParseKeyUsage(X509_EXTENSION* ext, unsigned long& out) {
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  if (!value) return;
  const unsigned char* p = ASN1_STRING_get0_data(value);
  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits(
      d2i_ASN1_BIT_STRING(nullptr, &p, ASN1_STRING_length(value)));
  if (!bits) {
    ERR_clear_error();
    return;
  }
  // Bit n of the BIT STRING (digitalSignature is 0) sits at 0x80 >> n in the
  // low byte; decipherOnly (8) is the top bit of the next byte.
  for (int n = 0; n <= 8; ++n) {
    if (ASN1_BIT_STRING_get_bit(bits.get(), n)) out |= n < 8 ? (0x80UL >> n) : 0x8000UL;
  }
}

bool X509Certificate::ParseExtendedKeyUsage(X509_EXTENSION* ext, CryptVector<StlString>& out) {
  Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(ext)));
  if (!eku) {
    ERR_clear_error();
    return true;
  }
  for (int i = sk_ASN1_OBJECT_num(eku.get()) - 1; i >= 0; --i) {
    StlString oid;
    if (!OidText(sk_ASN1_OBJECT_value(eku.get(), i), oid)) return false;
    out.Add(oid);
  }
  return true;
}

bool X509Certificate::ParseQCStatements(X509_EXTENSION* ext, CryptVector<StlString>& out) {
  // Decodes only through the method that the library's start-up registers.
  QC_STATEMENTS* statements = static_cast<QC_STATEMENTS*>(X509V3_EXT_d2i(ext));
  if (!statements) {
    ERR_clear_error();
    return true;
  }
  bool ok = true;
  for (int i = 0; ok && i < sk_QC_STATEMENT_num(statements); ++i) {
    StlString oid;
    ok = OidText(sk_QC_STATEMENT_value(statements, i)->statementId, oid);
    if (ok) out.Add(oid);
  }
  QC_STATEMENTS_free(statements);
  return ok;
}

void X509Certificate::ParseJvoTwinId(X509_EXTENSION* ext, CryptArray<unsigned char>& out) {
  out.RemoveAll();
  const Text text(JVO_X509Ext_JVOTwinId_GetData(ext));
  if (!text) {
    ERR_clear_error();
    return;
  }
  out.Append(reinterpret_cast<const unsigned char*>(text.get()), std::strlen(text.get()));
}

void X509Certificate::ParseX509(X509* cert) {
  if (!cert) Fail("ParseX509: pCert is NULL.", 102, L"pCert=NULL");
  m_nVersion = X509_get_version(cert);

  m_tNotBefore = detail::AsnTimeToTime(X509_get0_notBefore(cert));
  if (m_tNotBefore == -1) Fail("ParseX509: Parsing notBefore failed.", 109);
  m_tNotAfter = detail::AsnTimeToTime(X509_get0_notAfter(cert));
  if (m_tNotAfter == -1) Fail("ParseX509: Parsing notAfter failed.", 109);

  BN_free(m_pSerialNumber);
  m_pSerialNumber = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!m_pSerialNumber) Fail("ParseX509: Parsing serial number failed.", 109);

  m_nSignatureAlgorithm = X509_get_signature_nid(cert);
  if (m_nSignatureAlgorithm == NID_undef) Fail("ParseX509: Parsing signature algorithm failed.", 113);

  const X509_NAME* subject = X509_get_subject_name(cert);
  if (!subject) Fail("ParseX509: Parsing subject DN failed.", 109);
  try {
    m_subject = X509Name(subject);
  } catch (const CryptException&) {
    Fail("ParseX509: Parsing subject DN failed.", 109);
  }
  if (!detail::NameToDer(subject, m_aSubject)) Fail("ParseX509: Parsing subject raw data failed.", 109);

  const X509_NAME* issuer = X509_get_issuer_name(cert);
  if (!issuer) Fail("ParseX509: Parsing issuer DN failed.", 109);
  try {
    m_issuer = X509Name(issuer);
  } catch (const CryptException&) {
    Fail("ParseX509: Parsing issuer DN failed.", 109);
  }
  if (!detail::NameToDer(issuer, m_aIssuer)) Fail("ParseX509: Parsing issuer raw data failed.", 109);

  Owned<ASN1_OBJECT, ASN1_OBJECT_free> twinOid(OBJ_txt2obj(kTwinIdOid, 1));
  const int twinAt = twinOid ? X509_get_ext_by_OBJ(cert, twinOid.get(), -1) : -1;
  if (twinAt >= 0) ParseJvoTwinId(X509_get_ext(cert, twinAt), m_aJvoTwinId);

  const int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    switch (OBJ_obj2nid(X509_EXTENSION_get_object(ext))) {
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
        if (!ParseExtendedKeyUsage(ext, m_vExtendedKeyUsages))
          Fail("ParseX509: Parsing extended key usage failed.", 109);
        break;
      case NID_qcStatements:
        if (!ParseQCStatements(ext, m_vQCStatements))
          Fail("ParseX509: Parsing QCStatements failed.", 109);
        break;
      default:
        break;
    }
  }
}

// ---- comparison and checks ----

bool X509Certificate::Equals(const X509Certificate& other) const {
  return m_pX509 && other.m_pX509 && X509_cmp(m_pX509, other.m_pX509) == 0;
}

bool X509Certificate::Compare(cptCompareOption option, const X509Certificate& other) const {
  if (!m_pX509 || !other.m_pX509) return false;
  switch (option) {
    case cptCompareSubject:
      return X509_NAME_cmp(X509_get_subject_name(m_pX509), X509_get_subject_name(other.m_pX509)) == 0;
    case cptCompareIssuer:
      return X509_NAME_cmp(X509_get_issuer_name(m_pX509), X509_get_issuer_name(other.m_pX509)) == 0;
    case cptCompareIssuerAndSerial:
      return X509_issuer_and_serial_cmp(m_pX509, other.m_pX509) == 0;
    case cptCompareCertificateType: {
      // Not symmetric: a qualified certificate matches a qualified twin, not the reverse.
      const bool twin = IsJvoTwins(), qualified = IsQualified();
      const bool otherTwin = other.IsJvoTwins(), otherQualified = other.IsQualified();
      if (qualified && twin) return otherQualified && otherTwin;
      if (qualified) return otherQualified;
      if (twin) return otherTwin && !otherQualified;
      if (IsJvoStandard()) return other.IsJvoStandard();
      return !otherTwin && !otherQualified;
    }
    case cptCompareTwinId:
      return !m_aJvoTwinId.IsEmpty() && m_aJvoTwinId == other.m_aJvoTwinId;
    default:
      return false;
  }
}

void X509Certificate::Verify(cptVerifyOption option, X509Certificate* issuer,
                             X509ChainPolicy* policy) const {
  if (m_pLogger->IsInfo()) m_pLogger->InfoFormat(L"Verify(VerifyOption:%d)", static_cast<int>(option));
  if (!m_pX509) {
    if (m_pLogger->IsWarning()) m_pLogger->Warning(L"Verify: m_pX509 is NULL");
    return;
  }
  // A time OpenSSL cannot compare (0) passes.
  if (X509_cmp_current_time(X509_get0_notBefore(m_pX509)) > 0)
    Fail("Verify: Certificate is not yet valid.", 118);
  if (X509_cmp_current_time(X509_get0_notAfter(m_pX509)) < 0)
    Fail("Verify: Certificate has expired.", 118);

  if (option == cptVerifyChain) {
    if (!policy) Fail("Verify: Chain policy not set.", 102, L"pChainPolicy=NULL");
    // Chain building comes with the chain classes; until then nothing is
    // reported as verified that was not.
    Fail("Verify: Chain verification is not available.", 117);
  }
  if (option != cptVerifyIssuer) return;

  if (!issuer) Fail("Verify: Issuer certificate not set.", 102, L"pIssuer=NULL");
  Owned<EVP_PKEY, EVP_PKEY_free> key(issuer->m_pX509 ? X509_get_pubkey(issuer->m_pX509) : nullptr);
  if (!key) {
    ERR_clear_error();
    Fail("Verify: X509_get_pubkey() failed.", 109);
  }
  if (X509_verify(m_pX509, key.get()) != 1) {
    if (m_pLogger->IsError()) m_pLogger->ErrorsOpenSSL(StlString("Verify: X509_verify() failed."));
    ERR_clear_error();
    CryptException::Throw(119, nullptr);
  }
}

bool X509Certificate::IsCA() const { return m_pX509 && X509_check_ca(m_pX509) > 0; }

bool X509Certificate::IsSelfSigned() const {
  return m_pX509 && X509_check_issued(m_pX509, m_pX509) == X509_V_OK;
}

bool X509Certificate::IsQualified() const {
  return m_pX509 && Contains(m_vQCStatements, kQcComplianceOid);
}

bool X509Certificate::IsJvoTwins() const { return m_pX509 && !m_aJvoTwinId.IsEmpty(); }

bool X509Certificate::IsJvo() const {
  if (!m_pX509) return false;
  try {
    return Contains(GetIssuerStringX500(), L"JVO");
  } catch (const CryptException&) {
    return false;
  }
}

bool X509Certificate::IsJvoStandard() const {
  if (!m_pX509) return false;
  try {
    return Contains(GetIssuerStringX500(), L"tandard");
  } catch (const CryptException&) {
    return false;
  }
}

bool X509Certificate::HasPrivateKey() const {
  if (!m_pX509 || !m_pKey || !m_pKey->GetKeyEVP()) return false;
  ERR_set_mark();
  const bool matches = X509_check_private_key(m_pX509, m_pKey->GetKeyEVP()) == 1;
  ERR_pop_to_mark();
  return matches;
}

double X509Certificate::GetTimeToExpiration() const {
  return difftime(m_tNotAfter, time(nullptr));
}

// ---- values ----

StlString X509Certificate::GetSignatureAlgorithmName() const {
  return detail::SignatureName(m_nSignatureAlgorithm);
}

StlString X509Certificate::GetHashAlgorithmName() const {
  return detail::HashNameOf(m_nSignatureAlgorithm);
}

StlString X509Certificate::PrintSerial(bool hex) const {
  if (!m_pSerialNumber) return StlString();
  char* text = hex ? BN_bn2hex(m_pSerialNumber) : BN_bn2dec(m_pSerialNumber);
  if (!text) {
    Fail(hex ? "GetSerialNumberStringHex: BN_bn2hex() failed."
             : "GetSerialNumberStringDec: BN_bn2dec() failed.",
         109);
  }
  StlString result(text);
  OPENSSL_free(text);
  return result;
}

StlString X509Certificate::GetSerialNumberStringDec() const { return PrintSerial(false); }
StlString X509Certificate::GetSerialNumberStringHex() const { return PrintSerial(true); }

StlString X509Certificate::GetJvoTwinId() const {
  StlString text;
  text.assign(reinterpret_cast<const char*>(m_aJvoTwinId.GetData()), m_aJvoTwinId.GetSize());
  return text;
}

StlStringW X509Certificate::PrintName(const CryptArray<unsigned char>& der, const X509_NAME* name,
                                      const char* operation) const {
  StlStringW text;
  if (!m_pX509 || der.IsEmpty()) return text;
  if (!detail::PrintName(name, text)) {
    Fail((std::string(operation) + ": JVO_X509Name_Print() failed.").c_str(), 109);
  }
  return text;
}

StlStringW X509Certificate::GetSubjectStringX500() const {
  return PrintName(m_aSubject, m_pX509 ? X509_get_subject_name(m_pX509) : nullptr,
                   "GetSubjectStringX500");
}

StlStringW X509Certificate::GetIssuerStringX500() const {
  return PrintName(m_aIssuer, m_pX509 ? X509_get_issuer_name(m_pX509) : nullptr,
                   "GetIssuerStringX500");
}

StlString X509Certificate::GetSubjectKeyIdStringHex() const {
  return detail::HexText(m_aSubjectKeyId);
}

StlString X509Certificate::GetAuthorityKeyIdStringHex() const {
  return detail::HexText(m_aAuthorityKeyId);
}

void X509Certificate::SetPrivateKey(CryptKey* key) {
  delete m_pKey;
  m_pKey = key ? CryptKey::CreateKey(key->GetKeyEVP()) : nullptr;
}

}  // namespace JVOCrypt2Lib
