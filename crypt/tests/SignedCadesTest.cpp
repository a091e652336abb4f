// CAdES signing, co-signing, upgrading, verification and the size estimate, with keys in memory
// and the local time-stamp authority, judged by `openssl cms` and `openssl ts`.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/x509.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/TsaServer.h"
#include "jvo_testkit/TspHttpClient.h"

using namespace JVOCrypt2Lib;
using JVOTsp2Lib::TSP_HASH_INCORRECT;
using JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR;
using JVOTsp2Lib::TSP_SIGNATURE_VERIFICATION_ERROR;
using cmstest::Array;
using cmstest::AttributesOf;
using cmstest::CmsPki;
using cmstest::String;
using jvo_testkit::CmsSignerParts;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

const std::string kContent = "CAdES content";

// Bytes of a hex text (either case).
std::string HexBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The TspException code f raises, 0 for none (and the negated code of a CryptException).
int TspCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const JVOTsp2Lib::TspException& e) {
    return e.GetErrorNumber();
  } catch (const CryptException& e) {
    return -e.GetErrorNumber();
  }
  return 0;
}

VerifierCades Verifier(int option = 0) {
  VerifierCades verifier;
  verifier.SetVerifyOption(option);
  return verifier;
}

// Decodes der (over kContent when detached) and verifies every signer.
void DecodeAndVerify(const std::string& der, const VerifierCades& verifier = Verifier()) {
  SignedCades cades(Array(kContent));
  cades.Decode(Array(der));
  cades.Verify(verifier, SignedCades::cptCadesT);
}

// A DER SignedData over kContent signed by name with OpenSSL alone (SHA-256, detached), whose
// SignerInfo gets the given signed attributes (type, DER value) before it is finalised.
std::string OpensslSigned(const std::string& name, const std::vector<std::pair<int, std::string>>& attributes,
                          unsigned int flags = 0) {
  X509Certificate signer = CmsPki::Get().Signer(name);
  BIO* content = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
  const unsigned int base = CMS_BINARY | CMS_DETACHED | flags;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, base | CMS_PARTIAL);
  CMS_SignerInfo* si = CMS_add1_signer(cms, signer.GetX509(), signer.GetPrivateKey()->GetKeyEVP(),
                                       EVP_sha256(), base | CMS_PARTIAL);
  for (const auto& a : attributes) {
    EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, a.first, V_ASN1_SEQUENCE, a.second.data(),
                                          static_cast<int>(a.second.size())),
              1);
  }
  EXPECT_EQ(CMS_final(cms, content, nullptr, base), 1);
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  std::string out(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  return out;
}

// ESS values made by OpenSSL for a certificate, naming the further certificates after it.
struct FurtherCerts {
  explicit FurtherCerts(const std::vector<std::string>& names) : list(sk_X509_new_null()) {
    for (const std::string& name : names) {
      certs.push_back(CmsPki::Get().Public(name));
      sk_X509_push(list, certs.back().GetX509());
    }
  }
  ~FurtherCerts() { sk_X509_free(list); }
  std::vector<X509Certificate> certs;
  STACK_OF(X509)* list;
};
std::string EssV2(const std::string& name, const EVP_MD* md = EVP_sha256(), const std::vector<std::string>& further = {}) {
  X509Certificate cert = CmsPki::Get().Public(name);
  FurtherCerts others(further);
  ESS_SIGNING_CERT_V2* value = OSSL_ESS_signing_cert_v2_new_init(md, cert.GetX509(), others.list, 1);
  unsigned char* der = nullptr;
  const int length = i2d_ESS_SIGNING_CERT_V2(value, &der);
  std::string out(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  ESS_SIGNING_CERT_V2_free(value);
  return out;
}
std::string EssV1(const std::string& name, const std::vector<std::string>& further = {}) {
  X509Certificate cert = CmsPki::Get().Public(name);
  FurtherCerts others(further);
  ESS_SIGNING_CERT* value = OSSL_ESS_signing_cert_new_init(cert.GetX509(), others.list, 1);
  unsigned char* der = nullptr;
  const int length = i2d_ESS_SIGNING_CERT(value, &der);
  std::string out(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  ESS_SIGNING_CERT_free(value);
  return out;
}

// der with an attribute added to its first SignerInfo by OpenSSL (a signed one after signing:
// the signature no longer holds).
std::string WithAttribute(const std::string& der, int nid, const std::string& value, bool isSigned = false) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  const int added = isSigned ? CMS_signed_add1_attr_by_NID(si, nid, V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()))
                             : CMS_unsigned_add1_attr_by_NID(si, nid, V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
  EXPECT_EQ(added, 1);
  unsigned char* out = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &out);
  std::string result(reinterpret_cast<const char*>(out), length > 0 ? length : 0);
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  return result;
}

