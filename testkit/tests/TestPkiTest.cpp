#include <gtest/gtest.h>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

using namespace jvo_testkit;

namespace {

// `openssl verify` of a certificate against the PKI's root, with the intermediate as untrusted.
CommandResult Verify(TestPki& pki, const std::string& cert, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"openssl", "verify", "-CAfile", pki.Root().certPem,
                                   "-untrusted", pki.Intermediate().certPem};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(cert);
  return RunCommand(args);
}

std::string Text(const std::string& cert) {
  return RunOk({"openssl", "x509", "-in", cert, "-inform", "DER", "-noout", "-text", "-nameopt",
                "utf8,sep_comma_plus_space"})
      .out;
}

}  // namespace

TEST(TestPki, ChainVerifiesWithSubjectKeptInOrderAndDerMatchingPem) {
  TempDir dir;
  TestPki pki(dir.path());
  const PkiCert& ee = pki.EndEntity("alice", "/C=CZ/O=Zkušební s.r.o./CN=Příliš Žluťoučký/serialNumber=ID-42");
  CommandResult r = Verify(pki, ee.certPem);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(": OK"), std::string::npos);

  std::string text = Text(ee.certDer);
  EXPECT_NE(text.find("Subject: C=CZ, O=Zkušební s.r.o., CN=Příliš Žluťoučký, serialNumber=ID-42"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Issuer: C=CZ, O=JVO Test, CN=JVO Test Issuing CA"), std::string::npos);
  EXPECT_NE(text.find("Digital Signature, Non Repudiation, Key Encipherment"), std::string::npos);
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);

  // The serial the kit reports is the one in the certificate; the DER key matches the certificate.
  std::string serial = RunOk({"openssl", "x509", "-in", ee.certPem, "-noout", "-serial"}).out;
  EXPECT_EQ(serial, "serial=" + ee.serial + "\n");
  std::string certModulus = RunOk({"openssl", "x509", "-in", ee.certPem, "-noout", "-modulus"}).out;
  std::string keyModulus =
      RunOk({"openssl", "rsa", "-in", ee.keyDer, "-inform", "DER", "-noout", "-modulus"}).out;
  EXPECT_EQ(certModulus, keyModulus);
}

TEST(TestPki, ValidityExpiredAndNotYetValid) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  CertSpec expired;
  expired.notBefore = AsnTime(-30 * kDay);
  expired.notAfter = AsnTime(-1 * kDay);
  CertSpec future;
  future.notBefore = AsnTime(2 * kDay);
  future.days = 10;
  CommandResult r = Verify(pki, pki.Issue("expired", expired).certPem);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE((r.out + r.err).find("certificate has expired"), std::string::npos) << r.out << r.err;
  r = Verify(pki, pki.Issue("future", future).certPem);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE((r.out + r.err).find("certificate is not yet valid"), std::string::npos);

  // notAfter follows notBefore + days.
  std::string end = RunOk({"openssl", "x509", "-in", pki.Get("future").certPem, "-noout", "-enddate",
                           "-dateopt", "iso_8601"}).out;
  std::string expect = AsnTime(12 * kDay);
  EXPECT_NE(end.find(expect.substr(0, 4) + "-" + expect.substr(4, 2) + "-" + expect.substr(6, 2)),
            std::string::npos) << end;
  // One shared key for the whole PKI.
  EXPECT_EQ(pki.Get("expired").keyPem, pki.Root().keyPem);
}

