/*
 * Downloads CRLs, from a given URL or from the distribution points of a certificate, and returns
 * them parsed. The calls go from GetCrlFromCertificate through GetCrl to Download, which times
 * GetCrlEncoded and imports the body it leaves in a Reply. After StartSession, GetCrl also
 * remembers the outcome for each URL, failures included, and Download charges its time to a shared
 * budget. Returned pointers belong to this object: a remembered CRL lives until the next
 * StartSession, another one until a later download replaces it, and none outlives the client.
 */
#include "jvo/net/X509CrlClientOnline.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "NetExchange.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

namespace {

// Raises even when the level is off. It does not return, so callers may use the checked pointer
// right after it and need no break in a switch.
template <class... Args>
[[noreturn]] void Fail(const CryptLogger& log, int code, const wchar_t* detail, const wchar_t* format, Args... args) {
  if (log.IsError()) log.ErrorFormat(format, args...);
  CryptException::Throw(code, detail);
}

// Overwrites the characters in the string's own buffer before clearing it, because clear alone
// changes the length and leaves the text in memory.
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

// The CRLs in m_outcomes are freed with that member; m_pCrl holds just the one that was not handed
// over to it.
X509CrlClientOnline::~X509CrlClientOnline() {
  delete m_pLogger;
  delete m_pCrl;
  Wipe(m_wsProxyPassword);
}

void X509CrlClientOnline::SetProxyPassword(const StlStringW& password) {
  // The old password is wiped first, since the assignment may move to another buffer and release
  // the old one with its text.
  Wipe(m_wsProxyPassword);
  m_wsProxyPassword = password;
}

X509Crl* X509CrlClientOnline::GetCrl(const X509Certificate& cert) {
  if (!cert.GetX509())
    Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, L"cert.GetX509()=NULL",
         L"GetCrl: Bad parameter - cert.GetX509() is null");
  return GetCrlFromCertificate(cert.GetX509());
}

// Starts a new session with an empty memory, which frees the CRLs kept so far; pointers to them
// from an earlier session become invalid. A budget of 0 means no shared time limit, while outcomes
// are still remembered.
void X509CrlClientOnline::StartSession(unsigned int budgetSeconds) {
  m_bSession = true;
  // Widened before the multiplication: 5,000,000 seconds are 5,000,000,000 ms, more than 32 bits
  // can hold.
  m_budgetMs = static_cast<uint64_t>(budgetSeconds) * 1000;
  m_spentMs = 0;
  m_outcomes.clear();
  m_keptBytes = 0;
}

X509Crl* X509CrlClientOnline::GetCrl(const wchar_t* url) {
  // Outside a session nothing is remembered. A null URL also goes straight on, because it cannot
  // form a key and is refused further down.
  if (!m_bSession || !url) return Download(url);
  // The key is the exact text, so two spellings of the same address are downloaded separately.
  const std::wstring key(url);
  const auto found = m_outcomes.find(key);
  if (found != m_outcomes.end()) {
    const Outcome& earlier = found->second;
    // An entry without a CRL stands for a failed download, and its code and detail are raised
    // again without contacting the server.
    if (earlier.crl) return earlier.crl.get();
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"GetCrl: The download failed before (code %d). URL:%ls", earlier.code, url);
    CryptException::Throw(earlier.code, earlier.detail.empty() ? nullptr : earlier.detail.c_str());
  }
  Outcome outcome;
  X509Crl* crl = nullptr;
  try {
    crl = Download(url);
  } catch (const CryptException& e) {
    outcome.code = e.GetErrorNumber();
    if (e.GetErrorDetail().c_str()) outcome.detail = e.GetErrorDetail().c_str();
    // The failure is stored before it is passed on, so a dead server costs its waiting time once
    // in a session. A refusal because the budget is spent is remembered in the same way.
    m_outcomes.emplace(key, std::move(outcome));
    throw;
  }
  // The CRLs kept stay within one body limit; one past it is downloaded again when asked.
  const int der = crl->GetX509Crl() ? i2d_X509_CRL(crl->GetX509Crl(), nullptr) : 0;
  // A body limit of 0 would leave no room at all, so the default limit is used in its place.
  const uint64_t room = m_limits.maxBodyBytes ? m_limits.maxBodyBytes : jvo_http::DefaultLimits().maxBodyBytes;
  // With room for 1000 bytes and 700 kept, a CRL of 300 is stored and one of 400 is not. The
  // latter stays in m_pCrl and is valid only until the next successful download.
  if (der <= 0 || m_keptBytes + static_cast<uint64_t>(der) > room) return crl;
  m_keptBytes += static_cast<uint64_t>(der);
  // Ownership passes to the outcome, and m_pCrl must then be cleared or the next download would
  // delete a CRL that the map still holds.
  outcome.crl.reset(m_pCrl);
  m_pCrl = nullptr;
  // Moving the outcome into the map moves only the owning pointer; the CRL object stays where it
  // is, so the address remains valid as the map grows.
  return m_outcomes.emplace(key, std::move(outcome)).first->second.crl.get();
}

