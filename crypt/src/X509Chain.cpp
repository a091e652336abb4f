#include "jvo/crypt/X509Chain.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "OpenSSLCall.h"
#include "X509Values.h"
#include "jvo/X509Cer.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509CrlClient.h"
#include "jvo/crypt/X509OcspClient.h"
#include "jvo/crypt/X509Store.h"
#include "jvo/ocsp/OcspException.h"

namespace JVOCrypt2Lib {

using detail::Owned;
using JVOOcsp2Lib::OcspException;
using JVOOcsp2Lib::OcspResponse;
using JVOOcsp2Lib::OcspSingleResponse;

namespace {

using CertificateList = JVOClassLib::OwnedX509List;
using CrlList = JVOClassLib::OwnedX509CrlList;
using BorrowedList = JVOClassLib::BorrowedX509List;

// The certificate and CRL pairs OpenSSL's revocation check used, in order.
// The pointers are borrowed from the context's path and the CRL list.
using CrlPairs = std::vector<std::pair<const X509*, const X509_CRL*>>;

// What the certificate-against-CRL test of one Build keeps and reads.
struct CrlCheck {
  CrlPairs pairs;
  // The path is a time-stamping authority's: its own certificate revoked for a
  // compromised key counts whenever the revocation came.
  bool compromiseAtAnyTime = false;
};

// RFC 5280 5.3.1
const long kReasonNone = -1;  // no reasonCode extension
const long kReasonKeyCompromise = 1;
const long kReasonCaCompromise = 2;
const long kReasonRemoveFromCrl = 8;

// OpenSSL 3's default security level: keys of 80 bits of strength or more
// (RSA 1024), certificate signatures stronger than SHA-1 and MD5.
const int kDefaultAuthLevel = 1;

// RFC 3161 4: a time-stamping key revoked for key compromise, or without a
// reason, vouches for none of its tokens; other reasons keep earlier tokens.
bool CompromisedKey(long reason) {
  return reason == kReasonNone || reason == kReasonKeyCompromise || reason == kReasonCaCompromise;
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

int CheckIndex() {
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

CrlCheck* CheckOf(const X509_STORE_CTX* ctx) {
  return static_cast<CrlCheck*>(X509_STORE_CTX_get_ex_data(ctx, CheckIndex()));
}

const CrlPairs* PairsOf(const X509_STORE_CTX* ctx) {
  const CrlCheck* check = CheckOf(ctx);
  return check ? &check->pairs : nullptr;
}

// A delta CRL (RFC 5280 5.2.4) lists only what changed since its base: taken
// alone it would pass every certificate its base revokes.
bool IsDeltaCrl(const X509_CRL* crl) {
  return X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0;
}

// Sets the error and lets the verify callback judge it: true when it accepts.
bool Accepted(X509_STORE_CTX* ctx, int error) {
  X509_STORE_CTX_set_error(ctx, error);
  X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(ctx);
  return callback && callback(0, ctx) != 0;
}

// A critical extension OpenSSL does not act on, in the CRL or in one of its
// entries: the CRL may mean something other than it seems (RFC 5280 5.2, 5.3).
bool HasUnhandledCriticalExtension(X509_CRL* crl) {
  const STACK_OF(X509_EXTENSION)* extensions = X509_CRL_get0_extensions(crl);
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(extensions, i);
    if (!X509_EXTENSION_get_critical(ext)) continue;
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
    if (nid != NID_issuing_distribution_point && nid != NID_authority_key_identifier) {
      return true;
    }
  }
  STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
  for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
    const STACK_OF(X509_EXTENSION)* entryExtensions =
        X509_REVOKED_get0_extensions(sk_X509_REVOKED_value(entries, i));
    for (int k = 0; k < sk_X509_EXTENSION_num(entryExtensions); ++k) {
      X509_EXTENSION* ext = sk_X509_EXTENSION_value(entryExtensions, k);
      if (X509_EXTENSION_get_critical(ext) &&
          OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_certificate_issuer) {
        return true;
      }
    }
  }
  return false;
}

long ReasonOf(const X509_REVOKED* entry) {
  Owned<ASN1_ENUMERATED, ASN1_ENUMERATED_free> reason(static_cast<ASN1_ENUMERATED*>(
      X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
  if (!reason) {
    ERR_clear_error();
    return -1;
  }
  return ASN1_ENUMERATED_get(reason.get());
}

// OpenSSL's certificate-against-CRL test, with the revocation date compared
// with the verification time: a certificate revoked after that time was
// still good then. Answers 0 (stop), 1 (go on) or 2 (removed from the CRL).
int CertCrlCallBack(X509_STORE_CTX* ctx, X509_CRL* crl, X509* x) {
  CrlCheck* check = CheckOf(ctx);
  if (check) {
    try {
      check->pairs.emplace_back(x, crl);
    } catch (...) {
      if (!Accepted(ctx, X509_V_ERR_APPLICATION_VERIFICATION)) return 0;
    }
  }
  const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
  if (!(flags & X509_V_FLAG_IGNORE_CRITICAL) && HasUnhandledCriticalExtension(crl) &&
      !Accepted(ctx, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION)) {
    return 0;
  }
  X509_REVOKED* entry = nullptr;
  if (X509_CRL_get0_by_cert(crl, &entry, x) != 1 || !entry) return 1;
  const long reason = ReasonOf(entry);
  if (reason == kReasonRemoveFromCrl) return 2;
  const bool anyTime = check && check->compromiseAtAnyTime && CompromisedKey(reason) &&
                       X509_cmp(x, X509_STORE_CTX_get0_cert(ctx)) == 0;
  if (!anyTime && (flags & X509_V_FLAG_USE_CHECK_TIME)) {
    time_t checkTime = X509_VERIFY_PARAM_get_time(param);
    const int order = X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &checkTime);
    if (order == 0) {
      if (!Accepted(ctx, X509_V_ERR_APPLICATION_VERIFICATION)) return 0;
    } else if (order > 0) {
      return 1;
    }
  }
  return Accepted(ctx, X509_V_ERR_CERT_REVOKED) ? 1 : 0;
}

// CRL validity periods are judged by VerifyCertCrl against the caution period.
int VerifyCallBack(int ok, X509_STORE_CTX* ctx) {
  const int error = X509_STORE_CTX_get_error(ctx);
  if (error == X509_V_ERR_CRL_NOT_YET_VALID || error == X509_V_ERR_CRL_HAS_EXPIRED) return 1;
  return ok;
}

// While the chain calls an OCSP client without a trust store of its own, the
// client verifies against the policy's trust store.
class TrustStoreLoan {
 public:
  TrustStoreLoan(X509OcspClient* client, X509Store* store)
      : m_pClient(client), m_bLent(client->trustStore == nullptr) {
    if (m_bLent) m_pClient->trustStore = store;
  }
  ~TrustStoreLoan() {
    if (m_bLent) m_pClient->trustStore = nullptr;
  }
  TrustStoreLoan(const TrustStoreLoan&) = delete;
  TrustStoreLoan& operator=(const TrustStoreLoan&) = delete;

 private:
  X509OcspClient* m_pClient;
  bool m_bLent;
};

// A failed X509_verify_cert: the ERROR line (format with one %ls) and the code's detail are
// OpenSSL's text for the reason.
[[noreturn]] void VerifyCertFailed(const CryptLogger& log, const wchar_t* format, const X509_STORE_CTX* ctx) {
  StlStringW text;
  const int code = X509Chain::GetError(ctx, text);
  if (log.IsError()) log.ErrorFormat(format, text.c_str());
  CallFailed(code, text.c_str());
}

std::wstring UtcText(time_t time) {
  std::tm tm{};
  char text[32] = "";
  if (gmtime_r(&time, &tm)) std::strftime(text, sizeof(text), "%d.%m.%Y %H:%M:%S", &tm);
  return Widen(text);
}

}  // namespace

// ------------------------------------------------------------------ element

X509ChainElement::X509ChainElement(const X509Certificate& cert)
    : m_Certificate(cert), m_pCrl(nullptr), m_pOcspResponse(nullptr) {}

X509ChainElement::X509ChainElement(const X509Certificate& cert, const X509Crl& crl)
    : m_Certificate(cert), m_pCrl(new X509Crl(crl)), m_pOcspResponse(nullptr) {}

X509ChainElement::X509ChainElement(const X509Certificate& cert, const OcspResponse& response)
    : m_Certificate(cert), m_pCrl(nullptr), m_pOcspResponse(new OcspResponse(response)) {}

X509ChainElement::X509ChainElement(const X509ChainElement& other)
    : m_Certificate(other.m_Certificate),
      m_pCrl(other.m_pCrl ? new X509Crl(*other.m_pCrl) : nullptr),
      m_pOcspResponse(nullptr) {
  try {
    if (other.m_pOcspResponse) m_pOcspResponse = new OcspResponse(*other.m_pOcspResponse);
  } catch (...) {
    delete m_pCrl;
    throw;
  }
}

X509ChainElement& X509ChainElement::operator=(const X509ChainElement& other) {
  if (this == &other) return *this;
  X509ChainElement copy(other);
  m_Certificate = copy.m_Certificate;
  std::swap(m_pCrl, copy.m_pCrl);
  std::swap(m_pOcspResponse, copy.m_pOcspResponse);
  return *this;
}

X509ChainElement::~X509ChainElement() {
  m_Certificate.Reset();
  delete m_pCrl;
  delete m_pOcspResponse;
}

// -------------------------------------------------------------------- chain

X509Chain::X509Chain()
    : m_pLogger(new CryptLogger(L"X509Chain")),
      m_tVerificationTime(0),
      m_nPurpose(X509_PURPOSE_SMIME_SIGN),
      m_nAuthLevel(kDefaultAuthLevel) {}

X509Chain::X509Chain(const X509ChainPolicy& policy) : X509Chain() { m_policy = policy; }

X509Chain::~X509Chain() { delete m_pLogger; }

void X509Chain::Reset() {
  m_policy.Reset();
  m_vElements.RemoveAll();
  m_tVerificationTime = 0;
  m_nPurpose = X509_PURPOSE_SMIME_SIGN;
  m_nAuthLevel = kDefaultAuthLevel;
}

void X509Chain::Fail(const char* message, int code, const wchar_t* detail) const {
  CallFailed(*m_pLogger, OpenSSLQueue::Drop, message, code, detail);
}

void X509Chain::FailOcsp(const char* message, int code) const {
  if (m_pLogger->IsError()) m_pLogger->Error(Widen(message).c_str());
  OcspException::Throw(code, nullptr);
}

bool X509Chain::ChecksRevocation() const {
  return m_policy.GetRevocationOption() != X509ChainPolicy::cptRevocationNone;
}

void X509Chain::Build(const X509Certificate& cert) {
  if (m_pLogger->IsInfo()) {
    m_pLogger->InfoFormat(L"Build(Cert:%ls CertSN:%s CertIssuer:%ls)",
                          cert.GetSubjectStringX500().c_str(),
                          cert.GetSerialNumberStringDec().c_str(),
                          cert.GetIssuerStringX500().c_str());
  }
  if (m_pLogger->IsDebug()) {
    const CautionPeriod& period = m_policy.GetCautionPeriod();
    m_pLogger->DebugFormat(L"X509ChainPolicy: RevocationOption=%d", m_policy.GetRevocationOption());
    m_pLogger->DebugFormat(L"X509ChainPolicy: CautionPeriod(Days:Hours:Minutes:Seconds)=%d:%d:%d:%d",
                           period.days, period.hours, period.minutes, period.seconds);
  }

  const int option = m_policy.GetRevocationOption();
  const int source = m_policy.GetRevocationSource();
  if (!cert.GetX509()) Fail("Build: cert.GetX509() is NULL", CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  if (option != X509ChainPolicy::cptRevocationNone) {
    if (source == X509ChainPolicy::cptRevocationSourceOcsp && !m_policy.GetOcspClient())
      Fail("Build: Ocsp client not set.", CRYPT_INVALID_PARAMETER, L"m_policy.GetOcspClient()=NULL");
    if (source == X509ChainPolicy::cptRevocationSourceCrl && !m_policy.GetCrlClient())
      Fail("Build: CRL client not set.", CRYPT_INVALID_PARAMETER, L"m_policy.GetCrlClient()=NULL");
    // Any other source would check nothing and report the path as sound.
    if (source != X509ChainPolicy::cptRevocationSourceOcsp &&
        source != X509ChainPolicy::cptRevocationSourceCrl)
      Fail("Build: Unknown revocation source.", CRYPT_INVALID_PARAMETER, L"m_policy.GetRevocationSource()");
  }
  if (!m_policy.GetTrustStore())
    Fail("Build: Trusted store not set.", CRYPT_INVALID_PARAMETER, L"m_policy.GetTrustStore()=NULL");

  Owned<X509_STORE, X509_STORE_free> store(CreateStore(cert, m_policy.GetTrustStore()));
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (!ctx) Fail("Build: Unable to create store context.", CRYPT_INTERNAL_ERROR, L"pStoreCtx=NULL");
  CertificateList untrusted;
  if (m_policy.GetExtraStore()) untrusted.reset(GetCertificates(m_policy.GetExtraStore()));

  // The path is found and judged at the verification time, also while the
  // CRLs are collected: a certificate that expired since was valid then.
  m_tVerificationTime = m_policy.GetVerificationTime() != 0 ? m_policy.GetVerificationTime() : time(nullptr);
  CrlList crls;
  if (option != X509ChainPolicy::cptRevocationNone && source == X509ChainPolicy::cptRevocationSourceCrl) {
    crls.reset(GetCrls(cert, store.get(), untrusted.get(), m_policy.GetCrlClient()));
  }

  // A context takes its certificate-against-CRL test from its store.
  X509_STORE_set_cert_crl(store.get(), CertCrlCallBack);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.GetX509(), untrusted.get()) != 1) {
    Fail("Build: Unable to initialize store context.", CRYPT_INTERNAL_ERROR, L"X509_STORE_CTX_init() failed");
  }
  CrlCheck check;
  check.compromiseAtAnyTime = m_nPurpose == X509_PURPOSE_TIMESTAMP_SIGN;
  unsigned long flags = 0;
  if (crls) {
    if (option == X509ChainPolicy::cptRevocationEndEntity) {
      flags = X509_V_FLAG_CRL_CHECK;
    } else if (option == X509ChainPolicy::cptRevocationToSelfSigned ||
               option == X509ChainPolicy::cptRevocationAll) {
      flags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    }
    X509_STORE_CTX_set0_crls(ctx.get(), crls.get());
    if (X509_STORE_CTX_set_ex_data(ctx.get(), CheckIndex(), &check) != 1) {
      Fail("Build: Unable to initialize store context.", CRYPT_INTERNAL_ERROR,
           L"X509_STORE_CTX_set_ex_data() failed");
    }
  }
  X509_STORE_CTX_set_flags(ctx.get(), flags);
  X509_STORE_CTX_set_time(ctx.get(), 0, m_tVerificationTime);
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()), m_nAuthLevel);
  X509_STORE_CTX_set_purpose(ctx.get(), m_nPurpose);
  X509_STORE_CTX_set_verify_cb(ctx.get(), VerifyCallBack);

  if (m_pLogger->IsDebug()) {
    m_pLogger->DebugFormat(L"Build: X509_verify_cert(VerifyTime(UTC)=%ls Flags:%d)",
                           UtcText(m_tVerificationTime).c_str(), static_cast<int>(flags));
  }
  if (X509_verify_cert(ctx.get()) != 1)
    VerifyCertFailed(*m_pLogger, L"Build: X509_verify_cert() failed. %ls", ctx.get());
  AddChainElements(ctx.get());
  VerifyChainElements(ctx.get(), m_tVerificationTime);
}

