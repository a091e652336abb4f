#include "PnwSigner.h"

#include <istream>
#include <memory>
#include <utility>

#include "NetworkSettings.h"
#include "PnwCertStore.h"
#include "PnwCertificates.h"
#include "PnwPkcs11.h"
#include "SigningTrust.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"

using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptUtils;
using JVOCrypt2Lib::SignedCades;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCades;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::StlString;
using JVOCrypt2Lib::X509Certificate;

namespace PenwickLib {

namespace {

std::unique_ptr<CertStore> g_defaultStoreRoot;
std::unique_ptr<CertStore> g_defaultStoreCa;
std::mutex g_defaultStoresLock;  // signatures on several threads may make them first

// Crypto codes of the PIN loop.
constexpr int kSignerPinBlocked = JVOCrypt2Lib::CRYPT_PIN_BLOCKED;
constexpr int kSignerWrongPin = JVOCrypt2Lib::CRYPT_WRONG_PIN;

// Logs out of the store when the operation ends, whichever way it ends.
class LoginScope {
 public:
  explicit LoginScope(CertStore& store) : m_store(store) {}
  ~LoginScope() {
    if (!m_open) return;
    try {
      m_store.LogoutAll();
    } catch (...) {
      // the operation's own failure is the one reported
    }
  }
  LoginScope(const LoginScope&) = delete;
  LoginScope& operator=(const LoginScope&) = delete;
  // The logout of a successful operation, whose failure is the operation's.
  void Logout() {
    m_open = false;
    m_store.LogoutAll();
  }

 private:
  CertStore& m_store;
  bool m_open = true;
};

// While a time stamp is fetched: the authority must chain to the root store's certificates
// (else the system's trusted roots); the CA store and the signing store may complete its path.
class TimeStampTrust {
 public:
  TimeStampTrust(const Signer& signer, const TimeStampSetup* setup, CertStore* store) {
    if (!setup) return;
    JVOCrypt2Lib::CryptVector<X509Certificate> helpers = signer.CaCertificates();
    if (store) {
      const JVOCrypt2Lib::CryptVector<X509Certificate> own = store->GetCertStore()->GetCertificates();
      for (unsigned long i = 0; i < own.GetSize(); ++i) helpers.Add(own.GetAt(i));
    }
    m_scope.reset(new VelmarkPrivat::TimeStampTrustScope(setup->client.get(), signer.RootCertificates(), helpers));
  }

 private:
  std::unique_ptr<VelmarkPrivat::TimeStampTrustScope> m_scope;
};

CryptArray<unsigned char> SignerDecoded(const char* base64) {
  CryptArray<unsigned char> bytes;
  CryptUtils::Base64Decode(base64, bytes);
  return bytes;
}

// The content of a detached signature, digested as it is decoded in blocks instead of decoded
// whole first; null for a text without content, which the signing call refuses as it did.
std::unique_ptr<JVOCrypt2Lib::Base64Input> StreamedContent(const char* base64) {
  std::unique_ptr<JVOCrypt2Lib::Base64Input> content(new JVOCrypt2Lib::Base64Input(base64));
  if (content->Empty()) content.reset();
  return content;
}

// Runs sign over the streamed content; a text found undecodable at its end is the Base64
// decoding error it was when decoded whole (the signing call failed before signing).
template <class Sign>
void SignStreamed(JVOCrypt2Lib::Base64Input& content, Sign sign) {
  try {
    sign(static_cast<std::istream&>(content));
  } catch (const CryptException&) {
    if (content.Failed()) CryptException::Throw(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR, nullptr);
    throw;
  }
}


void Encoded(const CryptArray<unsigned char>& der, StlString& result) {
  result.clear();
  CryptUtils::Base64Encode(der, result, CryptUtils::cptLineBreakNone);
}

JVOTsp2Lib::StlStringW TspText(const wchar_t* text) { return JVOTsp2Lib::StlStringW(text ? text : L""); }

}  // namespace

// A signature's bytes; a text without any Base64 in it is a decoding error (the decoder skips
// what it does not know).
CryptArray<unsigned char> DecodedSignature(const char* base64) {
  CryptArray<unsigned char> bytes = SignerDecoded(base64);
  if (bytes.IsEmpty())
    CryptException::Throw(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR, L"No signature in the Base64 text.");
  return bytes;
}

TimeStampSetup::TimeStampSetup() = default;
TimeStampSetup::~TimeStampSetup() {
  client.reset();
  httpClient.reset();
  tsaCertificate.reset();
}

Signer::Signer() = default;

Signer::~Signer() {
  ClearTimeStampOptions();
  g_defaultStoreRoot.reset();
  g_defaultStoreCa.reset();
}

void Signer::ClearTimeStampOptions() {
  std::shared_ptr<TimeStampSetup> old;
  std::lock_guard<std::mutex> lock(m_lock);
  old.swap(m_timeStamp);  // released after the lock, or by the last operation still using it
}

std::shared_ptr<TimeStampSetup> Signer::GetTimeStampSetup() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_timeStamp;
}

