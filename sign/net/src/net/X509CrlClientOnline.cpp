#include "jvo/net/X509CrlClientOnline.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "NetExchange.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

namespace {

template <class... Args>
[[noreturn]] void Fail(const CryptLogger& log, int code, const wchar_t* detail, const wchar_t* format, Args... args) {
  if (log.IsError()) log.ErrorFormat(format, args...);
  CryptException::Throw(code, detail);
}

void Wipe(StlStringW& secret) {
  if (!secret.empty())
    OPENSSL_cleanse(const_cast<wchar_t*>(secret.c_str()), secret.length() * sizeof(wchar_t));
  secret.clear();
}

struct FreeDistPoints {
  void operator()(CRL_DIST_POINTS* points) const { CRL_DIST_POINTS_free(points); }
};

}  // namespace

X509CrlClientOnline::X509CrlClientOnline()
    : m_pCrl(nullptr), m_pLogger(new CryptLogger(L"X509CrlClientOnline")), m_bUseProxy(0),
      m_limits(jvo_http::DefaultLimits()) {}

X509CrlClientOnline::~X509CrlClientOnline() {
  delete m_pLogger;
  delete m_pCrl;
  Wipe(m_wsProxyPassword);
}

void X509CrlClientOnline::SetProxyPassword(const StlStringW& password) {
  Wipe(m_wsProxyPassword);
  m_wsProxyPassword = password;
}

X509Crl* X509CrlClientOnline::GetCrl(const X509Certificate& cert) {
  if (!cert.GetX509())
    Fail(*m_pLogger, 102, L"cert.GetX509()=NULL", L"GetCrl: Bad parameter - cert.GetX509() is null");
  return GetCrlFromCertificate(cert.GetX509());
}

X509Crl* X509CrlClientOnline::GetCrl(const wchar_t* url) {
  CryptArray<unsigned char> der;
  GetCrlEncoded(url, der);
  delete m_pCrl;
  m_pCrl = nullptr;
  m_pCrl = new X509Crl();
  m_pCrl->Import(der.GetData(), static_cast<long>(der.GetSize()));
  return m_pCrl;
}

X509Crl* X509CrlClientOnline::GetCrlFromCertificate(const X509* cert) {
  if (!cert) Fail(*m_pLogger, 102, L"pCert=NULL", L"GetCrlFromCertificate: No certificate.");
  int critical = -1;
  std::unique_ptr<CRL_DIST_POINTS, FreeDistPoints> points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, &critical, nullptr)));
  if (!points) {
    // -1: no such extension.
    if (critical == -1) return nullptr;
    Fail(*m_pLogger, 101, L"pCrldp=NULL", L"GetCrlFromCertificate: Unable to get CRLDP.");
  }
  bool failed = false;
  int code = 0;
  std::wstring detail;
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const StlString url = GetCrldpUrl(sk_DIST_POINT_value(points.get(), i));
    if (url.empty()) continue;
    const std::wstring wide = Utils::MultiByte2WideChar(url.c_str(), "UTF-8");
    try {
      if (X509Crl* crl = GetCrl(wide.c_str())) return crl;
    } catch (const CryptException& e) {
      // The next point is tried; the last failure is raised when none gives a CRL.
      failed = true;
      code = e.GetErrorNumber();
      detail = e.GetErrorDetail().c_str() ? e.GetErrorDetail().c_str() : L"";
    }
  }
  if (failed) CryptException::Throw(code, detail.empty() ? nullptr : detail.c_str());
  return nullptr;
}

StlString X509CrlClientOnline::GetCrldpUrl(DIST_POINT* point) const {
  if (!point) Fail(*m_pLogger, 102, nullptr, L"GetCrldpUrl: CRLDP not set");
  if (!point->distpoint || point->distpoint->type != 0) return StlString();
  GENERAL_NAMES* names = point->distpoint->name.fullname;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri));
    const int length = ASN1_STRING_length(uri);
    // Exactly "http://" in lower case; a URI with a NUL byte inside is no URL.
    if (length > 6 && std::strncmp(text, "http://", 7) == 0 && std::memchr(text, 0, length) == nullptr)
      return StlString(std::string(text, static_cast<size_t>(length)).c_str());
  }
  return StlString();
}

