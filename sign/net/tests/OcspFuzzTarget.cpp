/*
 * Drives one fuzzed byte string through the OCSP library and then through a certificate chain that
 * consults it. A fixed PKI is loaded on the first call and shared, read-only, by later ones. Input
 * that does not decode ends the run early; decoded input is read, copied, decoded again, verified
 * and finally served to the chain as its OCSP answer. Results are discarded, since what counts is
 * that nothing crashes and that no exception escapes other than where one is expected.
 */
#include "OcspFuzzTarget.h"

#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509OcspClient.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/OcspResponse.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/Fuzz.h"

namespace ocsp_test {

using namespace JVOOcsp2Lib;

namespace {

// Serves both libraries' certificate classes, since each can be constructed from a DER pointer and
// a long length.
template <class Cert>
Cert Load(const char* name) {
  const std::string der = jvo_testkit::FuzzPkiFile(name);
  return Cert(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The fuzz PKI, read once per process.
struct Pki {
  Pki() {
    JVO_OpenSSL_Crypto_Startup();
    // The order matters: OcspFuzzOne takes the issuing CA from index 1.
    cas.Add(Load<OcspCertificate>("root.der"));
    cas.Add(Load<OcspCertificate>("ca.der"));
    for (const char* name : {"signer.der", "signer-ec.der", "revoked.der", "tsa.der"})
      subjects.Add(Load<OcspCertificate>(name));
    trust.Add(Load<JVOCrypt2Lib::X509Certificate>("root.der"));
    extra.Add(Load<JVOCrypt2Lib::X509Certificate>("ca.der"));
    signer = Load<JVOCrypt2Lib::X509Certificate>("signer.der");
  }
  OcspVector<OcspCertificate> cas;       // root and issuing CA
  OcspVector<OcspCertificate> subjects;  // certificates of the issuing CA
  jvo_testkit::CertificateStore trust, extra;
  JVOCrypt2Lib::X509Certificate signer;
};

// The function-local static is built on the first call, which keeps file reading and parsing out
// of the later runs.
const Pki& GetPki() {
  static const Pki pki;
  return pki;
}

// Answers every question of a chain with the fuzzed response.
class FixedOcspClient : public JVOCrypt2Lib::X509OcspClient {
 public:
  // Only a reference is kept, so the response must outlive the client.
  explicit FixedOcspClient(const OcspResponse& response) : m_response(response) {}
  const OcspResponse* GetOcspResponse(const JVOCrypt2Lib::X509Certificate&,
                                      const JVOCrypt2Lib::X509Certificate&) override {
    return &m_response;
  }

 private:
  const OcspResponse& m_response;
};

// Swallows the two libraries' exceptions. Whatever else is thrown passes through to the fuzzer and
// counts as a finding.
template <class Body>
void Guard(Body body) {
  try {
    body();
  } catch (const OcspException&) {
  } catch (const JVOCrypt2Lib::CryptException&) {
  }
}

// Only CheckValidity may throw here. The getters stand outside the guard, so when OcspFuzzOne
// walks the single responses an exception from one of them escapes.
void ReadSingle(const OcspSingleResponse& single) {
  single.GetCertificateSerialNumberDec();
  single.GetCertificateSerialNumberHex();
  single.GetIssuerNameHashHex();
  single.GetIssuerKeyHashHex();
  single.GetThisUpdate();
  single.GetNextUpdate();
  single.GetRevocationTime();
  single.GetRevocationReason();
  single.GetCertStatus();
  single.GetSerialNumber();
  single.GetIssuerNameHash();
  single.GetIssuerKeyHash();
  single.GetHashAlgorithmNid();
  Guard([&] { single.CheckValidity(0); });
}

}  // namespace

int OcspFuzzOne(const uint8_t* data, size_t size) {
  const Pki& pki = GetPki();
  OcspResponse response;
  try {
    response.Decode(data, static_cast<unsigned long>(size));
  } catch (const OcspException&) {
    return 0;
  }

  response.GetStatusString();
  response.GetSHA1Hash();
  response.GetSHA1HashHex();
  Guard([&] { response.GetBasicResponse(); });
  response.GetProducedAt();
  response.GetStatus();
  response.GetVersion();
  response.GetResponderId().GetName();
  response.GetResponderId().GetKeyHash();
  if (const OcspCertificate* responder = response.GetResponderCertificate()) {
    responder->GetSignatureNid();
    Guard([&] { responder->Verify(OcspCertificate::ocspVerifySignature); });
  }
  const OcspVector<OcspSingleResponse>& singles = response.GetSingleResponses();
  for (unsigned long i = 0; i < singles.GetSize(); ++i) ReadSingle(singles.GetAt(i));

  // Copies and a second decode of the same bytes keep what they hold.
  OcspResponse copy(response);
  copy = response;
  Guard([&] { copy.Decode(response.Encode()); });

  // Verify takes a pointer to a non-const list, so it gets a copy and the shared PKI stays
  // untouched between inputs.
  OcspVector<OcspCertificate> cas(pki.cas);
  Guard([&] { response.Verify(&cas); });
  for (unsigned long i = 0; i < pki.subjects.GetSize(); ++i)
    Guard([&] { ReadSingle(response.GetSingleResponse(pki.subjects.GetAt(i), pki.cas.GetAt(1))); });

  // A chain whose end-entity certificate gets this response as its OCSP answer.
  FixedOcspClient client(response);
  JVOCrypt2Lib::X509ChainPolicy policy;
  // The setters want non-const pointers while the shared PKI is const, hence the casts.
  policy.SetTrustStore(const_cast<jvo_testkit::CertificateStore*>(&pki.trust));
  policy.SetExtraStore(const_cast<jvo_testkit::CertificateStore*>(&pki.extra));
  // Revocation is checked for the end entity alone, here the signer certificate passed to Build.
  policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationEndEntity);
  policy.SetRevocationSource(JVOCrypt2Lib::X509ChainPolicy::cptRevocationSourceOcsp);
  policy.SetOcspClient(&client);
  Guard([&] {
    JVOCrypt2Lib::X509Chain chain(policy);
    chain.Build(pki.signer);
    chain.GetChainElements();
  });
  return 0;
}

}  // namespace ocsp_test