X509_STORE* X509Chain::CreateStore(const X509Certificate& cert, X509Store* store) {
  if (!cert.GetX509()) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  if (!store) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pStore=NULL");
  Owned<X509_STORE, X509_STORE_free> result(X509_STORE_new());
  if (!result) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"pX509Store=NULL");
  // Every context made over the store (an OCSP responder's path too) keeps the floor and the
  // policy constraints of the path's CAs (RFC 5280 6.1).
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(result.get()), m_nAuthLevel);
  if (JVO_X509Cer_SetPolicyCheck(X509_STORE_get0_param(result.get())) != 1)
    CryptException::Throw(CRYPT_INTERNAL_ERROR, L"X509_VERIFY_PARAM_set1_policies() failed");
  const CryptVector<X509Certificate> certs = store->GetCertificates();
  for (unsigned long i = 0; i < certs.GetSize(); ++i) {
    const X509Certificate& next = certs.GetAt(i);
    if (!next.GetX509()) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"certNext.GetX509()=NULL");
    // A certificate never serves as its own trust anchor.
    if (next.Equals(cert)) continue;
    // A certificate the store holds already is kept once.
    X509_STORE_add_cert(result.get(), next.GetX509());
  }
  ERR_clear_error();
  return result.release();
}

STACK_OF(X509) * X509Chain::GetCertificates(const X509Store* store) const {
  if (!store) Fail("GetCertificates: pStore is NULL", CRYPT_INVALID_PARAMETER, L"pStore=NULL");
  const CryptVector<X509Certificate> certs = store->GetCertificates();
  if (certs.IsEmpty()) {
    if (m_pLogger->IsWarning()) m_pLogger->Warning(L"GetCertificates: No certificates.");
    return nullptr;
  }
  CertificateList list(sk_X509_new_null());
  if (!list) Fail("GetCertificates: pCerts is NULL", CRYPT_INTERNAL_ERROR, L"pCerts=NULL");
  for (unsigned long i = 0; i < certs.GetSize(); ++i) {
    const X509* x = certs.GetAt(i).GetX509();
    if (!x)
      Fail("GetCertificates: certNext.GetX509() is NULL", CRYPT_INTERNAL_ERROR, L"certNext.GetX509()=NULL");
    // A counted reference, freed with the list.
    X509* shared = const_cast<X509*>(x);
    if (X509_up_ref(shared) != 1)
      Fail("GetCertificates: X509_up_ref() failed.", CRYPT_INTERNAL_ERROR, L"pCert=NULL");
    if (!sk_X509_push(list.get(), shared)) {
      X509_free(shared);
      Fail("GetCertificates: sk_X509_push() failed.", CRYPT_INTERNAL_ERROR, L"sk_X509_push()");
    }
  }
  return list.release();
}

