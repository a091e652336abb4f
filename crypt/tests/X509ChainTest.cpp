/*
 * Builds a throwaway two-level PKI at run time and checks how certificate paths are built and
 * judged for revocation through CRLs and through OCSP, comparing CRL verdicts with the `openssl
 * verify` command. ChainPki makes the certificates and CRLs at first use and keeps them for the
 * process. Responders runs OCSP servers over the same PKI, and CodeOf turns a raised exception
 * into a number that a table can hold. A typical test takes a policy from Policy(), adds a client
 * and a moment in time, and passes it to a new X509Chain. Stores and clients are handed over by
 * address, so they have to outlive the chains that use them.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509CrlClient.h"
#include "jvo/crypt/X509OcspClient.h"
#include "jvo/crypt/X509Store.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/RevocationClients.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOCrypt2Lib;
using jvo_testkit::AsnTimeAt;
using jvo_testkit::CertificateStore;
using jvo_testkit::FileCrlClient;
using jvo_testkit::kDay;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::ResponderOcspClient;

namespace {

// A PKI with a history, made once per test process at kNow: a root and an
// issuing CA from 400 days ago, end-entity certificates from 300 days ago, one
// of them revoked (keyCompromise) at kT1, one expired 50 days ago, and CRLs of
// both CAs for several windows of time.
const std::time_t kNow = std::time(nullptr);
// Defined after kNow because it is computed from it, and namespace-scope variables of one source
// are initialised in order. The moment lies inside the validity of the three leaves, so a failure
// at kT1 is not about expiry.
const std::time_t kT1 = kNow - 100 * kDay;

class ChainPki {
 public:
  // The function-local static is built by the first test that asks for it, after kNow and kT1 have
  // their values. Later tests share the same keys, CRLs and stores.
  static ChainPki& Get() {
    static ChainPki instance;
    return instance;
  }

  jvo_testkit::TestPki& Pki() { return m_pki; }
  const std::string& Dir() const { return m_dir.path(); }
  const PkiCert& Cert(const std::string& name) const { return m_pki.Get(name); }
  // Reads and decodes the DER file again on every call, so callers get separate objects.
  X509Certificate Load(const std::string& name) const { return FromDer(m_pki.Get(name).certDer); }
  // An unknown name makes at() throw instead of adding an empty entry. Names are a CA prefix plus
  // a window, such as "sub-post" or "root-now".
  const jvo_testkit::PkiCrl& Crl(const std::string& name) const { return m_crls.at(name); }

  // Root trusted, issuing CA offered as an extra certificate.
  CertificateStore trust, extra;

  static X509Certificate FromDer(const std::string& path) {
    // This buffer is destroyed on return, so the certificate must have taken what it needs by the
    // time its constructor finishes.
    const std::string der = ReadFile(path);
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
  }
  static X509Crl FromDerCrl(const std::string& path) {
    const std::string der = ReadFile(path);
    return X509Crl(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
  }

 private:
  // The PKI directory lies inside the temporary directory, so m_dir must be constructed before
  // m_pki. The declaration order of the members decides that, not the order written here.
  ChainPki() : m_dir("jvo-chain"), m_pki(m_dir.path() + "/pki") {
    crypt_test::StartOpenSSL();
    jvo_testkit::CertSpec root;
    root.subject = "/C=CZ/O=JVO Test/CN=JVO Chain Root CA";
    root.selfSigned = true;
    root.ca = true;
    root.notBefore = At(-400 * kDay);
    root.notAfter = At(3650 * kDay);
    m_pki.Issue("ca-root", root);

    jvo_testkit::CertSpec sub;
    sub.subject = "/C=CZ/O=JVO Test/CN=JVO Chain Issuing CA";
    sub.issuer = "ca-root";
    sub.ca = true;
    // A path length of 0 lets this CA issue end-entity certificates but no further CA. Its
    // validity starts one day after the root's, so the root is already valid when it begins.
    sub.pathLen = 0;
    sub.notBefore = At(-399 * kDay);
    sub.notAfter = At(3650 * kDay);
    m_pki.Issue("ca-sub", sub);

    // Validity is counted from kNow. "expired" ran from day -300 to day -50, so it is good at day
    // -60 and out of date today.
    Leaf("good", At(-300 * kDay), At(365 * kDay));
    Leaf("revoked", At(-300 * kDay), At(365 * kDay));
    Leaf("expired", At(-300 * kDay), At(-50 * kDay));

    jvo_testkit::CertSpec ocsp;
    ocsp.subject = "/C=CZ/O=JVO Test/CN=JVO Chain OCSP";
    ocsp.issuer = "ca-sub";
    ocsp.keyUsage = "critical,digitalSignature";
    ocsp.extendedKeyUsage = "OCSPSigning";
    ocsp.extensions = {"noCheck = ignored"};  // RFC 6960 4.2.2.2.1
    // Starts before the leaves do at day -300, so an answer produced at day -350 has a valid
    // signer and can be refused for being older than the certificate it describes.
    ocsp.notBefore = At(-390 * kDay);
    ocsp.notAfter = At(365 * kDay);
    m_pki.Issue("sub-ocsp", ocsp);
    // A signer that answered for a while and has expired since.
    ocsp.subject = "/C=CZ/O=JVO Test/CN=JVO Chain OCSP until 40 days ago";
    // The spec is reused, so issuer, key usages and the noCheck extension carry over from the
    // signer above. Valid from day -100 to day -40, it covers answers given at day -55 but not
    // today's.
    ocsp.key = "sub-ocsp";
    ocsp.notBefore = At(-100 * kDay);
    ocsp.notAfter = At(-40 * kDay);
    m_pki.Issue("old-ocsp", ocsp);

    // CRLs issued before the revocation, then the revocation, then later CRLs.
    Crls("pre", kT1 - 10 * kDay, kT1 + 20 * kDay);
    // Has to come after the "pre" CRLs and before the others: a CRL holds the revocations known
    // when it is made. "sub-pre" therefore does not list this certificate, while the later issuing
    // CA lists do.
    m_pki.Revoke("revoked", "keyCompromise", kT1);
    // Covers day -100 to day +30, wide enough for the cases that are not about CRL times. The two
    // below are narrow: day -1 to +1, and day -55 to -45.
    Crls("post", kT1, kNow + 30 * kDay);
    Crls("now", kNow - kDay, kNow + kDay);
    Crls("stale", kNow - 55 * kDay, kNow - 45 * kDay);

    // Just the root is an anchor. The issuing CA goes into the other store, so it can complete a
    // path but cannot end one.
    trust.Add(Load("ca-root"));
    extra.Add(Load("ca-sub"));
  }

  // Takes an offset from kNow in seconds, negative for the past, whereas Crls() below takes
  // absolute times.
  static std::string At(long long fromNow) { return AsnTimeAt(kNow + fromNow); }

  // The leaves differ in name and validity alone, so differing verdicts come from dates or
  // revocation. digitalSignature with emailProtection satisfies the S/MIME signing purpose that
  // the path check and `openssl verify` both require.
  void Leaf(const std::string& name, const std::string& notBefore, const std::string& notAfter) {
    jvo_testkit::CertSpec spec;
    spec.subject = "/C=CZ/O=JVO Test/CN=" + name;
    spec.issuer = "ca-sub";
    spec.key = "leaf";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "emailProtection";
    spec.notBefore = notBefore;
    spec.notAfter = notAfter;
    m_pki.Issue(name, spec);
  }

  // Makes one CRL per CA for the same window, so a full path can be checked at one moment. The
  // result reflects the revocations recorded up to this call.
  void Crls(const std::string& name, std::time_t lastUpdate, std::time_t nextUpdate) {
    jvo_testkit::CrlSpec spec;
    spec.lastUpdate = AsnTimeAt(lastUpdate);
    spec.nextUpdate = AsnTimeAt(nextUpdate);
    m_crls["sub-" + name] = m_pki.Crl("ca-sub", spec);
    m_crls["root-" + name] = m_pki.Crl("ca-root", spec);
  }

  // Declared before m_pki so that the directory exists first and, as destruction runs in reverse,
  // is removed last.
  jvo_testkit::TempDir m_dir;
  jvo_testkit::TestPki m_pki;
  std::map<std::string, jvo_testkit::PkiCrl> m_crls;
};

// Runs statement and answers the CryptException code it raised (0: none).
template <class Body>
int CodeOf(Body body) {
  // An exception of any other type is not caught and fails the test that called.
  try {
    body();
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  } catch (const JVOOcsp2Lib::OcspException& e) {
    // The offset keeps the OCSP library's codes apart from those of CryptException: OCSP error 138
    // comes out as 1138.
    return 1000 + e.GetErrorNumber();
  }
  return 0;
}

// Leaves the clients, the source and the verification time at their defaults. Source 0 means CRLs
// and time 0 means the current time, so a caller using option 3 still has to set a CRL client
// before Build.
X509ChainPolicy Policy(ChainPki& pki, int option = 3) {
  X509ChainPolicy policy;
  policy.SetTrustStore(&pki.trust);
  policy.SetExtraStore(&pki.extra);
  policy.SetRevocationOption(option);
  return policy;
}

CautionPeriod Days(int days) {
  CautionPeriod period;
  period.days = days;
  return period;
}

// Gives the wide-character form in which the test clients record the certificates they were asked
// about, so the two can be compared directly.
std::wstring Subject(const std::string& name) {
  return crypt_test::Wide(ChainPki::Get().Load(name).GetSubjectStringX500());
}

// OCSP responders of the two CAs; the issuing CA's answers through its
// delegated signer, the root's by itself.
class Responders {
 public:
  // An empty fakeTime leaves the real clock in use, and "-55d" makes the servers answer as of 55
  // days ago. days is how long an answer stays valid. knowsNothing and subSigner affect the
  // issuing CA's responder alone.
  explicit Responders(const std::string& name, const std::string& fakeTime = "", int days = 1,
                      bool knowsNothing = false, const std::string& subSigner = "sub-ocsp")
      : m_dir(Dir(name)), m_sub(m_dir), m_root(m_dir) {
    ChainPki& pki = ChainPki::Get();
    jvo_testkit::OcspResponderSpec sub = jvo_testkit::OcspSpec(pki.Pki(), subSigner, "ca-sub");
    jvo_testkit::OcspResponderSpec root = jvo_testkit::OcspSpec(pki.Pki(), "ca-root", "ca-root");
    // Both servers get the same clock and answer lifetime, so the answers for the leaf and for the
    // issuing CA cover the same window.
    for (auto* spec : {&sub, &root}) {
      spec->fakeTime = fakeTime;
      spec->days = days;
    }
    if (knowsNothing) {
      // A responder answers "unknown" for a serial number that its index lacks. The root's
      // responder keeps its real index, so the issuing CA still gets a good status.
      sub.index = m_dir + "/empty-index.txt";
      jvo_testkit::WriteFile(sub.index, "");
    }
    // The second server is not started if the first fails. The result is kept in a flag because
    // gtest's ASSERT macros cannot be used in a constructor; tests assert it and print Log().
    started = m_sub.Start(sub) && m_root.Start(root);
  }

  // Responders are registered by the CA whose certificates they answer for: questions about a leaf
  // go to the first and those about the issuing CA to the second.
  void Use(ResponderOcspClient& client) const {
    ChainPki& pki = ChainPki::Get();
    client.AddResponder(pki.Load("ca-sub"), m_sub.Url());
    client.AddResponder(pki.Load("ca-root"), m_root.Url());
  }
  std::string Log() const { return m_sub.Log() + m_root.Log(); }

  bool started = false;

 private:
  // Static because the constructor calls it to initialise m_dir, before the object is complete.
  // Each set of responders needs its own name to get its own directory.
  static std::string Dir(const std::string& name) {
    const std::string dir = ChainPki::Get().Dir() + "/responders-" + name;
    jvo_testkit::RunOk({"mkdir", "-p", dir});
    return dir;
  }
  std::string m_dir;
  jvo_testkit::OcspResponder m_sub, m_root;
};

// `openssl verify` of a certificate at a time with the given CRLs: "OK" or
// the text of the error it reports.
std::string OpensslVerdict(const std::string& leaf, std::time_t at, const std::vector<std::string>& crls) {
  ChainPki& pki = ChainPki::Get();
  std::string bundle;
  // PEM blocks can simply be joined, and openssl reads all the CRLs from the one file.
  for (const auto& name : crls) bundle += ReadFile(pki.Crl(name).pem);
  // Two table rows may share a leaf and a time, as "good now" and "no status for the leaf" do.
  // They then share this path, which works because the bundle is rewritten before each run.
  const std::string bundlePath = pki.Dir() + "/bundle-" + std::to_string(at) + "-" + leaf + ".pem";
  jvo_testkit::WriteFile(bundlePath, bundle);
  // The purpose, the trusted root and the untrusted issuing CA mirror the stores and the usage
  // check of the chain under test, so the two verdicts are comparable.
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"openssl", "verify", "-purpose", "smimesign", "-crl_check_all", "-attime", std::to_string(at),
       "-CAfile", pki.Cert("ca-root").certPem, "-untrusted", pki.Cert("ca-sub").certPem, "-CRLfile",
       bundlePath, pki.Cert(leaf).certPem});
  if (r.exitCode == 0) return "OK";
  const std::string text = r.out + r.err;
  const size_t at2 = text.find("lookup: ");
  // openssl prints lines like "error 23 at 0 depth lookup: certificate revoked". Skipping the 8
  // characters of "lookup: " and stopping at the line end leaves "certificate revoked". Without
  // that marker the whole output is returned, so a failed comparison shows what went wrong.
  return at2 == std::string::npos ? text : text.substr(at2 + 8, text.find('\n', at2) - at2 - 8);
}

}  // namespace

TEST(X509ChainPolicy, DefaultsResetAndCopies) {
  X509ChainPolicy policy;
  EXPECT_EQ(policy.GetRevocationOption(), 3);
  EXPECT_EQ(policy.GetRevocationSource(), 0);
  EXPECT_EQ(policy.GetUseThisUpdate(), 0);
  EXPECT_EQ(policy.GetTrustStore(), nullptr);
  EXPECT_EQ(policy.GetCrlClient(), nullptr);
  EXPECT_EQ(policy.GetVerificationTime(), 0);
  EXPECT_EQ(policy.GetCautionPeriod().GetLength(), 0);

  CertificateStore store;
  FileCrlClient crls;
  CautionPeriod period;
  period.seconds = 1;
  period.minutes = 2;
  period.hours = 3;
  period.days = 4;
  // For 4 days, 3 hours, 2 minutes and 1 second this is 345600 + 10800 + 120 + 1 = 356521 seconds.
  EXPECT_EQ(period.GetLength(), 4 * 86400 + 3 * 3600 + 2 * 60 + 1);
  policy.SetRevocationOption(1);
  policy.SetRevocationSource(1);
  policy.SetUseThisUpdate(1);
  policy.SetTrustStore(&store);
  policy.SetExtraStore(&store);
  policy.SetCrlClient(&crls);
  policy.SetVerificationTime(12345);
  policy.SetCautionPeriod(period);
  // The copy must point to the same stores and clients, not to clones, which is why addresses are
  // compared below.
  const X509ChainPolicy copy(policy);
  EXPECT_EQ(copy.GetRevocationOption(), 1);
  EXPECT_EQ(copy.GetExtraStore(), &store);
  EXPECT_EQ(copy.GetCrlClient(), &crls);
  EXPECT_EQ(copy.GetVerificationTime(), 12345);
  EXPECT_EQ(copy.GetCautionPeriod().GetLength(), period.GetLength());

  // Reset has to restore the constructor's defaults, including revocation option 3, rather than
  // zero everything.
  policy.Reset();
  EXPECT_EQ(policy.GetRevocationOption(), 3);
  EXPECT_EQ(policy.GetRevocationSource(), 0);
  EXPECT_EQ(policy.GetTrustStore(), nullptr);
  EXPECT_EQ(policy.GetCautionPeriod().GetLength(), 0);

  // A long period does not wrap around into the past.
  period = CautionPeriod();
  // 30000 days are 2,592,000,000 seconds, above the 32-bit signed limit of 2,147,483,647, so the
  // length has to be computed in 64 bits.
  period.days = 30000;
  EXPECT_EQ(period.GetLength(), 30000LL * 86400);
}

// The acceptance table: each case through CRLs (against `openssl verify
// -crl_check_all -attime`) and through OCSP responders gives one verdict.
TEST(X509Chain, RevocationCasesAgreeWithOpensslAndOcsp) {
  ChainPki& pki = ChainPki::Get();
  // Three sets of servers serve the table: one on today's clock, one whose answers run from day
  // -55 to day -45 like the "stale" CRLs, and one with no record of the leaves.
  const Responders live("live");
  const Responders faked("faked", "-55d", 10);  // answers as 55 days ago, for 10 days
  const Responders unknown("unknown", "", 1, true);
  ASSERT_TRUE(live.started && faked.started && unknown.started) << live.Log() << faked.Log() << unknown.Log();

  struct Case {
    const char* name;
    const char* leaf;
    std::time_t time;
    int cautionDays;
    std::vector<std::string> crls;
    const Responders* responders;
    // Expected from both routes, CRL and OCSP; 0 means that Build returns without raising.
    int code;
    const char* openssl;  // its verdict at the verification time plus the caution period
  };
  // The moment that must be covered is the time plus the caution period. Day 0 + 2 lies beyond the
  // "now" CRL's end at day +1 and is still to come, so the caller can wait: CAUTION_PERIOD. Day
  // -47 + 3 = -44 lies beyond the stale end at -45 and is already past, so waiting is no help:
  // STATUS_UNKNOWN. A revocation counts from kT1 itself. The expired leaf uses the faked
  // responders because their answers date from day -55, before it ran out at day -50.
  const Case cases[] = {
      {"good now", "good", kNow, 0, {"sub-post", "root-post"}, &live, 0, "OK"},
      {"revoked, before T1", "revoked", kT1 - kDay, 0, {"sub-pre", "root-pre"}, &live, 0, "OK"},
      {"revoked, at T1", "revoked", kT1, 0, {"sub-post", "root-post"}, &live, CRYPT_CERTIFICATE_REVOKED,
       "certificate revoked"},
      {"revoked, after T1", "revoked", kNow, 0, {"sub-post", "root-post"}, &live, CRYPT_CERTIFICATE_REVOKED,
       "certificate revoked"},
      {"no status for the leaf", "good", kNow, 0, {"root-post"}, &unknown, CRYPT_REVOCATION_STATUS_UNKNOWN,
       "unable to get certificate CRL"},
      {"caution period ends after now", "good", kNow, 2, {"sub-now", "root-now"}, &live,
       CRYPT_REVOCATION_CAUTION_PERIOD, "CRL has expired"},
      {"caution period ended before now", "good", kNow - 47 * kDay, 3, {"sub-stale", "root-stale"}, &faked,
       CRYPT_REVOCATION_STATUS_UNKNOWN, "CRL has expired"},
      {"expired now, valid then", "expired", kNow - 60 * kDay, 0, {"sub-post", "root-post"}, &faked, 0, "OK"},
      {"expired at the time", "expired", kNow, 0, {"sub-post", "root-post"}, &live, CRYPT_CERTIFICATE_NOT_TIME_VALID,
       "certificate has expired"},
  };

  FileCrlClient crlClient;
  ResponderOcspClient ocspClient(pki.Dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const X509Certificate leaf = pki.Load(c.leaf);
    X509ChainPolicy policy = Policy(pki);
    policy.SetVerificationTime(c.time);
    policy.SetCautionPeriod(Days(c.cautionDays));

    // The client is shared by the rows, so CRLs of the previous row must go; otherwise the row
    // without a leaf CRL would find one.
    crlClient.Clear();
    for (const auto& name : c.crls) crlClient.Serve(pki.Crl(name).der);
    policy.SetCrlClient(&crlClient);
    X509Chain byCrl(policy);
    EXPECT_EQ(CodeOf([&] { byCrl.Build(leaf); }), c.code);
    // openssl has no caution period, so it is asked about the later moment directly.
    EXPECT_EQ(OpensslVerdict(c.leaf, c.time + c.cautionDays * kDay, c.crls), c.openssl);

    ocspClient.Clear();
    c.responders->Use(ocspClient);
    // The same policy now selects OCSP. The CRL client stays set but source 1 does not use it.
    policy.SetRevocationSource(1);
    policy.SetOcspClient(&ocspClient);
    X509Chain byOcsp(policy);
    EXPECT_EQ(CodeOf([&] { byOcsp.Build(leaf); }), c.code);
  }

  // Through the certificate's own check: an old signature's certificate is
  // judged at the policy's time, and without one at the current time.
  X509ChainPolicy policy = Policy(pki);
  crlClient.Clear();
  crlClient.Serve(pki.Crl("sub-post").der);
  crlClient.Serve(pki.Crl("root-post").der);
  policy.SetCrlClient(&crlClient);
  // Ten days before this certificate's end at day -50, and within the "post" window.
  policy.SetVerificationTime(kNow - 60 * kDay);
  const X509Certificate expired = pki.Load("expired");
  // Success is the absence of an exception; one raised here would fail the test.
  expired.Verify(X509Certificate::cptVerifyChain, nullptr, &policy);
  // Time 0 means the current time, at which this certificate has been out of date for 50 days.
  policy.SetVerificationTime(0);
  EXPECT_EQ(CodeOf([&] { expired.Verify(X509Certificate::cptVerifyChain, nullptr, &policy); }),
            CRYPT_CERTIFICATE_NOT_TIME_VALID);
  pki.Load("good").Verify(X509Certificate::cptVerifyChain, nullptr, &policy);
  EXPECT_EQ(CodeOf([&] { pki.Load("revoked").Verify(X509Certificate::cptVerifyChain, nullptr, &policy); }),
            CRYPT_CERTIFICATE_REVOKED);
}

// Which certificates each option asks about, in path order, and what the
// elements keep.
TEST(X509Chain, OptionsChooseTheCheckedCertificates) {
  ChainPki& pki = ChainPki::Get();
  const X509Certificate good = pki.Load("good");
  const std::vector<std::wstring> path = {Subject("good"), Subject("ca-sub"), Subject("ca-root")};
  FileCrlClient crlClient;
  for (const char* name : {"sub-post", "root-post"}) crlClient.Serve(pki.Crl(name).der);

  // Without revocation checking no client is needed and the elements are the plain path.
  X509ChainPolicy plain = Policy(pki, 0);
  X509Chain chain(plain);
  // Taken before Build because a policy without a time makes the chain record the current time,
  // which cannot then be earlier than this.
  const std::time_t before = std::time(nullptr);
  chain.Build(good);
  EXPECT_GE(chain.GetVerificationTime(), before);
  const CryptVector<X509Certificate> certs = chain.EnumCertificates();
  ASSERT_EQ(certs.GetSize(), 3u);
  for (unsigned long i = 0; i < 3; ++i) {
    EXPECT_EQ(crypt_test::Wide(certs.GetAt(i).GetSubjectStringX500()), path[i]);
    EXPECT_EQ(chain.GetChainElements().GetAt(i).GetCrl(), nullptr);
    EXPECT_EQ(chain.GetChainElements().GetAt(i).GetOcspResponse(), nullptr);
  }
  EXPECT_TRUE(chain.EnumCrls().IsEmpty());

  struct Row {
    int option;
    size_t asked;    // how many certificates of the path, from the leaf upward
    size_t withCrl;  // how many met a CRL in OpenSSL's check (under option 2 the root too)
  };
  // Option 1 asks about the leaf, 2 about everything below the root, 3 about the root too. Under
  // option 2 the root still ends up with a CRL: the one fetched for the issuing CA was issued by
  // the root, which is also the root's own issuer.
  for (const Row row : {Row{1, 1, 1}, Row{2, 2, 3}, Row{3, 3, 3}}) {
    SCOPED_TRACE(row.option);
    crlClient.Clear();
    for (const char* name : {"sub-post", "root-post"}) crlClient.Serve(pki.Crl(name).der);
    X509ChainPolicy policy = Policy(pki, row.option);
    policy.SetCrlClient(&crlClient);
    X509Chain byCrl(policy);
    byCrl.Build(good);
    // Compares order as well as content, so the client must be asked from the leaf upward.
    EXPECT_EQ(crlClient.Asked(), std::vector<std::wstring>(path.begin(), path.begin() + row.asked));
    const CryptVector<X509ChainElement>& elements = byCrl.GetChainElements();
    ASSERT_EQ(elements.GetSize(), 3u);
    for (unsigned long i = 0; i < 3; ++i) {
      const X509Crl* crl = elements.GetAt(i).GetCrl();
      EXPECT_EQ(crl != nullptr, i < row.withCrl) << i;
      // Each certificate met the CRL of its issuer.
      if (crl) {
        // Guards against attaching a CRL to the wrong element: the leaf needs the issuing CA's
        // list, and the two CAs need the root's.
        EXPECT_TRUE(crl->GetIssuer() == elements.GetAt(i).GetCertificate().GetIssuer());
      }
    }
    EXPECT_EQ(byCrl.EnumCrls().GetSize(), row.withCrl);
  }

  // Through OCSP the trust anchor is never asked about, under any option.
  const Responders live("options");
  ASSERT_TRUE(live.started) << live.Log();
  CertificateStore other;
  // Options 2 and 3 give the same result here, as the root is left out of OCSP questions even when
  // the whole path is to be checked.
  for (const Row row : {Row{1, 1, 1}, Row{2, 2, 2}, Row{3, 2, 2}}) {
    SCOPED_TRACE(row.option);
    // A new client for each row starts with no recorded questions and no trust store of its own.
    ResponderOcspClient ocspClient(pki.Dir());
    live.Use(ocspClient);
    X509ChainPolicy policy = Policy(pki, row.option);
    policy.SetRevocationSource(1);
    policy.SetOcspClient(&ocspClient);
    X509Chain byOcsp(policy);
    byOcsp.Build(good);
    EXPECT_EQ(ocspClient.Asked(), std::vector<std::wstring>(path.begin(), path.begin() + row.asked));
    // The client verified against the policy's trust store, lent for the call only.
    for (X509Store* seen : ocspClient.TrustStores()) EXPECT_EQ(seen, &pki.trust);
    // Null again after Build, so the client is not left holding a pointer to a store it does not
    // own.
    EXPECT_EQ(ocspClient.trustStore, nullptr);
    for (unsigned long i = 0; i < 3; ++i) {
      EXPECT_EQ(byOcsp.GetChainElements().GetAt(i).GetOcspResponse() != nullptr, i < row.asked) << i;
    }

    // A store of the client's own is left alone.
    ocspClient.trustStore = &other;
    byOcsp.Build(good);
    EXPECT_EQ(ocspClient.TrustStores().back(), &other);
    EXPECT_EQ(ocspClient.trustStore, &other);
  }

  // Elements are deep copies without equality; a second Build replaces the first.
  X509ChainPolicy policy = Policy(pki, 3);
  crlClient.Clear();
  for (const char* name : {"sub-post", "root-post"}) crlClient.Serve(pki.Crl(name).der);
  policy.SetCrlClient(&crlClient);
  X509Chain twice(policy);
  twice.Build(good);
  const X509ChainElement first = twice.GetChainElements().GetAt(0);
  // Different addresses with equal exported bytes, checked next, show that copying an element
  // clones its CRL rather than sharing it.
  EXPECT_NE(first.GetCrl(), twice.GetChainElements().GetAt(0).GetCrl());
  EXPECT_TRUE(first.GetCrl()->Export() == twice.GetChainElements().GetAt(0).GetCrl()->Export());
  // Elements have no meaningful equality, so even a fresh copy compares as different from its
  // source.
  EXPECT_FALSE(first == twice.GetChainElements().GetAt(0));
  EXPECT_EQ(twice.GetChainElements().Find(first), 0);
  EXPECT_EQ(CodeOf([&] { twice.Build(pki.Load("revoked")); }), CRYPT_CERTIFICATE_REVOKED);
  // A failed Build must not spoil the chain object: the next one on it succeeds.
  twice.Build(pki.Load("good"));

  X509Chain replaced(Policy(pki, 0));
  replaced.Build(good);
  // Option 0 does no revocation check, so the revoked certificate builds. The size of 3 below, not
  // 6, shows that the first path was dropped.
  replaced.Build(pki.Load("revoked"));
  EXPECT_EQ(crypt_test::Wide(replaced.EnumCertificates().GetAt(0).GetSubjectStringX500()), Subject("revoked"));
  EXPECT_EQ(replaced.GetChainElements().GetSize(), 3u);
  replaced.Reset();
  EXPECT_TRUE(replaced.GetChainElements().IsEmpty());
  EXPECT_EQ(replaced.GetVerificationTime(), 0);
  EXPECT_EQ(replaced.GetPolicy().GetTrustStore(), nullptr);
  // Reset also cleared the policy, so this Build fails for lack of a trust store.
  EXPECT_EQ(CodeOf([&] { replaced.Build(good); }), CRYPT_INVALID_PARAMETER);
}

namespace {

// A CRL client whose service fails.
class FailingCrlClient : public X509CrlClient {
 public:
  // Leaves by exception instead of returning null, so the test can tell a failed service from a
  // missing CRL.
  X509Crl* GetCrl(const X509Certificate&) override { CryptException::Throw(CRYPT_CRL_SERVICE_UNAVAILABLE, L"down"); }
  X509Crl* GetCrl(const wchar_t*) override { return nullptr; }
};

// An OCSP client that answers with what another client says about another certificate.
class SwappingOcspClient : public X509OcspClient {
 public:
  // The inner client is kept by reference and must outlive this object, while the substitute
  // certificate is copied.
  SwappingOcspClient(X509OcspClient& inner, const X509Certificate& instead)
      : m_inner(inner), m_instead(instead) {}
  const JVOOcsp2Lib::OcspResponse* GetOcspResponse(const X509Certificate& cert,
                                                   const X509Certificate& issuer) override {
    // Swaps when both certificates have the same issuer. A question about "good" becomes one about
    // "revoked", while the issuing CA, issued by the root, is asked about as usual.
    return m_inner.GetOcspResponse(cert.Compare(X509Certificate::cptCompareIssuer, m_instead) ? m_instead : cert,
                                   issuer);
  }

 private:
  X509OcspClient& m_inner;
  X509Certificate m_instead;
};

}  // namespace

TEST(X509Chain, BuildRefusesWhatItCannotJudge) {
  ChainPki& pki = ChainPki::Get();
  const X509Certificate good = pki.Load("good");
  FileCrlClient crlClient;
  for (const char* name : {"sub-post", "root-post"}) crlClient.Serve(pki.Crl(name).der);

  struct Row {
    const char* name;
    int option, source;
    bool crlClient, ocspClient, trust;
    const wchar_t* detail;
  };
  // Each row leaves out or spoils one thing. The unknown source gets both clients, so that neither
  // can be blamed, and the last row shows that a trust store is needed even with revocation
  // checking off.
  const Row rows[] = {
      {"CRLs without client", 3, 0, false, true, true, L"m_policy.GetCrlClient()=NULL"},
      {"OCSP without client", 1, 1, true, false, true, L"m_policy.GetOcspClient()=NULL"},
      {"unknown source", 2, 5, true, true, true, L"m_policy.GetRevocationSource()"},
      {"no trust store", 0, 0, false, false, false, L"m_policy.GetTrustStore()=NULL"},
  };
  ResponderOcspClient idle(pki.Dir());
  for (const Row& row : rows) {
    X509ChainPolicy policy = Policy(pki, row.option);
    policy.SetRevocationSource(row.source);
    if (row.crlClient) policy.SetCrlClient(&crlClient);
    if (row.ocspClient) policy.SetOcspClient(&idle);
    // Policy() has already set the store, so it has to be taken away again.
    if (!row.trust) policy.SetTrustStore(nullptr);
    X509Chain chain(policy);
    EXPECT_CRYPT_DETAIL(chain.Build(good), CRYPT_INVALID_PARAMETER, row.detail);
  }
  // The policy is a temporary that is gone after this line, so the chain must hold its own copy
  // for the calls below.
  X509Chain chain(Policy(pki, 0));
  // An empty certificate object is refused like a null pointer, before any path is built.
  EXPECT_CRYPT_DETAIL(chain.Build(X509Certificate()), CRYPT_INVALID_PARAMETER, L"pCert=NULL");

  // A trusted root is no trust anchor for itself (OpenSSL error 18); a path
  // without its issuing CA is not complete (error 20); both are chain errors.
  EXPECT_CRYPT_CODE(chain.Build(pki.Load("ca-root")), CRYPT_CHAIN_VERIFICATION_ERROR);
  X509ChainPolicy noExtra = Policy(pki, 0);
  // With no extra store the leaf's issuer cannot be found, although the root is trusted.
  noExtra.SetExtraStore(nullptr);
  EXPECT_CRYPT_CODE(X509Chain(noExtra).Build(good), CRYPT_CHAIN_VERIFICATION_ERROR);
  // A certificate that does not allow S/MIME signing.
  EXPECT_CRYPT_CODE(chain.Build(pki.Load("sub-ocsp")), CRYPT_CERTIFICATE_USAGE_INVALID);
  // An extra store without certificates only warns.
  CertificateStore empty;
  X509ChainPolicy emptyExtra = Policy(pki, 0);
  emptyExtra.SetExtraStore(&empty);
  EXPECT_CRYPT_CODE(X509Chain(emptyExtra).Build(good), CRYPT_CHAIN_VERIFICATION_ERROR);

  // What the CRL client raises passes out unchanged.
  FailingCrlClient failing;
  X509ChainPolicy failingPolicy = Policy(pki, 3);
  failingPolicy.SetCrlClient(&failing);
  EXPECT_CRYPT_DETAIL(X509Chain(failingPolicy).Build(good), CRYPT_CRL_SERVICE_UNAVAILABLE, L"down");

  // OCSP: no answer; an answer about another certificate; an answer signed
  // by someone the CA never authorised.
  const Responders live("refusals");
  ASSERT_TRUE(live.started) << live.Log();
  X509ChainPolicy ocsp = Policy(pki, 3);
  ocsp.SetRevocationSource(1);
  // No responder is registered, so there is no answer at all. That is a chain error, distinct from
  // an answer that leaves the status unknown.
  ResponderOcspClient silent(pki.Dir());
  ocsp.SetOcspClient(&silent);
  EXPECT_CRYPT_DETAIL(X509Chain(ocsp).Build(good), CRYPT_CHAIN_VERIFICATION_ERROR, L"pOcspResp=NULL");

  ResponderOcspClient asking(pki.Dir());
  live.Use(asking);
  // The answer is properly signed and says "revoked", but about another certificate. Expecting
  // STATUS_UNKNOWN rather than REVOKED proves that the CertID is compared before the status is
  // used.
  SwappingOcspClient swapping(asking, pki.Load("revoked"));
  ocsp.SetOcspClient(&swapping);
  EXPECT_CRYPT_CODE(X509Chain(ocsp).Build(good), CRYPT_REVOCATION_STATUS_UNKNOWN);

  jvo_testkit::OcspResponder rogue(pki.Dir());
  // The answers are signed with the leaf "good", which the same CA issued but without the
  // OCSPSigning usage.
  ASSERT_TRUE(rogue.Start(jvo_testkit::OcspSpec(pki.Pki(), "good", "ca-sub"))) << rogue.Log();
  ResponderOcspClient forged(pki.Dir());
  live.Use(forged);
  // Registered after Use(), so it must take precedence over the genuine responder for this CA; the
  // root's remains. Accepting the forged signature would give REVOKED, which is why the revoked
  // certificate is the one tested.
  forged.AddResponder(pki.Load("ca-sub"), rogue.Url());
  ocsp.SetOcspClient(&forged);
  EXPECT_CRYPT_CODE(X509Chain(ocsp).Build(pki.Load("revoked")), CRYPT_REVOCATION_STATUS_UNKNOWN);

  // A responder is judged when it signed: its certificate has expired since.
  const Responders former("former", "-55d", 10, false, "old-ocsp");
  ASSERT_TRUE(former.started) << former.Log();
  ResponderOcspClient past(pki.Dir());
  former.Use(past);
  ocsp.SetOcspClient(&past);
  // Day -50 lies within the answers' window of day -55 to -45. The signer ran until day -40, so it
  // was valid when it answered though it is not today.
  ocsp.SetVerificationTime(kNow - 50 * kDay);
  X509Chain(ocsp).Build(good);
}

// The CRL tests on their own: issued within the certificate's validity and
// covering the verification time plus the caution period.
TEST(X509Chain, CrlTimes) {
  // VerifyCertCrl is called directly, without a Build, so the certificate, the CRL and the moment
  // can be combined freely.
  ChainPki& pki = ChainPki::Get();
  const X509Certificate good = pki.Load("good");
  const X509Certificate expired = pki.Load("expired");
  auto crlOf = [&](const std::string& name) { return ChainPki::FromDerCrl(pki.Crl(name).der); };
  jvo_testkit::CrlSpec atNotBefore;
  // A CRL issued in the very second the certificate becomes valid is refused, so its issue time
  // has to be strictly later.
  atNotBefore.lastUpdate = AsnTimeAt(good.GetNotBefore());
  atNotBefore.nextUpdate = AsnTimeAt(kNow + kDay);
  const X509Crl sameSecond = ChainPki::FromDerCrl(pki.Pki().Crl("ca-sub", atNotBefore).der);
  const X509Crl post = crlOf("sub-post"), now = crlOf("sub-now");

  X509ChainPolicy policy = Policy(pki);
  X509Chain chain(policy);
  const CautionPeriod none;
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, sameSecond, kNow, none), CRYPT_CRL_NOT_TIME_VALID);
  // This CRL dates from day -1 and the certificate ended at day -50. The CRL is refused although
  // the moment asked about lies within the certificate's validity.
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(expired, now, kNow - 60 * kDay, none),
                    CRYPT_CRL_NOT_TIME_VALID);  // issued after expiry
  chain.VerifyCertCrl(good, now, kNow, none);
  chain.VerifyCertCrl(good, now, kNow, Days(1));  // exactly nextUpdate still counts
  CautionPeriod oneSecondMore = Days(1);
  oneSecondMore.seconds = 1;
  // One second past nextUpdate fails. The moment is in the future, hence the caution period code
  // and not an unknown status.
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, now, kNow, oneSecondMore), CRYPT_REVOCATION_CAUTION_PERIOD);
  EXPECT_CRYPT_CODE(chain.VerifyCertCrl(good, post, kNow + 31 * kDay, none), CRYPT_REVOCATION_CAUTION_PERIOD);

  // Against thisUpdate: a CRL issued before the moment fails, one after passes.
  policy.SetUseThisUpdate(1);
  // A chain keeps the policy it was constructed with, so the changed setting needs a new one.
  X509Chain strict(policy);
  // The CRL dates from day -100 and the moment is day -1, already past, so the status is unknown.
  // On the next line the moment is day +1, still to come, and the code says to wait.
  EXPECT_CRYPT_CODE(strict.VerifyCertCrl(good, post, kNow - kDay, none), CRYPT_REVOCATION_STATUS_UNKNOWN);
  EXPECT_CRYPT_CODE(strict.VerifyCertCrl(good, now, kNow + kDay, none), CRYPT_REVOCATION_CAUTION_PERIOD);
  // Day -2 plus one day is day -1, exactly the CRL's thisUpdate, so equality is enough here.
  strict.VerifyCertCrl(good, now, kNow - 2 * kDay, Days(1));
}

// The OCSP tests on their own, on responses `openssl ocsp` made without a server.
TEST(X509Chain, OcspResponseTimesAndStatus) {
  ChainPki& pki = ChainPki::Get();
  const X509Certificate good = pki.Load("good"), revoked = pki.Load("revoked"), sub = pki.Load("ca-sub");
  const std::string subPem = pki.Cert("ca-sub").certPem;
  int count = 0;
  // Each name adds one status to the response, and 0 days leaves nextUpdate out. The counter in
  // the file name keeps one response from overwriting another.
  auto respond = [&](const std::vector<std::string>& names, int days, const std::string& fakeTime = "",
                     const std::string& index = "") {
    jvo_testkit::OcspResponderSpec spec = jvo_testkit::OcspSpec(pki.Pki(), "sub-ocsp", "ca-sub");
    spec.days = days;
    if (!index.empty()) spec.index = index;
    std::vector<std::string> pems;
    for (const auto& name : names) pems.push_back(pki.Cert(name).certPem);
    const std::string der = jvo_testkit::MakeOcspResponse(
        spec, subPem, pems, pki.Dir() + "/direct-" + std::to_string(++count) + ".der", fakeTime);
    JVOOcsp2Lib::OcspResponse response;
    response.Decode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    return response;
  };
  const JVOOcsp2Lib::OcspResponse forGood = respond({"good"}, 1);
  const JVOOcsp2Lib::OcspResponse forRevoked = respond({"revoked"}, 1);
  const JVOOcsp2Lib::OcspResponse forBoth = respond({"good", "revoked"}, 1);
  const JVOOcsp2Lib::OcspResponse open = respond({"good"}, 0);  // no nextUpdate
  // Produced before the certificate's notBefore.
  const JVOOcsp2Lib::OcspResponse early = respond({"good"}, 1, "@" + std::to_string(kNow - 350 * kDay));
  jvo_testkit::WriteFile(pki.Dir() + "/nothing.txt", "");
  const JVOOcsp2Lib::OcspResponse unknown = respond({"good"}, 1, "", pki.Dir() + "/nothing.txt");

  X509ChainPolicy policy = Policy(pki);
  X509Chain chain(policy);
  const CautionPeriod none;
  // The answer was produced a little after kNow. A good status given later than the moment asked
  // about still covers it.
  chain.VerifyCertOcspResponse(good, sub, forGood, kNow, none);
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, sub, forGood, kNow, Days(2)); }),
            CRYPT_REVOCATION_CAUTION_PERIOD);
  // One second before the recorded revocation time the certificate still passes; at that time
  // itself it counts as revoked.
  chain.VerifyCertOcspResponse(revoked, sub, forRevoked, kT1 - 1, none);
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(revoked, sub, forRevoked, kT1, none); }),
            CRYPT_CERTIFICATE_REVOKED);
  // The answer is read only for the certificate its CertID names.
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(revoked, sub, forGood, kNow, none); }),
            CRYPT_REVOCATION_STATUS_UNKNOWN);
  // A CertID identifies the issuer by hashes of its name and key, so naming the root as issuer
  // matches nothing in the answer.
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, pki.Load("ca-root"), forGood, kNow, none); }),
            CRYPT_REVOCATION_STATUS_UNKNOWN);
  // Two statuses in one response are refused outright, even though one of them is for this
  // certificate.
  EXPECT_CRYPT_DETAIL(chain.VerifyCertOcspResponse(good, sub, forBoth, kNow, none), CRYPT_INTERNAL_ERROR,
                      L"ocsp.GetSingleResponses().GetSize()>1");
  EXPECT_CRYPT_DETAIL(chain.VerifyCertOcspResponse(good, sub, JVOOcsp2Lib::OcspResponse(), kNow, none),
                      CRYPT_INVALID_PARAMETER, L"ocsp.GetSingleResponses() is empty");
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, sub, unknown, kNow, none); }),
            CRYPT_REVOCATION_STATUS_UNKNOWN);
  // The answer dates from day -350 and the certificate from day -300. The OCSP library raises this
  // error with its own code 138, shifted by CodeOf.
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, sub, early, kNow, none); }), 1138);
  // Without nextUpdate a good status never covers a moment, unless thisUpdate is the limit.
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, sub, open, kNow - kDay, none); }),
            CRYPT_REVOCATION_STATUS_UNKNOWN);
  EXPECT_EQ(CodeOf([&] { chain.VerifyCertOcspResponse(good, sub, open, kNow + kDay, none); }),
            CRYPT_REVOCATION_CAUTION_PERIOD);
  policy.SetUseThisUpdate(1);
  X509Chain byThisUpdate(policy);
  // The answer's thisUpdate is about now, later than day -1, so it settles that moment without a
  // nextUpdate. Day +1 below is later than thisUpdate and still to come.
  byThisUpdate.VerifyCertOcspResponse(good, sub, open, kNow - kDay, none);
  EXPECT_EQ(CodeOf([&] { byThisUpdate.VerifyCertOcspResponse(good, sub, open, kNow + kDay, none); }),
            CRYPT_REVOCATION_CAUTION_PERIOD);
}

// What a chain writes to the log while it builds and when it fails.
TEST(X509Chain, LogsTheBuildAndItsFailure) {
  ChainPki& pki = ChainPki::Get();
  jvo_testkit::RecordingLog::Clear();
  jvo_testkit::RecordingLog::SetMaxLevel(5);
  // The log table is process-wide state, so it is removed again below, before the checks. CodeOf
  // catches the expected exception, which lets execution reach that line.
  CryptLogger::Initialize(jvo_testkit::RecordingLog::Table());
  FileCrlClient crlClient;
  for (const char* name : {"sub-post", "root-post"}) crlClient.Serve(pki.Crl(name).der);
  X509ChainPolicy policy = Policy(pki);
  policy.SetCrlClient(&crlClient);
  // Exactly the revocation time, so the build fails, and a caution period of two days makes the
  // logged value differ from its default.
  policy.SetVerificationTime(kT1);
  policy.SetCautionPeriod(Days(2));
  X509Chain chain(policy);
  const int code = CodeOf([&] { chain.Build(pki.Load("revoked")); });
  const std::string log = jvo_testkit::RecordingLog::Dump();
  CryptLogger::Initialize(nullptr);
  EXPECT_EQ(code, CRYPT_CERTIFICATE_REVOKED);

  const std::string serial =
      jvo_testkit::RunOk({"python3", "-c", "print(int('" + pki.Cert("revoked").serial + "', 16))"}).out;
  const std::string when =
      jvo_testkit::RunOk({"date", "-u", "-d", "@" + std::to_string(kT1), "+%d.%m.%Y %H:%M:%S"}).out;
  // The elements must all be std::string for the list's type to be deduced, hence the explicit
  // conversions. The trimmed last character of serial and when is the newline printed by the
  // commands. The logged VerifyTime is kT1 itself, without the caution period added.
  for (const std::string& line :
       {"[4] Build(Cert:C=CZ,O=JVO Test,CN=revoked CertSN:" + serial.substr(0, serial.size() - 1) +
            " CertIssuer:C=CZ,O=JVO Test,CN=JVO Chain Issuing CA)",
        std::string("[5] X509ChainPolicy: RevocationOption=3"),
        std::string("[5] X509ChainPolicy: CautionPeriod(Days:Hours:Minutes:Seconds)=2:0:0:0"),
        std::string("[4] GetCrls: Retrieving CRLs..."),
        "[5] Build: X509_verify_cert(VerifyTime(UTC)=" + when.substr(0, when.size() - 1) + " Flags:12)",
        std::string("[2] Build: X509_verify_cert() failed. certificate revoked")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}
