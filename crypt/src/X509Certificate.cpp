#include "jvo/crypt/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <cwchar>

#include "X509Values.h"
#include "jvo/X509Ext.h"
#include "jvo/X509ExtTypes.h"
#include "jvo/crypt/X509Chain.h"

namespace JVOCrypt2Lib {

using detail::Owned;

namespace {

const char kTwinIdOid[] = "1.3.6.1.4.1.32473.4.3";
const char kQcComplianceOid[] = "0.4.0.1862.1.1";  // ETSI EN 319 412-5

bool Contains(const CryptVector<StlString>& list, const char* text) {
  for (unsigned long i = 0; i < list.GetSize(); ++i) {
    if (list.GetAt(i).compare(text) == 0) return true;
  }
  return false;
}

bool Contains(const StlStringW& text, const wchar_t* part) {
  return !text.empty() && std::wcsstr(text.c_str(), part) != nullptr;
}

}  // namespace

X509Certificate& X509Certificate::operator=(const X509Certificate& other) {
  if (this != &other) {
    Reset();
    CopyFrom(other);
  }
  return *this;
}

void X509Certificate::ResetExtensions() {
  m_aJvoTwinId.RemoveAll();
  m_vQCStatements.RemoveAll();
}

void X509Certificate::CopyExtensions(const X509Certificate& other) {
  m_aJvoTwinId = other.m_aJvoTwinId;
  m_vQCStatements = other.m_vQCStatements;
}

// ---- parsing ----

bool X509Certificate::ParseQCStatements(X509_EXTENSION* ext, CryptVector<StlString>& out) {
  // The item the registered method decodes with, used directly: the result does not depend on
  // whether the library's start-up has run. A value that does not decode is a damaged
  // certificate, not an unqualified one.
  const ASN1_OCTET_STRING* data = ext ? X509_EXTENSION_get_data(ext) : nullptr;
  const unsigned char* p = data ? ASN1_STRING_get0_data(data) : nullptr;
  QC_STATEMENTS* statements = p ? d2i_QC_STATEMENTS(nullptr, &p, ASN1_STRING_length(data)) : nullptr;
  if (!statements) {
    ERR_clear_error();
    return false;
  }
  bool ok = true;
  for (int i = 0; ok && i < sk_QC_STATEMENT_num(statements); ++i) {
    StlString oid;
    ok = JVOClassLib::x509::OidText(sk_QC_STATEMENT_value(statements, i)->statementId, oid);
    if (ok) out.Add(oid);
  }
  QC_STATEMENTS_free(statements);
  return ok;
}

void X509Certificate::ParseJvoTwinId(X509_EXTENSION* ext, CryptArray<unsigned char>& out) {
  out.RemoveAll();
  const JVOClassLib::CText text(JVO_X509Ext_JVOTwinId_GetData(ext));
  if (!text) {
    ERR_clear_error();
    return;
  }
  out.Append(reinterpret_cast<const unsigned char*>(text.get()), std::strlen(text.get()));
}

void X509Certificate::ParseBeforeExtensions(X509* cert) {
  Owned<ASN1_OBJECT, ASN1_OBJECT_free> twinOid(OBJ_txt2obj(kTwinIdOid, 1));
  const int twinAt = twinOid ? X509_get_ext_by_OBJ(cert, twinOid.get(), -1) : -1;
  if (twinAt >= 0) ParseJvoTwinId(X509_get_ext(cert, twinAt), m_aJvoTwinId);
}

void X509Certificate::ParseExtension(int nid, X509_EXTENSION* ext) {
  if (nid == NID_qcStatements && !ParseQCStatements(ext, m_vQCStatements))
    Fail("ParseX509: Parsing QCStatements failed.", CRYPT_ASN1_DECODING_ERROR);
}

// ---- comparison and checks ----

bool X509Certificate::Compare(cptCompareOption option, const X509Certificate& other) const {
  if (!m_pX509 || !other.m_pX509) return false;
  switch (option) {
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
      return CompareNames(option, other);
  }
}

void X509Certificate::Verify(cptVerifyOption option, X509Certificate* issuer,
                             X509ChainPolicy* policy) const {
  // A chain with a verification time of its own judges validity at that
  // time: a certificate that has expired since was valid when it signed.
  const bool chainTime = option == cptVerifyChain && policy && policy->GetVerificationTime() != 0;
  if (!VerifyTime(option, !chainTime)) return;
  if (option == cptVerifyChain) {
    if (!policy) Fail("Verify: Chain policy not set.", CRYPT_INVALID_PARAMETER, L"pChainPolicy=NULL");
    X509Chain chain(*policy);
    chain.Build(*this);
    return;
  }
  if (option == cptVerifyIssuer) VerifyIssuer(issuer);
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

// ---- values ----

StlString X509Certificate::GetJvoTwinId() const {
  StlString text;
  text.assign(reinterpret_cast<const char*>(m_aJvoTwinId.GetData()), m_aJvoTwinId.GetSize());
  return text;
}

}  // namespace JVOCrypt2Lib
