/*
 * Loads certificates from PEM or DER and time stamps from DER, and answers C callers' questions
 * about them: dates, names, serial numbers, equality, and the certificate inside a time stamp.
 * Cert and TimeStamp each own one parsed object behind a handle; a load function builds and
 * publishes it, the getters read it, and the matching free function ends it. OnCert, OnTimeStamp
 * and Compare hold the steps the getters share: check the handle, then the out pointer, then run
 * the body inside Guarded.
 */
#include "PnwCertificates.h"

#include <climits>

#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspException.h"

using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Name;

namespace PenwickLib {

// Before C++17 a static constexpr data member that is odr-used also needs a definition outside its
// class; the value itself stays with the declaration.
constexpr char Cert::kTag[5];
constexpr char TimeStamp::kTag[5];

// For lengths that are later cast to long. With a 32-bit long, 2147483647 passes and 2147483648 is
// refused, which the cast would turn negative.
bool FitsLong(unsigned long length) { return length <= static_cast<unsigned long>(LONG_MAX); }

Cert::Cert() : m_certificate(new X509Certificate()) {}
Cert::Cert(const char* pem) : m_certificate(new X509Certificate(pem)) {}
// The cast does not check the length, so callers test it with FitsLong first, as
// PnwLoadCertificateDer does.
Cert::Cert(const unsigned char* der, unsigned long length)
    : m_certificate(new X509Certificate(der, static_cast<long>(length))) {}

void Cert::LoadCertificatePem(const JVOCrypt2Lib::StlString& pem) { m_certificate->ImportPEM(pem.c_str()); }

void Cert::LoadCertificateDer(const JVOCrypt2Lib::CryptArray<unsigned char>& der) {
  m_certificate->Import(der.GetData(), static_cast<long>(der.GetSize()));
}

TimeStamp::TimeStamp() : m_timeStamp(new JVOTsp2Lib::TspTimeStamp()) {}

// Narrows the length to unsigned int unchecked, so it must not exceed 0xFFFFFFFF;
// PnwLoadTimeStampDer sees to that.
void TimeStamp::LoadTimeStampDer(const unsigned char* der, unsigned long length) {
  m_timeStamp->Decode(der, static_cast<unsigned int>(length));
}

void TimeStamp::LoadTimeStampDer(const JVOTsp2Lib::TspArray<unsigned char>& der) { m_timeStamp->Decode(der); }

void TimeStamp::GetCertificatePem(JVOTsp2Lib::StlString& pem) const {
  const JVOTsp2Lib::TspCertificate* certificate = m_timeStamp->GetTsaCertificate();
  // A time stamp may come without its signer's certificate. Throw must not return here, as the
  // next line dereferences the pointer.
  if (!certificate) JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_NO_TSA_CERTIFICATE, nullptr);
  pem = certificate->ExportPEM();
}

void TimeStamp::GetCertificateDer(JVOTsp2Lib::TspArray<unsigned char>& der) const {
  const JVOTsp2Lib::TspCertificate* certificate = m_timeStamp->GetTsaCertificate();
  if (!certificate) JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_NO_TSA_CERTIFICATE, nullptr);
  der = certificate->Export();
}

}  // namespace PenwickLib

using namespace PenwickLib;

