// The signing library's CRL source for certificate chains: CRLs downloaded over HTTP or HTTPS
// (libjvo_httpscli, HTTP/1.0 GET within time and size limits), from a URL or from a certificate's CRL
// distribution points, directly or through a proxy. Failures raise CryptException after an ERROR
// line in its logger.
#pragma once

#include <openssl/x509v3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Crl.h"
#include "jvo/crypt/X509CrlClient.h"
#include "jvo/net/HttpLimits.h"

namespace jvo_net {
struct Reply;
}

namespace JVOCrypt2Lib {

class X509CrlClientOnline : public X509CrlClient {
 public:
  X509CrlClientOnline();
  ~X509CrlClientOnline() override;
  X509CrlClientOnline(const X509CrlClientOnline&) = delete;
  X509CrlClientOnline& operator=(const X509CrlClientOnline&) = delete;

  // The CRL of the first of the certificate's distribution points with an "http://" URI that gives
  // one; null without the extension or such a point. When every point failed, the last failure is
  // raised again. CRYPT_INVALID_PARAMETER for an empty certificate, CRYPT_INTERNAL_ERROR for an
  // undecodable extension.
  X509Crl* GetCrl(const X509Certificate& cert) override;
  // The DER CRL at url; it stays the client's until the next call of this operation (the earlier
  // one is deleted then). Codes: CRYPT_INVALID_PARAMETER bad URL or settings, and for an empty
  // reply body; CRYPT_ASN1_DECODING_ERROR a body that is no DER CRL; CRYPT_CRL_SERVICE_ERROR no
  // exchange or no HTTP reply; CRYPT_CRL_SERVICE_UNAVAILABLE status 503;
  // CRYPT_CRL_SERVICE_INVALID_RESPONSE other status or a CRL larger than the limit;
  // CRYPT_USER_ABORTED aborted; CRYPT_CRL_SERVICE_TIMEOUT time-out.
  X509Crl* GetCrl(const wchar_t* url) override;

  // Proxy as "http://host[:port]" or "https://host[:port]", used while UseProxy is set.
  const StlStringW& GetProxyAddress() const { return m_wsProxyAddress; }
  void SetProxyAddress(const StlStringW& address) { m_wsProxyAddress = address; }
  const StlStringW& GetProxyUser() const { return m_wsProxyUser; }
  void SetProxyUser(const StlStringW& user) { m_wsProxyUser = user; }
  const StlStringW& GetProxyPassword() const { return m_wsProxyPassword; }
  // The old password is wiped.
  void SetProxyPassword(const StlStringW& password);
  int32_t GetUseProxy() const { return m_bUseProxy; }
  void SetUseProxy(int32_t use) { m_bUseProxy = use; }

  // The time and size limits of each download; jvo_http::DefaultLimits() by default: the largest
  // CRLs published are some tens of megabytes, well within its body limit.
  const jvo_http::Limits& GetLimits() const { return m_limits; }
  void SetLimits(const jvo_http::Limits& limits) { m_limits = limits; }

  // From now on each URL is asked once: its CRL, or its failure, is the answer to every later
  // GetCrl of it (a CRL stays valid as long as the client). All downloads together take at most
  // budgetSeconds (0: no limit besides each download's own); once it is spent a download fails
  // with CRYPT_CRL_SERVICE_TIMEOUT at once. One verification of a document is one session.
  void StartSession(unsigned int budgetSeconds);

 private:
  struct Outcome {
    std::unique_ptr<X509Crl> crl;  // or the failure:
    int code = 0;
    std::wstring detail;
  };

  // The download and import of GetCrl(url).
  X509Crl* Download(const wchar_t* url);
  X509Crl* GetCrlFromCertificate(const X509* cert);
  // The reply to the GET of url with status 200 and a body within the limit; raises otherwise.
  void GetCrlEncoded(const wchar_t* url, const jvo_http::Limits& limits, jvo_net::Reply& reply) const;
  // The first "http://" URI of the point's full name; empty when there is none.
  StlString GetCrldpUrl(DIST_POINT* point) const;
  // scheme 1 http, 2 https; false (logged) for another or none.
  bool FindOutURLSchema(const wchar_t* url, int& scheme) const;

  X509Crl* m_pCrl;
  CryptLogger* m_pLogger;
  StlStringW m_wsProxyAddress;
  StlStringW m_wsProxyUser;
  StlStringW m_wsProxyPassword;
  int32_t m_bUseProxy;
  jvo_http::Limits m_limits;
  bool m_bSession = false;
  uint64_t m_budgetMs = 0;  // 0: none
  uint64_t m_spentMs = 0;
  std::map<std::wstring, Outcome> m_outcomes;
  uint64_t m_keptBytes = 0;  // DER bytes of the CRLs kept
};

}  // namespace JVOCrypt2Lib