STACK_OF(X509_CRL) * X509Chain::GetCrls(const X509Certificate& cert, X509_STORE* store,
                                        STACK_OF(X509) * untrusted, X509CrlClient* client) const {
  if (m_pLogger->IsInfo()) m_pLogger->Info(L"GetCrls: Retrieving CRLs...");
  if (!cert.GetX509()) Fail("GetCrls: pCert is NULL", CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  if (!client) Fail("GetCrls: CRL client not set.", CRYPT_INVALID_PARAMETER, L"pCrlClient=NULL");
  if (!store) Fail("GetCrls: Trusted store not set.", CRYPT_INVALID_PARAMETER, L"pStore=NULL");

  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (!ctx) Fail("GetCrls: Unable to create store context.", CRYPT_INTERNAL_ERROR, L"pStoreCtx=NULL");
  if (X509_STORE_CTX_init(ctx.get(), store, cert.GetX509(), untrusted) != 1) {
    Fail("GetCrls: Unable to initialize store context.", CRYPT_INTERNAL_ERROR,
         L"X509_STORE_CTX_init() failed");
  }
  // Only the path is wanted here, found as Build will find it.
  X509_STORE_CTX_set_time(ctx.get(), 0, m_tVerificationTime);
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(ctx.get()), m_nAuthLevel);
  if (X509_verify_cert(ctx.get()) < 1)
    VerifyCertFailed(*m_pLogger, L"GetCrls: X509_verify_cert() failed. %ls", ctx.get());
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx.get());
  if (!path) Fail("GetCrls: X509_STORE_CTX_get_chain() failed.", CRYPT_CHAIN_VERIFICATION_ERROR);

  CrlList crls(sk_X509_CRL_new_null());
  if (!crls) Fail("GetCrls: sk_X509_CRL_new_null() failed.", CRYPT_INTERNAL_ERROR, L"pCrls=NULL");
  const int option = m_policy.GetRevocationOption();
  for (int i = 0; i < sk_X509_num(path); ++i) {
    const X509Certificate next(sk_X509_value(path, i));
    if (option == X509ChainPolicy::cptRevocationToSelfSigned && next.IsSelfSigned()) break;
    const X509Crl* answer = client->GetCrl(next);
    if (answer && answer->GetX509Crl() && IsDeltaCrl(answer->GetX509Crl())) {
      // No complete CRL for this certificate: OpenSSL reports it missing.
      if (m_pLogger->IsWarning()) m_pLogger->Warning(L"GetCrls: A delta CRL is no complete CRL; not used.");
    } else if (answer && answer->GetX509Crl()) {
      X509_CRL* copy = X509_CRL_dup(answer->GetX509Crl());
      if (!copy) Fail("GetCrls:  X509_CRL_dup() failed.", CRYPT_INTERNAL_ERROR, L"pCrl=NULL");
      if (!sk_X509_CRL_push(crls.get(), copy)) {
        X509_CRL_free(copy);
        Fail("GetCrls:  sk_X509_CRL_push() failed.", CRYPT_INTERNAL_ERROR, L"sk_X509_CRL_push()");
      }
    }
    if (option == X509ChainPolicy::cptRevocationEndEntity) break;
  }
  return crls.release();
}

