// Pnw CMS and CAdES signatures: signed with a PKCS#12 file and with the card (PIN retry and
// blocked-PIN dialogs), co-signed, upgraded with time stamps (directly and through tinyproxy),
// read back through the Cms and Cades handles, and judged by openssl cms and openssl ts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "PnwSigner.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TestCard.h"

namespace pnw_signing_test {

using apitest::Code;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

// Files share one folder and are told apart by name alone, so a name used again overwrites the
// earlier file. Helpers with fixed names, such as OpensslVerify and Signers, must therefore not
// run on two threads at once.
std::string Path(const std::string& name) { return padestest::Dir() + "/" + name; }

using padestest::Base64;
using padestest::CountOf;
using padestest::Take;
using padestest::TokenVerifies;
using padestest::Unbase64;

// What `openssl cms -verify` says of a Base64 signature: "" when it verifies (and, for an
// enveloping one, gives back the content), else its error output.
std::string OpensslVerify(const std::string& base64, const std::string& content, bool detached, bool cades,
                          const std::string& caFile) {
  // The same three files serve each call; both inputs are written afresh, while verify.out can
  // still hold the result of an earlier call.
  const std::string sig = Path("verify.p7s");
  const std::string data = Path("verify.data");
  const std::string out = Path("verify.out");
  WriteFile(sig, Unbase64(base64));
  WriteFile(data, content);
  // Without -binary openssl would treat the content as text and convert its line ends, which
  // breaks the digest of random bytes. The purpose "any" keeps the check from demanding a
  // certificate meant for e-mail.
  std::vector<std::string> argv = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig,
                                   "-CAfile", caFile, "-purpose", "any", "-out", out};
  // With -cades openssl also requires the signed attribute that ties the signature to its signing
  // certificate, so a plain CMS signature must not be checked with it.
  if (cades) argv.push_back("-cades");
  // Only a detached signature gets the content from outside. For an enveloping one the output file
  // can come only from the signature itself, so the comparison below tests the content it carries.
  if (detached) argv.insert(argv.end(), {"-content", data});
  const jvo_testkit::CommandResult r = RunCommand(argv);
  // This has to come before verify.out is read: after a failure that file may be left from an
  // earlier call with the same content and would look like success.
  if (r.exitCode != 0) return "openssl cms: " + r.err;
  if (ReadFile(out) != content) return "openssl cms gave other content";
  return "";
}

// The signers of a Base64 signature as openssl asn1parse finds them.
std::vector<jvo_testkit::CmsSignerParts> Signers(const std::string& base64) {
  const std::string sig = Path("parts.p7s");
  WriteFile(sig, Unbase64(base64));
  return jvo_testkit::CmsSigners(sig);
}

// The time-stamp options, with the shared PKI's root trusted.
long SetTimeStamp(const std::string& url, int connection = 1, const std::wstring& proxy = L"",
                  const wchar_t* proxyUser = nullptr, const wchar_t* proxyPassword = nullptr, int method = 1,
                  const wchar_t* user = nullptr, const wchar_t* password = nullptr) {
  padestest::TrustTestRoot();
  return padestest::SetPnwTimeStamp(url, connection, proxy, proxyUser, proxyPassword, method, user, password);
}

// Holds an open store on the signer's PKCS#12 for the length of a scope. The constructor reports a
// failed open with EXPECT because the ASSERT macros return a value and cannot be used there, so
// the test goes on with whatever handle it got. The destructor closes the handle, so the struct is
// passed by reference: a copy would close it a second time.
struct Pkcs12Store {
  Pkcs12Store() {
    EXPECT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &store), 0);
  }
  ~Pkcs12Store() { PnwCloseCertStore(store); }
  CERTSTORE__* store = nullptr;
};

// The signer's certificate as PnwGetCmsSignatureCertificateDer and friends give it.
std::string CmsSignerDer(const std::string& base64, unsigned long index) {
  // The DER is read only after the CMS handle is closed, so the buffer has to be independent of
  // the handle it came from.
  CMS__* cms = nullptr;
  EXPECT_EQ(PnwOpenCms(base64.c_str(), &cms), 0);
  unsigned char* der = nullptr;
  unsigned long length = 0;
  EXPECT_EQ(PnwGetCmsSignatureCertificateDer(cms, index, &der, &length), 0);
  EXPECT_EQ(PnwCloseCms(cms), 0);
  return Take(der, length);
}

