#include "jvo/tsp/TspClient.h"

#include <openssl/evp.h>

#include <string>

#include "jvo/tsp/TimeStampRequest.h"
#include "jvo/tsp/TimeStampResponse.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

namespace {

std::wstring TspWide(const char* text) { return Utils::MultiByte2WideChar(text, "UTF-8"); }

std::wstring OrNone(const std::wstring& text) { return text.empty() ? std::wstring(L"None") : text; }

}  // namespace

TspClient::TspClient() : m_pLogger(new TspLogger(L"TspClient")) { Reset(); }

TspClient::~TspClient() { delete m_pLogger; }

void TspClient::Reset() {
  m_pClient = nullptr;
  m_wszTsaAddress.clear();
  m_szPolicyId.clear();
  m_eHashAlg = TspHash::tspHashNone;
  m_nUseNonce = 1;
  m_pTsaCertificates = nullptr;
  m_pTsaIntermediates = nullptr;
  m_nTrustSystemStore = 0;
}

void TspClient::Fail(const wchar_t* message, int code, const wchar_t* detail) const {
  if (m_pLogger->IsError()) m_pLogger->Error(message);
  TspException::Throw(code, detail);
}

TspTimeStamp TspClient::TimeStamp(const TspArray<unsigned char>& hash, int verify) {
  return TimeStamp(hash.GetData(), static_cast<unsigned int>(hash.GetSize()), verify);
}

TspTimeStamp TspClient::TimeStamp(const unsigned char* hash, unsigned int size, int verify) {
  if (m_pLogger->IsInfo()) m_pLogger->InfoFormat(L"TimeStamp(verify:%ls)", verify ? L"TRUE" : L"FALSE");
  if (!hash) Fail(L"TimeStamp: Hashed data not set", TSP_BAD_PARAMETER, L"pHashedData=NULL");
  if (!m_pClient) Fail(L"TimeStamp: HTTP client not set", TSP_BAD_PARAMETER, L"m_pClient=NULL");
  if (m_wszTsaAddress.empty())
    Fail(L"TimeStamp: TSA address not set", TSP_BAD_PARAMETER, L"m_wszTsaAddress is empty");
  if (m_eHashAlg == TspHash::tspHashNone)
    Fail(L"TimeStamp: Hash algorithm not set", TSP_BAD_PARAMETER, L"m_eHashAlg is none");

  const EVP_MD* md = TspHash::GetHashEVP(m_eHashAlg);
  if (!md) TspException::Throw(TSP_ALGORITHM_NOT_SUPPORTED, nullptr);
  if (static_cast<int>(size) != EVP_MD_get_size(md)) TspException::Throw(TSP_HASH_SIZE_INCORRECT, nullptr);

  TimeStampRequest request;
  request.SetHashAlgorithm(m_eHashAlg);
  request.SetMessageImprint(TspArray<unsigned char>(hash, size));
  request.SetPolicyId(m_szPolicyId);
  request.SetCertReq(1);
  if (m_nUseNonce) request.SetNonceWeak();

  if (m_pLogger->IsDebug()) {
    const TspBigNumber& nonce = request.GetNonce();
    const std::wstring nonceText =
        m_nUseNonce ? TspWide(Utils::Bin2HexStr(nonce.value, 8, 0, nullptr).c_str()) : std::wstring();
    m_pLogger->DebugFormat(
        L"Encode timestamp request (HashAlg:%ls CertReq:%d UseNonce:%d Nonce:%ls PolicyId:%ls)",
        OrNone(TspWide(TspHash::GetHashAlgorithmName(m_eHashAlg).c_str())).c_str(), 1, m_nUseNonce,
        OrNone(nonceText).c_str(), OrNone(TspWide(m_szPolicyId.c_str())).c_str());
  }
  const TspArray<unsigned char> query = request.Encode();

  // RFC 3161 3.4: the media types of the HTTP exchange.
  m_pClient->SetRequestContentType(StlStringW(L"application/timestamp-query"));
  m_pClient->SetReplyContentType(StlStringW(L"application/timestamp-reply"));
  const TspArray<unsigned char> reply = m_pClient->Post(m_wszTsaAddress, query);

  TimeStampResponse response;
  response.Decode(reply);
  const TimeStampStatusInfo::tspStatusInfo status = response.GetStatusInfo().GetStatus();
  if (status >= TimeStampStatusInfo::tspStatusRejection) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"ResponseStatus: invalid (%ls)", TspWide(response.GetDescription().c_str()).c_str());
    TspException::Throw(TSP_INVALID_RESPONSE_STATUS, nullptr);
  }
  if (m_pLogger->IsInfo())
    m_pLogger->InfoFormat(L"ResponseStatus: %ls",
                          status == TimeStampStatusInfo::tspStatusGranted ? L"granted" : L"granted with mods");

  const TimeStampToken token(response.GetToken());
  // TSP_NO_TOKEN when the reply holds no token.
  const TspArray<unsigned char> encoded = token.Encode(0);
  if (verify) {
    token.Verify(request);
    token.VerifySignature(m_pTsaCertificates, m_pTsaIntermediates, m_nTrustSystemStore);
  }
  TspTimeStamp result;
  result.Decode(encoded);
  return result;
}

}  // namespace JVOTsp2Lib
