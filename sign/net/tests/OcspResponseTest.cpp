/*
 * Tests decoding, querying and verifying OCSP responses against OpenSSL as the reference. One
 * fixture builds a PKI once per suite; its tests obtain responses from a running responder or from
 * files made offline, decode them and compare the getters with the text OpenSSL prints. Verify is
 * then tried with right and wrong signers, altered bytes, times outside the window and unsuitable
 * CA lists. A second fixture builds single responses in memory, where times and reasons can be
 * chosen exactly. Expected failures are compared by error code, with 0 standing for no exception.
 */
#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OcspTestSupport.h"
#include "jvo/ocsp/OcspResponse.h"
#include "jvo/ocsp/Utils.h"
#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/PolicyPaths.h"
#include "jvo_testkit/TestPki.h"

namespace ocsp_response_test {

using namespace JVOOcsp2Lib;
using namespace ocsp_test;
using jvo_testkit::CertSpec;
using jvo_testkit::OcspResponder;
using jvo_testkit::OcspResponderSpec;
using jvo_testkit::OcspResponseText;
using jvo_testkit::OcspSpec;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;

namespace {

// A decoding failure leaves as an exception and fails the calling test, so tests that expect one
// call Decode themselves.
OcspResponse Decoded(const std::string& der) {
  OcspResponse response;
  response.Decode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  return response;
}

OcspCertificate Cert(const PkiCert& cert) { return OcspCertificate(ReadFile(cert.certPem).c_str()); }

// The fields `openssl ocsp -resp_text` shows for one certificate.
struct TextSingle {
  // Fields missing from the text stay empty: nextUpdate, and for a certificate that is not revoked
  // also revocationTime and reason.
  std::string status, thisUpdate, nextUpdate, revocationTime, reason, nameHash, keyHash;
};

// Cuts the text into blocks, each running from one "Certificate ID:" to the next or to the end,
// and files the fields under the serial number. Callers can thus look up an answer without relying
// on the order of the response.
std::map<std::string, TextSingle> SinglesOf(const std::string& text) {
  std::map<std::string, TextSingle> singles;
  for (size_t at = text.find("Certificate ID:"); at != std::string::npos;
       at = text.find("Certificate ID:", at + 1)) {
    const size_t end = text.find("Certificate ID:", at + 1);
    // Without the cut, a field absent from this certificate could be taken from the following one.
    const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    TextSingle s;
    s.nameHash = After(block, "Issuer Name Hash:");
    s.keyHash = After(block, "Issuer Key Hash:");
    s.status = After(block, "Cert Status:");
    s.thisUpdate = After(block, "This Update:");
    if (block.find("Next Update:") != std::string::npos) s.nextUpdate = After(block, "Next Update:");
    if (block.find("Revocation Time:") != std::string::npos) {
      s.revocationTime = After(block, "Revocation Time:");
      s.reason = After(block, "Revocation Reason:");
    }
    singles[After(block, "Serial Number:")] = s;
  }
  return singles;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the detour
  // through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A PKI per test program: root, issuing CA, its OCSP signer, a good, a
// revoked and another certificate.
class OcspResponseTest : public ::testing::Test {
 protected:
  // Making keys and certificates is slow, so the tests share one PKI. Tests that issue more
  // certificates add them under names of their own and leave these alone.
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    s_pki = new TestPki(*s_dir / "pki");
    s_pki->OcspSigning("ocsp");
    s_pki->EndEntity("good");
    s_pki->EndEntity("revoked");
    s_pki->EndEntity("other");
    // The time is kept to the second, because tests compare it with what the response reports and
    // search for it in the encoded bytes.
    s_revokedAt = std::time(nullptr) - 3600;
    s_pki->Revoke("revoked", "keyCompromise", s_revokedAt);
  }
  static void TearDownTestSuite() {
    // The PKI lives inside the directory, so it goes first.
    delete s_pki;
    delete s_dir;
  }
  static const PkiCert& Ca() { return s_pki->Get("intermediate"); }
  static const PkiCert& Get(const std::string& name) { return s_pki->Get(name); }
  static std::string File(const std::string& name) { return *s_dir / name; }
  // The CA certificates a caller trusts.
  static OcspVector<OcspCertificate> TrustedCas() {
    // Root first, then the issuing CA. Verify needs the root to end the path; with the issuing CA
    // alone it fails, as a later test shows.
    OcspVector<OcspCertificate> cas;
    cas.Add(Cert(s_pki->Get("root")));
    cas.Add(Cert(Ca()));
    return cas;
  }
  // A response made offline by `openssl ocsp` for the certificates.
  static std::string Offline(const OcspResponderSpec& spec, const std::vector<std::string>& certs,
                             const std::string& fakeTime = "") {
    // Gives each response a file of its own, so that one call does not overwrite the result of
    // another.
    static int count = 0;
    std::vector<std::string> pems;
    for (const auto& c : certs) pems.push_back(Get(c).certPem);
    return jvo_testkit::MakeOcspResponse(spec, Ca().certPem, pems,
                                         File("offline" + std::to_string(++count) + ".der"), fakeTime);
  }

  static TempDir* s_dir;
  static TestPki* s_pki;
  static time_t s_revokedAt;
};
TempDir* OcspResponseTest::s_dir = nullptr;
TestPki* OcspResponseTest::s_pki = nullptr;
time_t OcspResponseTest::s_revokedAt = 0;

TEST_F(OcspResponseTest, GoodAndRevokedFromARespondentMatchOpensslAndVerify) {
  OcspResponder responder(s_dir->path());
  ASSERT_TRUE(responder.Start(OcspSpec(*s_pki, "ocsp"))) << responder.Log();
  const std::string path = File("live.der");
  const std::string der = jvo_testkit::FetchOcspResponse(
      responder.Url(), Ca().certPem, {Get("good").certPem, Get("revoked").certPem}, path);
  // The answer is already in memory and on disk, and nothing below needs the responder.
  responder.Stop();

  const std::string text = OcspResponseText(path);
  OcspResponse response = Decoded(der);
  EXPECT_EQ(response.GetStatus(), 0);
  EXPECT_EQ(response.GetStatusString(), StlString("successful"));
  // The encoded version number starts at zero: version 1 is the value 0, as the text on the next
  // line shows.
  EXPECT_EQ(response.GetVersion(), 0);
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos);
  EXPECT_EQ(response.GetProducedAt(), OpensslTime(After(text, "Produced At:")));
  // Encode must return the very bytes that were decoded, not a fresh encoding.
  EXPECT_EQ(String(response.Encode()), der);

