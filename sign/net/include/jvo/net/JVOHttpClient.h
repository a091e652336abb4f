// The time-stamp client's HTTP transport of the signing library: RFC 3161 queries POSTed over
// HTTP or HTTPS (libjvo_httpscli), directly or through a proxy, with Basic or client-certificate
// authentication. Failures raise TspException after an ERROR line in its logger.
#pragma once

#include "jvo/net/HttpLimits.h"
#include "jvo/tsp/Containers.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspLogger.h"

namespace JVOTsp2Lib {

class JVOHttpClient : public HttpClient {
 public:
  JVOHttpClient();
  ~JVOHttpClient() override;
  JVOHttpClient(const JVOHttpClient&) = delete;
  JVOHttpClient& operator=(const JVOHttpClient&) = delete;

  // GET is not offered by this transport: an empty array (TSP_BAD_PARAMETER without a URL).
  TspArray<unsigned char> Get(StlStringW url) override;
  TspArray<unsigned char> Get(const wchar_t* url) override;
  // One HTTP/1.0 POST of the body with the request content type; the body of a 200 reply whose
  // Content-Type is exactly the reply content type (any when that is empty). Codes:
  // TSP_BAD_PARAMETER bad settings or URL (also Basic credentials over 750 bytes),
  // TSP_INTERNAL_ERROR, TSP_PRIVATE_KEY_UNREADABLE client certificate without key,
  // TSP_SERVER_COMMUNICATION_ERROR no exchange or no HTTP reply, TSP_USER_ABORTED aborted,
  // TSP_COMMUNICATION_TIMEOUT time-out, TSP_UNEXPECTED_RESPONSE wrong reply type or a 200 reply
  // larger than the limit, TSP_HTTP_SERVICE_UNAVAILABLE status 503, TSP_HTTP_UNAUTHORIZED status
  // 401, TSP_HTTP_UNEXPECTED_STATUS other status (the status is kept, see GetLastHttpStatus).
  TspArray<unsigned char> Post(StlStringW url, TspArray<unsigned char> body) override;
  TspArray<unsigned char> Post(const wchar_t* url, const unsigned char* body, unsigned int size) override;

  // The base's Reset, and no CA certificates.
  void Reset();

  // The time and size limits of each request: by default 10 s to connect, 30 s without a byte,
  // 60 s in all and a reply body of 64 KiB (a time-stamp reply takes a few kilobytes). Reset
  // keeps them.
  static jvo_http::Limits DefaultLimits();
  const jvo_http::Limits& GetLimits() const { return m_limits; }
  void SetLimits(const jvo_http::Limits& limits) { m_limits = limits; }

  // Trusted CA certificates for HTTPS besides the platform's default trust; not owned.
  TspVector<TspCertificate>* GetCACertificates() const { return m_pvCACertificates; }
  void SetCACertificates(TspVector<TspCertificate>* certificates) { m_pvCACertificates = certificates; }

 private:
  // 1 http, 2 https; 0 (logged) for a URL without "://" or of another scheme.
  int FindOutURLSchema(const wchar_t* url) const;

  TspLogger* m_pLogger;
  TspVector<TspCertificate>* m_pvCACertificates;
  jvo_http::Limits m_limits;
};

}  // namespace JVOTsp2Lib
