#include "jvo/tsp/TimeStampResponse.h"

#include <openssl/cms.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "TspDer.h"
#include "jvo/Ts.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

using JVOClassLib::Owned;

StlString TimeStampResponse::GetPKIStatusDescription(TimeStampStatusInfo::tspStatusInfo status) {
  static const char* const kTexts[] = {"PKIS_granted",           "PKIS_grantedWithMods",
                                       "PKIS_rejection",         "PKIS_waiting",
                                       "PKIS_revocationWarning", "PKIS_revocationNotification"};
  const int s = static_cast<int>(status);
  return StlString(s >= 0 && s <= 5 ? kTexts[s] : "");
}

StlString TimeStampResponse::GetPKIFailureDescription(TimeStampStatusInfo::tspFailureInfo failure) {
  switch (failure) {
    case TimeStampStatusInfo::tspFailureBadAlg: return StlString("PKIFI_badAlg");
    case TimeStampStatusInfo::tspFailureBadRequest: return StlString("PKIFI_badRequest");
    case TimeStampStatusInfo::tspFailureBadDataFormat: return StlString("PKIFI_badDataFormat");
    case TimeStampStatusInfo::tspFailureTimeNotAvailable: return StlString("PKIFI_timeNotAvailable");
    case TimeStampStatusInfo::tspFailureUnacceptedPolicy: return StlString("PKIFI_unacceptedPolicy");
    case TimeStampStatusInfo::tspFailureUnacceptedExtension: return StlString("PKIFI_unacceptedExtension");
    case TimeStampStatusInfo::tspFailureAddInfoNotAvailable: return StlString("PKIFI_addInfoNotAvailable");
    case TimeStampStatusInfo::tspFailureSystemFailure: return StlString("PKIFI_systemFailure");
  }
  return StlString();
}

TimeStampStatusInfo::tspStatusInfo TimeStampResponse::ConvertStatusInfo(long status) const {
  if (status < 0 || status > 5) TspException::Throw(TSP_UNEXPECTED_RESPONSE, nullptr);
  return static_cast<TimeStampStatusInfo::tspStatusInfo>(status);
}

TimeStampStatusInfo::tspFailureInfo TimeStampResponse::ConvertFailureInfo(
    const ASN1_BIT_STRING* failInfo) const {
  static const int kBits[] = {0, 2, 5, 14, 15, 16, 17, 25};
  for (int bit : kBits) {
    if (failInfo && ASN1_BIT_STRING_get_bit(failInfo, bit))
      return static_cast<TimeStampStatusInfo::tspFailureInfo>(bit);
  }
  TspException::Throw(TSP_UNEXPECTED_RESPONSE, nullptr);
}

void TimeStampResponse::Decode(const TspArray<unsigned char>& encoded) {
  m_token.Reset();
  m_statusInfo.Reset();
  m_szDescription.clear();
  if (encoded.IsEmpty()) TspException::Throw(TSP_RESPONSE_SIZE_MISMATCH, nullptr);
  const unsigned char* p = encoded.GetData();
  Owned<JVO_TS_RESP, JVO_TS_RESP_free> response(
      d2i_JVO_TS_RESP(nullptr, &p, static_cast<long>(encoded.GetSize())));
  if (!response) TspException::Throw(TSP_NO_TOKEN, nullptr);

  ASN1_BIT_STRING* rawBits = nullptr;
  char* rawText = nullptr;
  const long status = JVO_TS_RESP_get_status(response.get(), &rawBits, &rawText);
  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> failInfo(rawBits);
  JVOClassLib::OpenSSLText statusText(rawText);
  const TimeStampStatusInfo::tspStatusInfo s = ConvertStatusInfo(status);

  // RFC 3161 2.4.2: failInfo and statusString only explain a refusal.
  TimeStampStatusInfo::tspFailureInfo failure = TimeStampStatusInfo::tspFailureBadAlg;
  StlString text;
  if (s != TimeStampStatusInfo::tspStatusGranted && s != TimeStampStatusInfo::tspStatusGrantedWithMods) {
    if (failInfo) failure = ConvertFailureInfo(failInfo.get());
    if (statusText) text = statusText.get();
  }
  m_statusInfo.Set(s, text, failure);

  const std::string description = std::to_string(static_cast<int>(s)) + ":" +
                                  GetPKIStatusDescription(s).c_str() + ", " +
                                  std::to_string(static_cast<int>(failure)) + ": " +
                                  GetPKIFailureDescription(failure).c_str() + ", " + text.c_str();
  m_szDescription = description.c_str();

  if (CMS_ContentInfo* token = response->token) {
    const TspArray<unsigned char> der = EncodeDer(token, i2d_CMS_ContentInfo, TSP_ASN1_DECODING_ERROR);
    if (der.IsEmpty()) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
    m_token.Decode(der);
  }
}

}  // namespace JVOTsp2Lib