  // Responder by name, its certificate carried.
  const std::string subject = After(Openssl({"x509", "-in", Get("ocsp").certPem, "-noout", "-subject",
                                             "-nameopt", "sep_comma_plus,utf8"}),
                                    "subject=");
  EXPECT_EQ(Narrow(response.GetResponderId().GetName()), subject);
  // A responder is identified either by name or by key hash, so the one not used stays empty.
  EXPECT_TRUE(response.GetResponderId().GetKeyHash().IsEmpty());
  ASSERT_NE(response.GetResponderCertificate(), nullptr);
  EXPECT_TRUE(*response.GetResponderCertificate() == Cert(Get("ocsp")));

  const auto singles = SinglesOf(text);
  // The map is keyed by serial, so two entries also prove that the serials differ.
  ASSERT_EQ(singles.size(), 2u);
  ASSERT_EQ(response.GetSingleResponses().GetSize(), 2u);
  for (unsigned long i = 0; i < 2; ++i) {
    const OcspSingleResponse& single = response.GetSingleResponses().GetAt(i);
    const std::string serial = single.GetCertificateSerialNumberHex().c_str();
    SCOPED_TRACE(serial);
    ASSERT_EQ(singles.count(serial), 1u);
    const TextSingle& expected = singles.at(serial);
    // The getters give lower-case hash digits and OpenSSL prints upper case.
    EXPECT_EQ(Upper(single.GetIssuerNameHashHex().c_str()), expected.nameHash);
    EXPECT_EQ(Upper(single.GetIssuerKeyHashHex().c_str()), expected.keyHash);
    EXPECT_EQ(single.GetThisUpdate(), OpensslTime(expected.thisUpdate));
    EXPECT_EQ(single.GetNextUpdate(), OpensslTime(expected.nextUpdate));
    EXPECT_EQ(single.GetCertStatus(), expected.status == "good" ? 0 : 1);
    if (expected.status == "revoked") {
      EXPECT_EQ(single.GetRevocationTime(), OpensslTime(expected.revocationTime));
      EXPECT_EQ(single.GetRevocationTime(), s_revokedAt);
      EXPECT_EQ(expected.reason, "keyCompromise (0x1)");
      EXPECT_EQ(single.GetRevocationReason(), 1);
    } else {
      EXPECT_EQ(expected.status, "good");
      // Zero stands for no revocation time and -1 for no reason. Zero would not do for the reason,
      // since it is itself a valid reason code.
      EXPECT_EQ(single.GetRevocationTime(), 0);
      EXPECT_EQ(single.GetRevocationReason(), -1);
    }
  }

  // The caller asks by certificate and gets that certificate's answer.
  const OcspCertificate ca = Cert(Ca());
  // Asking by certificate also needs the issuer, because a response identifies a certificate by
  // hashes of the issuer's name and key together with the serial.
  const OcspSingleResponse& good = response.GetSingleResponse(Cert(Get("good")), ca);
  EXPECT_EQ(good.GetCertificateSerialNumberHex(), StlString(Get("good").serial.c_str()));
  EXPECT_EQ(good.GetCertStatus(), OcspSingleResponse::ocspCertStatusGood);
  const OcspSingleResponse& revoked = response.GetSingleResponse(Cert(Get("revoked")), ca);
  EXPECT_EQ(revoked.GetCertStatus(), OcspSingleResponse::ocspCertStatusRevoked);
  EXPECT_EQ(revoked.GetCertificateSerialNumberHex(), StlString(Get("revoked").serial.c_str()));