namespace {

// Runs fn(certificate) for a live CERT__ after the out-pointer check.
template <class Out, class Fn>
long OnCert(CERT__* handle, Out* out, Fn fn) {
  // The handle is tested before out, so a dead handle together with a null out gives kHandleError.
  Cert* cert = Cert::FromHandle(handle);
  if (!cert) return kHandleError;
  if (!out) return kParameterError;
  return Guarded([&] { return fn(*cert->GetCertificate()); });
}

// The counterpart of OnCert for time stamps. fn gets the TimeStamp wrapper rather than the parsed
// token, because the wrapper's certificate getters turn a missing certificate into an error.
template <class Out, class Fn>
long OnTimeStamp(TIMESTAMP__* handle, Out* out, Fn fn) {
  TimeStamp* stamp = TimeStamp::FromHandle(handle);
  if (!stamp) return kHandleError;
  if (!out) return kParameterError;
  return Guarded([&] { return fn(*stamp); });
}

// Both handles are checked before equal. The return code tells only whether the comparison ran:
// two different certificates give code 0 with *equal set to 0.
template <class Fn>
long Compare(CERT__* first, CERT__* second, int* equal, Fn same) {
  Cert* a = Cert::FromHandle(first);
  Cert* b = Cert::FromHandle(second);
  if (!a || !b) return kHandleError;
  if (!equal) return kParameterError;
  return Guarded([&] {
    *equal = same(*a->GetCertificate(), *b->GetCertificate()) ? 1 : 0;
    return 0L;
  });
}

// One attribute of a name by the numbering of the name functions; null for another type.
const JVOCrypt2Lib::StlStringW* NameAttribute(const X509Name& name, unsigned int type, unsigned int lastType) {
  // lastType lets subject and issuer share one numbering. The subject goes up to 8 and the issuer
  // to 7, so type 8 gives null for an issuer although the switch knows it. Type 0 ends in the
  // default.
  if (type > lastType) return nullptr;
  switch (type) {
    case 1: return &name.GetCountryName();
    case 2: return &name.GetStateOrProvinceName();
    case 3: return &name.GetLocalityName();
    case 4: return &name.GetOrganizationName();
    case 5: return &name.GetOrganizationalUnitName();
    case 6: return &name.GetCommonName();
    case 7: return &name.GetEmailAddress();
    case 8: return &name.GetSerialNumber();
    default: return nullptr;
  }
}

long OutName(const X509Name& name, unsigned int type, unsigned int lastType, wchar_t** out) {
  // value points into copy, so copy has to live until OutWide is done. An unknown type is no
  // parameter error here; it passes null to OutWide.
  const X509Name copy(name);
  const JVOCrypt2Lib::StlStringW* value = NameAttribute(copy, type, lastType);
  return OutWide(value ? value->c_str() : nullptr, out);
}

}  // namespace

extern "C" {

long PnwLoadCertificatePem(const char* pem, CERT__** certificate) {
  if (!pem || !certificate) return kParameterError;
  return Guarded([&] {
    Publish(std::unique_ptr<Cert>(new Cert(pem)), certificate);
    return 0L;
  });
}

long PnwLoadCertificateDer(const unsigned char* der, unsigned long length, CERT__** certificate) {
  if (!der || !certificate || !FitsLong(length)) return kParameterError;
  return Guarded([&] {
    Publish(std::unique_ptr<Cert>(new Cert(der, length)), certificate);
    return 0L;
  });
}

long PnwFreeCertificate(CERT__* certificate) { return Destroy<Cert>(certificate); }

long PnwGetCertificateVersion(CERT__* h, long* out) {
  // The comma expression stores the value and then yields 0L as the lambda's return code. The
  // other plain value getters use the same form.
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.GetVersion(), 0L; });
}

long PnwGetCertificateNotBefore(CERT__* h, time_t* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.GetNotBefore(), 0L; });
}

long PnwGetCertificateNotAfter(CERT__* h, time_t* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.GetNotAfter(), 0L; });
}

long PnwGetCertificateKeyUsage(CERT__* h, unsigned long* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.GetKeyUsage(), 0L; });
}

long PnwGetCertificateTimeToExpiration(CERT__* h, double* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.GetTimeToExpiration(), 0L; });
}

long PnwGetCertificateSerialNumDec(CERT__* h, char** out) {
  // The c_str() pointer is used within the same full expression, so it stays valid during OutText
  // even if the getter returns a temporary string. Keeping the pointer for a later statement would
  // lose that.
  return OnCert(h, out, [&](const X509Certificate& c) { return OutText(c.GetSerialNumberStringDec().c_str(), out); });
}

long PnwGetCertificateSerialNumHex(CERT__* h, char** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutText(c.GetSerialNumberStringHex().c_str(), out); });
}