void X509Chain::AddChainElements(const X509_STORE_CTX* ctx) {
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx);
  if (!path) Fail("AddChainElements: X509_STORE_CTX_get_chain() failed.", CRYPT_CHAIN_VERIFICATION_ERROR);
  m_vElements.RemoveAll();

  const int option = m_policy.GetRevocationOption();
  const int source = m_policy.GetRevocationSource();
  const int length = sk_X509_num(path);
  const CrlPairs* pairs = PairsOf(ctx);
  if (pairs && source == X509ChainPolicy::cptRevocationSourceCrl) {
    for (const auto& pair : *pairs) AddChainElement(pair.first, pair.second, nullptr);
  } else if (m_policy.GetOcspClient() && source == X509ChainPolicy::cptRevocationSourceOcsp &&
             option != X509ChainPolicy::cptRevocationNone) {
    X509OcspClient* client = m_policy.GetOcspClient();
    // The trust anchor closes the path: it is trusted as configured and has
    // no issuer that could answer for it.
    for (int i = 0; i + 1 < length; ++i) {
      const X509* x = sk_X509_value(path, i);
      if (!x) Fail("AddChainElements: pX509 is NULL.", CRYPT_INTERNAL_ERROR, L"pX509=NULL");
      const X509Certificate certificate(x);
      if (option == X509ChainPolicy::cptRevocationToSelfSigned && certificate.IsSelfSigned()) break;
      const X509Certificate issuer(sk_X509_value(path, i + 1));
      const OcspResponse* response = nullptr;
      {
        TrustStoreLoan loan(client, m_policy.GetTrustStore());
        response = client->GetOcspResponse(certificate, issuer);
      }
      if (!response)
        Fail("AddChainElements: pOcspResp is NULL.", CRYPT_CHAIN_VERIFICATION_ERROR, L"pOcspResp=NULL");
      VerifyOcspSignature(ctx, *response);
      AddChainElement(x, nullptr, response);
      if (option == X509ChainPolicy::cptRevocationEndEntity) break;
    }
  }
  for (int i = static_cast<int>(m_vElements.GetSize()); i < length; ++i) {
    const X509* x = sk_X509_value(path, i);
    if (!x) Fail("AddChainElements: pX509 is NULL.", CRYPT_INTERNAL_ERROR, L"pX509=NULL");
    AddChainElement(x, nullptr, nullptr);
  }
}