// Works in stages that build on each other: new signatures of four kinds, co-signatures made from
// them, time-stamped ones, then refusals. The time-stamp options are state of the whole process,
// so whether a call is refused or stamped depends on the last change made to them before it.
TEST(PnwCades, SignCoSignUpgradeAndRead) {
  const jvo_testkit::PkiCert& signer = padestest::Signer();
  const std::string caFile = padestest::Pki().ChainPem("padessigner");
  const std::string signerDer = ReadFile(signer.certDer);
  const std::string pem = ReadFile(signer.certPem);
  // The 18 bytes of text are followed by random ones, so the first 64 bytes searched for below
  // include 46 random bytes and cannot turn up in a signature by chance.
  const std::string content = "Smlouva k podpisu\n" + jvo_testkit::RandomBytes(3000);
  const std::string content64 = Base64(content);
  Pkcs12Store p12;
  // Options left by an earlier test would let the CAdES-T calls below succeed where a refusal is
  // expected.
  PenwickLib::PnwSigner().ClearTimeStampOptions();

  // Every kind of new signature, as openssl reads it.
  struct Case {
    const char* name;
    // The CAdES functions take a profile as an extra first argument. Lambdas without captures fix
    // it to 1 and convert to this plain function pointer, so all four kinds go through one loop.
    long (*sign)(CERTSTORE__*, const char*, const char*, char**);
    bool detached, cades;
  } cases[] = {
      {"cms", PnwSignCms, false, false},
      {"cms detached", PnwSignCmsDetached, true, false},
      {"cades", [](CERTSTORE__* s, const char* c, const char* d, char** o) { return PnwSignCades(1, s, c, d, o); },
       false, true},
      {"cades detached",
       [](CERTSTORE__* s, const char* c, const char* d, char** o) { return PnwSignCadesDetached(1, s, c, d, o); },
       true, true},
  };
  // Later stages pick signatures by their row in the table: 0 is CMS, 1 detached CMS, 2 CAdES, 3
  // detached CAdES. A row added or moved above these changes what they test.
  std::vector<std::string> made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* out = nullptr;
    ASSERT_EQ(c.sign(p12.store, pem.c_str(), content64.c_str(), &out), 0);
    made.push_back(Take(out));
    // The library's Base64 comes as one line, without breaks.
    EXPECT_EQ(made.back().find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(OpensslVerify(made.back(), content, c.detached, c.cades, caFile), "");
    EXPECT_EQ(CmsSignerDer(made.back(), 0), signerDer);
    const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(made.back());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(parts[0].timeStamps.empty());
  }
  // The detached signature does not carry the content.
  EXPECT_EQ(Unbase64(made[1]).find(content.substr(0, 64)), std::string::npos);
  // The counterpart of the check above: the same 64 bytes are found in the enveloping signature,
  // which shows that the search can find them when they are there.
  EXPECT_NE(Unbase64(made[0]).find(content.substr(0, 64)), std::string::npos);

  // Co-signing: two signers, both accepted by openssl.
  char* out = nullptr;
  // The enveloping signature brings its own content, so none is passed. The detached one below
  // needs the original content again, because the new signer's digest is made over it.
  ASSERT_EQ(PnwCoSignCms(p12.store, pem.c_str(), made[0].c_str(), &out), 0);
  const std::string cosigned = Take(out);
  ASSERT_EQ(PnwCoSignCadesDetached(1, p12.store, pem.c_str(), made[3].c_str(), content64.c_str(), &out), 0);
  const std::string cosignedDetached = Take(out);
  for (const std::string* s : {&cosigned, &cosignedDetached}) {
    CMS__* cms = nullptr;
    unsigned long count = 0;
    ASSERT_EQ(PnwOpenCms(s->c_str(), &cms), 0);
    EXPECT_EQ(PnwGetCmsCountSignatures(cms, &count), 0);
    EXPECT_EQ(count, 2u);
    CERT__* cert = nullptr;
    // Indexes count from 0: with two signers, 1 is the last valid one and 2 the first that is
    // refused.
    EXPECT_EQ(PnwGetCmsSignatureCertificate(cms, 1, &cert), 0);
    EXPECT_EQ(PnwFreeCertificate(cert), 0);
    EXPECT_EQ(PnwGetCmsSignatureCertificate(cms, 2, &cert), Code(0x87810067));
    EXPECT_EQ(PnwCloseCms(cms), 0);
  }
  // openssl accepts a CMS only when each of its signers verifies, so these two checks cover the
  // first signature as well as the added one.
  EXPECT_EQ(OpensslVerify(cosigned, content, false, false, caFile), "");
  EXPECT_EQ(OpensslVerify(cosignedDetached, content, true, true, caFile), "");

  // CAdES-T: without options refused by the crypto library; a profile 1 signature stays without
  // time stamp while options are set; upgrades add one token per signer each time.
  out = nullptr;
  // Profile 2 asks for a time stamp. The out pointer is cleared first, so the null check after
  // both refusals shows that neither left a result behind.
  EXPECT_EQ(PnwSignCades(2, p12.store, pem.c_str(), content64.c_str(), &out), Code(0x87810066));
  EXPECT_EQ(PnwUpgradeCades(2, made[2].c_str(), &out), Code(0x87810066));
  EXPECT_EQ(out, nullptr);
  jvo_testkit::TsaServer& tsa = padestest::Tsa();
  ASSERT_EQ(SetTimeStamp(tsa.Url()), 0);
  ASSERT_EQ(PnwSignCades(1, p12.store, pem.c_str(), content64.c_str(), &out), 0);
  EXPECT_TRUE(Signers(Take(out))[0].timeStamps.empty());
  ASSERT_EQ(PnwSignCadesDetached(2, p12.store, pem.c_str(), content64.c_str(), &out), 0);
  const std::string withStamp = Take(out);
  EXPECT_EQ(OpensslVerify(withStamp, content, true, true, caFile), "");
  ASSERT_EQ(PnwUpgradeCades(2, made[2].c_str(), &out), 0);
  const std::string upgraded = Take(out);
  // The input already has one stamp, and the upgrade adds to it instead of replacing it, which
  // gives the row with two stamps in the table below.
  ASSERT_EQ(PnwUpgradeCadesDetached(2, withStamp.c_str(), content64.c_str(), &out), 0);
  const std::string twice = Take(out);
  EXPECT_EQ(OpensslVerify(upgraded, content, false, true, caFile), "");
  struct Stamped {
    const std::string* signature;
    unsigned long stamps;
  } stamped[] = {{&withStamp, 1}, {&upgraded, 1}, {&twice, 2}, {&made[2], 0}};
  for (const Stamped& s : stamped) {
    SCOPED_TRACE(s.stamps);
    const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(*s.signature);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].timeStamps.size(), s.stamps);
    CADES__* cades = nullptr;
    ASSERT_EQ(PnwOpenCades(s.signature->c_str(), &cades), 0);
    int profile = 0;
    // The 9 is a value no row expects, so a call that reports success without writing the count is
    // noticed, above all where the count should be 0.
    unsigned long count = 9;
    EXPECT_EQ(PnwGetCadesSignatureProfile(cades, 0, &profile), 0);
    // The profile follows from the stamps found: one or more reads as 2, none as 1.
    EXPECT_EQ(profile, s.stamps ? 2 : 1);
    EXPECT_EQ(PnwGetCadesSignatureCountTimeStamps(cades, 0, &count), 0);
    EXPECT_EQ(count, s.stamps);
    for (unsigned long j = 0; j < s.stamps; ++j) {
      unsigned char* der = nullptr;
      unsigned long length = 0;
      ASSERT_EQ(PnwGetCadesSignatureTimeStampDer(cades, 0, j, &der, &length), 0);
      const std::string token = Take(der, length);
      // The tokens must come in the order in which openssl finds them. Each covers the signer's
      // signature value and not the content, so both tokens of the twice stamped signature verify
      // against the same bytes.
      EXPECT_EQ(token, parts[0].timeStamps[j]);
      EXPECT_EQ(TokenVerifies(token, parts[0].signature, tsa.CaFile()), "");
    }
    // Both outputs start with wrong values, an address that is not a DER buffer and a length of 7,
    // so the branch for no stamps can tell that the call really reset them.
    unsigned char* der = reinterpret_cast<unsigned char*>(&count);
    unsigned long length = 7;
    TIMESTAMP__* stamp = nullptr;
    if (s.stamps) {
      // With stamps present, an index equal to their number is out of range and is an error. With
      // none at all, index 0 succeeds instead and gives null and length 0, as the other branch
      // expects.
      EXPECT_EQ(PnwGetCadesSignatureTimeStampDer(cades, 0, s.stamps, &der, &length), Code(0x87810067));
      EXPECT_EQ(PnwGetCadesSignatureTimeStamp(cades, 0, 0, &stamp), 0);
      EXPECT_EQ(PnwFreeTimeStamp(stamp), 0);
    } else {
      EXPECT_EQ(PnwGetCadesSignatureTimeStampDer(cades, 0, 0, &der, &length), 0);
      EXPECT_EQ(der, nullptr);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(PnwGetCadesSignatureTimeStamp(cades, 0, 0, &stamp), 0);
      EXPECT_EQ(stamp, nullptr);
    }
    EXPECT_EQ(PnwGetCadesSignatureProfile(cades, 1, &profile), Code(0x87810067));
    EXPECT_EQ(PnwCloseCades(cades), 0);
  }

  // Refusals.
  CERTSTORE__* pemStore = nullptr;
  // A store opened from the PEM certificate has no private key, which the first refusal relies on.
  ASSERT_EQ(PnwOpenMemCertStorePem(pem.c_str(), &pemStore), 0);
  CADES__* cades = nullptr;
  ASSERT_EQ(PnwOpenCades(made[2].c_str(), &cades), 0);
  CMS__* cms = nullptr;
  unsigned long count = 0;
  PnwTimeStampOptions badConnection{};
  badConnection.connectionType = 3;
  badConnection.authenticationMethod = 1;
  // A handle that was valid once and is now freed: the options must turn it down by looking it up,
  // since the pointer itself is not null.
  CERT__* dead = nullptr;
  ASSERT_EQ(PnwLoadCertificatePem(pem.c_str(), &dead), 0);
  ASSERT_EQ(PnwFreeCertificate(dead), 0);
  PnwTimeStampOptions badCertificate{};
  badCertificate.connectionType = 1;
  badCertificate.authenticationMethod = 3;
  badCertificate.certificate = &dead;
  out = nullptr;
  // The calls run while this table is being filled, from top to bottom, and later rows depend on
  // earlier ones. The freed certificate is refused and also removes the options set before, so the
  // upgrade after it fails; the options are then set again, and connection type 3 removes them
  // once more. Moving a row can change the result of those below it.
  struct Refusal {
    const char* name;
    long rc;
    long expected;
  } refusals[] = {
      {"no private key", PnwSignCms(pemStore, pem.c_str(), content64.c_str(), &out), Code(0x8781006A)},
      {"no store", PnwSignCadesDetached(1, nullptr, pem.c_str(), content64.c_str(), &out), PNW_E_HANDLE},
      {"store of another class", PnwSignCms(reinterpret_cast<CERTSTORE__*>(cades), pem.c_str(), "", &out),
       PNW_E_HANDLE},
      {"no content", PnwCoSignCmsDetached(p12.store, pem.c_str(), made[1].c_str(), nullptr, &out), PNW_E_PARAMETER},
      {"no out", PnwSignCms(p12.store, pem.c_str(), content64.c_str(), nullptr), PNW_E_PARAMETER},
      {"no upgrade content", PnwUpgradeCadesDetached(2, made[3].c_str(), nullptr, &out), PNW_E_PARAMETER},
      {"bad Base64", PnwOpenCms("@@@", &cms), Code(0x8781006F)},
      {"cades as cms", PnwGetCmsCountSignatures(reinterpret_cast<CMS__*>(cades), &count), PNW_E_HANDLE},
      {"bad handle first", PnwGetCadesSignatureProfile(nullptr, 0, nullptr), PNW_E_HANDLE},
      {"no record", PnwSetTimeStampOptions(nullptr), PNW_E_PARAMETER},
      {"freed certificate", PnwSetTimeStampOptions(&badCertificate), PNW_E_HANDLE},
      {"no options after it", PnwUpgradeCades(2, made[2].c_str(), &out), Code(0x87810066)},
      {"options again", SetTimeStamp(tsa.Url()), 0},
      {"connection 3", PnwSetTimeStampOptions(&badConnection), PNW_E_PARAMETER},
      {"options removed", PnwUpgradeCades(2, made[2].c_str(), &out), Code(0x87810066)},
  };
  // The calls are all done by now; the loop only compares their results.
  for (const Refusal& r : refusals) EXPECT_EQ(r.rc, r.expected) << r.name;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cms, nullptr);
  // Type 0 is what the signer reports when it holds no options, here after the refused connection
  // type.
  EXPECT_EQ(PenwickLib::PnwSigner().GetConnectionType(), 0);
  EXPECT_EQ(PnwCloseCades(cades), 0);
  EXPECT_EQ(PnwCloseCertStore(pemStore), 0);
}