  OcspVector<OcspCertificate> cas = TrustedCas();
  EXPECT_NO_THROW(response.Verify(&cas));
  // A CA named twice counts once.
  cas.Add(Cert(Ca()));
  EXPECT_NO_THROW(response.Verify(&cas));
}

TEST_F(OcspResponseTest, RefusesSignersTheCaDidNotAuthorise) {
  // An end-entity certificate of the CA without the OCSP-signing usage.
  s_pki->EndEntity("plain");
  // A self-signed look-alike of the real signer.
  CertSpec rogue;
  // The subject imitates the real signer's name, so a check that compared names alone would accept
  // this certificate.
  rogue.subject = "/C=CZ/O=JVO Test/CN=JVO Test OCSP ocsp";
  rogue.selfSigned = true;
  rogue.ca = true;
  s_pki->Issue("rogue", rogue);
  // An OCSP signer of another CA.
  CertSpec foreign;
  foreign.subject = "/CN=Foreign CA";
  foreign.selfSigned = true;
  foreign.ca = true;
  s_pki->Issue("foreign", foreign);
  // This signer does have the OCSP-signing usage; only its issuer is wrong. It shows that the
  // usage does not suffice without the right CA.
  s_pki->OcspSigning("foreignocsp", "foreign");

  OcspVector<OcspCertificate> cas = TrustedCas();
  struct Case {
    const char* signer;
    bool noCerts;
    int code;
  } cases[] = {
      {"ocsp", false, 0},           // the delegated responder
      {"intermediate", false, 0},   // the CA itself
      {"plain", false, OCSP_E_VERIFICATION},        // no OCSP-signing usage
      {"rogue", false, OCSP_E_VERIFICATION},        // does not chain to the CAs
      {"foreignocsp", false, OCSP_E_VERIFICATION},  // authorised by another CA
      {"ocsp", true, OCSP_E_VERIFICATION},          // signer certificate not carried
  };
  // Each signer answers for the same good certificate, so the cases differ only in who signed and
  // whether the signer's certificate is included.
  for (const Case& c : cases) {
    OcspResponderSpec spec = OcspSpec(*s_pki, c.signer);
    spec.noCerts = c.noCerts;
    const OcspResponse response = Decoded(Offline(spec, {"good"}));
    EXPECT_EQ(CodeOf([&] { response.Verify(&cas); }), c.code) << c.signer << (c.noCerts ? " without certificates" : "");
  }
}

TEST_F(OcspResponseTest, RefusesTamperedResponses) {
  const std::string der = Offline(OcspSpec(*s_pki, "ocsp"), {"good", "revoked"});
  OcspVector<OcspCertificate> cas = TrustedCas();
  // The untouched response must verify first; otherwise the refusals below could have some other
  // cause.
  ASSERT_NO_THROW(Decoded(der).Verify(&cas));

  // Locate the signature and producedAt in the DER with OpenSSL.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i moves p past what it has read, so it works on a separate pointer and der itself stays
  // usable for the searches below.
  std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> parsed(
      d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())), OCSP_RESPONSE_free);
  ASSERT_TRUE(parsed);
  std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
      OCSP_response_get1_basic(parsed.get()), OCSP_BASICRESP_free);
  // The get0 functions return pointers into basic, which therefore has to stay alive while they
  // are read.
  const ASN1_OCTET_STRING* signature = OCSP_resp_get0_signature(basic.get());
  const std::string sigBytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                             static_cast<size_t>(ASN1_STRING_length(signature)));
  const ASN1_GENERALIZEDTIME* producedAt = OCSP_resp_get0_produced_at(basic.get());
  const std::string producedText(reinterpret_cast<const char*>(ASN1_STRING_get0_data(producedAt)),
                                 static_cast<size_t>(ASN1_STRING_length(producedAt)));

  struct Case {
    const char* what;
    size_t offset;
  } cases[] = {
      {"signature value", der.find(sigBytes) + sigBytes.size() / 2},
      {"producedAt", der.find(producedText) + 12},  // a digit of the minutes
      {"revocation time", 0},
  };
  // The default format gives fourteen digits in UTC; with the Z added they are the text of an
  // encoded GeneralizedTime.
  const std::string revokedTime = Utils::WideChar2String(
      Utils::ConvTime_t(&s_revokedAt, false).c_str(), false) + "Z";
  // In YYYYMMDDhhmmssZ the character at offset 10 is the tens digit of the minutes.
  cases[2].offset = der.find(revokedTime) + 10;
  for (const Case& c : cases) {
    ASSERT_LT(c.offset, der.size()) << c.what;
    std::string tampered = der;
    // Flipping the lowest bit turns a digit into its neighbour, such as 3 (0x33) into 2 (0x32).
    // The time stays well formed and the lengths do not change, so the bytes still decode and only
    // the signature can reveal the change.
    tampered[c.offset] = static_cast<char>(tampered[c.offset] ^ 0x01);
    OcspResponse response;
    ASSERT_NO_THROW(response.Decode(Bytes(tampered))) << c.what;
    // The signer is still authorised, so the code must name the signature and not the general
    // verification failure.
    EXPECT_EQ(CodeOf([&] { response.Verify(&cas); }), OCSP_E_INVALID_SIGNATURE) << c.what;
  }
}