void X509Chain::AddChainElement(const X509* cert, const X509_CRL* crl, const OcspResponse* response) {
  if (!cert) Fail("AddChainElement: pCert is NULL.", CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  const X509Certificate certificate(cert);
  if (crl) {
    m_vElements.Add(X509ChainElement(certificate, X509Crl(crl)));
  } else if (response) {
    m_vElements.Add(X509ChainElement(certificate, *response));
  } else {
    m_vElements.Add(X509ChainElement(certificate));
  }
}

void X509Chain::VerifyOcspSignature(const X509_STORE_CTX* ctx, const OcspResponse& response) {
  JVOOcsp2Lib::OcspArray<unsigned char> der;
  try {
    der = response.GetBasicResponse();
  } catch (const OcspException&) {
  }
  const unsigned char* p = der.GetData();
  Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(
      der.IsEmpty() ? nullptr : d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(der.GetSize())));
  if (!basic) Fail("VerifyOcspSignature: No basic OCSP response.", CRYPT_REVOCATION_STATUS_UNKNOWN);

  // The responder may be the issuer on the path or a certificate of the
  // extra store; its authorisation is judged when it signed.
  BorrowedList candidates(sk_X509_dup(X509_STORE_CTX_get0_chain(ctx)));
  if (!candidates || !X509_add_certs(candidates.get(), X509_STORE_CTX_get0_untrusted(ctx),
                                     X509_ADD_FLAG_DEFAULT)) {
    Fail("VerifyOcspSignature: sk_X509_dup() failed.", CRYPT_INTERNAL_ERROR);
  }
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), response.GetProducedAt());
  ERR_clear_error();
  if (OCSP_basic_verify(basic.get(), candidates.get(), store, 0) <= 0) {
    if (m_pLogger->IsError()) {
      m_pLogger->ErrorsOpenSSL(StlString("VerifyOcspSignature: OCSP_basic_verify() failed."));
    }
    Fail("VerifyOcspSignature: OCSP response not verified.", CRYPT_REVOCATION_STATUS_UNKNOWN);
  }
}

