/*
 * Feeds one fuzzed input to the time-stamp code along three paths: as a response, as a bare token
 * and as the reply a client receives. Tokens that decode are read through their getters, encoded,
 * verified and copied. Library exceptions are an expected outcome and are swallowed; anything else
 * escapes to the caller. The CA certificates are loaded once and shared by all runs.
 */
#include "TspFuzzTarget.h"

#include <memory>
#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TimeStampRequest.h"
#include "jvo/tsp/TimeStampResponse.h"
#include "jvo/tsp/TimeStampToken.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/Fuzz.h"

namespace tsp_test {

using namespace JVOTsp2Lib;

namespace {

TspCertificate Load(const char* name) {
  const std::string der = jvo_testkit::FuzzPkiFile(name);
  return TspCertificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The fuzz PKI's CA certificates, read once per process.
TspVector<TspCertificate>& CaCertificates() {
  // OpenSSL is started inside the initialiser, before the first certificate is parsed, and a
  // function-local static runs it just once.
  static TspVector<TspCertificate> cas = [] {
    JVO_OpenSSL_Crypto_Startup();
    TspVector<TspCertificate> v;
    v.Add(Load("root.der"));
    v.Add(Load("ca.der"));
    return v;
  }();
  return cas;
}

// A transport whose every answer is the fuzzed bytes.
class BytesTransport : public HttpClient {
 public:
  // Keeps the reply as a member so that repeated posts get the same bytes.
  explicit BytesTransport(const TspArray<unsigned char>& reply) : m_reply(reply) {}
  TspArray<unsigned char> Get(StlStringW) override { return m_reply; }
  TspArray<unsigned char> Get(const wchar_t*) override { return m_reply; }
  TspArray<unsigned char> Post(StlStringW, TspArray<unsigned char>) override { return m_reply; }
  TspArray<unsigned char> Post(const wchar_t*, const unsigned char*, unsigned int) override { return m_reply; }

 private:
  TspArray<unsigned char> m_reply;
};

// Catches TspException alone, so other exceptions still surface as findings.
template <class Body>
void Guard(Body body) {
  try {
    body();
  } catch (const TspException&) {
  }
}

// Results are dropped on purpose; what counts is that reading them does no harm. Calls that may
// refuse the input have a guard each, so one refusal doesn't skip the next.
void ReadToken(const TimeStampToken& token) {
  token.IsEmpty();
  token.GetVersion();
  token.GetSerialNumber().ToStringDec();
  token.GetSerialNumber().ToStringHex();
  token.GetNonce().ToStringDec();
  token.GetPolicyId();
  token.GetTime();
  token.GetGeneralizedTime();
  token.GetMessageImprint();
  if (const TspCertificate* tsa = token.GetTsaCertificate()) tsa->GetSerialNumberStringHex();
  Guard([&] { token.Encode(0); });
  Guard([&] { token.Encode(1); });
  Guard([&] { token.VerifySignature(nullptr); });
  Guard([&] { token.VerifySignature(&CaCertificates()); });

  // A request for the token's own imprint and policy, without a nonce.
  TimeStampRequest request;
  request.SetHashAlgorithm(token.GetMessageImprint().hashAlgorithm);
  request.SetMessageImprint(token.GetMessageImprint().hashedMessage);
  request.SetPolicyId(token.GetPolicyId());
  Guard([&] { token.Verify(request); });
  Guard([&] {
    TimeStampToken copy(token);
    copy = token;
    std::unique_ptr<TimeStampToken> clone(copy.Clone());
  });
}

}  // namespace

int TspFuzzOne(const uint8_t* data, size_t size) {
  // Called first for its side effect of starting OpenSSL before any decoding.
  CaCertificates();
  const TspArray<unsigned char> bytes(data, static_cast<unsigned long>(size));

  TimeStampResponse response;
  // Stays false when Decode() throws, and the response is then not read.
  bool decoded = false;
  Guard([&] {
    response.Decode(bytes);
    decoded = true;
  });
  TspMessageImprint imprint;
  if (decoded) {
    response.GetStatusInfo().GetStatus();
    response.GetStatusInfo().GetStatusText();
    response.GetStatusInfo().GetFailureInfo();
    response.GetDescription();
    ReadToken(response.GetToken());
    imprint = response.GetToken().GetMessageImprint();
  }

  Guard([&] {
    TspTimeStamp stamp;
    stamp.Decode(bytes);
    ReadToken(stamp.GetToken());
    stamp.GetSerialNumberStringDec();
    stamp.GetNonceStringHex();
    stamp.Encode(1);
  });

  // The client posts a request for the token's imprint (SHA-256 of nothing when there is
  // none) and gets these bytes back.
  BytesTransport transport(bytes);
  TspClient client;
  client.SetHttpClient(&transport);
  client.SetTsaAddress(StlStringW(L"http://127.0.0.1/tsa"));
  // Fixed bytes could hardly repeat a random nonce, and a mismatch would hide the checks behind
  // it.
  client.SetUseNonce(0);
  if (imprint.hashAlgorithm == TspHash::tspHashNone || imprint.hashedMessage.IsEmpty()) {
    imprint.hashAlgorithm = TspHash::tspHashSHA256;
    // The length has to fit SHA-256, or the client would refuse the call before posting.
    imprint.hashedMessage.SetSize(32);
  }
  client.SetHashAlgorithm(imprint.hashAlgorithm);
  // Run without TSA certificates and then with them, since the signer is checked differently in
  // each case.
  Guard([&] { client.TimeStamp(imprint.hashedMessage, 1).GetTime(); });
  client.SetTsaCertificates(&CaCertificates());
  Guard([&] { client.TimeStamp(imprint.hashedMessage, 1); });
  return 0;
}

}  // namespace tsp_test
