// Certificates, names and DER values made by the `openssl` program for the name and extension
// tests, and OpenSSL's own views of them.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"

namespace jvo_support_test {

// A traced test with OpenSSL started; OpenSSL's error queue is emptied after each test.
class X509Traced : public Traced {
 protected:
  void SetUp() override {
    Traced::SetUp();
    JVO_OpenSSL_Crypto_Startup();
  }
  void TearDown() override {
    ERR_clear_error();
    Traced::TearDown();
  }
};

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;
using NamePtr = std::unique_ptr<X509_NAME, X509Free>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, X509Free>;

// Runs `openssl` with the arguments; the test fails when it does.
inline std::string Openssl(const std::vector<std::string>& args,
                           const jvo_testkit::CommandOptions& options = {}) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// DER made by `openssl asn1parse -genconf` from an ASN1_generate_nconf text whose top value is
// "asn1".
inline std::string GenDer(const jvo_testkit::TempDir& dir, const std::string& config) {
  static int counter = 0;
  std::string base = dir / ("gen" + std::to_string(++counter));
  jvo_testkit::WriteFile(base + ".cnf", config);
  Openssl({"asn1parse", "-genconf", base + ".cnf", "-noout", "-out", base + ".der"});
  return jvo_testkit::ReadFile(base + ".der");
}

// `openssl asn1parse` of DER reduced to one line per element: depth, type and value
// ("0 SEQUENCE", "1 OBJECT :sha256").
inline std::string Asn1Structure(const jvo_testkit::TempDir& dir, const std::string& der) {
  static int counter = 0;
  std::string file = dir / ("parse" + std::to_string(++counter) + ".der");
  jvo_testkit::WriteFile(file, der);
  std::istringstream lines(Openssl({"asn1parse", "-inform", "DER", "-in", file}));
  std::string out, line;
  while (std::getline(lines, line)) {
    size_t depth = line.find(":d=");
    size_t kind = line.find("prim: ");
    if (kind == std::string::npos) kind = line.find("cons: ");
    if (depth == std::string::npos || kind == std::string::npos) {
      ADD_FAILURE() << "asn1parse line: " << line;
      continue;
    }
    std::string text = line.substr(kind + 6);
    // "OBJECT            :sha256" -> "OBJECT :sha256"; trailing blanks go.
    size_t colon = text.find(':');
    size_t blanks = text.find_last_not_of(' ', colon == std::string::npos ? text.size() : colon - 1);
    std::string type;
    for (char c : text.substr(0, blanks + 1))
      if (c != ' ' || type.empty() || type.back() != ' ') type += c;
    std::string value = colon == std::string::npos ? "" : " " + text.substr(colon);
    out += line.substr(depth + 3, line.find(' ', depth) - depth - 3) + " " + type + value + "\n";
  }
  return out;
}

// The DER of an extension's value.
inline std::string ExtValue(X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<size_t>(ASN1_STRING_length(data)));
}

inline CertPtr LoadCert(const std::string& pemPath) {
  BIO* bio = BIO_new_file(pemPath.c_str(), "r");
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  EXPECT_NE(cert, nullptr) << pemPath;
  return CertPtr(cert);
}

// A self-signed certificate (P-256) made with `openssl req -new` and `openssl x509 -req`.
// extLines: lines of the extension section given to -extfile; config: further text of the
// request configuration (e.g. "string_mask = MASK:0x800" for BMPString values).
inline std::string MakeCert(const jvo_testkit::TempDir& dir, const std::string& name,
                            const std::string& subject, const std::vector<std::string>& extLines,
                            const std::string& config = "string_mask = utf8only") {
  std::string base = dir / name;
  jvo_testkit::WriteFile(base + ".req.cnf", "[ req ]\ndistinguished_name = dn\nutf8 = yes\n" +
                                                config + "\n[ dn ]\n");
  std::string ext = "[ v3 ]\n";
  for (const std::string& line : extLines) ext += line + "\n";
  jvo_testkit::WriteFile(base + ".ext.cnf", ext);
  Openssl({"req", "-new", "-config", base + ".req.cnf", "-newkey", "ec", "-pkeyopt",
           "ec_paramgen_curve:P-256", "-nodes", "-keyout", base + ".key", "-subj", subject,
           "-utf8", "-multivalue-rdn", "-out", base + ".csr"});
  Openssl({"x509", "-req", "-in", base + ".csr", "-key", base + ".key", "-days", "30",
           "-extfile", base + ".ext.cnf", "-extensions", "v3", "-out", base + ".pem"});
  return base + ".pem";
}

// The certificate as OpenSSL's printer writes it.
inline std::string PrintCert(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_print_ex(bio, cert, XN_FLAG_COMPAT, X509_FLAG_COMPAT);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(bio);
  return text;
}

}  // namespace jvo_support_test
