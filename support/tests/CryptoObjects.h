// OpenSSL objects for the PKCS#7, CMS, time-stamp and ESS tests: loading, encoding, BIOs
// (beside the certificate tools of X509Tools.h).
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "X509Tools.h"
#include "jvo/Param.h"
#include "jvo_testkit/Process.h"

namespace jvo_support_test {

// A certificate the caller frees with X509_free.
inline X509* LoadX509(const std::string& pemPath) { return LoadCert(pemPath).release(); }

inline EVP_PKEY* LoadKey(const std::string& pemPath) {
  BIO* bio = BIO_new_file(pemPath.c_str(), "rb");
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EXPECT_NE(key, nullptr) << pemPath;
  return key;
}

inline STACK_OF(X509)* LoadCerts(const std::vector<std::string>& pemPaths) {
  STACK_OF(X509)* certs = sk_X509_new_null();
  for (const auto& path : pemPaths) sk_X509_push(certs, LoadX509(path));
  return certs;
}

inline void FreeCerts(STACK_OF(X509)* certs) { sk_X509_pop_free(certs, X509_free); }

// The DER of an object through its i2d function ("" when it does not encode).
template <typename T>
std::string Der(int (*i2d)(const T*, unsigned char**), const T* object) {
  unsigned char* p = nullptr;
  int n = i2d(object, &p);
  std::string s(reinterpret_cast<char*>(p), n > 0 ? n : 0);
  OPENSSL_free(p);
  return s;
}

// A read-only memory BIO over a copy of the bytes (the string must outlive the BIO).
inline BIO* MemBio(const std::string& bytes) {
  return BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
}

// What a memory BIO holds.
inline std::string BioBytes(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data ? data : "", n > 0 ? n : 0);
}

// The bytes of a memory output record, released; the record is cleared for the next output.
inline std::string TakeMemory(JVO_Param& out) {
  std::string s(out.data ? static_cast<const char*>(out.data) : "", out.length);
  EXPECT_EQ(JVO_Param_MemFree(&out), 0);
  out.data = nullptr;
  out.length = 0;
  return s;
}

// OpenSSL's error queue as text, emptied.
inline std::string TakeErrors() {
  BIO* bio = BIO_new(BIO_s_mem());
  ERR_print_errors(bio);
  std::string s = BioBytes(bio);
  BIO_free(bio);
  return s;
}

// Runs `openssl` with the arguments; the result, also of a failing run, for checks.
inline jvo_testkit::CommandResult RunOpenssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return jvo_testkit::RunCommand(args);
}

}  // namespace jvo_support_test