int Signer::GetTimeStampAuthMethod() const {
  std::shared_ptr<TimeStampSetup> setup = GetTimeStampSetup();
  return setup ? setup->authMethod : 0;
}

int Signer::GetConnectionType() const {
  std::shared_ptr<TimeStampSetup> setup = GetTimeStampSetup();
  return setup ? setup->connectionType : 0;
}

long Signer::SetTimeStampOptions(const PnwTimeStampOptions& options) {
  // The new options are made whole first and then take the old ones' place in one step: a
  // signature never finds none, and one in flight keeps the options it started with. A refused
  // record, or one that cannot be made, leaves none.
  std::shared_ptr<TimeStampSetup> setup;
  long rc;
  try {
    rc = MakeTimeStampSetup(options, setup);
  } catch (...) {
    ClearTimeStampOptions();
    throw;
  }
  std::shared_ptr<TimeStampSetup> old;
  std::lock_guard<std::mutex> lock(m_lock);
  old.swap(m_timeStamp);  // released after the lock, or by the last operation still using it
  m_timeStamp = std::move(setup);  // none when refused
  return rc;
}

long Signer::MakeTimeStampSetup(const PnwTimeStampOptions& options, std::shared_ptr<TimeStampSetup>& made) {
  auto setup = std::make_shared<TimeStampSetup>();
  setup->authMethod = options.authenticationMethod;
  setup->connectionType = options.connectionType;
  setup->client.reset(new JVOTsp2Lib::TspClient());
  if (options.connectionType != 1 && options.connectionType != 2) return kParameterError;
  std::unique_ptr<JVOTsp2Lib::JVOHttpClient> http(new JVOTsp2Lib::JVOHttpClient());
  http->SetLimits(TimeStampLimits());
  if (options.connectionType == 2) {
    http->SetUseProxy(1);
    http->SetProxyAddress(TspText(options.proxyAddress));
    http->SetProxyUserName(TspText(options.proxyUser));
    http->SetProxyPassword(TspText(options.proxyPassword));
  }
  setup->client->SetHttpClient(http.get());
  setup->httpClient = std::move(http);
  setup->client->SetTsaAddress(TspText(options.URL));
  setup->client->SetPolicyId(JVOTsp2Lib::StlString(options.tsaPolicyId ? options.tsaPolicyId : ""));
  const int hash = options.hashAlgorithm >= 1 && options.hashAlgorithm <= 5 ? options.hashAlgorithm : 0;
  setup->client->SetHashAlgorithm(static_cast<JVOTsp2Lib::TspHash::tspHashAlgorithm>(hash));
  if (options.authenticationMethod == 3) {
    const Cert* certificate = options.certificate ? Cert::FromHandle(*options.certificate) : nullptr;
    if (!certificate || !certificate->GetCertificate()) return kHandleError;
    const CryptArray<unsigned char> der = certificate->GetCertificate()->Export();
    setup->tsaCertificate.reset(new JVOTsp2Lib::TspCertificate(der.GetData(), static_cast<long>(der.GetSize())));
    setup->httpClient->SetAuthCertificate(setup->tsaCertificate.get());
  } else if (options.authenticationMethod == 2) {
    setup->httpClient->SetUserName(TspText(options.username));
    setup->httpClient->SetPassword(TspText(options.password));
  }
  made = std::move(setup);
  return 0;
}