TEST_F(OcspResponseTest, AnswersOnlyForTheCertificateItNames) {
  const OcspCertificate ca = Cert(Ca());
  const OcspCertificate good = Cert(Get("good"));
  const OcspCertificate revoked = Cert(Get("revoked"));
  OcspVector<OcspCertificate> cas = TrustedCas();

  // The asked certificate's answer, wherever it stands, for SHA-1 and
  // SHA-256 CertIDs alike.
  OcspResponder responder(s_dir->path());
  ASSERT_TRUE(responder.Start(OcspSpec(*s_pki, "ocsp"))) << responder.Log();
  // The digest is the one that hashes the issuer's name and key in the request. The lookup has to
  // follow the algorithm named in the response and not assume SHA-1.
  for (const char* digest : {"sha1", "sha256"}) {
    SCOPED_TRACE(digest);
    const std::string path = File(std::string("order-") + digest + ".der");
    const OcspResponse response = Decoded(jvo_testkit::FetchOcspResponse(
        responder.Url(), Ca().certPem, {Get("other").certPem, Get("good").certPem, Get("revoked").certPem},
        path, digest));
    EXPECT_NE(OcspResponseText(path).find(std::string("Hash Algorithm: ") + digest), std::string::npos);
    // The revoked certificate is requested last, so returning the first answer would report the
    // status of another certificate.
    EXPECT_EQ(response.GetSingleResponse(revoked, ca).GetCertStatus(), 1);
    EXPECT_EQ(response.GetSingleResponse(good, ca).GetCertificateSerialNumberHex(),
              StlString(Get("good").serial.c_str()));
    EXPECT_EQ(response.GetSingleResponse(Cert(Get("other")), ca).GetCertificateSerialNumberHex(),
              StlString(Get("other").serial.c_str()));
  }

  // A valid response about another certificate says nothing about this one.
  const OcspResponse other = Decoded(jvo_testkit::FetchOcspResponse(
      responder.Url(), Ca().certPem, {Get("other").certPem}, File("other.der")));
  responder.Stop();
  // Verify succeeds although the response is about another certificate. A caller must therefore
  // also ask for the single response of its own certificate, which is refused on the next line.
  EXPECT_NO_THROW(other.Verify(&cas));
  EXPECT_EQ(CodeOf([&] { other.GetSingleResponse(good, ca); }), OCSP_E_NO_RESPONSE);
  // The right serial under the wrong issuer does not match either.
  EXPECT_EQ(CodeOf([&] { other.GetSingleResponse(Cert(Get("other")), Cert(Get("root"))); }), OCSP_E_NO_RESPONSE);
  // An empty certificate or a null issuer is a caller's mistake and gets another code than a
  // missing answer.
  EXPECT_EQ(CodeOf([&] { other.GetSingleResponse(OcspCertificate(), ca); }), OCSP_E_BAD_PARAMETER);
  EXPECT_EQ(CodeOf([&] { other.GetSingleResponse(good.GetX509(), nullptr); }), OCSP_E_BAD_PARAMETER);
}

TEST_F(OcspResponseTest, RefusesResponsesOutsideTheirTimeWindow) {
  OcspVector<OcspCertificate> cas = TrustedCas();
  const time_t now = std::time(nullptr);
  OcspResponderSpec spec = OcspSpec(*s_pki, "ocsp");
  // Made three days ago, next update two days ago.
  const OcspResponse stale = Decoded(Offline(spec, {"good"}, "@" + std::to_string(now - 3 * 86400)));
  // The signature and signer are in order here, so the code must point to the time.
  EXPECT_EQ(CodeOf([&] { stale.Verify(&cas); }), OCSP_E_RESPONSE_NOT_TIME_VALID);
  // Made ten minutes ahead of this clock.
  const OcspResponse early = Decoded(Offline(spec, {"good"}, "@" + std::to_string(now + 600)));
  EXPECT_EQ(CodeOf([&] { early.Verify(&cas); }), OCSP_E_RESPONSE_NOT_TIME_VALID);
  // Without nextUpdate an old answer stays usable.
  spec.days = 0;
  const OcspResponse old = Decoded(Offline(spec, {"good"}, "@" + std::to_string(now - 30 * 86400)));
  EXPECT_EQ(old.GetSingleResponses().GetAt(0).GetNextUpdate(), 0);
  EXPECT_NO_THROW(old.Verify(&cas));
}