void X509Chain::VerifyChainElements(const X509_STORE_CTX* ctx, long time) {
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx);
  if (!path)
    Fail("VerifyChainElements: X509_STORE_CTX_get_chain() failed.", CRYPT_INTERNAL_ERROR, L"pChain=NULL");
  const int length = sk_X509_num(path);
  if (static_cast<long>(m_vElements.GetSize()) != length) {
    Fail("VerifyChainElements: Counting chain elements failed.", CRYPT_CHAIN_VERIFICATION_ERROR,
         L"elements.size!=chain.size");
  }
  const int option = m_policy.GetRevocationOption();
  const int source = m_policy.GetRevocationSource();
  bool checking = ChecksRevocation();
  for (int i = 0; i < length; ++i) {
    const X509* x = sk_X509_value(path, i);
    if (!x) Fail("VerifyChainElements: pX509 is NULL.", CRYPT_INTERNAL_ERROR, L"pX509=NULL");
    const X509ChainElement& element = m_vElements.GetAt(static_cast<unsigned long>(i));
    const X509Certificate& certificate = element.GetCertificate();
    if (!certificate.GetX509())
      Fail("VerifyChainElements: pX509Elem is NULL.", CRYPT_INTERNAL_ERROR, L"pX509Elem=NULL");
    if (X509_cmp(x, certificate.GetX509()) != 0) {
      Fail("VerifyChainElements: X509_cmp() failed.", CRYPT_CHAIN_VERIFICATION_ERROR, L"pX509!=pX509Elem");
    }
    if (!checking) continue;
    if (option == X509ChainPolicy::cptRevocationToSelfSigned && certificate.IsSelfSigned()) {
      checking = false;
      continue;
    }
    if (source == X509ChainPolicy::cptRevocationSourceOcsp) {
      // The trust anchor needs no OCSP answer.
      if (i + 1 == length) break;
      if (!element.GetOcspResponse())
        Fail("VerifyChainElements: OCSP response not present.", CRYPT_REVOCATION_STATUS_UNKNOWN);
      VerifyCertOcspResponse(certificate, m_vElements.GetAt(static_cast<unsigned long>(i + 1)).GetCertificate(),
                             *element.GetOcspResponse(), time, m_policy.GetCautionPeriod());
    } else {
      if (!element.GetCrl() || !element.GetCrl()->GetX509Crl()) {
        Fail("VerifyChainElements: CRL not present.", CRYPT_REVOCATION_STATUS_UNKNOWN);
      }
      VerifyCertCrl(certificate, *element.GetCrl(), time, m_policy.GetCautionPeriod());
    }
    if (option == X509ChainPolicy::cptRevocationEndEntity) checking = false;
  }
}