long PnwGetCertificateSignatureAlgName(CERT__* h, char** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutText(c.GetSignatureAlgorithmName().c_str(), out); });
}

long PnwGetCertificateHashAlgName(CERT__* h, char** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutText(c.GetHashAlgorithmName().c_str(), out); });
}

long PnwGetCertificateSubject(CERT__* h, unsigned char** der, unsigned long* length) {
  // OnCert checks only der, so length is checked here, and only for a live handle: with a dead one
  // the call goes on and OnCert returns kHandleError.
  if (Cert::FromHandle(h) && !length) return kParameterError;
  return OnCert(h, der, [&](const X509Certificate& c) {
    return OutBytes(c.GetSubject().GetData(), c.GetSubject().GetSize(), der, length);
  });
}

long PnwGetCertificateIssuer(CERT__* h, unsigned char** der, unsigned long* length) {
  if (Cert::FromHandle(h) && !length) return kParameterError;
  return OnCert(h, der, [&](const X509Certificate& c) {
    return OutBytes(c.GetIssuer().GetData(), c.GetIssuer().GetSize(), der, length);
  });
}

long PnwGetCertificateSubjectName(CERT__* h, unsigned int type, wchar_t** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutName(c.GetSubjectName(), type, 8, out); });
}

long PnwGetCertificateIssuerName(CERT__* h, unsigned int type, wchar_t** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutName(c.GetIssuerName(), type, 7, out); });
}

long PnwGetCertificateSubjectStrX500(CERT__* h, wchar_t** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutWide(c.GetSubjectStringX500().c_str(), out); });
}

long PnwGetCertificateIssuerStrX500(CERT__* h, wchar_t** out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return OutWide(c.GetIssuerStringX500().c_str(), out); });
}

long PnwIsQualifiedCertificate(CERT__* h, int* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.IsQualified() ? 1 : 0, 0L; });
}

long PnwIsJvoTwinsCertificate(CERT__* h, int* out) {
  return OnCert(h, out, [&](const X509Certificate& c) { return *out = c.IsJvoTwins() ? 1 : 0, 0L; });
}

// With no out pointer to check, this does the steps of OnCert itself. The answer is the return
// code: 0 once Verify returns, otherwise what Guarded makes of the exception.
long PnwVerifyCertificateTimeValidity(CERT__* h) {
  Cert* cert = Cert::FromHandle(h);
  if (!cert) return kHandleError;
  return Guarded([&] {
    cert->GetCertificate()->Verify(X509Certificate::cptVerifyTime, nullptr, nullptr);
    return 0L;
  });
}

long PnwCompareCertificate(CERT__* first, CERT__* second, int* equal) {
  return Compare(first, second, equal, [](const X509Certificate& a, const X509Certificate& b) { return a.Equals(b); });
}

long PnwCompareCertificateSubject(CERT__* first, CERT__* second, int* equal) {
  return Compare(first, second, equal, [](const X509Certificate& a, const X509Certificate& b) {
    return a.Compare(X509Certificate::cptCompareSubject, b);
  });
}

long PnwCompareCertificateIssuer(CERT__* first, CERT__* second, int* equal) {
  return Compare(first, second, equal, [](const X509Certificate& a, const X509Certificate& b) {
    return a.Compare(X509Certificate::cptCompareIssuer, b);
  });
}

// In X.509 a CA gives each certificate it issues its own serial number, so issuer and serial
// together name one certificate, while a serial alone may recur under another issuer.
long PnwCompareCertificateIssuerAndSerial(CERT__* first, CERT__* second, int* equal) {
  return Compare(first, second, equal, [](const X509Certificate& a, const X509Certificate& b) {
    return a.Compare(X509Certificate::cptCompareIssuerAndSerial, b);
  });
}