bool X509CrlClientOnline::FindOutURLSchema(const wchar_t* url, int& scheme) const {
  scheme = jvo_net::UrlScheme(url);
  if (scheme == 0) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"FindOutURLSchema: Protocol identificator not found (:// not found). Address: %ls", url);
    return false;
  }
  if (scheme < 0) {
    if (m_pLogger->IsError()) m_pLogger->ErrorFormat(L"FindOutURLSchema: Unsupported schema: %ls", url);
    return false;
  }
  return true;
}

void X509CrlClientOnline::GetCrlEncoded(const wchar_t* url, CryptArray<unsigned char>& out) const {
  if (!url || !*url) Fail(*m_pLogger, 102, nullptr, L"GetCrlEncoded: Server address not set");
  if (m_bUseProxy && m_wsProxyAddress.empty())
    Fail(*m_pLogger, 102, nullptr, L"GetCrlEncoded: UseProxy set true, but proxy server address not set");
  int scheme = 0;
  if (!FindOutURLSchema(url, scheme)) Fail(*m_pLogger, 102, nullptr, L"GetCrlEncoded: Server address error");

  jvo_net::RequestTexts texts;
  JVO_HTTP_Request request{};
  request.pcURL = texts.Keep(jvo_net::Utf8(url));
  request.iVersion = 1;
  request.iMethod = 1;
  if (m_bUseProxy && !jvo_net::SetProxy(request, texts, m_wsProxyAddress.c_str(), m_wsProxyUser.c_str(),
                                        m_wsProxyPassword.c_str()))
    Fail(*m_pLogger, 102, nullptr, L"GetCrlEncoded: Proxy address error");

  const jvo_net::Reply reply = jvo_net::Exchange(request, scheme == 2, nullptr, 0, m_limits);
  switch (reply.rc) {
    case 0:
    case jvo_http::kTooLarge:  // judged below by its status
      break;
    case -2:
      Fail(*m_pLogger, 128, nullptr, L"GetCrlEncoded: User aborted. URL:%ls", url);
    case -3:
      Fail(*m_pLogger, 503, nullptr, L"GetCrlEncoded: Timeout expired. URL:%ls", url);
    default:
      // Also empties OpenSSL's error queue when nothing is logged.
      m_pLogger->ErrorsOpenSSL(scheme == 2 ? "GetCrlEncoded: JVO_HTTPS_Connect Error:"
                                           : "GetCrlEncoded: JVO_HTTP_Connect Error:");
      CryptException::Throw(500, nullptr);
  }
  if (reply.split != 0)
    Fail(*m_pLogger, 500, L"Bad HTTP reply format", L"GetCrlEncoded: Bad HTTP reply format (URL=%ls)", url);
  if (reply.status == 200 && reply.rc == jvo_http::kTooLarge)
    Fail(*m_pLogger, 502, L"CRL too large", L"GetCrlEncoded: CRL is larger than %llu bytes (URL=%ls)",
         static_cast<unsigned long long>(m_limits.maxBodyBytes), url);
  if (reply.status == 200) {
    out.RemoveAll();
    out.Append(reinterpret_cast<const unsigned char*>(reply.body.data()), reply.body.size());
    return;
  }
  if (reply.status < 0)
    Fail(*m_pLogger, 500, L"Can't get HTTP status code from reply",
         L"GetCrlEncoded: Can't get HTTP status code from reply (URL=%ls)", url);
  if (m_pLogger->IsError()) {
    m_pLogger->ErrorFormat(L"GetCrlEncoded: Server HTTP reply contains HTTP status code %i (URL=%ls)", reply.status,
                           url);
    m_pLogger->Error((L"HTTP body: " + jvo_net::BodyForLog(reply)).c_str());
  }
  CryptException::Throw(reply.status == 503 ? 501 : 502, nullptr);
}

}  // namespace JVOCrypt2Lib