// Verification with the signer's chain checked up to the test PKI's root, the intermediate CA
// (the local authority's issuer) among the further certificates, no revocation check.
struct ChainedVerifier {
  ChainedVerifier() {
    trust.AddFile(CmsPki::Get().Pki().Root().certDer);
    extra.AddFile(CmsPki::Get().Pki().Intermediate().certDer);
    policy.SetTrustStore(&trust);
    policy.SetExtraStore(&extra);
    policy.SetRevocationOption(X509ChainPolicy::cptRevocationNone);
    verifier.SetVerifyOption(X509Certificate::cptVerifyChain);
    verifier.SetChainPolicy(&policy);
  }
  jvo_testkit::CertificateStore trust, extra;
  X509ChainPolicy policy;
  VerifierCades verifier;
};

class SignedCadesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(JVOCrypt2_Initialize(0), 1); }
  static void TearDownTestSuite() { JVOCrypt2_Uninitialize(); }

  void SetUp() override {
    tsa.Start();
    client.SetHttpClient(&http);
    const std::string url = tsa.Url();
    client.SetTsaAddress(JVOTsp2Lib::StlStringW(std::wstring(url.begin(), url.end()).c_str()));
  }

  SignerCades Signer(const std::string& name, int attributes = 0,
                     CryptHash::cptHashAlgorithm hash = CryptHash::cptHashNone) {
    SignerCades signer(CmsPki::Get().Signer(name));
    signer.SetSignedAttributes(attributes);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);
    signer.SetHashAlgorithm(hash);
    signer.SetTspClient(&client);
    return signer;
  }

  // The SignerInfos of der as openssl asn1parse finds them.
  std::vector<CmsSignerParts> Parts(const std::string& der) {
    WriteFile(dir / "parts.der", der);
    return jvo_testkit::CmsSigners(dir / "parts.der");
  }
  // `openssl dgst -<digest>` of bytes, in hex.
  std::string Digest(const std::string& bytes, const std::string& digest = "sha256") {
    WriteFile(dir / "dgst.in", bytes);
    const std::string out = crypt_test::Openssl({"dgst", "-" + digest, "-r", dir / "dgst.in"});
    return out.substr(0, out.find(' '));
  }
  // `openssl ts -verify -digest` of a token against the hash of a signature value; empty when
  // openssl says "Verification: OK", else its output.
  std::string TsVerify(const std::string& token, const std::string& signature, const std::string& digest = "sha256") {
    WriteFile(dir / "token.der", token);
    const jvo_testkit::CommandResult r =
        RunCommand({"openssl", "ts", "-verify", "-digest", Digest(signature, digest), "-token_in", "-in",
                    dir / "token.der", "-CAfile", tsa.CaFile()});
    return r.exitCode == 0 && r.out.find("Verification: OK") != std::string::npos ? "" : r.out + r.err;
  }
  std::string OpensslVerify(const std::string& der) { return cmstest::OpensslVerify(der, kContent); }

  TempDir dir;
  jvo_testkit::TsaServer tsa{CmsPki::Get().Pki(), dir / "tsa"};
  jvo_testkit::TspHttpClient http;
  JVOTsp2Lib::TspClient client;
};

}  // namespace