void X509Chain::VerifyCertCrl(const X509Certificate& cert, const X509Crl& crl, long time,
                              const CautionPeriod& period) {
  const time_t thisUpdate = crl.GetThisUpdate();
  if (thisUpdate < cert.GetNotBefore())
    Fail("VerifyCertCrl: crl.GetThisUpdate() < cert.GetNotBefore()", CRYPT_CRL_NOT_TIME_VALID);
  if (!(cert.GetNotBefore() < thisUpdate && thisUpdate <= cert.GetNotAfter())) {
    Fail("VerifyCertCrl: Incomplete automatic verification.", CRYPT_CRL_NOT_TIME_VALID);
  }
  const time_t moment = static_cast<time_t>(time) + period.GetLength();
  const time_t limit = m_policy.GetUseThisUpdate() ? thisUpdate : crl.GetNextUpdate();
  if (moment > limit) {
    Fail("VerifyCertCrl: Incomplete verification (waiting for a new CRL).",
         moment > ::time(nullptr) ? CRYPT_REVOCATION_CAUTION_PERIOD : CRYPT_REVOCATION_STATUS_UNKNOWN);
  }
}

void X509Chain::VerifyCertOcspResponse(const X509Certificate& cert, const X509Certificate& issuer,
                                       const OcspResponse& ocsp, long time, const CautionPeriod& period) {
  const unsigned long count = ocsp.GetSingleResponses().GetSize();
  if (count == 0) {
    Fail("VerifyCertOcspResponse: No single response found.", CRYPT_INVALID_PARAMETER,
         L"ocsp.GetSingleResponses() is empty");
  }
  if (count > 1) {
    Fail("VerifyCertOcspResponse: Single responses occurs more than once.", CRYPT_INTERNAL_ERROR,
         L"ocsp.GetSingleResponses().GetSize()>1");
  }
  if (ocsp.GetProducedAt() < cert.GetNotBefore()) {
    FailOcsp("VerifyCertOcspResponse: ocsp.GetProducedAt() < cert.GetNotBefore()",
             JVOOcsp2Lib::OCSP_E_RESPONSE_NOT_TIME_VALID);
  }
  // Only the single response whose CertID names this certificate speaks for it.
  const OcspSingleResponse* single = nullptr;
  try {
    single = &ocsp.GetSingleResponse(cert.GetX509(), issuer.GetX509());
  } catch (const OcspException&) {
    Fail("VerifyCertOcspResponse: The response does not answer for the certificate.",
         CRYPT_REVOCATION_STATUS_UNKNOWN);
  }
  const time_t thisUpdate = single->GetThisUpdate();
  if (!(cert.GetNotBefore() < thisUpdate && thisUpdate <= cert.GetNotAfter())) {
    FailOcsp("VerifyCertOcspResponse: Incomplete automatic verification.",
             JVOOcsp2Lib::OCSP_E_RESPONSE_NOT_TIME_VALID);
  }
  switch (single->GetCertStatus()) {
    case OcspSingleResponse::ocspCertStatusRevoked:
      if (time >= single->GetRevocationTime() ||
          (m_nPurpose == X509_PURPOSE_TIMESTAMP_SIGN && CompromisedKey(single->GetRevocationReason()) &&
           !m_vElements.IsEmpty() && m_vElements.GetAt(0).GetCertificate().Equals(cert))) {
        Fail("VerifyCertOcspResponse: OCSP certificate status revoked.", CRYPT_CERTIFICATE_REVOKED);
      }
      return;
    case OcspSingleResponse::ocspCertStatusGood: {
      const time_t moment = static_cast<time_t>(time) + period.GetLength();
      const time_t limit = m_policy.GetUseThisUpdate() ? thisUpdate : single->GetNextUpdate();
      if (moment > limit) {
        Fail("VerifyCertOcspResponse: Incomplete verification (waiting for a new OCSP response).",
             moment > ::time(nullptr) ? CRYPT_REVOCATION_CAUTION_PERIOD : CRYPT_REVOCATION_STATUS_UNKNOWN);
      }
      return;
    }
    default:
      Fail("VerifyCertOcspResponse: Incomplete automatic verification. OCSP certificate status unknown.",
           CRYPT_REVOCATION_STATUS_UNKNOWN);
  }
}

