#include "jvo/ocsp/OcspCertificate.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "OcspOpenSSL.h"
#include "jvo/X509Cer.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

using detail::CopyOctets;
using detail::HexText;
using detail::Owned;

namespace {

[[noreturn]] void Throw(int code, const wchar_t* detail = nullptr) {
  ERR_clear_error();
  OcspException::Throw(code, detail);
}

// The DER of a name; an encoding below one byte is 111.
void NameDer(const X509_NAME* name, OcspArray<unsigned char>& out) {
  const int length = i2d_X509_NAME(name, nullptr);
  if (length < 1) Throw(111);
  OcspArray<unsigned char> der(static_cast<unsigned long>(length));
  unsigned char* p = der.GetData();
  if (i2d_X509_NAME(name, &p) != length) Throw(111);
  out = der;
}

StlString SerialText(const BIGNUM* serial, bool hex) {
  StlString text;
  if (serial && !detail::BignumText(serial, hex, text)) Throw(111);
  return text;
}

}  // namespace

OcspCertificate::OcspCertificate()
    : m_pCert(nullptr), m_pKey(nullptr), m_nVersion(0), m_dtNotBefore(0), m_dtNotAfter(0),
      m_pSerialNumber(nullptr), m_nSignatureNid(0) {}

OcspCertificate::OcspCertificate(const X509* cert) : OcspCertificate() {
  if (!cert) Throw(102, L"pCert=NULL");
  ImportX509(cert);
}

OcspCertificate::OcspCertificate(const char* pem) : OcspCertificate() { ImportPEM(pem); }

OcspCertificate::OcspCertificate(const unsigned char* der, long size) : OcspCertificate() {
  Import(der, size);
}

OcspCertificate::OcspCertificate(const OcspCertificate& other) : OcspCertificate() {
  try {
    *this = other;
  } catch (...) {
    Reset();
    throw;
  }
}

OcspCertificate& OcspCertificate::operator=(const OcspCertificate& other) {
  if (this == &other) return *this;
  Reset();
  if (other.m_pCert) {
    m_pCert = X509_dup(other.m_pCert);
    if (!m_pCert) Throw(104);
  }
  if (other.m_pSerialNumber) {
    m_pSerialNumber = BN_dup(other.m_pSerialNumber);
    if (!m_pSerialNumber) Throw(104);
  }
  if (other.m_pKey) m_pKey = OcspKey::CreateKey(other.m_pKey->GetKeyEVP());
  m_nVersion = other.m_nVersion;
  m_dtNotBefore = other.m_dtNotBefore;
  m_dtNotAfter = other.m_dtNotAfter;
  m_nSignatureNid = other.m_nSignatureNid;
  m_aSubject = other.m_aSubject;
  m_aIssuer = other.m_aIssuer;
  m_aSubjectKeyId = other.m_aSubjectKeyId;
  m_aAuthorityKeyId = other.m_aAuthorityKeyId;
  m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
  return *this;
}

OcspCertificate::~OcspCertificate() { Reset(); }

void OcspCertificate::Reset() {
  X509_free(m_pCert);
  m_pCert = nullptr;
  delete m_pKey;
  m_pKey = nullptr;
  BN_free(m_pSerialNumber);
  m_pSerialNumber = nullptr;
  m_nVersion = 0;
  m_dtNotBefore = 0;
  m_dtNotAfter = 0;
  m_nSignatureNid = 0;
  m_aSubject.RemoveAll();
  m_aIssuer.RemoveAll();
  m_aSubjectKeyId.RemoveAll();
  m_aAuthorityKeyId.RemoveAll();
  m_vExtendedKeyUsages.RemoveAll();
}

void OcspCertificate::Import(const unsigned char* der, long size) {
  if (!der) Throw(102, L"pCert=NULL");
  if (size <= 0) Throw(102, L"nSize<=0");
  Reset();
  const unsigned char* p = der;
  m_pCert = d2i_X509(nullptr, &p, size);
  if (!m_pCert) Throw(111);
  ParseX509(m_pCert);
}

void OcspCertificate::ImportPEM(const char* pem) {
  if (!pem) Throw(102, L"pszCertPem=NULL");
  if (!*pem) Throw(102, L"nCertPemSize=0");
  unsigned char* der = nullptr;
  int length = 0;
  if (JVO_X509Cer_PEM2DER(pem, &der, &length, nullptr) != 0) Throw(125);
  std::unique_ptr<unsigned char, void (*)(void*)> owned(der, std::free);
  Import(der, length);
}

void OcspCertificate::ImportX509(const X509* cert) {
  if (!cert) Throw(102, L"pCert=NULL");
  Reset();
  m_pCert = X509_dup(cert);
  if (!m_pCert) Throw(111);
  ParseX509(m_pCert);
}

void OcspCertificate::ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) {
  if (!data) Throw(102, L"pData=NULL");
  if (size <= 0) Throw(102, L"nSize<=0");
  const unsigned char* p = data;
  Owned<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, size));
  if (!p12) Throw(126);
  Reset();
  JVOClassLib::AsciiPassword<Utils> ascii;
  if (!ascii.Set(password)) Throw(127);

  EVP_PKEY* key = nullptr;
  ERR_clear_error();
  if (PKCS12_parse(p12.get(), ascii.Get(), &key, &m_pCert, nullptr) != 1) {
    const unsigned long e = ERR_peek_last_error();
    const bool mac = ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE;
    Throw(mac ? 128 : 129);
  }
  Owned<EVP_PKEY, EVP_PKEY_free> owned(key);
  if (!m_pCert) Throw(129);
  if (key) {
    m_pKey = OcspKey::CreateKey(key);
    if (!m_pKey) Throw(112);
  }
}

