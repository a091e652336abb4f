// The subject and issuer texts that the signing library hands out: of a certificate handle, of
// the signer of a CMS and of a CAdES value, and of the signer certificate a PAdES verification
// reports. Each is what openssl prints with RFC 2253's options and quotes, and two different
// names never give the same text.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"

namespace signer_names_test {

using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;

namespace {

struct Texts {
  std::string subject, issuer;
  bool operator==(const Texts& other) const { return subject == other.subject && issuer == other.issuer; }
};
std::ostream& operator<<(std::ostream& out, const Texts& t) {
  return out << "subject " << t.subject << " issuer " << t.issuer;
}

std::string Take(wchar_t* text) {
  const std::wstring out = text ? text : L"<null>";
  PnwFreeBuffer(text);
  return apitest::Utf8(out);
}

// The two X.500 texts of a handle, which is released.
Texts TextsOf(CERT__* cert) {
  Texts t;
  wchar_t* text = nullptr;
  EXPECT_EQ(PnwGetCertificateSubjectStrX500(cert, &text), 0);
  t.subject = Take(text);
  EXPECT_EQ(PnwGetCertificateIssuerStrX500(cert, &text), 0);
  t.issuer = Take(text);
  EXPECT_EQ(PnwFreeCertificate(cert), 0);
  return t;
}

Texts FromDer(const unsigned char* der, size_t length) {
  CERT__* cert = nullptr;
  EXPECT_EQ(PnwLoadCertificateDer(der, length, &cert), 0);
  return cert ? TextsOf(cert) : Texts{};
}

// `openssl x509 -subject` and `-issuer` in the certificate's own order, quoted values, the
// characters outside ASCII as themselves.
Texts Openssl(const std::string& pem) {
  auto line = [&](const char* which) {
    std::string out = RunOk({"openssl", "x509", "-in", pem, "-noout", which, "-nameopt",
                             "RFC2253,-dn_rev,-esc_msb,use_quote"}).out;
    out = out.substr(out.find('=') + 1);
    return out.substr(0, out.size() - 1);
  };
  return {line("-subject"), line("-issuer")};
}

struct Issued {
  std::string certPem, keyPem;
};

// A certificate with the subject in the order given (`openssl x509 -req`, which keeps it), its key
// the named key of the kit's PKI, signed by the issuer, with these extension lines.
Issued IssueInOrder(const std::string& name, const std::string& subject, const std::string& key,
                    const Issued& issuer, const std::string& extensions) {
  jvo_testkit::TestPki& pki = padestest::Pki();
  const std::string base = padestest::Dir() + "/" + name;
  const jvo_testkit::KeyFiles keys = pki.Key(key);
  jvo_testkit::WriteFile(base + ".cnf", "[ req ]\ndistinguished_name = dn\nstring_mask = utf8only\nutf8 = yes\n[ dn ]\n"
                                        "[ ext ]\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n" +
                                            extensions);
  RunOk({"openssl", "req", "-new", "-config", base + ".cnf", "-key", keys.pem, "-subj", subject, "-utf8",
         "-multivalue-rdn", "-out", base + ".csr"});
  RunOk({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", issuer.certPem, "-CAkey", issuer.keyPem,
         "-set_serial", "0x" + jvo_testkit::ToHex(jvo_testkit::RandomBytes(8)), "-days", "30", "-extfile",
         base + ".cnf", "-extensions", "ext", "-out", base + ".pem"});
  return {base + ".pem", keys.pem};
}

class SignerNames : public apitest::ThreadTest {};

// Each name is the subject of a CA under the test root and of the signer it issued.
TEST_F(SignerNames, EveryTextIsOpensslsAndNoTwoNamesShareOne) {
  jvo_testkit::TestPki& pki = padestest::Pki();
  const std::string bes = ReadFile(std::string(JVO_PADES_FIXTURES) + "/bes.pdf");
  const struct Case {
    const char* name;
    std::string subject;  // as `openssl req -subj` takes it
  } cases[] = {
      {"forged", "/CN=Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1"},
      {"genuine", "/CN=Mallory, Evil/O=Ministry, Justice/L=Praha, 1"},
      {"quotes", "/CN=\"Mallory/O=Evil\""},
      {"backslash", "/CN=a\\\\/O=b"},
      {"ordinary", "/C=CZ/O=Zku\xC5\xA1" "ebn\xC3\xAD, s.r.o./CN=Ji\xC5\x99\xC3\xAD Nov\xC3\xA1k+serialNumber=123"},
      {"plain", "/C=CZ/O=JVO Test/CN=Plain Signer"},
  };
  std::set<std::string> subjects;
  std::vector<Texts> forgedAndGenuine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Issued root{pki.Root().certPem, pki.Root().keyPem};
    const Issued authority = IssueInOrder(std::string("names-ca-") + c.name, c.subject, "names-ca", root,
                                          "basicConstraints = critical,CA:true\nkeyUsage = critical,keyCertSign,cRLSign\n");
    const Issued signer = IssueInOrder(std::string("names-") + c.name, c.subject, "names", authority,
                                       "keyUsage = critical,digitalSignature,nonRepudiation\n");
    const Texts expected = Openssl(signer.certPem);
    EXPECT_EQ(expected.subject, expected.issuer);

    CERT__* handle = nullptr;
    ASSERT_EQ(PnwLoadCertificatePem(ReadFile(signer.certPem).c_str(), &handle), 0);
    EXPECT_EQ(TextsOf(handle), expected);

    // The signer of a CMS and of a CAdES value that openssl made.
    const std::string cms = padestest::Base64(padestest::OpensslCms("hello", signer.certPem, signer.keyPem, "", {}));
    CMS__* opened = nullptr;
    ASSERT_EQ(PnwOpenCms(cms.c_str(), &opened), 0);
    CERT__* cert = nullptr;
    ASSERT_EQ(PnwGetCmsSignatureCertificate(opened, 0, &cert), 0);
    EXPECT_EQ(TextsOf(cert), expected);
    EXPECT_EQ(PnwCloseCms(opened), 0);
    const std::string cades = padestest::Base64(padestest::OpensslCms("hello", signer.certPem, signer.keyPem));
    CADES__* cadesOpened = nullptr;
    ASSERT_EQ(PnwOpenCades(cades.c_str(), &cadesOpened), 0);
    ASSERT_EQ(PnwGetCadesSignatureCertificate(cadesOpened, 0, &cert), 0);
    EXPECT_EQ(TextsOf(cert), expected);
    EXPECT_EQ(PnwCloseCades(cadesOpened), 0);

    // The signer certificate of a PAdES signature, as the verification reports it.
    const std::string pdf = padestest::OpensslSigned(bes, 0, signer.certPem, signer.keyPem, authority.certPem);
    ASSERT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                        static_cast<unsigned>(pdf.size())),
              0);
    ASSERT_EQ(JVOPDF_SetTrustedCerts(ReadFile(pki.Root().certPem).c_str()), 0);
    int overall = -1;
    JVOPDF_DocumentProperties document{};
    ASSERT_EQ(JVOPDF_Verify(&overall, &document, 0), 0);
    ASSERT_EQ(document.signatureCount, 1);
    JVOPDF_SignatureProperties properties{};
    ASSERT_EQ(JVOPDF_GetSignatureProperties(0, &properties), 0);
    EXPECT_EQ(properties.status, 7);
    EXPECT_EQ(FromDer(properties.signerCertificate, static_cast<size_t>(properties.signerCertificateLength)), expected);

    subjects.insert(expected.subject);
    if (std::string(c.name) == "forged" || std::string(c.name) == "genuine") forgedAndGenuine.push_back(expected);
  }
  EXPECT_EQ(subjects.size(), sizeof cases / sizeof cases[0]);
  ASSERT_EQ(forgedAndGenuine.size(), 2u);
  EXPECT_EQ(forgedAndGenuine[0].subject, "CN=\"Mallory, Evil\\\",O=\\\"Ministry, Justice\\\",L=\\\"Praha, 1\"");
  EXPECT_EQ(forgedAndGenuine[1].subject, "CN=\"Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1\"");
}

}  // namespace

}  // namespace signer_names_test
