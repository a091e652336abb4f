// The Pnw interface's certificate and time-stamp token handles.
#pragma once

#include <memory>

#include "PnwLibrary.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TimeStampToken.h"

namespace PenwickLib {

// One X.509 certificate (handle CERT__, tag "PNW1").
class Cert : public HandleObject<Cert> {
 public:
  static constexpr char kTag[5] = "PNW1";

  Cert();
  explicit Cert(const char* pem);
  Cert(const unsigned char* der, unsigned long length);

  JVOCrypt2Lib::X509Certificate* GetCertificate() const { return m_certificate.get(); }
  void LoadCertificatePem(const JVOCrypt2Lib::StlString& pem);
  void LoadCertificateDer(const JVOCrypt2Lib::CryptArray<unsigned char>& der);

 private:
  std::unique_ptr<JVOCrypt2Lib::X509Certificate> m_certificate;
};

// One RFC 3161 time-stamp token (handle TIMESTAMP__, tag "PNW2").
class TimeStamp : public HandleObject<TimeStamp> {
 public:
  static constexpr char kTag[5] = "PNW2";

  TimeStamp();

  void LoadTimeStampDer(const unsigned char* der, unsigned long length);
  void LoadTimeStampDer(const JVOTsp2Lib::TspArray<unsigned char>& der);
  JVOTsp2Lib::TspTimeStamp* GetTimeStamp() const { return m_timeStamp.get(); }
  // The TSA certificate the token carries; TSP_NO_TSA_CERTIFICATE when it carries none.
  void GetCertificatePem(JVOTsp2Lib::StlString& pem) const;
  void GetCertificateDer(JVOTsp2Lib::TspArray<unsigned char>& der) const;

 private:
  std::unique_ptr<JVOTsp2Lib::TspTimeStamp> m_timeStamp;
};

// A DER length as the crypto library takes it; PNW_E_PARAMETER above its range.
bool FitsLong(unsigned long length);

}  // namespace PenwickLib
