// The card's certificates by index under a validity and issuer filter, and their one-line
// descriptions. Built into the engine's library (it reads the engine's certificate list).
#include <openssl/pem.h>

#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/JVOPkiCertStore.h"

namespace JVOPkiLib {

namespace {

std::wstring LookupWide(const std::string& text) { return TUtil::MultiByte2WideChar(text.c_str()); }

}  // namespace

// The index counts only certificates that pass the filter, from 0, so a caller walks the list by
// raising it until PKI_E_NO_MORE_ITEMS. Entries that cannot be read or parsed take no number. Each
// call scans from the start, so an index keeps its meaning only while the list and the filter's
// outcome stay the same.
long JVOPkiTools::GetCert(const JVOPkiCertStore& list, unsigned long index, STACK_OF(X509) * issuers,
                          int pem, std::string& out) {
  const unsigned long count = list.GetCountCertificates();
  unsigned long matched = 0;
  for (unsigned long p = 0; p < count; ++p) {
    std::string text;
    if (list.GetCertificate(p, text) != 0) continue;
    X509* cert = TOpenssl::LoadX509FromPEM(text.c_str());
    if (!cert) continue;
    const bool passes = TOpenssl::CertValidAndCAFilter(cert, issuers) != 0;
    // The && keeps matched from moving on a rejected certificate. With index 1 and the second of
    // three certificates rejected, the first raises matched from 0 to 1, and the third meets 1 ==
    // 1 and is returned.
    if (passes && matched++ == index) {
      out = pem ? text : GetCertSubjectNotAfterSNIssuer(cert);
      TOpenssl::FreeX509(cert);
      return 0;
    }
    TOpenssl::FreeX509(cert);
  }
  return PKI_E_NO_MORE_ITEMS;
}

long JVOPkiTools::GetCert(const JVOPkiCertStore& list, unsigned long index, STACK_OF(X509) * issuers,
                          int pem, std::wstring& out) {
  std::string text;
  const long result = GetCert(list, index, issuers, pem, text);
  if (result == 0) out = LookupWide(text);
  return result;
}

long JVOPkiTools::GetCert(const JVOPkiCertStore& list, unsigned long index, const wchar_t* issuers,
                          int pem, std::wstring& out) {
  STACK_OF(X509)* set = nullptr;
  if (issuers) {
    const std::string text = TUtil::WideChar2String(issuers, 0, TUtil::kCodePageUtf8);
    if (!text.empty() && !TOpenssl::LoadX509Stack(text.c_str(), &set)) return PKI_E_BAD_ARGUMENT;
  }
  const long result = GetCert(list, index, set, pem, out);
  // The set belongs to this call and is needed until the search ends, so it is freed only after
  // the result is taken. It is still null when no issuers were given.
  TOpenssl::FreeX509Stack(set);
  return result;
}

std::string JVOPkiTools::GetCertSubjectNotAfterSNIssuer(X509* cert) {
  if (!cert) return std::string();
  std::vector<struct_RDN> subject, issuer;
  TOpenssl::GetRDN(cert, 1, subject);
  TOpenssl::GetRDN(cert, 0, issuer);
  const std::string subjectName = TOpenssl::GetRNDvalue(subject, NID_commonName).value;
  const std::string issuerName = TOpenssl::GetRNDvalue(issuer, NID_commonName).value;
  const std::string serial = TOpenssl::GetCertSerialNumber(cert, 1);
  long notBefore = 0, notAfter = 0;
  // A notAfter that cannot be read leaves the date empty.
  std::string date;
  // The date is in local time, so an end at 23:30 UTC shows as the next day at UTC+1. Without a
  // date the brackets stay: name [][serial](issuer).
  if (TOpenssl::GetValidity(cert, notBefore, notAfter) && notAfter != -1)
    date = TUtil::ConvTime_t("%Y-%m-%d", &notAfter, true);
  return subjectName + " [" + date + "][" + serial + "](" + issuerName + ")";
}

long JVOPkiTools::CertificateToPEM(const X509* cert, std::string& out) {
  return WrapLibraryErrors(
      [&]() -> long {
        const JVOCrypt2Lib::X509Certificate certificate(cert);
        const JVOCrypt2Lib::StlString pem = certificate.ExportPEM();
        // An empty export counts as a failure, so a result of 0 means there is text in out.
        if (pem.empty()) return PKI_E_FAIL;
        out.assign(pem.c_str(), pem.length());
        return 0;
      },
      PKI_E_FAIL);
}

int JVOPkiTools::LoadX509Pems(const char* text, std::vector<std::string>& out) {
  out.clear();
  // No text is a success with an empty list; 0 is kept for text that does not load.
  if (!text || !*text) return 1;
  STACK_OF(X509)* stack = nullptr;
  if (!TOpenssl::LoadX509Stack(text, &stack)) return 0;
  for (int i = 0; i < sk_X509_num(stack); ++i) {
    std::string pem;
    if (CertificateToPEM(sk_X509_value(stack, i), pem) != 0) break;
    out.push_back(pem);
  }
  // The list holds text copies, so it outlives the certificates freed here.
  TOpenssl::FreeX509Stack(stack);
  return 1;
}

}  // namespace JVOPkiLib