X509Crl* X509CrlClientOnline::Download(const wchar_t* url) {
  // Works on a copy, so the shortened time below applies to this download alone.
  jvo_http::Limits limits = m_limits;
  limits.reserveOutput = true;
  if (m_bSession && m_budgetMs) {
    // Raised before the clock starts, so a refused download adds nothing to the time spent.
    if (m_spentMs >= m_budgetMs)
      Fail(*m_pLogger, CRYPT_CRL_SERVICE_TIMEOUT, nullptr,
           L"GetCrlEncoded: The time for CRL downloads is spent. URL:%ls", url ? url : L"");
    // Rounded up, so 2500 ms left give 3 seconds and 1 ms gives 1. The result cannot be 0, which
    // the next test treats as no limit. The last download may therefore pass the budget by just
    // under a second.
    const uint64_t leftSeconds = (m_budgetMs - m_spentMs + 999) / 1000;
    if (limits.totalSeconds == 0 || limits.totalSeconds > leftSeconds)
      limits.totalSeconds = static_cast<unsigned int>(leftSeconds);
  }
  // The time of every download counts, failed ones too.
  struct Clock {
    // Done in a destructor so that the time is added when GetCrlEncoded raises as well.
    ~Clock() {
      *spent += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    }
    uint64_t* spent;
    std::chrono::steady_clock::time_point start;
  };
  jvo_net::Reply reply;
  {
    // The inner block ends the clock before parsing, so only the exchange is charged to the
    // budget.
    const Clock clock{&m_spentMs, std::chrono::steady_clock::now()};
    GetCrlEncoded(url, limits, reply);
  }
  // The earlier CRL is replaced only after the new reply has arrived; a failed download leaves it
  // valid. The pointer is cleared between delete and new so that an exception from new cannot lead
  // to a second delete.
  delete m_pCrl;
  m_pCrl = nullptr;
  m_pCrl = new X509Crl();
  // Parsed where it arrived: the reply is not copied.
  const std::string_view body = reply.Body();
  m_pCrl->Import(reinterpret_cast<const unsigned char*>(body.data()), static_cast<long>(body.size()));
  return m_pCrl;
}

X509Crl* X509CrlClientOnline::GetCrlFromCertificate(const X509* cert) {
  if (!cert) Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, L"pCert=NULL", L"GetCrlFromCertificate: No certificate.");
  int critical = -1;
  std::unique_ptr<CRL_DIST_POINTS, FreeDistPoints> points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, &critical, nullptr)));
  // Besides an absent extension, a null result can mean that it occurs more than once (-2) or
  // cannot be decoded (0 or 1). Those cases raise an error, so a damaged extension is not taken
  // for a missing one.
  if (!points) {
    // -1: no such extension.
    if (critical == -1) return nullptr;
    Fail(*m_pLogger, CRYPT_INTERNAL_ERROR, L"pCrldp=NULL", L"GetCrlFromCertificate: Unable to get CRLDP.");
  }
  bool failed = false;
  int code = 0;
  std::wstring detail;
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const StlString url = GetCrldpUrl(sk_DIST_POINT_value(points.get(), i));
    // A point without a usable http URL is passed over and does not count as a failure.
    if (url.empty()) continue;
    const std::wstring wide = Utils::MultiByte2WideChar(url.c_str(), "UTF-8");
    try {
      // The points are tried in the order of the certificate and the first CRL ends the search.
      if (X509Crl* crl = GetCrl(wide.c_str())) return crl;
    } catch (const CryptException& e) {
      // The next point is tried; the last failure is raised when none gives a CRL.
      failed = true;
      // Code and detail are copied because the exception object is gone once the handler ends.
      code = e.GetErrorNumber();
      detail = e.GetErrorDetail().c_str() ? e.GetErrorDetail().c_str() : L"";
    }
  }
  if (failed) CryptException::Throw(code, detail.empty() ? nullptr : detail.c_str());
  // Null means that no point offered a URL to try, which callers must tell apart from a failed
  // download.
  return nullptr;
}

StlString X509CrlClientOnline::GetCrldpUrl(DIST_POINT* point) const {
  if (!point) Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, nullptr, L"GetCrldpUrl: CRLDP not set");
  // Type 0 is the full name form. A name relative to the CRL issuer holds no URL and gives an
  // empty string.
  if (!point->distpoint || point->distpoint->type != 0) return StlString();
  GENERAL_NAMES* names = point->distpoint->name.fullname;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    // The string is handled by its length because an ASN.1 string need not end with a NUL byte.
    // The length test below comes first so that the comparison reads 7 bytes only when they exist.
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri));
    const int length = ASN1_STRING_length(uri);
    // Exactly "http://" in lower case; a URI with a NUL byte inside is no URL.
    if (length > 6 && std::strncmp(text, "http://", 7) == 0 && std::memchr(text, 0, length) == nullptr)
      return StlString(std::string(text, static_cast<size_t>(length)).c_str());
  }
  return StlString();
}

