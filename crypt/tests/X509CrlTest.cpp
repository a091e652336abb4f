/*
 * Compares X509Crl with what OpenSSL itself reports about the same revocation list. The lists are
 * issued during the run by the PKI behind X509Pki::Get(), which both tests share, then read from
 * disk as DER through FromDer. The first test checks a list holding one known revocation, field by
 * field, against the text of the openssl tool. The second covers comparison, importing over a
 * filled object, empty objects and refused input. Each test starts OpenSSL before it touches the
 * PKI.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>

#include "CryptTestSupport.h"
#include "X509TestPki.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Crl.h"

namespace x509_crl_test {

using namespace JVOCrypt2Lib;
using crypt_test::Narrow;
using crypt_test::Openssl;
using crypt_test::Wide;
using crypt_test::X509Pki;
using jvo_testkit::ReadFile;

namespace {

// T needs a constructor taking a pointer and a long length. The file's bytes live only until this
// function returns, so that constructor must be finished with them by then.
template <class T>
T FromDer(const std::string& path) {
  const std::string der = ReadFile(path);
  return T(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// A CRL without extensions (version 1) of a CA that revoked nothing, by `openssl ca` directly.
std::string V1Crl() {
  X509Pki& pki = X509Pki::Get();
  pki.Standard();
  const std::string caDir = pki.Pki().Get("standard-ca").caDir;
  const std::string pem = pki.Path("v1.crl.pem"), der = pki.Path("v1.crl.der");
  // Without a CRL number `openssl ca` writes no extension and no version.
  std::string cnf = ReadFile(caDir + "/ca.cnf");
  // Removes the whole setting with its line break: if the key starts at offset 100 and the newline
  // is at 130, 130 - 100 + 1 = 31 characters go. A configuration without the key makes erase throw
  // std::out_of_range, since find then gives npos.
  cnf.erase(cnf.find("crlnumber ="), cnf.find('\n', cnf.find("crlnumber =")) - cnf.find("crlnumber =") + 1);
  // The shortened configuration goes to a file of its own, so the CA's ca.cnf still numbers the
  // CRLs issued from it.
  jvo_testkit::WriteFile(pki.Path("v1.cnf"), cnf);
  Openssl({"ca", "-batch", "-config", pki.Path("v1.cnf"), "-gencrl", "-crldays", "7", "-out", pem});
  Openssl({"crl", "-in", pem, "-outform", "DER", "-out", der});
  return der;
}

}  // namespace

// A CRL from `openssl ca -gencrl` with a revoked certificate against `openssl crl -text`.
TEST(X509Crl, ParsesToWhatOpensslShowsAndFindsTheRevokedCertificate) {
  crypt_test::StartOpenSSL();
  X509Pki& pki = X509Pki::Get();
  const jvo_testkit::PkiCert& alice = pki.Alice();
  // Revoking comes before issuing, because a CRL lists only what was revoked when it was made.
  pki.Pki().Revoke("alice", "keyCompromise");
  const jvo_testkit::PkiCrl file = pki.Pki().Crl("intermediate");

  // The name options keep RFC 2253 escaping but leave the RDNs in their encoded order and allow
  // quoted values, so the issuer line can be compared after unescaping.
  const std::string text = Openssl({"crl", "-inform", "DER", "-in", file.der, "-noout", "-text",
                                    "-nameopt", "RFC2253,-dn_rev,use_quote"});
  const X509Crl crl = FromDer<X509Crl>(file.der);

  EXPECT_NE(text.find("Version 2 (0x1)"), std::string::npos) << text;
  // The encoded version counts from zero, so version 2 is stored as 1.
  EXPECT_EQ(crl.GetVersion(), 1);
  // The label is 13 characters long, and a date such as "Jan  1 00:00:00 2025 GMT" is 24, with the
  // day padded to two places.
  EXPECT_EQ(crl.GetThisUpdate(), crypt_test::DateSeconds(text.substr(text.find("Last Update: ") + 13, 24)));
  EXPECT_EQ(crl.GetNextUpdate(), crypt_test::DateSeconds(text.substr(text.find("Next Update: ") + 13, 24)));
  const size_t issuerAt = text.find("Issuer: ") + 8;
  const std::string issuer = text.substr(issuerAt, text.find('\n', issuerAt) - issuerAt);
  EXPECT_EQ(Wide(crl.GetIssuerStringX500()), crypt_test::WideOf(crypt_test::Unescape2253(issuer)));
  const size_t sigAt = text.find("Signature Algorithm: ") + 21;
  EXPECT_EQ(Narrow(crl.GetSignatureAlgorithmName()), text.substr(sigAt, text.find('\n', sigAt) - sigAt));
  EXPECT_EQ(Narrow(crl.GetHashAlgorithmName()), "sha256");
  std::string aki = crypt_test::Section(text, "X509v3 Authority Key Identifier:");
  // Not every OpenSSL release prints the "keyid:" prefix, so its six characters are cut only when
  // present.
  if (aki.compare(0, 6, "keyid:") == 0) aki = aki.substr(6);
  EXPECT_EQ(Narrow(crl.GetAuthorityKeyIdStringHex()), crypt_test::ColonHexToLower(aki));
  // Without this, two empty identifiers would satisfy the comparison above.
  EXPECT_FALSE(aki.empty());

  // The entry openssl lists is the one OpenSSL's lookup finds for the certificate.
  const size_t serialAt = text.find("Serial Number: ") + 15;
  // This reads the first entry in the list, so alice has to be the first certificate the
  // intermediate revoked.
  const std::string serial = text.substr(serialAt, text.find('\n', serialAt) - serialAt);
  const X509Certificate cert = FromDer<X509Certificate>(alice.certDer);
  EXPECT_EQ(serial, Narrow(cert.GetSerialNumberStringHex()));
  X509_REVOKED* entry = nullptr;
  // The lookup gives 1 for a revoked certificate, 0 for none and 2 for an entry marked
  // removeFromCRL. The entry still belongs to the CRL and must not be freed here.
  ASSERT_EQ(X509_CRL_get0_by_cert(crl.GetX509Crl(), &entry, cert.GetX509()), 1);
  const size_t revokedAt = text.find("Revocation Date: ") + 17;
  // The entry holds an ASN1_TIME, so the printed date is turned into one as well and compared by
  // moment, not by text.
  ASN1_TIME* expected = ASN1_TIME_new();
  ASSERT_EQ(ASN1_TIME_set(expected, crypt_test::DateSeconds(text.substr(revokedAt, 24))) != nullptr, true);
  EXPECT_EQ(ASN1_TIME_compare(X509_REVOKED_get0_revocationDate(entry), expected), 0);
  ASN1_TIME_free(expected);
  EXPECT_NE(text.find("Key Compromise"), std::string::npos);
  // A certificate the CA did not revoke is not found.
  const X509Certificate other = FromDer<X509Certificate>(pki.Kind("plain").certDer);
  EXPECT_EQ(X509_CRL_get0_by_cert(crl.GetX509Crl(), &entry, other.GetX509()), 0);

  // The DER goes back out unchanged, and a copy reads the same.
  const CryptArray<unsigned char> out = crl.Export();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()),
            ReadFile(file.der));
  const X509Crl copy(crl);
  EXPECT_EQ(Narrow(copy.GetAuthorityKeyIdStringHex()), Narrow(crl.GetAuthorityKeyIdStringHex()));
  EXPECT_EQ(Wide(copy.GetIssuerStringX500()), Wide(crl.GetIssuerStringX500()));
  EXPECT_EQ(copy.GetThisUpdate(), crl.GetThisUpdate());
  EXPECT_EQ(copy.GetNextUpdate(), crl.GetNextUpdate());
  EXPECT_TRUE(copy.GetIssuer() == crl.GetIssuer());
  const X509Crl fromOpenSSL(crl.GetX509Crl());
  EXPECT_TRUE(fromOpenSSL == crl);
}

TEST(X509Crl, VersionsComparisonAndEmptyObjects) {
  crypt_test::StartOpenSSL();
  X509Pki& pki = X509Pki::Get();
  X509Crl crl = FromDer<X509Crl>(pki.Pki().Crl("intermediate").der);
  const X509Crl next = FromDer<X509Crl>(pki.Pki().Crl("intermediate").der);
  const X509Crl rootCrl = FromDer<X509Crl>(pki.Pki().Crl("root").der);
  // Makes sure there is an identifier to lose, or the check after the version 1 import would prove
  // nothing.
  ASSERT_FALSE(crl.GetAuthorityKeyId().IsEmpty());

  EXPECT_TRUE(crl == next);  // two issues of one CA: the issuers compare
  EXPECT_FALSE(crl != next);
  EXPECT_FALSE(crl == rootCrl);
  EXPECT_TRUE(crl != rootCrl);

  // A version 1 CRL without extensions: the identifier held before goes.
  const std::string v1 = ReadFile(V1Crl());
  // Imports into an object that already holds a CRL, so fields missing from the new one must be
  // cleared, not left over.
  crl.Import(reinterpret_cast<const unsigned char*>(v1.data()), static_cast<long>(v1.size()));
  EXPECT_EQ(crl.GetVersion(), 0);
  EXPECT_TRUE(crl.GetAuthorityKeyId().IsEmpty());
  EXPECT_TRUE(crl.GetAuthorityKeyIdStringHex().empty());

  X509Crl empty;
  // An object without a CRL equals nothing, not even itself, and != stays the exact opposite of
  // ==.
  EXPECT_FALSE(empty == empty);
  EXPECT_TRUE(empty != empty);
  EXPECT_FALSE(empty == crl);
  EXPECT_EQ(empty.Export().GetSize(), 0u);
  EXPECT_EQ(Narrow(empty.GetSignatureAlgorithmName()), "undefined");
  EXPECT_EQ(Narrow(empty.GetHashAlgorithmName()), "undefined");
  EXPECT_TRUE(empty.GetIssuerStringX500().empty());
  // Filled by assignment first, so that Reset has something to drop.
  empty = crl;
  EXPECT_TRUE(empty == crl);
  empty.Reset();
  EXPECT_EQ(empty.GetX509Crl(), nullptr);
  EXPECT_EQ(empty.GetThisUpdate(), 0);

  // Well-formed DER, a SEQUENCE holding the INTEGER 5, but no CRL: it gets past the parameter
  // checks and fails in decoding.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_CRYPT_DETAIL(crl.Import(nullptr, 5), CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
  EXPECT_CRYPT_DETAIL(crl.Import(junk, 0), CRYPT_INVALID_PARAMETER, L"nSize<=0");
  EXPECT_CRYPT_CODE(crl.Import(junk, sizeof(junk)), CRYPT_ASN1_DECODING_ERROR);
  // A failed import does not bring back the version 1 CRL held before; the object ends up empty.
  EXPECT_EQ(crl.GetX509Crl(), nullptr);
  EXPECT_CRYPT_DETAIL(X509Crl(static_cast<const X509_CRL*>(nullptr)), CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
  EXPECT_CRYPT_DETAIL(crl.ParseX509Crl(nullptr), CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
}

}  // namespace x509_crl_test