namespace {

// A step after the login: a PIN that the card found blocked when the login was made again for
// the signature is told as at the login.
template <class Step>
void TellingBlockedPin(Step step) {
  try {
    step();
  } catch (const CryptException& e) {
    if (e.GetErrorNumber() == kSignerPinBlocked) Pkcs11::GetInstance()->ShowPinBlockedDialog();
    throw;
  }
}

}  // namespace

void Signer::AssignPrivateKey(CertStore& store, X509Certificate& certificate) {
  for (;;) {
    try {
      store.AssignPrivateKey(certificate);
      return;
    } catch (const CryptException& e) {
      if (e.GetErrorNumber() == kSignerWrongPin) {
        int retry = 0;
        // A dialog that cannot be shown counts as no.
        if (Pkcs11::GetInstance()->ShowWrongPinDialog(retry) == 0 && retry == 1) continue;
      } else if (e.GetErrorNumber() == kSignerPinBlocked) {
        Pkcs11::GetInstance()->ShowPinBlockedDialog();
      }
      throw;
    }
  }
}

void Signer::SignCmsOrCades(int kind, CertStore& store, const char* certificatePem, const char* contentBase64,
                            int detached, StlString& resultBase64) {
  X509Certificate certificate(certificatePem);
  LoginScope login(store);
  AssignPrivateKey(store, certificate);
  TellingBlockedPin([&] {
    std::unique_ptr<JVOCrypt2Lib::Base64Input> stream;
    if (detached) stream = StreamedContent(contentBase64);
    CryptArray<unsigned char> content;
    if (!stream) content = SignerDecoded(contentBase64);
    if (kind == kPlainCms) {
      SignerCms signer(certificate);
      signer.SetIncludeOption(SignerCms::cptIncludeSigner);
      SignedCms cms(std::move(content));
      if (stream)
        SignStreamed(*stream, [&](std::istream& in) { cms.SignDetached(signer, in); });
      else
        cms.Sign(signer, detached);
      Encoded(cms.Encode(), resultBase64);
    } else {
      SignerCades signer(certificate);
      signer.SetIncludeOption(SignerCms::cptIncludeSigner);
      const std::shared_ptr<TimeStampSetup> setup = kind == SignedCades::cptCadesT ? GetTimeStampSetup() : nullptr;
      if (setup) signer.SetTspClient(setup->client.get());
      SignedCades cades(std::move(content));
      {
        std::unique_lock<std::mutex> use;
        if (setup) use = std::unique_lock<std::mutex>(setup->use);
        const TimeStampTrust trust(*this, setup.get(), &store);
        if (stream)
          SignStreamed(*stream, [&](std::istream& in) { cades.SignDetached(signer, kind, in); });
        else
          cades.Sign(signer, kind, detached);
      }
      Encoded(cades.Encode(), resultBase64);
    }
  });
  login.Logout();
}

void Signer::CoSignCmsOrCades(int kind, CertStore& store, const char* certificatePem, const char* signatureBase64,
                              int detached, const char* contentBase64, StlString& resultBase64) {
  X509Certificate certificate(certificatePem);
  LoginScope login(store);
  AssignPrivateKey(store, certificate);
  TellingBlockedPin([&] {
    const CryptArray<unsigned char> signature = DecodedSignature(signatureBase64);
    CryptArray<unsigned char> content;
    if (detached) content = SignerDecoded(contentBase64);
    if (kind == kPlainCms) {
      SignerCms signer(certificate);
      signer.SetIncludeOption(SignerCms::cptIncludeSigner);
      SignedCms cms(std::move(content));
      cms.Decode(signature);
      cms.CoSign(signer);
      Encoded(cms.Encode(), resultBase64);
    } else {
      SignerCades signer(certificate);
      signer.SetIncludeOption(SignerCms::cptIncludeSigner);
      const std::shared_ptr<TimeStampSetup> setup = kind == SignedCades::cptCadesT ? GetTimeStampSetup() : nullptr;
      if (setup) signer.SetTspClient(setup->client.get());
      SignedCades cades(std::move(content));
      cades.Decode(signature);
      {
        std::unique_lock<std::mutex> use;
        if (setup) use = std::unique_lock<std::mutex>(setup->use);
        const TimeStampTrust trust(*this, setup.get(), &store);
        cades.CoSign(signer, kind);
      }
      Encoded(cades.Encode(), resultBase64);
    }
  });
  login.Logout();
}