int X509Chain::GetError(const X509_STORE_CTX* ctx, StlStringW& text) {
  const int error = X509_STORE_CTX_get_error(ctx);
  const char* message = X509_verify_cert_error_string(error);
  text = Utils::MultiByte2WideChar(message ? message : "", "UTF-8").c_str();
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      return CRYPT_CHAIN_INCOMPLETE;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
      return CRYPT_REVOCATION_STATUS_UNKNOWN;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return CRYPT_CERTIFICATE_SIGNATURE_INVALID;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
      return CRYPT_CRL_SIGNATURE_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CRYPT_CERTIFICATE_NOT_TIME_VALID;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return CRYPT_CRL_NOT_TIME_VALID;
    case X509_V_ERR_OUT_OF_MEM:
      return CRYPT_OUT_OF_MEMORY;
    case X509_V_ERR_CERT_REVOKED:
      return CRYPT_CERTIFICATE_REVOKED;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
      return CRYPT_CERTIFICATE_USAGE_INVALID;
    case X509_V_ERR_CERT_UNTRUSTED:
      return CRYPT_UNTRUSTED_ROOT;
    case X509_V_ERR_CERT_REJECTED:
      return CRYPT_CERTIFICATE_REJECTED;
    // The path breaks its CAs' policy constraints (RFC 5280 6.1): no valid path.
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CRYPT_CHAIN_VERIFICATION_ERROR;
    default:
      return CRYPT_CHAIN_VERIFICATION_ERROR;
  }
}

CryptVector<X509Certificate> X509Chain::EnumCertificates() const {
  CryptVector<X509Certificate> certs;
  for (unsigned long i = 0; i < m_vElements.GetSize(); ++i) certs.Add(m_vElements.GetAt(i).GetCertificate());
  return certs;
}

CryptVector<X509Crl> X509Chain::EnumCrls() const {
  CryptVector<X509Crl> crls;
  for (unsigned long i = 0; i < m_vElements.GetSize(); ++i) {
    if (const X509Crl* crl = m_vElements.GetAt(i).GetCrl()) crls.Add(*crl);
  }
  return crls;
}

}  // namespace JVOCrypt2Lib