// Detached signatures digest the Base64 content block by block as it is decoded: a content of
// many blocks, in the base64 tool's lines, signs as openssl reads it. A text cut short at its end
// (found after the blocks before it were digested) is the Base64 decoding error, and a text
// without content the missing content, as when the content is decoded whole first.
TEST(PnwCades, DetachedContentDigestedAsItIsDecoded) {
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string caFile = padestest::Pki().ChainPem("padessigner");
  // 300000 is a multiple of 3, so the Base64 is exactly 400000 characters without padding. In
  // lines of 76 that makes 5263 full lines and a last one of 12 characters.
  const std::string content = jvo_testkit::RandomBytes(300000);
  WriteFile(Path("large.bin"), content);
  const std::string lines = RunOk({"base64", "-w", "76", Path("large.bin")}).out;
  ASSERT_EQ(lines.find('='), std::string::npos);  // 300000 bytes: whole groups, cut below
  Pkcs12Store p12;
  PenwickLib::PnwSigner().ClearTimeStampOptions();
  using Sign = long (*)(CERTSTORE__*, const char*, const char*, char**);
  // The enveloping kind is in the table for the refusals alone: it must answer the same codes for
  // bad text as the detached kinds, so a caller sees no difference between the two ways of
  // decoding.
  struct Kind {
    const char* name;
    Sign sign;
    bool detached, cades;
  } kinds[] = {
      {"cms detached", PnwSignCmsDetached, true, false},
      {"cades detached",
       [](CERTSTORE__* s, const char* c, const char* d, char** o) { return PnwSignCadesDetached(1, s, c, d, o); },
       true, true},
      {"cms", PnwSignCms, false, false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    char* out = nullptr;
    if (k.detached) {
      ASSERT_EQ(k.sign(p12.store, pem.c_str(), lines.c_str(), &out), 0);
      EXPECT_EQ(OpensslVerify(Take(out), content, true, k.cades, caFile), "");
    }
    struct Refusal {
      std::string text;
      long expected;
    } refusals[] = {
        {lines.substr(0, lines.size() - 2), Code(0x8781006F)},  // the last group cut short
        {"QQ", Code(0x8781006F)},
        {"", Code(0x87810079)},
        {"*\r\n", Code(0x87810079)},
        {"QQ==", 0},  // one byte
    };
    for (const Refusal& r : refusals) {
      out = nullptr;
      EXPECT_EQ(k.sign(p12.store, pem.c_str(), r.text.c_str(), &out), r.expected) << r.text.size();
      // A result is handed out exactly when the call succeeds, even if the failure came after much
      // of the content was digested. The free below therefore also runs with null.
      EXPECT_EQ(out != nullptr, r.expected == 0);
      PnwFreeBuffer(out);
    }
  }
}

// Time stamps through tinyproxy from an authority that wants Basic credentials.
TEST(PnwCades, TimeStampThroughProxyWithCredentials) {
  // The authority and the proxy each want their own name and password, and both sets travel in the
  // same options.
  jvo_testkit::TsaOptions options;
  options.basicAuth = "razitko:tajne heslo";
  jvo_testkit::TsaServer tsa(padestest::Pki(), Path("tsa-basic"), options);
  tsa.Start();
  jvo_testkit::Tinyproxy proxy(Path("proxy"));
  proxy.Start("pruchod", "brana");
  const std::wstring address = L"http://127.0.0.1:" + std::to_wstring(proxy.Port());
  Pkcs12Store p12;
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string content64 = Base64("obsah");
  // Each failing row has one wrong password, the proxy's or the authority's, so the failure can be
  // laid to that one. Both refusals reach the caller as the same code.
  struct Case {
    const wchar_t *proxyPassword, *password;
    long expected;
  } cases[] = {
      {L"brana", L"tajne heslo", 0},
      {L"spatne", L"tajne heslo", Code(0x8783007D)},  // 401 from the proxy (which then resets)
      {L"brana", L"spatne", Code(0x8783007D)},         // 401 from the authority
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_EQ(SetTimeStamp(tsa.Url(), 2, address, L"pruchod", c.proxyPassword, 2, L"razitko", c.password), 0);
    char* out = nullptr;
    EXPECT_EQ(PnwSignCades(2, p12.store, pem.c_str(), content64.c_str(), &out), c.expected);
    const std::string signature = Take(out);
    if (c.expected == 0) {
      const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(signature);
      ASSERT_EQ(parts.size(), 1u);
      ASSERT_EQ(parts[0].timeStamps.size(), 1u);
      EXPECT_EQ(TokenVerifies(parts[0].timeStamps[0], parts[0].signature, tsa.CaFile()), "");
    }
  }
  // The stamp alone would not show which way the request went. The authority's port in the proxy's
  // log shows that it passed through the proxy.
  EXPECT_NE(proxy.Log().find("127.0.0.1:" + std::to_string(tsa.Port())), std::string::npos) << proxy.Log();
  // The options name a server and a proxy that belong to this test, so the next test must not
  // inherit them.
  PenwickLib::PnwSigner().ClearTimeStampOptions();
}

// Options replaced on one thread while others sign with time stamps: the new options take the
// place of the old ones in one step, so every signature has options, and a signature keeps the
// ones it started with (ASan reports any use of a released client).
TEST(PnwCades, OptionsReplacedWhileSigning) {
  jvo_testkit::TsaServer& tsa = padestest::Tsa();
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string content64 = Base64("obsah");
  // Set before any thread starts; otherwise the first signature could run ahead of the replacer
  // and find no options.
  ASSERT_EQ(SetTimeStamp(tsa.Url()), 0);
  std::atomic<bool> signing{true};
  std::thread replacer([&] {
    // The authentication method alternates between 1 and 2 (i = 0 gives 1, i = 1 gives 2), so
    // consecutive options really differ. The loop has no pause, to make replacements fall within
    // running signatures.
    for (int i = 0; signing; ++i) EXPECT_EQ(SetTimeStamp(tsa.Url(), 1, L"", nullptr, nullptr, 1 + i % 2, L"u", L"p"), 0);
  });
  std::vector<std::string> signatures[2];
  Pkcs12Store stores[2];  // a store handle per thread (made here: they write one PKCS#12 file)
  // Each thread fills its own vector and uses its own store, so the process-wide time-stamp
  // options are what the signatures share with the replacer. A failed signature is reported and
  // left out, which keeps the checks below to real ones.
  auto sign = [&](std::vector<std::string>& made, Pkcs12Store& p12) {
    for (int i = 0; i < 5; ++i) {
      char* out = nullptr;
      const long rc = PnwSignCades(2, p12.store, pem.c_str(), content64.c_str(), &out);
      EXPECT_EQ(rc, 0) << std::hex << rc;
      if (rc == 0) made.push_back(Take(out));
    }
  };
  std::thread other([&] { sign(signatures[1], stores[1]); });
  sign(signatures[0], stores[0]);
  other.join();
  // The flag falls only after both signing threads are through, so options are being replaced
  // until the last signature is made. The replacer is joined before the options are cleared, or it
  // could set them again.
  signing = false;
  replacer.join();
  // Checked only after the threads have ended, because Signers writes the same file on each call.
  for (const std::vector<std::string>& made : signatures) {
    for (const std::string& signature : made) {
      const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(signature);
      ASSERT_EQ(parts.size(), 1u);
      ASSERT_EQ(parts[0].timeStamps.size(), 1u);
      EXPECT_EQ(TokenVerifies(parts[0].timeStamps[0], parts[0].signature, tsa.CaFile()), "");
    }
  }
  PenwickLib::PnwSigner().ClearTimeStampOptions();
}

using Card = padestest::PnwCard;

// The card: a wrong PIN with a retry, a refused retry, a blocked PIN, and the logout after a
// signature whose time stamp failed.
TEST(PnwCades, CardPinDialogsAndLogout) {
  Card c("card-signer", "Card Signer");
  jvo_testkit::TestCard& card = c.card;
  jvo_testkit::PinDialog& pin = c.pin;
  jvo_testkit::SigningDialogs& dialogs = c.dialogs;
  CERTSTORE__* store = c.store;
  const std::string& pem = c.pem;
  const std::string content = "Podepsano kartou";
  const std::string content64 = Base64(content);
  PenwickLib::PnwSigner().ClearTimeStampOptions();

  using jvo_testkit::PinAnswer;
  // The last three numbers are the PIN prompts, the retry questions and the message boxes a row
  // must cause. "Wrong, then right" prompts for 0000, asks once, and prompts again for 1234: 2, 1,
  // 0. A blocked PIN ends after one prompt with a message and no question, although the PIN typed
  // is the right one.
  struct Case {
    const char* name;
    std::vector<PinAnswer> pins;
    bool yes, locked;
    long expected;
    size_t prompts, questions, messages;
  } cases[] = {
      {"wrong, then right", {PinAnswer::Pin("0000"), PinAnswer::Pin("1234")}, true, false, 0, 2, 1, 0},
      {"wrong, no retry", {PinAnswer::Pin("0000")}, false, false, Code(0x87810082), 1, 1, 0},
      {"blocked", {PinAnswer::Pin("1234")}, true, true, Code(0x87810081), 1, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pin.SetAnswers(k.pins);
    jvo_testkit::DialogAnswers answers;
    answers.yes = k.yes;
    dialogs.SetAnswers(answers);
    dialogs.ClearCalls();
    jvo_testkit::CardBehaviour behaviour;
    behaviour.pinLocked = k.locked;
    // Set in each round, also when nothing is locked, so that no row depends on the card's state
    // in the one before.
    card.SetBehaviour("Pnw Card", behaviour);
    char* out = nullptr;
    EXPECT_EQ(PnwSignCadesDetached(1, store, pem.c_str(), content64.c_str(), &out), k.expected);
    const std::string signature = Take(out);
    if (k.expected == 0) {
      EXPECT_EQ(OpensslVerify(signature, content, true, true, padestest::Pki().ChainPem("card-signer")), "");
    }
    EXPECT_EQ(CountOf(pin.Calls(), "PINDialogP"), k.prompts);
    const std::vector<std::string> shown = dialogs.Calls();
    // The kind of dialog and its text are counted separately and must agree, so a question with
    // another text, or the text in another dialog, fails.
    EXPECT_EQ(CountOf(shown, "YesNoDialog "), k.questions);
    EXPECT_EQ(CountOf(shown, "Entered incorrect PIN. Do you wish to try to enter PIN once more?"), k.questions);
    EXPECT_EQ(CountOf(shown, "MessageBox "), k.messages);
    EXPECT_EQ(CountOf(shown, "PIN is blocked."), k.messages);
  }
  // The last row left the PIN locked, and the login below has to succeed.
  card.ClearBehaviour("Pnw Card");

  // The authority is gone: the signature fails at its time stamp, and the card is logged out.
  pin.SetAnswers({PinAnswer::Pin("1234")});
  // Nothing is started on this port, so the request for the stamp fails after the card has already
  // signed.
  ASSERT_EQ(SetTimeStamp("http://127.0.0.1:" + std::to_string(jvo_testkit::FreePort()) + "/tsa"), 0);
  card.StartTrace();
  char* out = nullptr;
  // The mask keeps the error family and drops the detail, which depends on how the connection
  // fails: 0x8783007D, for instance, would become 0x87830000.
  EXPECT_EQ(PnwSignCades(2, store, pem.c_str(), content64.c_str(), &out) & 0xFFFF0000L, PNW_E_TSP_BASE);
  EXPECT_EQ(out, nullptr);
  const std::vector<std::string> trace = card.Trace();
  // The trace was started just before this one signature. One login matched by one logout shows
  // that the failure after signing does not leave the card logged in.
  EXPECT_EQ(CountOf(trace, "C_Login"), 1u);
  EXPECT_EQ(CountOf(trace, "C_Logout"), 1u);
}

std::string WriteDecoded(const std::string& base64, const std::string& name) {
  WriteFile(Path(name), Unbase64(base64));
  return Path(name);
}

// PAdES on the card: a visible signature with a wrong PIN retried, its signature time stamp
// through tinyproxy from an authority that wants Basic credentials; a second signer's signature
// stamped afterwards; a document time stamp; and the refusals.
TEST(PnwPades, SignAndTimeStampThroughTheJvopdfInterface) {
  Card c("pades-card-signer", "Pades Card Signer");
  jvo_testkit::TsaOptions tsaOptions;
  tsaOptions.basicAuth = "razitko:tajne";
  jvo_testkit::TsaServer tsa(padestest::Pki(), Path("pades-tsa"), tsaOptions);
  tsa.Start();
  jvo_testkit::Tinyproxy proxy(Path("pades-proxy"));
  proxy.Start("pruchod", "brana");
  ASSERT_EQ(SetTimeStamp(tsa.Url(), 2, L"http://127.0.0.1:" + std::to_wstring(proxy.Port()), L"pruchod", L"brana", 2,
                         L"razitko", L"tajne"),
            0);
  const std::string image = Path("pnw-stamp.png");
  RunOk({"convert", "-size", "160x80", "gradient:darkgreen-white", image});
  const std::string image64 = Base64(ReadFile(image));
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));

  // Zeroed first, so the members not named below are off or null. The structure holds plain
  // pointers to the texts and the image, which must live until the call has returned.
  PnwPadesOptions o{};
  o.signatureOptions.signatureProfile = JVOPDF_spPadesBES;
  o.signatureOptions.signerName = L"Pades Card Signer";
  o.signatureOptions.signReason = L"Souhlas";
  o.signatureOptions.certificatesIncludeOption = 1;
  o.signatureOptions.addTimeStamp = 1;
  o.signatureOptions.enableVisibleSignature = 1;
  o.page = 0;
  o.signatureRectangle = {60.0f, 600.0f, 240.0f, 90.0f};
  o.description = L"Podepsáno kartou\nPraha";
  o.signatureImageBase64 = image64.c_str();
  // The process-wide font, taken from the system (the PIN-dialog stand-in moved the root).
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  // Success after a wrong PIN needs the retry question answered with yes; this test sets no dialog
  // answer of its own for it.
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("9999"), jvo_testkit::PinAnswer::Pin("1234")});
  char* out = nullptr;
  ASSERT_EQ(PnwSignPades(&o, c.store, c.pem.c_str(), pdf64.c_str(), &out), 0) << apitest::Utf8(apitest::LastError());
  const std::string signed64 = Take(out);
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 2u);
  EXPECT_EQ(CountOf(c.dialogs.Calls(), "YesNoDialog "), 1u);
  EXPECT_NE(proxy.Log().find("127.0.0.1:" + std::to_string(tsa.Port())), std::string::npos) << proxy.Log();
  const std::string first = WriteDecoded(signed64, "pnw-pades.pdf");
  {
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(first);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_EQ(report.signatures[0].signatureValidation, "Signature is Valid.") << report.text;
    EXPECT_TRUE(report.signatures[0].totalDocumentSigned) << report.text;
    // The signature in the PDF is a detached CMS in binary form. It is put into Base64 because
    // that is what Signers takes.
    const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(Base64(padestest::SignatureValues(first).at(0)));
    ASSERT_EQ(parts.at(0).timeStamps.size(), 1u);
    EXPECT_EQ(TokenVerifies(parts[0].timeStamps[0], parts[0].signature, tsa.CaFile()), "");
  }
  const std::string kept = std::string(JVO_TEST_LIBRARY_FOLDER) + "/artefacts";
  RunOk({"mkdir", "-p", kept});
  // The page is drawn for a person to look at; the test itself checks only that a picture was
  // made. With -singlefile pdftoppm adds no page number, which is why the name checked below is
  // just this one with .png.
  RunOk({"pdftoppm", "-png", "-r", "60", "-singlefile", first, kept + "/pnw-pades-visible"});
  EXPECT_TRUE(jvo_testkit::FileExists(kept + "/pnw-pades-visible.png"));

  // A second signer (PKCS#12, invisible, no time stamp); its signature stamped afterwards.
  Pkcs12Store p12;
  const std::string p12Pem = ReadFile(padestest::Signer().certPem);
  // The time-stamp options are still set, yet this signature gets no stamp, since addTimeStamp
  // stays 0. That leaves something for PnwTimeStampPades to do.
  PnwPadesOptions plain{};
  plain.signatureOptions.certificatesIncludeOption = 1;
  ASSERT_EQ(PnwSignPades(&plain, p12.store, p12Pem.c_str(), signed64.c_str(), &out), 0)
      << apitest::Utf8(apitest::LastError());
  const std::string twice64 = Take(out);
  ASSERT_EQ(PnwTimeStampPades(twice64.c_str(), &out), 0) << apitest::Utf8(apitest::LastError());
  const std::string stamped = WriteDecoded(Take(out), "pnw-pades-stamped.pdf");
  {
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(stamped);
    ASSERT_EQ(report.signatures.size(), 2u) << report.text;
    // The second signature and the later stamp must leave the first one valid too, so both are
    // checked.
    for (const jvo_testkit::PdfSigSignature& s : report.signatures) EXPECT_TRUE(s.Valid()) << report.text;
    const std::vector<std::string> values = padestest::SignatureValues(stamped);
    // Index 1 is the second signer's signature, the one stamped afterwards.
    const std::vector<jvo_testkit::CmsSignerParts> parts = Signers(Base64(values.at(1)));
    ASSERT_EQ(parts.at(0).timeStamps.size(), 1u);
    EXPECT_EQ(TokenVerifies(parts[0].timeStamps[0], parts[0].signature, tsa.CaFile()), "");
  }

  // A document time stamp.
  PnwPadesOptions docStamp{};
  docStamp.signatureOptions.signatureProfile = JVOPDF_spDocTimeStamp;
  ASSERT_EQ(PnwSignPades(&docStamp, p12.store, p12Pem.c_str(), pdf64.c_str(), &out), 0)
      << apitest::Utf8(apitest::LastError());
  {
    const std::string file = WriteDecoded(Take(out), "pnw-doc-stamp.pdf");
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_EQ(report.signatures[0].fieldName, "DocTimeStamp_1") << report.text;
    // The signer of a document time stamp is the authority, not the owner of the store passed in.
    // Everything after the last "CN=" is taken as the name, so the common name has to be the final
    // part of the authority's subject.
    EXPECT_EQ(report.signatures[0].signerCommonName, tsa.Signer().subject.substr(tsa.Signer().subject.rfind("CN=") + 3))
        << report.text;
    EXPECT_TRUE(report.signatures[0].totalDocumentSigned) << report.text;
  }

  // Refusals; connection type 3 also removes the options.
  CERTSTORE__* pemStore = nullptr;
  ASSERT_EQ(PnwOpenMemCertStorePem(p12Pem.c_str(), &pemStore), 0);
  PnwPadesOptions nothingVisible = plain;
  nothingVisible.signatureOptions.enableVisibleSignature = 1;
  PnwTimeStampOptions badConnection{};
  badConnection.connectionType = 3;
  out = nullptr;
  // As the rows are filled in order, the row with connection type 3 takes the options away for the
  // one after it. "Not a PDF" stands before it, so that its error comes from the file and not from
  // missing options.
  struct Refusal {
    const char* name;
    long rc;
    long expected;
  } refusals[] = {
      {"no options", PnwSignPades(nullptr, p12.store, p12Pem.c_str(), pdf64.c_str(), &out), PNW_E_PARAMETER},
      {"no store", PnwSignPades(&plain, nullptr, p12Pem.c_str(), pdf64.c_str(), &out), PNW_E_HANDLE},
      {"no PDF", PnwTimeStampPades(nullptr, &out), PNW_E_PARAMETER},
      {"no PKCS#12", PnwSignPades(&plain, pemStore, p12Pem.c_str(), pdf64.c_str(), &out), JVOPDF_E_CRYPTO_APPLICATION},
      {"visible without text or image", PnwSignPades(&nothingVisible, p12.store, p12Pem.c_str(), pdf64.c_str(), &out),
       JVOPDF_E_INVALIDARG},
      {"not a PDF", PnwTimeStampPades(Base64("no PDF here").c_str(), &out), JVOPDF_E_FILE},
      {"connection 3", PnwSetTimeStampOptions(&badConnection), PNW_E_PARAMETER},
      {"no time-stamp options", PnwTimeStampPades(twice64.c_str(), &out), JVOPDF_E_NO_TIMESTAMP_OPTIONS},
      {"no font", PnwSetPadesFont(nullptr), PNW_E_PARAMETER},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.rc, r.expected) << r.name << " " << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(PnwCloseCertStore(pemStore), 0);
}