TEST_F(OcspResponseTest, ResponderIdentifiedByKey) {
  OcspResponderSpec spec = OcspSpec(*s_pki, "ocsp");
  spec.byKey = true;
  const OcspResponse response = Decoded(Offline(spec, {"good"}));
  const OcspArray<unsigned char>& hash = response.GetResponderId().GetKeyHash();
  // The key hash is kept in its encoded form: tag 0x04, length 0x14 = 20, then the 20 bytes of the
  // SHA-1, 22 in all. Users of the bare hash must skip the first two bytes, as the comparison
  // below does.
  ASSERT_EQ(hash.GetSize(), 22u);
  EXPECT_EQ(hash[0], 0x04);
  EXPECT_EQ(hash[1], 0x14);
  // The signer's key identifier is the same SHA-1 of its public key.
  EXPECT_EQ(Utils::Bin2HexStr(hash.GetData() + 2, 20, 1, nullptr),
            PlainHex(After(Openssl({"x509", "-in", Get("ocsp").certPem, "-noout", "-ext",
                                    "subjectKeyIdentifier"}),
                           "Subject Key Identifier:")));
  EXPECT_TRUE(response.GetResponderId().GetName().empty());
  ASSERT_NE(response.GetResponderCertificate(), nullptr);
  EXPECT_TRUE(*response.GetResponderCertificate() == Cert(Get("ocsp")));
  OcspVector<OcspCertificate> cas = TrustedCas();
  EXPECT_NO_THROW(response.Verify(&cas));

  // Parsing again replaces what the first parse found (no second copy, no leak).
  OcspResponse twice = response;
  const OcspArray<unsigned char> der = response.Encode();
  const unsigned char* p = der.GetData();
  OCSP_RESPONSE* raw = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.GetSize()));
  ASSERT_NE(raw, nullptr);
  // Parse leaves ownership with the caller: the same object is passed twice and freed here
  // afterwards. The checks below read the results after that, so they must not point into it.
  twice.Parse(raw);
  twice.Parse(raw);
  OCSP_RESPONSE_free(raw);
  EXPECT_EQ(twice.GetSingleResponses().GetSize(), response.GetSingleResponses().GetSize());
  EXPECT_EQ(twice.GetResponderId().GetKeyHash().GetSize(), 22u);
  ASSERT_NE(twice.GetResponderCertificate(), nullptr);

  // The identifier is part of the signed data and remains, but without the certificate the getter
  // returns null, which callers have to expect.
  spec.noCerts = true;
  const OcspResponse bare = Decoded(Offline(spec, {"good"}));
  EXPECT_EQ(bare.GetResponderId().GetKeyHash().GetSize(), 22u);
  EXPECT_EQ(bare.GetResponderCertificate(), nullptr);
}

// The responder's path keeps its CAs' policy constraints (RFC 5280 6.1): under a CA that requires
// an explicit policy, a delegated responder that asserts the CA's policy is accepted and one that
// asserts none refused, as `openssl ocsp -policy_check -policy anyPolicy` judges the responses.
TEST_F(OcspResponseTest, ResponderPathKeepsItsCasPolicyConstraints) {
  CertSpec responder;
  responder.keyUsage = "critical,digitalSignature";
  responder.extendedKeyUsage = "OCSPSigning";
  responder.extensions = {"noCheck = ignored"};  // RFC 6960 4.2.2.2.1
  responder.key = "ocsppol";                      // one key for the paths: made once
  const std::vector<jvo_testkit::PolicyPath> paths = jvo_testkit::MakePolicyPaths(*s_pki, "root", "ocsppol", responder);
  // Only paths 1 and 2 matter here: the same requirement on the CA's side, once satisfied by the
  // responder and once not.
  for (size_t i : {1, 2}) {  // explicit policy required: met, none asserted
    const jvo_testkit::PolicyPath& path = paths.at(i);
    SCOPED_TRACE(path.name);
    const std::string ca = path.cas.front();
    const std::string answered = "ocsppol-answered-" + std::to_string(i);
    CertSpec spec;
    // The certificate asked about comes from the same CA as the responder, as a delegated
    // responder answers only for the CA that issued its certificate.
    spec.issuer = ca;
    spec.key = "ocsppol";
    spec.keyUsage = "critical,digitalSignature";
    spec.extensions = {"certificatePolicies = 1.3.6.1.4.1.32473.77.1"};
    s_pki->Issue(answered, spec);
    const std::string file = File(answered + ".der");
    const OcspResponse response = Decoded(jvo_testkit::MakeOcspResponse(
        OcspSpec(*s_pki, path.leaf, ca), Get(ca).certPem, {Get(answered).certPem}, file));
    const jvo_testkit::CommandResult openssl =
        jvo_testkit::RunCommand({"openssl", "ocsp", "-respin", file, "-CAfile", Get("root").certPem, "-verify_other",
                                 Get(ca).certPem, "-policy_check", "-policy", "anyPolicy"});
    // Both output streams are searched, so it does not matter to which one the verdict is written.
    const bool verified = (openssl.out + openssl.err).find("Response verify OK") != std::string::npos;
    // OpenSSL's own verdict is fixed first, and the library is then held to it. Comparing the two
    // alone would also pass if both were wrong in the same way.
    EXPECT_EQ(verified, i == 1) << openssl.out << openssl.err;
    OcspVector<OcspCertificate> cas;
    cas.Add(Cert(Get("root")));
    cas.Add(Cert(Get(ca)));
    EXPECT_EQ(CodeOf([&] { response.Verify(&cas); }), verified ? 0 : OCSP_E_VERIFICATION);
  }
}

