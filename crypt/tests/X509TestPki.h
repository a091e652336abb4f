// The certificates and openssl readings the certificate and CRL tests share.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace crypt_test {

// A test PKI made once per test process, with certificates made on first use.
class X509Pki {
 public:
  static X509Pki& Get();

  jvo_testkit::TestPki& Pki() { return m_pki; }
  std::string Path(const std::string& file) const { return m_dir.path() + "/" + file; }

  // UTF-8 names, EKU with a private OID, KU, Twin ID, QC compliance and SSCD
  // statements, the authority's serialNumber, a serial with a leading zero byte.
  const jvo_testkit::PkiCert& Alice();
  // BMP and printable names (one value with a comma), made by `openssl x509 -req`:
  // serial 255, keyAgreement and decipherOnly, no private extensions.
  const jvo_testkit::PkiCert& Bob();
  // A self-signed version 1 certificate with an EC key (ecdsa-with-SHA256).
  const jvo_testkit::PkiCert& Carol();
  // Issued by a CA whose name says "Standard".
  const jvo_testkit::PkiCert& Standard();
  // Twin ID without and with QC compliance, QC compliance without Twin ID, a plain one.
  const jvo_testkit::PkiCert& Kind(const std::string& name);

  std::string Bytes(const std::string& path) const { return jvo_testkit::ReadFile(path); }

 private:
  X509Pki();
  jvo_testkit::TempDir m_dir;
  jvo_testkit::TestPki m_pki;
};

// UTC seconds of an `openssl` date text ("Dec 17 08:03:29 2026 GMT"), by `date`.
std::time_t DateSeconds(const std::string& text);
// UTF-8 to wide text, by `iconv`.
std::wstring WideOf(const std::string& utf8);
// OpenSSL's RFC 2253 escapes removed: a backslash and two hex digits become that byte, a
// backslash before any other character goes.
std::string Unescape2253(const std::string& text);
// The value after "key=" on the line of out that starts with it ("" when none).
std::string LineValue(const std::string& out, const std::string& key);
// The indented lines under a heading of `openssl x509 -ext` / `-text`, trimmed and joined by
// newlines.
std::string Section(const std::string& out, const std::string& heading);
// A name or dotted OID as dotted text (OpenSSL's object table).
std::string DottedOid(const std::string& nameOrOid);
// Hex digits of "AB:CD:..." in lower case without colons.
std::string ColonHexToLower(std::string text);

}  // namespace crypt_test