// The DER of a certificate's subject name, cut out where `openssl asn1parse` finds it: the sixth
// element of the TBSCertificate (version, serial number, algorithm, issuer, validity, subject).
std::string SubjectDer(const std::string& certDerPath) {
  const std::string der = ReadFile(certDerPath);
  std::istringstream lines(RunOk({"openssl", "asn1parse", "-inform", "DER", "-in", certDerPath}).out);
  std::string line;
  int element = 0;
  while (std::getline(lines, line)) {
    size_t offset = 0, header = 0, length = 0;
    int depth = 0;
    // Spaces in the format match any number of blanks, which copes with the padding openssl puts
    // before its numbers; lines that do not fit are skipped. Depth 0 is the certificate, depth 1
    // the TBSCertificate and depth 2 its elements.
    if (std::sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu", &offset, &depth, &header, &length) != 4 || depth != 2)
      continue;
    // Header and content are both taken, so the result is the complete name structure. The count
    // holds for certificates that state their version, as version 3 ones do; without that element
    // the sixth would be the public key.
    if (++element == 6) return der.substr(offset, header + length);
  }
  ADD_FAILURE() << "no subject in " << certDerPath;
  return "";
}

// Calls one of the getters that return bytes and checks its answer. The outputs start as a
// non-null address and a length of 7, so the getter has to write both, also when it fails; a null
// result must come with length 0.
std::string PadesBytes(long (*get)(PADES__*, unsigned long, unsigned char**, unsigned long*), PADES__* pades,
                       unsigned long index, long expected) {
  unsigned char* der = reinterpret_cast<unsigned char*>(&index);
  unsigned long length = 7;
  EXPECT_EQ(get(pades, index, &der, &length), expected);
  if (!der) {
    EXPECT_EQ(length, 0u);
  }
  return Take(der, length);
}

// The signature lists of a pdfsig signature, our PAdES-BES and document time stamp, and a PDF
// without signatures; after a list, a JVOPDF_ signature that does not fit re-opens the document
// from the interface's own copy.
TEST(PnwPades, SignatureListsOfDocuments) {
  ASSERT_EQ(PnwInitializeLibrary(L""), 0);
  const std::string plain = apitest::A4Pdf();
  const std::string byPdfsig = Path("pnw-list-pdfsig.pdf");
  jvo_testkit::PdfSigAddSignature(padestest::Nss(), plain, byPdfsig, "Podpis");
  Pkcs12Store p12;
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string plain64 = Base64(ReadFile(plain));
  // The profile is left at zero, and the table below expects the result to be listed as
  // JVOPDF_spPadesBES.
  PnwPadesOptions bes{};
  bes.signatureOptions.certificatesIncludeOption = 1;
  char* out = nullptr;
  ASSERT_EQ(PnwSignPades(&bes, p12.store, pem.c_str(), plain64.c_str(), &out), 0);
  const std::string ours64 = Take(out);
  ASSERT_EQ(SetTimeStamp(padestest::Tsa().Url()), 0);
  PnwPadesOptions docStamp{};
  docStamp.signatureOptions.signatureProfile = JVOPDF_spDocTimeStamp;
  ASSERT_EQ(PnwSignPades(&docStamp, p12.store, pem.c_str(), plain64.c_str(), &out), 0);
  const std::string stamp = WriteDecoded(Take(out), "pnw-list-stamp.pdf");
  // Only the document time stamp needed the options.
  PenwickLib::PnwSigner().ClearTimeStampOptions();

  struct Case {
    const char* name;
    std::string pdf64;
    unsigned long count;
    int profile;
    std::string subject, token;
  } cases[] = {
      {"pdfsig", Base64(ReadFile(byPdfsig)), 1, JVOPDF_spPadesBasic, "", ""},  // listed without data
      {"ours", ours64, 1, JVOPDF_spPadesBES, SubjectDer(padestest::Signer().certDer), ""},
      {"document time stamp", Base64(ReadFile(stamp)), 1, JVOPDF_spDocTimeStamp, "",
       padestest::SignatureValues(stamp).at(0)},
      {"no signature", plain64, 0, JVOPDF_spUnknown, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PADES__* pades = nullptr;
    ASSERT_EQ(PnwOpenPades(c.pdf64.c_str(), &pades), 0);
    unsigned long count = 9;
    int profile = -1;
    EXPECT_EQ(PnwGetPadesCountSignatures(pades, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(PnwGetPadesSignatureProfile(pades, 0, &profile), 0);
    EXPECT_EQ(profile, c.profile);
    // The first index past the end is no error here: the call succeeds and says unknown, unlike
    // the CAdES getter, which answers 0x87810067.
    EXPECT_EQ(PnwGetPadesSignatureProfile(pades, c.count, &profile), 0);
    EXPECT_EQ(profile, JVOPDF_spUnknown);
    // The getters for bytes and tokens do fail on a document without signatures, while the count
    // and the profile above still succeed.
    const long listed = c.count ? 0 : JVOPDF_E_NO_FILE;
    // The subject is not compared for a document time stamp, so the empty text in that row is not
    // an expectation.
    if (c.profile != JVOPDF_spDocTimeStamp) {
      EXPECT_EQ(PadesBytes(PnwGetPadesSignatureCertificateSubject, pades, 0, listed), c.subject);
    }
    // A document time stamp's token is its whole /Contents, padding included.
    const std::string contents = PadesBytes(PnwGetPadesSignatureTimeStampDer, pades, 0, listed);
    EXPECT_EQ(contents.substr(0, c.token.size()), c.token);
    // Whatever follows the token must be zero bytes. When no token is expected, the next line also
    // demands that nothing came back at all.
    EXPECT_EQ(contents.find_first_not_of('\0', c.token.size()), std::string::npos);
    EXPECT_EQ(contents.empty(), c.token.empty());
    TIMESTAMP__* token = nullptr;
    EXPECT_EQ(PnwGetPadesSignatureTimeStamp(pades, 0, &token), listed);
    EXPECT_EQ(token != nullptr, !c.token.empty());
    PnwFreeTimeStamp(token);
    // An open handle of one class must be refused by the functions of another; the opposite
    // direction, CAdES as PAdES, is tried after the loop.
    EXPECT_EQ(PnwGetCadesCountSignatures(reinterpret_cast<CADES__*>(pades), &count), PNW_E_HANDLE);
    EXPECT_EQ(PnwClosePades(pades), 0);
  }
  CADES__* cades = nullptr;
  ASSERT_EQ(PnwSignCades(1, p12.store, pem.c_str(), plain64.c_str(), &out), 0);
  ASSERT_EQ(PnwOpenCades(Take(out).c_str(), &cades), 0);
  unsigned long count = 0;
  EXPECT_EQ(PnwGetPadesCountSignatures(reinterpret_cast<PADES__*>(cades), &count), PNW_E_HANDLE);
  EXPECT_EQ(PnwCloseCades(cades), 0);
  PADES__* pades = nullptr;
  EXPECT_EQ(PnwOpenPades(Base64("no PDF here").c_str(), &pades), JVOPDF_E_FILE);
  EXPECT_EQ(pades, nullptr);

  // The list's document was decoded into a buffer released when the list was made.
  ASSERT_EQ(PnwOpenPades(ours64.c_str(), &pades), 0);
  EXPECT_EQ(PnwClosePades(pades), 0);
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES), 0);
  // The space reserved for the signature is cut so far that it does not fit, which forces the
  // document to be opened again for the next attempt.
  ASSERT_EQ(JVOPDF_ManualCorrectAllocationSpace(0.1f), 0);
  EXPECT_EQ(padestest::SignToMemory().rc, JVOPDF_E_SPACE);
  // Back to automatic sizing, or the second attempt would fail in the same way.
  ASSERT_EQ(JVOPDF_AutoCorrectAllocationSpace(), 0);
  const padestest::SignResult again = padestest::SignToMemory();
  ASSERT_EQ(again.rc, 0) << apitest::Utf8(apitest::LastError());
  WriteFile(Path("pnw-list-again.pdf"), again.document);
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(Path("pnw-list-again.pdf"));
  // One signature was in the document when it was listed and one is new, so two show that the
  // repeated signing worked on that same document, and just once.
  ASSERT_EQ(report.signatures.size(), 2u) << report.text;
  for (const jvo_testkit::PdfSigSignature& s : report.signatures) EXPECT_TRUE(s.Valid()) << report.text;
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

}  // namespace

}  // namespace pnw_signing_test