// Each type gives the signing-certificate attribute of the signature's hash and its time
// stamps; openssl accepts the signature and each token stamps the signature value.
TEST_F(SignedCadesTest, SignedWithTheTimeStampsOfTheirType) {
  struct Case {
    SignedCades::cptCadesType type;
    CryptHash::cptHashAlgorithm hash;
    int detached;
    size_t stamps;
    const char* essName;
    const char* digest;
  } cases[] = {
      {SignedCades::cptCadesBES, CryptHash::cptHashNone, 1, 0, "id-smime-aa-signingCertificateV2", "sha256"},
      {0, CryptHash::cptHashSHA256, 0, 0, "id-smime-aa-signingCertificateV2", "sha256"},
      {SignedCades::cptCadesT, CryptHash::cptHashNone, 1, 1, "id-smime-aa-signingCertificateV2", "sha256"},
      {SignedCades::cptCadesT, CryptHash::cptHashSHA1, 0, 1, "id-smime-aa-signingCertificate", "sha1"},
      {3, CryptHash::cptHashSHA384, 1, 1, "id-smime-aa-signingCertificateV2", "sha384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.digest);
    // A client without hash algorithm takes the signature's.
    client.SetHashAlgorithm(JVOTsp2Lib::TspHash::tspHashNone);
    SignedCades cades(Array(kContent));
    cades.Sign(Signer("alice", 0, c.hash), c.type, c.detached);
    const std::string der = String(cades.Encode());
    EXPECT_EQ(OpensslVerify(der), "");
    const std::vector<std::string> attributes = AttributesOf(der);
    EXPECT_EQ(attributes, (std::vector<std::string>{"contentType", c.essName, "messageDigest", "signingTime"}));

    const std::vector<CmsSignerParts> parts = Parts(der);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].timeStamps.size(), c.stamps);
    EXPECT_EQ(parts[0].unsignedAttributes, static_cast<int>(c.stamps));
    for (const std::string& token : parts[0].timeStamps) EXPECT_EQ(TsVerify(token, parts[0].signature, c.digest), "");
    if (c.stamps) {
      EXPECT_EQ(static_cast<int>(client.GetHashAlgorithm()), static_cast<int>(CryptHash::GetHashAlgorithmByName(c.digest)));
    }

    const SignedCades::SignerInfo& info = cades.GetCadesSignerInfos()->GetAt(0);
    EXPECT_EQ(info.GetSignatureTimeStamps().GetSize(), c.stamps);
    for (unsigned long i = 0; i < info.GetSignatureTimeStamps().GetSize(); ++i)
      EXPECT_EQ(String(info.GetSignatureTimeStamps().GetAt(i).GetValue()), parts[0].timeStamps[i]);
    DecodeAndVerify(der);
  }
}

// Upgrading to CAdES-T adds one time stamp each time; type 3 only where none is.
TEST_F(SignedCadesTest, UpgradesAddTimeStampsAsTheTypeAsks) {
  SignedCades cades(Array(kContent));
  cades.Sign(Signer("alice"), SignedCades::cptCadesBES, 1);
  const std::string bes = String(cades.Encode());
  struct Step {
    SignedCades::cptCadesType type;
    size_t stamps;
  } steps[] = {{SignedCades::cptCadesBES, 0}, {3, 1}, {3, 1}, {SignedCades::cptCadesT, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.type);
    cades.Upgrade(s.type, &client);
    const std::string der = String(cades.Encode());
    const std::vector<CmsSignerParts> parts = Parts(der);
    ASSERT_EQ(parts[0].timeStamps.size(), s.stamps);
    for (const std::string& token : parts[0].timeStamps) EXPECT_EQ(TsVerify(token, parts[0].signature), "");
    EXPECT_EQ(cades.GetCadesSignerInfos()->GetAt(0).GetSignatureTimeStamps().GetSize(), s.stamps);
    EXPECT_EQ(OpensslVerify(der), "");
    DecodeAndVerify(der);
  }
  // A decoded CAdES-BES signature is upgraded just the same.
  SignedCades decoded(Array(kContent));
  decoded.Decode(Array(bes));
  decoded.Upgrade(SignedCades::cptCadesT, &client);
  EXPECT_EQ(Parts(String(decoded.Encode()))[0].timeStamps.size(), 1u);
}

// Co-signing time-stamps the new SignerInfo alone; the one before stays as it was.
TEST_F(SignedCadesTest, CoSigningTimeStampsTheNewSignerOnly) {
  SignedCades cades(Array(kContent));
  cades.Sign(Signer("alice"), SignedCades::cptCadesBES, 1);
  const std::string first = Parts(String(cades.Encode()))[0].signature;
  cades.CoSign(Signer("bob", 1), SignedCades::cptCadesT);
  const std::string der = String(cades.Encode());
  EXPECT_EQ(OpensslVerify(der), "");
  const std::vector<CmsSignerParts> parts = Parts(der);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].signature, first);
  EXPECT_EQ(parts[0].timeStamps.size(), 0u);
  ASSERT_EQ(parts[1].timeStamps.size(), 1u);
  EXPECT_EQ(TsVerify(parts[1].timeStamps[0], parts[1].signature), "");
  EXPECT_EQ(cades.GetCadesSignerInfos()->GetSize(), 2u);
  DecodeAndVerify(der);
}

