// An RFC 3161 TimeStampResp: the PKIStatusInfo reduced to a status, a failure code and texts,
// and the token.
#pragma once

#include <openssl/asn1.h>

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TimeStampToken.h"

namespace JVOTsp2Lib {

class TimeStampStatusInfo {
 public:
  // PKIStatus (RFC 3161 2.4.2).
  enum tspStatusInfo : int {
    tspStatusGranted = 0,
    tspStatusGrantedWithMods = 1,
    tspStatusRejection = 2,
    tspStatusWaiting = 3,
    tspStatusRevocationWarning = 4,
    tspStatusRevocationNotification = 5,
  };
  // The number of the one PKIFailureInfo bit reported.
  enum tspFailureInfo : int {
    tspFailureBadAlg = 0,
    tspFailureBadRequest = 2,
    tspFailureBadDataFormat = 5,
    tspFailureTimeNotAvailable = 14,
    tspFailureUnacceptedPolicy = 15,
    tspFailureUnacceptedExtension = 16,
    tspFailureAddInfoNotAvailable = 17,
    tspFailureSystemFailure = 25,
  };

  TimeStampStatusInfo() { Reset(); }
  void Reset() {
    m_eStatus = tspStatusGranted;
    m_szStatusText.clear();
    m_eFailureInfo = tspFailureBadAlg;
  }

  tspStatusInfo GetStatus() const { return m_eStatus; }
  const StlString& GetStatusText() const { return m_szStatusText; }
  tspFailureInfo GetFailureInfo() const { return m_eFailureInfo; }
  void Set(tspStatusInfo status, const StlString& text, tspFailureInfo failure) {
    m_eStatus = status;
    m_szStatusText = text;
    m_eFailureInfo = failure;
  }

 private:
  tspStatusInfo m_eStatus;
  StlString m_szStatusText;
  tspFailureInfo m_eFailureInfo;
};

class TimeStampResponse {
 public:
  TimeStampResponse() {}
  virtual ~TimeStampResponse() {}

  // Fills the status info, the description and, when present, the token. TSP_RESPONSE_SIZE_MISMATCH
  // for empty input, TSP_NO_TOKEN when it does not decode, TSP_UNEXPECTED_RESPONSE for an unknown
  // status or failure.
  void Decode(const TspArray<unsigned char>& encoded);

  TimeStampStatusInfo::tspStatusInfo ConvertStatusInfo(long status) const;
  TimeStampStatusInfo::tspFailureInfo ConvertFailureInfo(const ASN1_BIT_STRING* failInfo) const;
  static StlString GetPKIStatusDescription(TimeStampStatusInfo::tspStatusInfo status);
  static StlString GetPKIFailureDescription(TimeStampStatusInfo::tspFailureInfo failure);

  const TimeStampToken& GetToken() const { return m_token; }
  const TimeStampStatusInfo& GetStatusInfo() const { return m_statusInfo; }
  const StlString& GetDescription() const { return m_szDescription; }

 private:
  TimeStampToken m_token;
  TimeStampStatusInfo m_statusInfo;
  StlString m_szDescription;
};

}  // namespace JVOTsp2Lib
