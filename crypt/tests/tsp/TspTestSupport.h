// Shared pieces of the time-stamp library's tests: a transport over the test kit's HTTP POST, a
// token signer over OpenSSL's CMS functions, and small conversions.
#pragma once

#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"
#include "jvo_testkit/TspHttpClient.h"

namespace tsp_test {

using JVOTsp2Lib::StlString;
using JVOTsp2Lib::StlStringW;
using JVOTsp2Lib::TspArray;
using JVOTsp2Lib::TspException;

// Test suites that use the library as its callers do: OpenSSL started through the library.
class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVOTsp2_Initialize(0); }
  static void TearDownTestSuite() { JVOTsp2_Uninitialize(); }
};

// The code of the TspException that f raises (its detail into *detail), 0 for none.
template <class F>
int CodeOf(F&& f, std::wstring* detail = nullptr) {
  try {
    f();
  } catch (const TspException& e) {
    if (detail) *detail = e.GetErrorDetail().c_str();
    return e.GetErrorNumber();
  }
  return 0;
}

inline TspArray<unsigned char> Bytes(const std::string& s) {
  return TspArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

inline std::string Str(const TspArray<unsigned char>& a) {
  return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

inline std::string Str(const char* s) { return s ? s : ""; }

inline std::string Narrow(const StlStringW& s) { return JVOTsp2Lib::Utils::WideChar2String(s.c_str(), false); }

// The transport of the tests: one HTTP POST through the test kit.
using TestHttpClient = jvo_testkit::TspHttpClient;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

inline X509Ptr ReadCert(const jvo_testkit::PkiCert& cert) {
  BIO* bio = BIO_new_file(cert.certPem.c_str(), "r");
  X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!x) throw std::runtime_error("cannot read " + cert.certPem);
  return X509Ptr(x);
}

// The DER TSTInfo inside a DER token.
inline std::string TstInfoOf(const std::string& token) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(token.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)token.size());
  if (!cms) throw std::runtime_error("not a CMS token");
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  std::string out(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)), ASN1_STRING_length(*content));
  CMS_ContentInfo_free(cms);
  return out;
}

struct TokenSpec {
  const jvo_testkit::PkiCert* signer = nullptr;    // certificate and key that sign
  const jvo_testkit::PkiCert* essNames = nullptr;  // signingCertificateV2 names it; null: no attribute
  bool carrySigner = true;                         // the signer's certificate is in the token
  std::vector<const jvo_testkit::PkiCert*> extraCerts;
  std::vector<const jvo_testkit::PkiCert*> essFurther;  // the attribute names them after essNames
};

// A token over tstInfo, signed as spec says (SHA-256, CMS SignedData with eContentType TSTInfo).
inline std::string SignToken(const std::string& tstInfo, const TokenSpec& spec) {
  X509Ptr cert = ReadCert(*spec.signer);
  BIO* keyBio = BIO_new_file(spec.signer->keyPem.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
  for (const auto* extra : spec.extraCerts) CMS_add1_cert(cms, ReadCert(*extra).get());
  CMS_SignerInfo* si = CMS_add1_signer(cms, cert.get(), key, EVP_sha256(), flags | (spec.carrySigner ? 0 : CMS_NOCERTS));
  if (spec.essNames) {
    X509Ptr named = ReadCert(*spec.essNames);
    STACK_OF(X509)* further = sk_X509_new_null();
    for (const auto* cert : spec.essFurther) sk_X509_push(further, ReadCert(*cert).release());
    ESS_SIGNING_CERT_V2* ess = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), named.get(), further, 1);
    sk_X509_pop_free(further, X509_free);
    unsigned char* der = nullptr;
    const int len = i2d_ESS_SIGNING_CERT_V2(ess, &der);
    CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, der, len);
    OPENSSL_free(der);
    ESS_SIGNING_CERT_V2_free(ess);
  }
  BIO* data = BIO_new_mem_buf(tstInfo.data(), (int)tstInfo.size());
  const int ok = CMS_final(cms, data, nullptr, CMS_BINARY);
  BIO_free(data);
  unsigned char* out = nullptr;
  const int len = ok == 1 ? i2d_CMS_ContentInfo(cms, &out) : 0;
  std::string token(reinterpret_cast<const char*>(out), len > 0 ? (size_t)len : 0);
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  EVP_PKEY_free(key);
  if (token.empty()) throw std::runtime_error("signing the token failed");
  return token;
}

}  // namespace tsp_test