void Signer::UpgradeCades(int profile, const char* signatureBase64, int detached, const char* contentBase64,
                          StlString& resultBase64) {
  const CryptArray<unsigned char> signature = DecodedSignature(signatureBase64);
  CryptArray<unsigned char> content;
  if (detached) content = SignerDecoded(contentBase64);
  SignedCades cades(std::move(content));
  cades.Decode(signature);
  const std::shared_ptr<TimeStampSetup> setup = profile == SignedCades::cptCadesT ? GetTimeStampSetup() : nullptr;
  {
    std::unique_lock<std::mutex> use;
    if (setup) use = std::unique_lock<std::mutex>(setup->use);
    const TimeStampTrust trust(*this, setup.get(), nullptr);
    cades.Upgrade(profile, setup ? setup->client.get() : nullptr);
  }
  Encoded(cades.Encode(), resultBase64);
}

CertStore* Signer::GetDefaultStoreRoot() {
  std::lock_guard<std::mutex> lock(g_defaultStoresLock);
  if (!g_defaultStoreRoot) g_defaultStoreRoot.reset(CertStore::CreateDefaultRoot());
  return g_defaultStoreRoot.get();
}

CertStore* Signer::GetDefaultStoreCa() {
  std::lock_guard<std::mutex> lock(g_defaultStoresLock);
  if (!g_defaultStoreCa) g_defaultStoreCa.reset(CertStore::CreateDefaultCa());
  return g_defaultStoreCa.get();
}

JVOCrypt2Lib::CryptVector<X509Certificate> Signer::RootCertificates() const {
  CertStore* root = m_certStoreRoot ? m_certStoreRoot : GetDefaultStoreRoot();
  return root ? root->GetCertStore()->GetCertificates() : JVOCrypt2Lib::CryptVector<X509Certificate>();
}

JVOCrypt2Lib::CryptVector<X509Certificate> Signer::CaCertificates() const {
  CertStore* ca = m_certStoreCa ? m_certStoreCa : GetDefaultStoreCa();
  return ca ? ca->GetCertStore()->GetCertificates() : JVOCrypt2Lib::CryptVector<X509Certificate>();
}

void Signer::BuildCertChain(const JVOCrypt2Lib::CryptArray<unsigned char>& certificateDer,
                            JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& chain) {
  JVOCrypt2Lib::X509ChainPolicy policy;
  policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
  CertStore* root = m_certStoreRoot ? m_certStoreRoot : GetDefaultStoreRoot();
  CertStore* ca = m_certStoreCa ? m_certStoreCa : GetDefaultStoreCa();
  policy.SetTrustStore(root ? root->GetCertStore() : nullptr);
  policy.SetExtraStore(ca ? ca->GetCertStore() : nullptr);
  const JVOCrypt2Lib::X509Certificate certificate(certificateDer.GetData(), static_cast<long>(certificateDer.GetSize()));
  JVOCrypt2Lib::X509Chain builder(policy);
  // Only the certificates to embed are looked up: a verifier judges their strength.
  builder.SetAuthLevel(0);
  builder.Build(certificate);
  chain = builder.EnumCertificates();
}

Signer& PnwSigner() {
  static Signer signer;
  return signer;
}

}  // namespace PenwickLib
