// The online CRL client against the test HTTP server serving `openssl ca -gencrl` CRLs, alone
// and as the CRL source of a certificate chain.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/crypt/Utils.h"
#include "jvo/net/X509CrlClientOnline.h"
#include "jvo/net/X509MemoryStore.h"

namespace crl_client_test {

namespace {

using http_test::Servers;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::StlStringW;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Crl;
using JVOCrypt2Lib::X509CrlClientOnline;
using jvo_testkit::ReadFile;

std::wstring W(const std::string& text) { return JVOCrypt2Lib::Utils::MultiByte2WideChar(text.c_str(), "UTF-8"); }

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// A hierarchy whose certificates name the CRL server's port in their distribution points: the
// server is started first, then the certificates are issued, then the CRLs are put where it
// serves them.
class CrlPki {
 public:
  static CrlPki& Get() {
    static std::unique_ptr<CrlPki> instance(new CrlPki());
    return *instance;
  }

  jvo_testkit::TestPki& Pki() { return m_pki; }
  jvo_testkit::HttpServer& Server() { return m_server; }
  // URL of a file the server serves.
  std::string Url(const std::string& file) const { return m_base + file; }
  X509Certificate Load(const std::string& name) { return X509Certificate(ReadFile(m_pki.Get(name).certPem).c_str()); }
  const jvo_testkit::PkiCrl& IntermediateCrl() const { return m_intCrl; }
  const jvo_testkit::PkiCrl& RootCrl() const { return m_rootCrl; }