TEST_F(SignedCadesTest, UpgradeFailures) {
  SignedCades empty;
  EXPECT_CRYPT_CODE(empty.Upgrade(SignedCades::cptCadesT, &client), CRYPT_NO_MESSAGE);

  SignedCades cades(Array(kContent));
  cades.Sign(Signer("alice"), SignedCades::cptCadesBES, 1);
  EXPECT_CRYPT_DETAIL(cades.Upgrade(SignedCades::cptCadesT, nullptr), CRYPT_INVALID_PARAMETER,
                      L"SignedCades::SignerInfo - pTspClient=NULL");

  // Signing through a signer without client: the CAdES-BES signature stays held.
  SignerCades noClient = Signer("alice");
  noClient.SetTspClient(nullptr);
  EXPECT_CRYPT_CODE(cades.Sign(noClient, SignedCades::cptCadesT, 1), CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(OpensslVerify(String(cades.Encode())), "");
  EXPECT_EQ(Parts(String(cades.Encode()))[0].timeStamps.size(), 0u);

  // The authority cannot be reached: the transport's failure passes through.
  JVOTsp2Lib::TspClient away;
  away.SetHttpClient(&http);
  away.SetTsaAddress(L"http://127.0.0.1:1/tsa");
  EXPECT_EQ(TspCode([&] { cades.Upgrade(SignedCades::cptCadesT, &away); }), TSP_SERVER_COMMUNICATION_ERROR);

  // An archive time stamp blocks a new signature time stamp; type 3 adds none where one is.
  cades.Upgrade(SignedCades::cptCadesT, &client);
  const std::string archived =
      WithAttribute(String(cades.Encode()), NID_id_smime_aa_ets_archiveTimeStamp, Parts(String(cades.Encode()))[0].timeStamps[0]);
  SignedCades withArchive(Array(kContent));
  withArchive.Decode(Array(archived));
  EXPECT_CRYPT_CODE(withArchive.Upgrade(SignedCades::cptCadesT, &client), CRYPT_INVALID_PARAMETER);
  withArchive.Upgrade(3, &client);
  EXPECT_EQ(Parts(String(withArchive.Encode()))[0].timeStamps.size(), 1u);
}

// Signatures that are no CAdES cannot be held; one with both attribute versions is read
// through version 1.
TEST_F(SignedCadesTest, DecodingNeedsTheSigningCertificateAttribute) {
  const int v1 = NID_id_smime_aa_signingCertificate;
  const int v2 = NID_id_smime_aa_signingCertificateV2;
  struct Case {
    const char* what;
    std::string der;
    int code;
  } cases[] = {
      {"no signed attributes", OpensslSigned("alice", {}, CMS_NOATTR), CRYPT_INVALID_MESSAGE_FORMAT},
      {"no signing-certificate attribute", OpensslSigned("alice", {}), CRYPT_SIGNING_CERTIFICATE_NOT_FOUND},
      {"two version 2 attributes",
       WithAttribute(OpensslSigned("alice", {{v2, EssV2("alice")}}), v2, EssV2("alice"), true),
       CRYPT_SIGNING_CERTIFICATE_REPEATED},
      {"two version 1 attributes",
       WithAttribute(OpensslSigned("alice", {{v1, EssV1("alice")}, {v2, EssV2("alice")}}), v1, EssV1("alice"), true),
       CRYPT_SIGNING_CERTIFICATE_REPEATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedCades cades(Array(kContent));
    EXPECT_CRYPT_CODE(cades.Decode(Array(c.der)), c.code);
  }

  // openssl's own CAdES signature.
  WriteFile(dir / "content", kContent);
  crypt_test::Openssl({"cms", "-sign", "-cades", "-binary", "-in", dir / "content", "-signer",
                       CmsPki::Get().Cert("alice").certPem, "-inkey", CmsPki::Get().Pki().Key("alice").pem,
                       "-outform", "DER", "-out", dir / "openssl.der"});
  DecodeAndVerify(ReadFile(dir / "openssl.der"));

  SignedCades both(Array(kContent));
  both.Decode(Array(OpensslSigned("alice", {{v2, EssV2("bob")}, {v1, EssV1("alice")}})));
  EXPECT_EQ(crypt_test::Narrow(both.GetCadesSignerInfos()->GetAt(0).GetSigningCertificateAttribute().GetOID()),
            SigningCertificateAttribute::kOidV1);
  both.Verify(Verifier(), SignedCades::cptCadesBES);
}

// The signing-certificate attribute must name the signer's certificate first; further
// certificates it names need not be carried (RFC 5035 5.4).
TEST_F(SignedCadesTest, VerifyChecksTheSigningCertificate) {
  const int v1 = NID_id_smime_aa_signingCertificate;
  const int v2 = NID_id_smime_aa_signingCertificateV2;
  // alice's value with one bit of its serial number or of its certificate hash changed.
  const std::string alice = EssV2("alice");
  const std::string hash = HexBytes(Digest(ReadFile(CmsPki::Get().Cert("alice").certDer)));
  const std::string serial = HexBytes(CmsPki::Get().Cert("alice").serial);
  const size_t hashAt = alice.find(hash);
  const size_t serialAt = alice.rfind(serial);
  ASSERT_NE(hashAt, std::string::npos);
  ASSERT_NE(serialAt, std::string::npos);
  std::string otherHash = alice;
  otherHash[hashAt] = static_cast<char>(otherHash[hashAt] ^ 0x01);
  std::string otherSerial = alice;
  otherSerial[serialAt + serial.size() - 1] = static_cast<char>(otherSerial[serialAt + serial.size() - 1] ^ 0x01);
  struct Case {
    const char* what;
    std::string der;
    int code;
  } cases[] = {
      {"version 2 names another certificate", OpensslSigned("alice", {{v2, EssV2("bob")}}),
       CRYPT_SIGNING_CERTIFICATE_MISMATCH},
      {"version 1 names another certificate", OpensslSigned("alice", {{v1, EssV1("bob")}}),
       CRYPT_SIGNING_CERTIFICATE_MISMATCH},
      {"another serial number", OpensslSigned("alice", {{v2, otherSerial}}), CRYPT_SIGNING_CERTIFICATE_MISMATCH},
      {"another certificate hash", OpensslSigned("alice", {{v2, otherHash}}), CRYPT_SIGNING_CERTIFICATE_MISMATCH},
      {"no identifier", OpensslSigned("alice", {{v2, std::string("\x30\x02\x30\x00", 4)}}),
       CRYPT_ALGORITHM_NOT_SUPPORTED},
      {"SHA-512 identifier of alice", OpensslSigned("alice", {{v2, EssV2("alice", EVP_sha512())}}), 0},
      {"version 1 of alice", OpensslSigned("alice", {{v1, EssV1("alice")}}), 0},
      {"version 2 names alice, then her CA, not carried", OpensslSigned("alice", {{v2, EssV2("alice", EVP_sha256(), {"root"})}}),
       0},
      {"version 1 names alice, then her CA, not carried", OpensslSigned("alice", {{v1, EssV1("alice", {"root"})}}), 0},
      {"version 2 names her CA, then alice", OpensslSigned("alice", {{v2, EssV2("root", EVP_sha256(), {"alice"})}}),
       CRYPT_SIGNING_CERTIFICATE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OpensslVerify(c.der), "") << "the CMS signature itself is sound";
    if (c.code) {
      EXPECT_CRYPT_CODE(DecodeAndVerify(c.der), c.code);
    } else {
      DecodeAndVerify(c.der);
    }
  }
}

// The signer's chain at OpenSSL's security level 1, as for CMS: MD5 and SHA-1 certificate
// signatures (the signer's or its CA's) and a 512-bit key are a chain error, RSA-1024 is not.
TEST_F(SignedCadesTest, ChainAlgorithmFloor) {
  const struct {
    const char* signer;
    int code;
  } cases[] = {{"floor-rsa1024", 0},
               {"floor-sha1", CRYPT_CHAIN_VERIFICATION_ERROR},
               {"floor-md5", CRYPT_CHAIN_VERIFICATION_ERROR},
               {"floor-rsa512", CRYPT_CHAIN_VERIFICATION_ERROR},
               {"floor-weak-ca", CRYPT_CHAIN_VERIFICATION_ERROR}};
  ChainedVerifier chained;
  cmstest::FloorSigner("floor-weak-ca");
  chained.extra.AddFile(CmsPki::Get().Cert("floor-sha1-ca").certDer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signer);
    const jvo_testkit::PkiCert& cert = cmstest::FloorSigner(c.signer);
    EXPECT_EQ(cmstest::OpensslVerifyAtLevel1(cert).empty(), c.code == 0);
    const std::string der = OpensslSigned(c.signer, {{NID_id_smime_aa_signingCertificateV2, EssV2(c.signer)}});
    if (c.code) {
      EXPECT_CRYPT_CODE(DecodeAndVerify(der, chained.verifier), c.code);
    } else {
      DecodeAndVerify(der, chained.verifier);
    }
  }
}

// A signature time stamp must verify and stamp this signature value.
TEST_F(SignedCadesTest, VerifyChecksTheSignatureTimeStamps) {
  SignedCades cades(Array(kContent));
  cades.Sign(Signer("alice"), SignedCades::cptCadesBES, 1);
  const std::string bes = String(cades.Encode());
  const std::string signature = Parts(bes)[0].signature;

  // A token of the authority over other bytes.
  const std::string other = jvo_testkit::RandomBytes(32);
  crypt_test::Openssl({"ts", "-query", "-digest", jvo_testkit::ToHex(other), "-sha256", "-cert", "-out", dir / "q.tsq"});
  WriteFile(dir / "r.tsr", tsa.Post(ReadFile(dir / "q.tsq")));
  crypt_test::Openssl({"ts", "-reply", "-in", dir / "r.tsr", "-token_out", "-out", dir / "t.der"});
  const std::string foreign = ReadFile(dir / "t.der");
  EXPECT_NE(TsVerify(foreign, signature), "") << "openssl agrees that it stamps other bytes";
  const std::string stampedElsewhere = WithAttribute(bes, NID_id_smime_aa_timeStampToken, foreign);
  EXPECT_EQ(OpensslVerify(stampedElsewhere), "");
  EXPECT_EQ(TspCode([&] { DecodeAndVerify(stampedElsewhere); }), TSP_HASH_INCORRECT);

  // The right token with its signature altered (its last byte).
  cades.Upgrade(SignedCades::cptCadesT, &client);
  std::string token = Parts(String(cades.Encode()))[0].timeStamps[0];
  EXPECT_EQ(TsVerify(token, signature), "");
  token.back() = static_cast<char>(token.back() ^ 0x01);
  EXPECT_NE(TsVerify(token, signature), "");
  const std::string broken = WithAttribute(bes, NID_id_smime_aa_timeStampToken, token);
  EXPECT_NE(TspCode([&] { DecodeAndVerify(broken); }), 0);

  // The sound one passes, also with the signer's chain checked under a policy (the authority's
  // issuer among the further certificates).
  ChainedVerifier chained;
  DecodeAndVerify(String(cades.Encode()), chained.verifier);

  // No token at all in the attribute: the decoding fails and leaves nothing behind.
  EXPECT_NE(TspCode([&] { DecodeAndVerify(WithAttribute(bes, NID_id_smime_aa_timeStampToken,
                                                        std::string("\x30\x03\x02\x01\x00", 5))); }),
            0);
}

// With the signer's chain checked, a time stamp counts only from an authority whose own path
// leads to the trusted roots, for time stamping, at the time it stamped; without a chain check
// the token's own certificate is all that is asked for.
TEST_F(SignedCadesTest, TimeStampAuthorityIsJudgedAsTheSignerIs) {
  jvo_testkit::TestPki& pki = CmsPki::Get().Pki();
  if (!pki.Has("other-root")) {
    jvo_testkit::CertSpec root;
    root.subject = "/C=CZ/O=Other/CN=Other Root";
    root.selfSigned = true;
    root.ca = true;
    root.key = "other";
    pki.Issue("other-root", root);
    jvo_testkit::CertSpec tsaSpec;
    tsaSpec.subject = "/C=CZ/O=Other/CN=Other TSA";
    tsaSpec.issuer = "other-root";
    tsaSpec.key = "other";
    tsaSpec.keyUsage = "critical,digitalSignature,nonRepudiation";
    tsaSpec.extendedKeyUsage = "critical,timeStamping";
    pki.Issue("other-tsa", tsaSpec);
    // The authority's certificate ran out after it stamped.
    jvo_testkit::CertSpec lapsed = tsaSpec;
    lapsed.subject = "/C=CZ/O=JVO Test/CN=Lapsed TSA";
    lapsed.issuer = "intermediate";
    lapsed.key = "tsa";
    lapsed.notBefore = jvo_testkit::AsnTime(-3 * jvo_testkit::kDay);
    lapsed.notAfter = jvo_testkit::AsnTime(-jvo_testkit::kDay);
    pki.Issue("lapsed-tsa", lapsed);
  }
  SignedCades cades(Array(kContent));
  cades.Sign(Signer("alice"), SignedCades::cptCadesBES, 1);
  const std::string bes = String(cades.Encode());
  const std::string signature = Parts(bes)[0].signature;
  // A token over this signature value from an authority of the test PKI.
  auto stampedBy = [&](const std::string& signer, const std::string& faketime) {
    jvo_testkit::TsaOptions options;
    options.signer = signer;
    options.faketime = faketime;
    jvo_testkit::TsaServer authority(pki, dir / signer, options);
    authority.Start();
    crypt_test::Openssl({"ts", "-query", "-digest", Digest(signature), "-sha256", "-cert", "-out", dir / "q.tsq"});
    WriteFile(dir / "r.tsr", authority.Post(ReadFile(dir / "q.tsq")));
    crypt_test::Openssl({"ts", "-reply", "-in", dir / "r.tsr", "-token_out", "-out", dir / "t.der"});
    return WithAttribute(bes, NID_id_smime_aa_timeStampToken, ReadFile(dir / "t.der"));
  };
  ChainedVerifier chained;

  const std::string foreign = stampedBy("other-tsa", "");
  EXPECT_NE(TsVerify(Parts(foreign)[0].timeStamps[0], signature), "") << "openssl refuses it over the real root";
  EXPECT_EQ(TspCode([&] { DecodeAndVerify(foreign, chained.verifier); }), TSP_SIGNATURE_VERIFICATION_ERROR);
  DecodeAndVerify(foreign, Verifier(0));

  // Judged when it stamped: valid then, expired now.
  const std::string lapsed = stampedBy("lapsed-tsa", "-2d");
  DecodeAndVerify(lapsed, chained.verifier);

  // The authority of the test PKI stamps through the client as ever.
  cades.Upgrade(SignedCades::cptCadesT, &client);
  DecodeAndVerify(String(cades.Encode()), chained.verifier);
}

// The estimate covers what signing makes, with room for a time stamp of the local authority
// (which carries its certificate) for type 2 and above.
TEST_F(SignedCadesTest, EstimateCoversTheSignatureAndItsTimeStamp) {
  for (int attributes : {0, 1}) {
    for (int detached : {0, 1}) {
      for (auto include : {SignerCms::cptIncludeNone, SignerCms::cptIncludeSigner}) {
        SCOPED_TRACE(std::to_string(attributes) + " " + std::to_string(detached) + " " + std::to_string(include));
        SignerCades signer = Signer("alice", attributes);
        signer.SetIncludeOption(include);
        SignedCades cades(Array(kContent));
        const long bes = cades.EstimateSize(signer, SignedCades::cptCadesBES, detached);
        const long t = cades.EstimateSize(signer, SignedCades::cptCadesT, detached);
        EXPECT_EQ(t - bes, SignedCades::kTimeStampReserve);
        EXPECT_EQ(cades.EstimateSize(signer, 3, detached), t);
        EXPECT_EQ(cades.EstimateSize(signer, 0, detached), bes);

        cades.Sign(signer, SignedCades::cptCadesBES, detached);
        const long besSize = static_cast<long>(cades.Encode().GetSize());
        EXPECT_GE(bes, besSize);
        cades.Upgrade(SignedCades::cptCadesT, &client);
        const long tSize = static_cast<long>(cades.Encode().GetSize());
        EXPECT_GE(t, tSize);
        const size_t token = Parts(String(cades.Encode()))[0].timeStamps.at(0).size();
        std::cout << "estimate " << bes << "/" << t << ", signature " << besSize << "/" << tSize << ", token "
                  << token << " bytes, time stamp adds " << (tSize - besSize) << std::endl;
      }
    }
  }
}
