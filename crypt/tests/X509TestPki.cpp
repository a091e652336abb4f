#include "X509TestPki.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace crypt_test {

using jvo_testkit::CertSpec;
using jvo_testkit::PkiCert;
using jvo_testkit::RunOk;

X509Pki& X509Pki::Get() {
  static X509Pki pki;
  return pki;
}

X509Pki::X509Pki() : m_dir("jvo-x509"), m_pki(m_dir.path()) {}

const PkiCert& X509Pki::Alice() {
  if (m_pki.Has("alice")) return m_pki.Get("alice");
  CertSpec spec;
  spec.subject =
      "/C=CZ/ST=Jihomoravský kraj/L=Brno/O=Zkušební s.r.o./OU=Vývoj/OU=Podpora/"
      "CN=Příliš Žluťoučký Kůň/serialNumber=JVO - 12345678/emailAddress=alice@example.cz";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  spec.extendedKeyUsage = "serverAuth,clientAuth,1.3.6.1.4.1.32473.9.1";
  spec.extensions = {"1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TWIN-0042",
                     "qcStatements = ASN1:SEQUENCE:qcs"};
  spec.extraConfig =
      "[qcs]\ncompliance = SEQUENCE:qc_compliance\nsscd = SEQUENCE:qc_sscd\n"
      "[qc_compliance]\nid = OID:0.4.0.1862.1.1\n[qc_sscd]\nid = OID:0.4.0.1862.1.4\n";
  spec.serial = "80A1B2C3D4E5F60718";  // top bit set: DER adds a zero byte in front
  return m_pki.Issue("alice", spec);
}

const PkiCert& X509Pki::Bob() {
  if (m_pki.Has("bob")) return m_pki.Get("bob");
  const PkiCert& ca = m_pki.Intermediate();
  jvo_testkit::KeyFiles key = m_pki.Key("bob");
  jvo_testkit::WriteFile(Path("bmp.cnf"),
                         "[req]\ndistinguished_name = dn\nstring_mask = pkix\n[dn]\n"
                         "[ext]\nkeyUsage = keyAgreement,decipherOnly\n"
                         "extendedKeyUsage = emailProtection,codeSigning\n"
                         "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n");
  RunOk({"openssl", "req", "-new", "-config", Path("bmp.cnf"), "-utf8", "-key", key.pem, "-subj",
         "/C=CZ/O=Bílý, Tesař/CN=Žofie Nováková/serialNumber=12345678", "-out",
         Path("bob.csr")});
  RunOk({"openssl", "x509", "-req", "-in", Path("bob.csr"), "-CA", ca.certPem, "-CAkey", ca.keyPem,
         "-set_serial", "255", "-days", "30", "-extfile", Path("bmp.cnf"), "-extensions", "ext",
         "-outform", "DER", "-out", Path("bob.crt.der")});
  RunOk({"openssl", "x509", "-inform", "DER", "-in", Path("bob.crt.der"), "-out",
         Path("bob.crt.pem")});
  (void)ca;
  // Kept beside the PKI's own certificates under a name of its own.
  static PkiCert bob;
  bob.name = "bob";
  bob.issuer = "intermediate";
  bob.certPem = Path("bob.crt.pem");
  bob.certDer = Path("bob.crt.der");
  bob.keyPem = key.pem;
  bob.keyDer = key.der;
  return bob;
}

const PkiCert& X509Pki::Carol() {
  static PkiCert carol;
  if (!carol.certDer.empty()) return carol;
  jvo_testkit::WriteFile(Path("plain.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n");
  RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", Path("carol.key.pem"), "-config", Path("plain.cnf"), "-subj",
         "/O=JVO Carol/CN=Carol EC", "-days", "10", "-outform", "DER", "-out",
         Path("carol.crt.der")});
  carol.name = "carol";
  carol.certDer = Path("carol.crt.der");
  carol.keyPem = Path("carol.key.pem");
  return carol;
}

const PkiCert& X509Pki::Standard() {
  if (m_pki.Has("standard")) return m_pki.Get("standard");
  if (!m_pki.Has("standard-ca")) {
    CertSpec ca;
    ca.subject = "/C=CZ/O=JVO Test/CN=JVO Standard CA";
    ca.issuer = "root";
    ca.ca = true;
    m_pki.Issue("standard-ca", ca);
  }
  CertSpec spec;
  spec.issuer = "standard-ca";
  spec.key = "shared-ee";
  return m_pki.Issue("standard", spec);
}

const PkiCert& X509Pki::Kind(const std::string& name) {
  if (m_pki.Has(name)) return m_pki.Get(name);
  CertSpec spec;
  spec.key = "shared-ee";
  spec.extraConfig = "[qcs]\nc = SEQUENCE:qcc\n[qcc]\nid = OID:0.4.0.1862.1.1\n";
  if (name == "twin" || name == "qualified-twin")
    spec.extensions.push_back("1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TWIN-" + name);
  if (name == "qualified" || name == "qualified-twin")
    spec.extensions.push_back("qcStatements = ASN1:SEQUENCE:qcs");
  return m_pki.Issue(name, spec);
}

std::time_t DateSeconds(const std::string& text) {
  const std::string out = RunOk({"date", "-u", "-d", text, "+%s"}).out;
  return static_cast<std::time_t>(std::stoll(out));
}

std::wstring WideOf(const std::string& utf8) {
  jvo_testkit::CommandOptions o;
  o.input = utf8;
  const std::string bytes = RunOk({"iconv", "-f", "UTF-8", "-t", "UTF-32LE"}, o).out;
  std::wstring wide;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto b = [&](size_t k) { return static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + k])); };
    wide.push_back(static_cast<wchar_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24));
  }
  return wide;
}

std::string Unescape2253(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[++i];
    }
  }
  return out;
}

std::string LineValue(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

std::string Section(const std::string& out, const std::string& heading) {
  std::istringstream in(out);
  std::string line, result;
  bool inside = false;
  size_t indent = 0;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (inside) {
      if (first <= indent) break;
      if (!result.empty()) result += "\n";
      result += line.substr(first);
    } else if (line.compare(first, heading.size(), heading) == 0) {
      inside = true;
      indent = first;
    }
  }
  return result;
}

std::string DottedOid(const std::string& nameOrOid) {
  ASN1_OBJECT* obj = OBJ_txt2obj(nameOrOid.c_str(), 0);
  if (!obj) throw std::runtime_error("unknown object " + nameOrOid);
  char buf[128];
  OBJ_obj2txt(buf, sizeof(buf), obj, 1);
  ASN1_OBJECT_free(obj);
  return buf;
}

std::string ColonHexToLower(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace crypt_test