void OcspCertificate::ParseX509(const X509* cert) {
  if (!cert) Throw(102, L"pCert=NULL");
  m_nVersion = X509_get_version(cert);

  m_dtNotBefore = detail::AsnTimeToTime(X509_get0_notBefore(cert));
  if (m_dtNotBefore == -1) Throw(111);
  m_dtNotAfter = detail::AsnTimeToTime(X509_get0_notAfter(cert));
  if (m_dtNotAfter == -1) Throw(111);

  m_pSerialNumber = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!m_pSerialNumber) Throw(111);

  m_nSignatureNid = X509_get_signature_nid(cert);
  if (m_nSignatureNid == NID_undef) Throw(109);

  NameDer(X509_get_subject_name(cert), m_aSubject);
  NameDer(X509_get_issuer_name(cert), m_aIssuer);

  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> ski(static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(cert, NID_subject_key_identifier, nullptr, nullptr)));
  CopyOctets(ski.get(), m_aSubjectKeyId);
  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(cert, NID_authority_key_identifier, nullptr, nullptr)));
  CopyOctets(aki ? aki->keyid : nullptr, m_aAuthorityKeyId);

  Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    char oid[128];
    const int n = OBJ_obj2txt(oid, sizeof(oid), sk_ASN1_OBJECT_value(eku.get(), i), 1);
    if (n <= 0 || n >= static_cast<int>(sizeof(oid))) Throw(111);
    m_vExtendedKeyUsages.Add(StlString(oid));
  }
  ERR_clear_error();
}

OcspArray<unsigned char> OcspCertificate::Export() const {
  OcspArray<unsigned char> der;
  if (!m_pCert) return der;
  const int length = i2d_X509(m_pCert, nullptr);
  if (length < 1) Throw(110);
  der.SetSize(static_cast<unsigned long>(length));
  unsigned char* p = der.GetData();
  if (i2d_X509(m_pCert, &p) != length) Throw(110);
  return der;
}

StlString OcspCertificate::ExportPEM() const {
  if (!m_pCert) return StlString();
  char* pem = nullptr;
  if (JVO_X509Cer_Int2PEM(m_pCert, &pem) != 0) Throw(124);
  std::unique_ptr<char, void (*)(void*)> owned(pem, std::free);
  return StlString(pem);
}

void OcspCertificate::Verify(ocspVerifyOption option) const {
  if (!m_pCert) return;
  // X509_cmp_current_time: -1 earlier than now, 1 later, 0 unreadable.
  if (X509_cmp_current_time(X509_get0_notBefore(m_pCert)) >= 0 ||
      X509_cmp_current_time(X509_get0_notAfter(m_pCert)) <= 0) {
    Throw(131);
  }
  if (option & ocspVerifySignature) {
    EVP_PKEY* key = X509_get0_pubkey(m_pCert);
    if (!key) Throw(111);
    if (X509_verify(m_pCert, key) != 1) Throw(132);
  }
}

StlString OcspCertificate::GetSignatureAlgorithmName() const {
  return StlString(OBJ_nid2ln(m_nSignatureNid));
}

StlString OcspCertificate::GetHashAlgorithmName() const {
  const char* name = OBJ_nid2ln(m_nSignatureNid);
  std::string text(name ? name : "");
  return StlString(Utils::CutRight(text, "With").c_str());
}

StlString OcspCertificate::GetSerialNumberStringDec() const { return SerialText(m_pSerialNumber, false); }

StlString OcspCertificate::GetSerialNumberStringHex() const { return SerialText(m_pSerialNumber, true); }

StlStringW OcspCertificate::PrintName(const X509_NAME* name, const OcspArray<unsigned char>& der) const {
  if (!m_pCert || der.IsEmpty()) return StlStringW();
  std::string utf8;
  if (!detail::PrintName(name, utf8)) Throw(111);
  return StlStringW(Utils::MultiByte2WideChar(utf8, "UTF-8").c_str());
}

StlStringW OcspCertificate::GetSubjectStringX500() const {
  return PrintName(m_pCert ? X509_get_subject_name(m_pCert) : nullptr, m_aSubject);
}

StlStringW OcspCertificate::GetIssuerStringX500() const {
  return PrintName(m_pCert ? X509_get_issuer_name(m_pCert) : nullptr, m_aIssuer);
}

StlString OcspCertificate::GetSubjectKeyIdStringHex() const { return HexText(m_aSubjectKeyId); }

StlString OcspCertificate::GetAuthorityKeyIdStringHex() const { return HexText(m_aAuthorityKeyId); }

bool OcspCertificate::IsCA() const { return m_pCert && X509_check_ca(m_pCert) > 0; }

bool OcspCertificate::IsSelfSigned() const {
  return m_pCert && X509_check_issued(m_pCert, m_pCert) == X509_V_OK;
}

bool OcspCertificate::HasPrivateKey() const {
  if (!m_pCert || !m_pKey || !m_pKey->GetKeyEVP()) return false;
  const bool match = X509_check_private_key(m_pCert, m_pKey->GetKeyEVP()) == 1;
  ERR_clear_error();
  return match;
}

void OcspCertificate::SetPrivateKey(OcspKey* key) {
  delete m_pKey;
  m_pKey = key ? OcspKey::CreateKey(key->GetKeyEVP()) : nullptr;
}

bool OcspCertificate::Equals(const OcspCertificate& other) const {
  return m_pCert && other.m_pCert && X509_cmp(m_pCert, other.m_pCert) == 0;
}

}  // namespace JVOOcsp2Lib