// On false the scheme is 0 or -1 and the reason has been logged; the caller raises the error.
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

// Leaves the reply in out, so the caller can parse the body without a copy. It returns normally
// only for status 200 with a body within the limit.
void X509CrlClientOnline::GetCrlEncoded(const wchar_t* url, const jvo_http::Limits& limits,
                                        jvo_net::Reply& out) const {
  if (!url || !*url) Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, nullptr, L"GetCrlEncoded: Server address not set");
  if (m_bUseProxy && m_wsProxyAddress.empty())
    Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, nullptr,
         L"GetCrlEncoded: UseProxy set true, but proxy server address not set");
  int scheme = 0;
  if (!FindOutURLSchema(url, scheme))
    Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, nullptr, L"GetCrlEncoded: Server address error");

  // Must live until Exchange returns, since the request points into it. The proxy user and
  // password copied there are wiped when it goes.
  jvo_net::RequestTexts texts;
  JVO_HTTP_Request request{};
  request.pcURL = texts.Keep(jvo_net::Utf8(url));
  request.iVersion = 1;
  request.iMethod = 1;
  if (m_bUseProxy && !jvo_net::SetProxy(request, texts, m_wsProxyAddress.c_str(), m_wsProxyUser.c_str(),
                                        m_wsProxyPassword.c_str()))
    Fail(*m_pLogger, CRYPT_INVALID_PARAMETER, nullptr, L"GetCrlEncoded: Proxy address error");

  // Assigned before the checks, so out holds the reply even when one of them raises.
  out = jvo_net::Exchange(request, scheme == 2, nullptr, 0, limits);
  const jvo_net::Reply& reply = out;
  switch (reply.rc) {
    case JVO_HTTP_OK:
    case jvo_http::kTooLarge:  // judged below by its status
      break;
    case JVO_HTTP_ABORTED:
      Fail(*m_pLogger, CRYPT_USER_ABORTED, nullptr, L"GetCrlEncoded: User aborted. URL:%ls", url);
    case JVO_HTTP_TIMEOUT:
      Fail(*m_pLogger, CRYPT_CRL_SERVICE_TIMEOUT, nullptr, L"GetCrlEncoded: Timeout expired. URL:%ls", url);
    default:
      // Also empties OpenSSL's error queue when nothing is logged.
      m_pLogger->ErrorsOpenSSL(scheme == 2 ? "GetCrlEncoded: JVO_HTTPS_Connect Error:"
                                           : "GetCrlEncoded: JVO_HTTP_Connect Error:");
      CryptException::Throw(CRYPT_CRL_SERVICE_ERROR, nullptr);
  }
  // A failed split leaves the status at -1, so it has to be tested before the status for the right
  // error to be reported.
  if (reply.split != 0)
    Fail(*m_pLogger, CRYPT_CRL_SERVICE_ERROR, L"Bad HTTP reply format",
         L"GetCrlEncoded: Bad HTTP reply format (URL=%ls)", url);
  // Part of a CRL cannot be used, so a cut 200 reply is an error. With another status the cut body
  // still serves for the log.
  if (reply.status == 200 && reply.rc == jvo_http::kTooLarge)
    Fail(*m_pLogger, CRYPT_CRL_SERVICE_INVALID_RESPONSE, L"CRL too large",
         L"GetCrlEncoded: CRL is larger than %llu bytes (URL=%ls)",
         static_cast<unsigned long long>(limits.maxBodyBytes), url);
  if (reply.status == 200) return;
  if (reply.status < 0)
    Fail(*m_pLogger, CRYPT_CRL_SERVICE_ERROR, L"Can't get HTTP status code from reply",
         L"GetCrlEncoded: Can't get HTTP status code from reply (URL=%ls)", url);
  if (m_pLogger->IsError()) {
    m_pLogger->ErrorFormat(L"GetCrlEncoded: Server HTTP reply contains HTTP status code %i (URL=%ls)", reply.status,
                           url);
    m_pLogger->Error((L"HTTP body: " + jvo_net::BodyForLog(reply)).c_str());
  }
  // Only 503 is reported as an unavailable service; other statuses, a redirect such as 302
  // included, count as an invalid response.
  CryptException::Throw(reply.status == 503 ? CRYPT_CRL_SERVICE_UNAVAILABLE : CRYPT_CRL_SERVICE_INVALID_RESPONSE,
                        nullptr);
}

}  // namespace JVOCrypt2Lib