TEST_F(OcspResponseTest, VerifyNeedsASuccessfulResponseAndCaCertificates) {
  // A sequence of three bytes holding one enumerated value, 3, and no response body.
  const unsigned char tryLater[] = {0x30, 0x03, 0x0A, 0x01, 0x03};  // RFC 6960 OCSPResponse
  OcspResponse later;
  // An error status without a body decodes without an exception; only the calls that need the
  // basic response refuse it.
  later.Decode(tryLater, sizeof(tryLater));
  EXPECT_EQ(later.GetStatus(), 3);
  EXPECT_EQ(later.GetStatusString(), StlString("trylater"));
  EXPECT_TRUE(later.GetSingleResponses().IsEmpty());
  EXPECT_EQ(later.GetResponderCertificate(), nullptr);
  EXPECT_EQ(CodeOf([&] { later.GetBasicResponse(); }), OCSP_E_ASN1_DECODING);
  // The status is examined before the CA list: the null list passed here would otherwise give
  // OCSP_E_NO_SERVER_CERTIFICATE, as it does below.
  EXPECT_EQ(CodeOf([&] { later.Verify(nullptr); }), OCSP_E_RESPONSE_STATUS);

  const OcspResponse response = Decoded(Offline(OcspSpec(*s_pki, "ocsp"), {"good"}));
  OcspVector<OcspCertificate> none;
  EXPECT_EQ(CodeOf([&] { response.Verify(nullptr); }), OCSP_E_NO_SERVER_CERTIFICATE);
  EXPECT_EQ(CodeOf([&] { response.Verify(&none); }), OCSP_E_NO_SERVER_CERTIFICATE);
  OcspVector<OcspCertificate> withEmpty = TrustedCas();
  withEmpty.Add(OcspCertificate());
  // An empty entry fails the whole call, even though the usable CAs stand in the same list.
  EXPECT_EQ(CodeOf([&] { response.Verify(&withEmpty); }), OCSP_E_INTERNAL);
  // The issuing CA alone anchors nothing: the path must end in a given root.
  OcspVector<OcspCertificate> issuerOnly;
  issuerOnly.Add(Cert(Ca()));
  EXPECT_EQ(CodeOf([&] { response.Verify(&issuerOnly); }), OCSP_E_VERIFICATION);
  // The caller's iterator over its CA list survives the verification.
  OcspVector<OcspCertificate> cas = TrustedCas();
  // Of the two CAs one has been visited, so one must remain after Verify. Were Verify to walk the
  // list with this same iterator, the caller's position would be lost.
  OcspIterator<OcspCertificate>* it = cas.GetIterator();
  it->GetNext();
  response.Verify(&cas);
  EXPECT_TRUE(it->HasNext());

  // A successful response without single responses decodes; Verify refuses it.
  std::unique_ptr<BIO, decltype(&BIO_free_all)> certBio(BIO_new_file(Get("ocsp").certPem.c_str(), "r"),
                                                        BIO_free_all);
  std::unique_ptr<BIO, decltype(&BIO_free_all)> keyBio(BIO_new_file(Get("ocsp").keyPem.c_str(), "r"),
                                                       BIO_free_all);
  std::unique_ptr<X509, decltype(&X509_free)> signer(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(OCSP_BASICRESP_new(),
                                                                        OCSP_BASICRESP_free);
  // OpenSSL signs a basic response without entries and, with no flags set, adds the signer's
  // certificate. That is why the responder certificate is found below.
  ASSERT_EQ(OCSP_basic_sign(basic.get(), signer.get(), key.get(), EVP_sha256(), nullptr, 0), 1);
  std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> empty(
      OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()), OCSP_RESPONSE_free);
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which the test must release.
  const int length = i2d_OCSP_RESPONSE(empty.get(), &der);
  OcspResponse noSingles;
  noSingles.Decode(der, static_cast<unsigned long>(length));
  // The buffer is freed before the response is examined, so Decode must have made its own copy.
  OPENSSL_free(der);
  EXPECT_TRUE(noSingles.GetSingleResponses().IsEmpty());
  EXPECT_NE(noSingles.GetResponderCertificate(), nullptr);
  // Signer and CAs are the good ones, so the refusal comes from the missing single responses.
  EXPECT_EQ(CodeOf([&] { noSingles.Verify(&cas); }), OCSP_E_NO_RESPONSE);
}