TEST(TestPki, TimeStampingOcspAndRawExtensions) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  std::string tsa = Text(pki.TimeStamping().certDer);
  EXPECT_NE(tsa.find("X509v3 Extended Key Usage: critical\n                Time Stamping"),
            std::string::npos) << tsa;
  CommandResult r = Verify(pki, pki.Get("tsa").certPem, {"-purpose", "timestampsign"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string ocsp = Text(pki.OcspSigning().certDer);
  EXPECT_NE(ocsp.find("OCSP Signing"), std::string::npos);
  EXPECT_NE(ocsp.find("OCSP No Check"), std::string::npos);

  CertSpec spec;
  spec.extensions = {"1.3.6.1.4.1.32473.7 = critical,DER:0C:03:61:62:63",
                     "certificatePolicies = @pol"};
  spec.extraConfig = "[ pol ]\npolicyIdentifier = 1.3.6.1.4.1.32473.1.1\nCPS.1 = \"http://127.0.0.1/cps\"\n";
  std::string text = Text(pki.Issue("custom", spec).certDer);
  EXPECT_NE(text.find("1.3.6.1.4.1.32473.7: critical\n                ..abc"), std::string::npos) << text;
  EXPECT_NE(text.find("Policy: 1.3.6.1.4.1.32473.1.1"), std::string::npos);
}

TEST(TestPki, RevocationReasonAndTimeInCrl) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  const PkiCert& ee = pki.EndEntity("bob");
  pki.EndEntity("carol");
  std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  pki.Revoke("bob", "keyCompromise", when);
  PkiCrl crl = pki.Crl();
  std::string text = RunOk({"openssl", "crl", "-in", crl.der, "-inform", "DER", "-noout", "-text"}).out;
  EXPECT_NE(text.find("Serial Number: " + ee.serial), std::string::npos) << text;
  EXPECT_NE(text.find("Revocation Date: Nov 14 22:13:20 2023 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Key Compromise"), std::string::npos);
  EXPECT_EQ(text.find("Serial Number: " + pki.Get("carol").serial), std::string::npos);

  PkiCrl rootCrl = pki.Crl("root");
  CommandResult r = Verify(pki, ee.certPem, {"-crl_check_all", "-CRLfile", crl.pem, "-CRLfile", rootCrl.pem});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE((r.out + r.err).find("certificate revoked"), std::string::npos) << r.out << r.err;
  r = Verify(pki, pki.Get("carol").certPem, {"-crl_check_all", "-CRLfile", crl.pem, "-CRLfile", rootCrl.pem});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // A CRL whose next update lies in the past.
  CrlSpec old;
  old.lastUpdate = AsnTime(-10 * kDay);
  old.nextUpdate = AsnTime(-1 * kDay);
  r = Verify(pki, pki.Get("carol").certPem,
             {"-crl_check_all", "-CRLfile", pki.Crl("intermediate", old).pem, "-CRLfile", rootCrl.pem});
  EXPECT_NE((r.out + r.err).find("CRL has expired"), std::string::npos) << r.out << r.err;
}

TEST(TestPki, Pkcs12ModernAndLegacy) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  pki.EndEntity("dave");
  CommandOptions options;
  options.env["P12PASS"] = "heslo 123";
  std::string modern = pki.Pkcs12("dave", "heslo 123");
  std::string legacy = pki.Pkcs12("dave", "heslo 123", true);

  CommandResult r = RunCommand({"openssl", "pkcs12", "-in", modern, "-info", "-nokeys",
                                "-passin", "env:P12PASS"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("AES-256-CBC"), std::string::npos) << r.err;
  // The chain travels along: the certificate, the intermediate and the root.
  size_t certs = 0;
  for (size_t p = 0; (p = r.out.find("BEGIN CERTIFICATE", p)) != std::string::npos; ++p) ++certs;
  EXPECT_EQ(certs, 3u);

  r = RunCommand({"openssl", "pkcs12", "-in", legacy, "-info", "-nokeys", "-legacy", "-passin",
                  "env:P12PASS"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << r.err;
  // A wrong password does not open it.
  options.env["P12PASS"] = "wrong";
  EXPECT_NE(RunCommand({"openssl", "pkcs12", "-in", modern, "-nokeys", "-passin", "env:P12PASS"},
                       options).exitCode, 0);
}