long PnwLoadTimeStampDer(const unsigned char* der, unsigned long length, TIMESTAMP__** timeStamp) {
  // Where unsigned long has 64 bits, this stops lengths that narrowing to unsigned int would cut:
  // 0x100000010 would become 16. With 32 bits the test is never true.
  if (!der || !timeStamp || length > 0xFFFFFFFFUL) return kParameterError;
  return Guarded([&] {
    // The object is decoded while the unique_ptr still owns it, so a throw from Decode frees it
    // and no handle is published.
    std::unique_ptr<TimeStamp> stamp(new TimeStamp());
    stamp->LoadTimeStampDer(der, length);
    Publish(std::move(stamp), timeStamp);
    return 0L;
  });
}

long PnwFreeTimeStamp(TIMESTAMP__* timeStamp) { return Destroy<TimeStamp>(timeStamp); }

long PnwGetTimeStampVersion(TIMESTAMP__* h, long* out) {
  return OnTimeStamp(h, out, [&](const TimeStamp& t) { return *out = t.GetTimeStamp()->GetVersion(), 0L; });
}

long PnwGetTimeStampTime(TIMESTAMP__* h, time_t* out) {
  return OnTimeStamp(h, out, [&](const TimeStamp& t) { return *out = t.GetTimeStamp()->GetTime(), 0L; });
}

long PnwGetTimeStampGeneralizedTime(TIMESTAMP__* h, char** out) {
  return OnTimeStamp(h, out, [&](const TimeStamp& t) { return OutText(t.GetTimeStamp()->GetGeneralizedTime().c_str(), out); });
}

long PnwGetTimeStampSerialNumHex(TIMESTAMP__* h, char** out) {
  return OnTimeStamp(h, out, [&](const TimeStamp& t) { return OutText(t.GetTimeStamp()->GetSerialNumberStringHex().c_str(), out); });
}

long PnwGetTimeStampNonceHex(TIMESTAMP__* h, char** out) {
  // A token without a nonce has no text for it.
  return OnTimeStamp(h, out, [&](const TimeStamp& t) {
    return OutText(t.GetTimeStamp()->GetNonce().length ? t.GetTimeStamp()->GetNonceStringHex().c_str() : nullptr, out);
  });
}

long PnwGetTimeStampPolicyOid(TIMESTAMP__* h, char** out) {
  return OnTimeStamp(h, out, [&](const TimeStamp& t) { return OutText(t.GetTimeStamp()->GetPolicyId().c_str(), out); });
}

long PnwGetTimeStampCertificateDer(TIMESTAMP__* h, unsigned char** der, unsigned long* length) {
  if (TimeStamp::FromHandle(h) && !length) return kParameterError;
  return OnTimeStamp(h, der, [&](const TimeStamp& t) {
    JVOTsp2Lib::TspArray<unsigned char> bytes;
    t.GetCertificateDer(bytes);
    return OutBytes(bytes.GetData(), bytes.GetSize(), der, length);
  });
}

long PnwGetTimeStampCertificatePem(TIMESTAMP__* h, char** pem) {
  return OnTimeStamp(h, pem, [&](const TimeStamp& t) {
    JVOTsp2Lib::StlString text;
    t.GetCertificatePem(text);
    return OutText(text.c_str(), pem);
  });
}

// Passes through DER because the time stamp holds a TspCertificate, while a CERT__ handle wraps an
// X509Certificate. The result is a handle of its own, to be released with PnwFreeCertificate. If
// the export fails, its code is returned and no certificate is loaded.
long PnwGetTimeStampCertificate(TIMESTAMP__* h, CERT__** certificate) {
  if (!TimeStamp::FromHandle(h)) return kHandleError;
  if (!certificate) return kParameterError;
  unsigned char* der = nullptr;
  unsigned long length = 0;
  long rc = PnwGetTimeStampCertificateDer(h, &der, &length);
  if (rc == 0 && der && length) rc = PnwLoadCertificateDer(der, length, certificate);
  // Reached whether or not the steps above succeeded, so the temporary DER buffer is released in
  // both cases; der starts as null to have a defined value when the export failed.
  FreeBuffer(der);
  return rc;
}

}  // extern "C"