TEST_F(OcspResponseTest, DecodeErrorsKeepTheBytes) {
  OcspResponse response;
  // Three stages have three codes: a null pointer, a size of zero, and bytes that are no response.
  EXPECT_EQ(CodeOf([&] { response.Decode(nullptr, 4); }), OCSP_E_NO_RESPONSE);
  const unsigned char junk[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(CodeOf([&] { response.Decode(junk, 0); }), OCSP_E_SIZE_MISMATCH);
  EXPECT_EQ(CodeOf([&] { response.Decode(junk, sizeof(junk)); }), OCSP_E_INVALID_RESPONSE);
  // The bytes survive the failed decode, so a non-empty Encode does not mean that the response was
  // parsed.
  EXPECT_EQ(String(response.Encode()), std::string("\x01\x02\x03"));
  EXPECT_EQ(CodeOf([&] { response.GetBasicResponse(); }), OCSP_E_ASN1_DECODING);
  EXPECT_EQ(CodeOf([&] { response.Parse(nullptr); }), OCSP_E_BAD_PARAMETER);
  // A response status without a body where a basic response is required.
  const unsigned char successfulWithoutBody[] = {0x30, 0x03, 0x0A, 0x01, 0x00};
  EXPECT_EQ(CodeOf([&] { response.Decode(successfulWithoutBody, sizeof(successfulWithoutBody)); }),
            OCSP_E_INVALID_RESPONSE);
}

TEST_F(OcspResponseTest, CopiesHashesAndBasicResponse) {
  const std::string path = File("copy.der");
  const std::string der = jvo_testkit::MakeOcspResponse(OcspSpec(*s_pki, "ocsp"), Ca().certPem,
                                                        {Get("revoked").certPem}, path);
  // The original is on the heap so that it can be deleted while its copies live on.
  auto* original = new OcspResponse(Decoded(der));
  OcspResponse copy(*original);
  OcspResponse assigned;
  assigned = *original;
  // Self-assignment must not release the contents before copying them; the checks on assigned
  // below would notice.
  assigned = assigned;
  EXPECT_TRUE(copy == *original);
  EXPECT_FALSE(copy != assigned);
  // Equal content at different addresses shows a deep copy. A shared pointer would dangle after
  // the delete that follows.
  EXPECT_NE(copy.GetResponderCertificate(), original->GetResponderCertificate());
  delete original;
  ASSERT_NE(copy.GetResponderCertificate(), nullptr);
  EXPECT_TRUE(*copy.GetResponderCertificate() == Cert(Get("ocsp")));
  ASSERT_EQ(assigned.GetSingleResponses().GetSize(), 1u);
  const OcspSingleResponse& single = assigned.GetSingleResponses().GetAt(0);
  EXPECT_EQ(single.GetRevocationTime(), s_revokedAt);
  EXPECT_EQ(single.GetCertificateSerialNumberHex(), StlString(Get("revoked").serial.c_str()));
  EXPECT_EQ(Narrow(copy.GetResponderId().GetName()), Narrow(assigned.GetResponderId().GetName()));

  // SHA-1 of the whole response, as `openssl dgst` sees the file.
  EXPECT_EQ(copy.GetSHA1Hash().GetSize(), 20u);
  // With -r OpenSSL prints the digest first and then the file name, so the first word is the hash.
  EXPECT_EQ(copy.GetSHA1HashHex().c_str(), FirstWord(Openssl({"dgst", "-sha1", "-r", path})));
  // The basic response is the inner part, encoded as it stood.
  EXPECT_NE(der.find(String(copy.GetBasicResponse())), std::string::npos);

  // A response without responder certificate copies as one.
  const unsigned char tryLater[] = {0x30, 0x03, 0x0A, 0x01, 0x03};
  OcspResponse later;
  later.Decode(tryLater, sizeof(tryLater));
  // The target still holds a certificate and a single response from its earlier content.
  // Assignment has to drop them and not merely copy what the source has.
  copy = later;
  EXPECT_EQ(copy.GetResponderCertificate(), nullptr);
  EXPECT_TRUE(copy.GetSingleResponses().IsEmpty());
  EXPECT_EQ(copy.GetStatus(), 3);

  copy.Reset();
  EXPECT_TRUE(copy.Encode().IsEmpty());
  EXPECT_TRUE(copy.GetBasicResponse().IsEmpty());
  // Status 0 is also what a successful response reports, so the status alone does not tell a reset
  // object from a decoded one; the empty encoding does.
  EXPECT_EQ(copy.GetStatus(), 0);
  EXPECT_EQ(copy.GetSHA1HashHex(), StlString("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  // The missing response is reported before the missing CA list.
  EXPECT_EQ(CodeOf([&] { copy.Verify(nullptr); }), OCSP_E_NO_RESPONSE);
}

// Single responses built with OpenSSL itself, at chosen times.
class SingleResponses : public ::testing::Test {
 protected:
  SingleResponses() : m_basic(OCSP_BASICRESP_new(), OCSP_BASICRESP_free) {}

  // Adds one entry to m_basic and returns a pointer that m_basic owns, valid as long as the
  // fixture. A zero in revoked or nextUpdate leaves that time out; thisUpdate is written even when
  // zero, which lets a test encode the epoch. Repeated calls append, so one test can build several
  // entries.
  const OCSP_SINGLERESP* Add(int status, int reason, time_t revoked, time_t thisUpdate, time_t nextUpdate,
                             long serial = 0x1234) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CA"), -1, -1, 0);
    ASN1_BIT_STRING* key = ASN1_BIT_STRING_new();
    // Three arbitrary bytes will do as a key, because it is only hashed into the certificate
    // identifier and never used to verify.
    ASN1_BIT_STRING_set(key, reinterpret_cast<unsigned char*>(const_cast<char*>("key")), 3);
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, serial);
    OCSP_CERTID* id = OCSP_cert_id_new(EVP_sha1(), name, key, number);
    ASN1_TIME* tRevoked = revoked ? ASN1_GENERALIZEDTIME_set(nullptr, revoked) : nullptr;
    ASN1_TIME* tThis = ASN1_GENERALIZEDTIME_set(nullptr, thisUpdate);
    ASN1_TIME* tNext = nextUpdate ? ASN1_GENERALIZEDTIME_set(nullptr, nextUpdate) : nullptr;
    // OpenSSL copies the identifier and the times into the new entry, so the temporaries can all
    // be freed below. Freeing a null time is harmless.
    const OCSP_SINGLERESP* single =
        OCSP_basic_add1_status(m_basic.get(), id, status, reason, tRevoked, tThis, tNext);
    ASN1_TIME_free(tRevoked);
    ASN1_TIME_free(tThis);
    ASN1_TIME_free(tNext);
    OCSP_CERTID_free(id);
    ASN1_INTEGER_free(number);
    ASN1_BIT_STRING_free(key);
    X509_NAME_free(name);
    return single;
  }

  std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> m_basic;
};

TEST_F(SingleResponses, TimeWindowWithFiveMinutesTolerance) {
  const time_t now = std::time(nullptr);
  const long year = 365L * 24 * 3600;
  // The cases lie five seconds to either side of the 300-second limit, so a slow run does not tip
  // them over. In the case of nextUpdate before thisUpdate, 60 seconds in the past is well within
  // the tolerance, so it is the order of the two times that gets refused.
  struct Case {
    const char* what;
    time_t thisUpdate, nextUpdate;
    int code;
  } cases[] = {
      {"now, a day to go", now, now + 86400, 0},
      {"thisUpdate within the tolerance ahead", now + 295, now + 86400, 0},
      {"thisUpdate beyond the tolerance ahead", now + 305, now + 86400, OCSP_E_RESPONSE_NOT_TIME_VALID},
      {"nextUpdate within the tolerance behind", now - 3600, now - 295, 0},
      {"nextUpdate beyond the tolerance behind", now - 3600, now - 305, OCSP_E_RESPONSE_NOT_TIME_VALID},
      {"no nextUpdate, a year old", now - year, 0, 0},
      {"nextUpdate before thisUpdate", now, now - 60, OCSP_E_RESPONSE_NOT_TIME_VALID},
      {"thisUpdate at the epoch reads as absent", 0, 0, OCSP_E_RESPONSE_NOT_TIME_VALID},
  };
  for (const Case& c : cases) {
    const OcspSingleResponse single(Add(V_OCSP_CERTSTATUS_GOOD, 0, 0, c.thisUpdate, c.nextUpdate));
    // The getters report the times as they stand even when CheckValidity refuses them.
    EXPECT_EQ(single.GetThisUpdate(), c.thisUpdate) << c.what;
    EXPECT_EQ(single.GetNextUpdate(), c.nextUpdate) << c.what;
    EXPECT_EQ(CodeOf([&] { single.CheckValidity(300); }), c.code) << c.what;
  }
}

TEST_F(SingleResponses, StatusReasonAndSerial) {
  const time_t now = std::time(nullptr);
  // A certificate can be revoked without a stated reason, and it then reports -1 just like one
  // that is not revoked. A caller must look at the status and not infer it from the reason.
  struct Case {
    int status, reason;
    time_t revoked;
    int expectedReason;
  } cases[] = {
      {V_OCSP_CERTSTATUS_GOOD, 0, 0, -1},
      {V_OCSP_CERTSTATUS_UNKNOWN, 0, 0, -1},
      {V_OCSP_CERTSTATUS_REVOKED, OCSP_REVOKED_STATUS_NOSTATUS, now - 10, -1},
      {V_OCSP_CERTSTATUS_REVOKED, OCSP_REVOKED_STATUS_SUPERSEDED, now - 10, 4},
  };
  for (const Case& c : cases) {
    const OcspSingleResponse single(Add(c.status, c.reason, c.revoked, now, 0, 0x0ABCDEF0));
    EXPECT_EQ(single.GetCertStatus(), c.status);
    EXPECT_EQ(single.GetRevocationReason(), c.expectedReason) << c.status << "/" << c.reason;
    EXPECT_EQ(single.GetRevocationTime(), c.revoked);
    // The hex text is made of whole bytes, so the leading zero of 0A stays. In decimal 0x0ABCDEF0
    // is 180150000, without padding.
    EXPECT_EQ(single.GetCertificateSerialNumberHex(), StlString("0ABCDEF0"));
    EXPECT_EQ(single.GetCertificateSerialNumberDec(), StlString("180150000"));
    // Add builds the identifier with SHA-1, hence 20 bytes.
    EXPECT_EQ(single.GetIssuerNameHash().GetSize(), 20u);
    EXPECT_EQ(single.GetHashAlgorithmNid(), NID_sha1);
    // Copies are deep and never equal.
    OcspSingleResponse copy(single);
    copy = copy;
    EXPECT_FALSE(copy == single);
    EXPECT_TRUE(copy != single);
    // The copy owns its serial number. With a shared one, destroying both objects would free it
    // twice.
    EXPECT_NE(copy.GetSerialNumber(), single.GetSerialNumber());
    EXPECT_EQ(copy.GetCertificateSerialNumberDec(), single.GetCertificateSerialNumberDec());
  }
  // The constructor itself throws, so no object without a response behind it comes into being this
  // way.
  EXPECT_EQ(CodeOf([] { OcspSingleResponse single(nullptr); }), OCSP_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace ocsp_response_test