 private:
  CrlPki() : m_server(Servers::Get().Dir() + "/crl-server"), m_pki(Servers::Get().Dir() + "/crl-pki", {true}) {
    const std::string files = Servers::Get().Dir() + "/crls";
    jvo_testkit::RunOk({"mkdir", "-p", files});
    jvo_testkit::HttpServerOptions options;
    options.root = files;
    m_server.Start(options);
    m_base = "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/files/";

    jvo_testkit::CertSpec root;
    root.subject = "/CN=CRL Test Root";
    root.selfSigned = true;
    root.ca = true;
    root.extensions = {"crlDistributionPoints = URI:" + Url("root.crl")};
    m_pki.Issue("root", root);
    jvo_testkit::CertSpec sub;
    sub.subject = "/CN=CRL Test Sub";
    sub.issuer = "root";
    sub.ca = true;
    sub.pathLen = 0;
    sub.extensions = root.extensions;
    m_pki.Issue("sub", sub);
    // Two distribution points each: the first is tried first.
    const auto leaf = [&](const std::string& name, const std::string& first, const std::string& second) {
      jvo_testkit::CertSpec spec;
      spec.issuer = "sub";
      spec.keyUsage = "critical,digitalSignature,nonRepudiation";
      if (!first.empty()) {
        spec.extensions = {"crlDistributionPoints = dp_first, dp_second"};
        spec.extraConfig = "[dp_first]\nfullname = URI:" + first + "\n[dp_second]\nfullname = URI:" + second + "\n";
      }
      m_pki.Issue(name, spec);
    };
    const std::string ldap = "ldap://127.0.0.1/cn=CRL%20Test%20Sub?certificateRevocationList";
    leaf("good", ldap, Url("int.crl"));
    leaf("revoked", ldap, Url("int.crl"));
    leaf("fallback", Url("missing.crl"), Url("int.crl"));
    leaf("bothfail", Url("int.crl?status=503"), Url("missing.crl"));
    leaf("noext", "", "");
    jvo_testkit::CertSpec upper;
    upper.issuer = "sub";
    upper.extensions = {"crlDistributionPoints = URI:HTTP://127.0.0.1:" + std::to_string(m_server.Port()) +
                        "/files/int.crl"};
    m_pki.Issue("upper", upper);
    m_pki.Revoke("revoked", "keyCompromise");

    // The chain check wants each CRL's thisUpdate after the notBefore of what it covers (whole
    // seconds): the CRLs start in the second after the last certificate.
    for (const time_t issued = time(nullptr); time(nullptr) <= issued;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_intCrl = m_pki.Crl("sub");
    m_rootCrl = m_pki.Crl("root");
    jvo_testkit::WriteFile(files + "/int.crl", ReadFile(m_intCrl.der));
    jvo_testkit::WriteFile(files + "/root.crl", ReadFile(m_rootCrl.der));
    jvo_testkit::WriteFile(files + "/int.pem", ReadFile(m_intCrl.pem));
    jvo_testkit::WriteFile(files + "/empty.crl", "");
  }

  jvo_testkit::HttpServer m_server;
  jvo_testkit::TestPki m_pki;
  std::string m_base;
  jvo_testkit::PkiCrl m_intCrl, m_rootCrl;
};

std::string Der(const X509Crl* crl) {
  const JVOCrypt2Lib::CryptArray<unsigned char> der = crl->Export();
  return std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize());
}

// The CRL as `openssl crl` writes it in DER.
std::string OpensslDer(const std::string& pem) {
  return jvo_testkit::RunOk({"openssl", "crl", "-in", pem, "-outform", "DER"}).out;
}

TEST(CrlClientOnline, FromDistributionPoints) {
  CrlPki& p = CrlPki::Get();
  const std::string expected = OpensslDer(p.IntermediateCrl().pem);
  X509CrlClientOnline client;
  // An ldap:// point, then an http:// one.
  X509Crl* crl = client.GetCrl(p.Load("good"));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(Der(crl), expected);
  // 404 at the first point, the CRL at the second.
  crl = client.GetCrl(p.Load("fallback"));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(Der(crl), expected);
  // Both fail: the second's failure (404: CRYPT_CRL_SERVICE_INVALID_RESPONSE) is raised, not the
  // first's (503: CRYPT_CRL_SERVICE_UNAVAILABLE).
  EXPECT_EQ(CodeOf([&] { client.GetCrl(p.Load("bothfail")); }), JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE);
  // No extension, and only an upper-case HTTP URI: no CRL and no error.
  EXPECT_EQ(client.GetCrl(p.Load("noext")), nullptr);
  EXPECT_EQ(client.GetCrl(p.Load("upper")), nullptr);
  EXPECT_EQ(CodeOf([&] { client.GetCrl(X509Certificate()); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
}

TEST(CrlClientOnline, FromUrls) {
  CrlPki& p = CrlPki::Get();
  X509CrlClientOnline client;
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {p.Url("int.crl?status=503"), JVOCrypt2Lib::CRYPT_CRL_SERVICE_UNAVAILABLE},
      {p.Url("int.crl?status=500"), JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE},
      {p.Url("missing.crl"), JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE},
      {p.Url("int.pem"), JVOCrypt2Lib::CRYPT_ASN1_DECODING_ERROR},  // a PEM body
      {p.Url("empty.crl"), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER},  // an empty body
      {"ftp://127.0.0.1/int.crl", JVOCrypt2Lib::CRYPT_INVALID_PARAMETER},
      {"127.0.0.1/int.crl", JVOCrypt2Lib::CRYPT_INVALID_PARAMETER},
      {"", JVOCrypt2Lib::CRYPT_INVALID_PARAMETER},
      {"http://127.0.0.1:" + std::to_string(jvo_testkit::FreePort()) + "/int.crl",
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CodeOf([&] { client.GetCrl(W(c.url).c_str()); }), c.code);
  }
  EXPECT_EQ(CodeOf([&] { client.GetCrl(static_cast<const wchar_t*>(nullptr)); }),
            JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  // Each download replaces the client's CRL.
  X509Crl* first = client.GetCrl(W(p.Url("int.crl")).c_str());
  const std::string firstDer = Der(first);
  X509Crl* second = client.GetCrl(W(p.Url("root.crl")).c_str());
  EXPECT_EQ(firstDer, OpensslDer(p.IntermediateCrl().pem));
  EXPECT_EQ(Der(second), OpensslDer(p.RootCrl().pem));

  // Through tinyproxy.
  Servers& s = Servers::Get();
  client.SetUseProxy(1);
  EXPECT_EQ(CodeOf([&] { client.GetCrl(W(p.Url("int.crl")).c_str()); }),
            JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);  // no proxy address
  client.SetProxyAddress(StlStringW(W("http://127.0.0.1:" + std::to_string(s.Proxy().Port())).c_str()));
  client.SetProxyUser(StlStringW(W(Servers::ProxyUser()).c_str()));
  client.SetProxyPassword(StlStringW(W(Servers::ProxyPassword()).c_str()));
  EXPECT_EQ(Der(client.GetCrl(W(p.Url("int.crl")).c_str())), firstDer);
  EXPECT_NE(s.Proxy().Log().find("GET " + p.Url("int.crl")), std::string::npos) << s.Proxy().Log();
  client.SetProxyPassword(StlStringW(L"wrong"));
  EXPECT_EQ(CodeOf([&] { client.GetCrl(W(p.Url("int.crl")).c_str()); }),
            JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE);  // the proxy's 401
}

// `openssl verify -crl_check_all` of a leaf with both CRLs: "OK" or its error text.
std::string OpensslVerdict(CrlPki& p, const std::string& leaf) {
  const std::string bundle = Servers::Get().Dir() + "/crl-bundle.pem";
  jvo_testkit::WriteFile(bundle, ReadFile(p.RootCrl().pem) + ReadFile(p.IntermediateCrl().pem));
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"openssl", "verify", "-purpose", "smimesign", "-crl_check_all", "-CAfile", p.Pki().Get("root").certPem,
       "-untrusted", p.Pki().Get("sub").certPem, "-CRLfile", bundle, p.Pki().Get(leaf).certPem});
  return r.exitCode == 0 ? "OK" : r.out + r.err;
}

TEST(CrlClientOnline, ChainVerdictsMatchOpenssl) {
  CrlPki& p = CrlPki::Get();
  JVOCrypt2Lib::X509MemoryStore trust(ReadFile(p.Pki().Get("root").certPem).c_str());
  JVOCrypt2Lib::X509MemoryStore extra(ReadFile(p.Pki().Get("sub").certPem).c_str());
  X509CrlClientOnline client;
  JVOCrypt2Lib::X509ChainPolicy policy;
  policy.SetTrustStore(&trust);
  policy.SetExtraStore(&extra);
  policy.SetRevocationOption(3);
  policy.SetCrlClient(&client);

  EXPECT_EQ(OpensslVerdict(p, "good"), "OK");
  JVOCrypt2Lib::X509Chain good(policy);
  EXPECT_EQ(CodeOf([&] { good.Build(p.Load("good")); }), 0);
  EXPECT_EQ(good.EnumCrls().GetSize(), 3u);  // the leaf's, the sub CA's and the root's

  EXPECT_NE(OpensslVerdict(p, "revoked").find("certificate revoked"), std::string::npos);
  JVOCrypt2Lib::X509Chain revoked(policy);
  EXPECT_EQ(CodeOf([&] { revoked.Build(p.Load("revoked")); }), JVOCrypt2Lib::CRYPT_CERTIFICATE_REVOKED);
  // The trusted store still holds its certificate after the chain built its trust store.
  EXPECT_EQ(trust.GetCertificates().GetSize(), 1u);
}

}  // namespace

}  // namespace crl_client_test
