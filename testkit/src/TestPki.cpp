#include "jvo_testkit/TestPki.h"

#include <sys/stat.h>

#include <cctype>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

namespace {

const char* const kRootSubject = "/C=CZ/O=JVO Test/CN=JVO Test Root CA";
const char* const kIntermediateSubject = "/C=CZ/O=JVO Test/CN=JVO Test Issuing CA";

// Name fields `openssl ca` keeps; any field missing from its policy is dropped from the subject.
const char* const kPolicyFields[] = {
    "countryName", "stateOrProvinceName", "localityName", "organizationName",
    "organizationalUnitName", "commonName", "emailAddress", "serialNumber", "givenName",
    "surname", "title", "pseudonym", "organizationIdentifier", "streetAddress", "postalCode",
    "dnQualifier", "initials", "generationQualifier", "name", "domainComponent", "userId",
    "businessCategory", "jurisdictionCountryName", "description"};

CommandResult Openssl(std::vector<std::string> args, const CommandOptions& options = {}) {
  args.insert(args.begin(), "openssl");
  CommandResult r = RunCommand(args, options);
  if (r.exitCode != 0) {
    std::ostringstream cmd;
    for (const auto& a : args) cmd << a << ' ';
    throw std::runtime_error("TestPki: " + cmd.str() + "failed (" + std::to_string(r.exitCode) +
                             "):\n" + r.out + r.err);
  }
  return r;
}

std::string TrimText(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string UtcTime(std::time_t t) {
  // The CA index keeps revocation times as UTCTime.
  std::string g = AsnTimeAt(t);
  return g.substr(2);
}

}  // namespace

std::string AsnTimeAt(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

std::string AsnTime(long long secondsFromNow) {
  return AsnTimeAt(std::time(nullptr) + (std::time_t)secondsFromNow);
}

TestPki::TestPki(const std::string& dir) : TestPki(dir, Options{}) {}

TestPki::TestPki(const std::string& dir, Options options) : m_dir(dir), m_options(options) {
  mkdir(m_dir.c_str(), 0700);
  WriteFile(Path("req.cnf"),
            "[ req ]\ndistinguished_name = dn\nstring_mask = utf8only\nutf8 = yes\n[ dn ]\n");
}

KeyFiles TestPki::Key(const std::string& name, int bits) {
  auto it = m_keys.find(name);
  if (it != m_keys.end()) return it->second;
  KeyFiles k;
  k.pem = Path(name + ".key.pem");
  k.der = Path(name + ".key.der");
  k.publicPem = Path(name + ".pub.pem");
  k.publicDer = Path(name + ".pub.der");
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
           "-out", k.pem});
  Openssl({"pkey", "-in", k.pem, "-outform", "DER", "-out", k.der});
  Openssl({"pkey", "-in", k.pem, "-pubout", "-out", k.publicPem});
  Openssl({"pkey", "-in", k.pem, "-pubout", "-outform", "DER", "-out", k.publicDer});
  m_keys[name] = k;
  return k;
}

void TestPki::MakeCaDatabase(PkiCert& cert) {
  cert.caDir = Path(cert.name + ".ca");
  mkdir(cert.caDir.c_str(), 0700);
  mkdir((cert.caDir + "/newcerts").c_str(), 0700);
  WriteFile(cert.caDir + "/index.txt", "");
  WriteFile(cert.caDir + "/index.txt.attr", "unique_subject = no\n");
  // Serials start at a random value so that two CAs never hand out the same one.
  WriteFile(cert.caDir + "/serial", "1" + ToHex(RandomBytes(8)).substr(1) + "\n");
  WriteFile(cert.caDir + "/crlnumber", "1000\n");
  std::ostringstream cnf;
  cnf << "[ ca ]\ndefault_ca = CA_default\n"
      << "[ CA_default ]\n"
      << "dir = " << cert.caDir << "\n"
      << "database = $dir/index.txt\n"
      << "new_certs_dir = $dir/newcerts\n"
      << "certificate = " << cert.certPem << "\n"
      << "private_key = " << cert.keyPem << "\n"
      << "serial = $dir/serial\n"
      << "crlnumber = $dir/crlnumber\n"
      << "default_md = sha256\n"
      << "default_days = 365\n"
      << "default_crl_days = 30\n"
      << "policy = policy_any\n"
      << "unique_subject = no\n"
      << "preserve = yes\n"
      << "utf8 = yes\n"
      << "string_mask = utf8only\n"
      << "copy_extensions = none\n"
      << "[ policy_any ]\n";
  for (const char* f : kPolicyFields) cnf << f << " = optional\n";
  cnf << "[ crl_ext ]\nauthorityKeyIdentifier = keyid:always\n";
  WriteFile(cert.caDir + "/ca.cnf", cnf.str());
}

const PkiCert& TestPki::Issue(const std::string& name, const CertSpec& spec) {
  if (name.empty() || name.find('/') != std::string::npos)
    throw std::runtime_error("TestPki: bad certificate name '" + name + "'");
  if (m_certs.count(name)) throw std::runtime_error("TestPki: certificate '" + name + "' exists");

  PkiCert cert;
  cert.name = name;
  cert.subject = spec.subject.empty() ? "/CN=" + name : spec.subject;
  cert.key = !spec.key.empty() ? spec.key : (m_options.oneKey ? std::string("shared") : name);
  cert.certPem = Path(name + ".crt.pem");
  cert.certDer = Path(name + ".crt.der");

  const PkiCert* issuer = nullptr;
  if (spec.selfSigned) {
    cert.issuer = name;
  } else {
    cert.issuer = spec.issuer.empty() ? "intermediate" : spec.issuer;
    if (cert.issuer == "intermediate") Intermediate();
    else if (cert.issuer == "root") Root();
    issuer = &Get(cert.issuer);
    if (issuer->caDir.empty())
      throw std::runtime_error("TestPki: '" + cert.issuer + "' is not a CA");
  }

  KeyFiles key = Key(cert.key, spec.keyBits);
  cert.keyPem = key.pem;
  cert.keyDer = key.der;

  // The extension section.
  std::ostringstream ext;
  ext << "[ ext ]\n";
  if (spec.ca) {
    ext << "basicConstraints = critical,CA:true";
    if (spec.pathLen >= 0) ext << ",pathlen:" << spec.pathLen;
    ext << "\n";
  }
  std::string keyUsage = spec.keyUsage;
  if (keyUsage.empty() && spec.ca) keyUsage = "critical,keyCertSign,cRLSign";
  if (!keyUsage.empty()) ext << "keyUsage = " << keyUsage << "\n";
  if (!spec.extendedKeyUsage.empty()) ext << "extendedKeyUsage = " << spec.extendedKeyUsage << "\n";
  ext << "subjectKeyIdentifier = hash\n";
  ext << "authorityKeyIdentifier = keyid:always\n";
  for (const auto& line : spec.extensions) ext << line << "\n";
  ext << spec.extraConfig << "\n";
  std::string extFile = Path(name + ".ext");
  WriteFile(extFile, ext.str());

  std::string csr = Path(name + ".csr");
  Openssl({"req", "-new", "-config", Path("req.cnf"), "-key", key.pem, "-subj", cert.subject,
           "-utf8", "-multivalue-rdn", "-out", csr});

  if (spec.ca) MakeCaDatabase(cert);
  const std::string& caDir = spec.selfSigned ? cert.caDir : issuer->caDir;
  if (caDir.empty()) throw std::runtime_error("TestPki: a self-signed certificate must be a CA");
  if (!spec.serial.empty()) WriteFile(caDir + "/serial", spec.serial + "\n");
  cert.serial = TrimText(ReadFile(caDir + "/serial"));
  for (auto& c : cert.serial) c = (char)std::toupper((unsigned char)c);
  if (cert.serial.size() % 2) cert.serial = "0" + cert.serial;

  std::string notBefore = spec.notBefore.empty() ? AsnTime(0) : spec.notBefore;
  std::vector<std::string> args = {"ca",       "-batch",       "-config",     caDir + "/ca.cnf",
                                   "-in",      csr,            "-out",        cert.certPem,
                                   "-notext",  "-startdate",   notBefore,     "-extfile",
                                   extFile,    "-extensions",  "ext"};
  if (!spec.notAfter.empty()) {
    args.insert(args.end(), {"-enddate", spec.notAfter});
  } else if (spec.notBefore.empty()) {
    args.insert(args.end(), {"-days", std::to_string(spec.days)});
  } else {
    // -days counts from now; compute the end from the given start instead.
    std::tm tm{};
    std::istringstream in(spec.notBefore.substr(0, 14));
    in >> std::get_time(&tm, "%Y%m%d%H%M%S");
    std::time_t start = timegm(&tm);
    args.insert(args.end(), {"-enddate", AsnTimeAt(start + (std::time_t)spec.days * kDay)});
  }
  if (spec.selfSigned) args.insert(args.end(), {"-selfsign", "-keyfile", key.pem});
  if (!spec.digest.empty()) args.insert(args.end(), {"-md", spec.digest});
  Openssl(args);
  Openssl({"x509", "-in", cert.certPem, "-outform", "DER", "-out", cert.certDer});
  return m_certs[name] = cert;
}

const PkiCert& TestPki::Root() {
  if (!Has("root")) {
    CertSpec spec;
    spec.subject = kRootSubject;
    spec.selfSigned = true;
    spec.ca = true;
    spec.notBefore = AsnTime(-10 * kDay);
    spec.notAfter = AsnTime(3650 * kDay);
    Issue("root", spec);
  }
  return Get("root");
}

const PkiCert& TestPki::Intermediate() {
  if (!Has("intermediate")) {
    CertSpec spec;
    spec.subject = kIntermediateSubject;
    spec.issuer = "root";
    spec.ca = true;
    spec.pathLen = 0;
    spec.notBefore = AsnTime(-10 * kDay);
    spec.notAfter = AsnTime(3650 * kDay);
    Issue("intermediate", spec);
  }
  return Get("intermediate");
}

const PkiCert& TestPki::EndEntity(const std::string& name, const std::string& subject) {
  CertSpec spec;
  spec.subject = subject;
  spec.keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
  spec.extendedKeyUsage = "clientAuth,emailProtection";
  return Issue(name, spec);
}

const PkiCert& TestPki::TimeStamping(const std::string& name, const std::string& issuer) {
  CertSpec spec;
  spec.subject = "/C=CZ/O=JVO Test/CN=JVO Test TSA " + name;
  spec.issuer = issuer;
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  spec.extendedKeyUsage = "critical,timeStamping";  // RFC 3161 2.3
  return Issue(name, spec);
}

const PkiCert& TestPki::OcspSigning(const std::string& name, const std::string& issuer) {
  CertSpec spec;
  spec.subject = "/C=CZ/O=JVO Test/CN=JVO Test OCSP " + name;
  spec.issuer = issuer;
  spec.keyUsage = "critical,digitalSignature";
  spec.extendedKeyUsage = "OCSPSigning";
  spec.extensions = {"noCheck = ignored"};  // RFC 6960 4.2.2.2.1
  return Issue(name, spec);
}

const PkiCert& TestPki::Get(const std::string& name) const {
  auto it = m_certs.find(name);
  if (it == m_certs.end()) throw std::runtime_error("TestPki: no certificate '" + name + "'");
  return it->second;
}

void TestPki::Revoke(const std::string& name, const std::string& reason, std::time_t revokedAt) {
  const PkiCert& cert = Get(name);
  const PkiCert& issuer = Get(cert.issuer);
  Openssl({"ca", "-batch", "-config", issuer.caDir + "/ca.cnf", "-revoke", cert.certPem,
           "-crl_reason", reason});
  if (revokedAt == 0) return;
  // `openssl ca` stamps the revocation with the current time: rewrite it in the index.
  std::string index = ReadFile(issuer.caDir + "/index.txt");
  std::istringstream in(index);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream ls(line);
    std::string f;
    while (std::getline(ls, f, '\t')) fields.push_back(f);
    if (fields.size() >= 4 && fields[0] == "R" && fields[3] == cert.serial) {
      std::string rest;
      size_t comma = fields[2].find(',');
      if (comma != std::string::npos) rest = fields[2].substr(comma);
      fields[2] = UtcTime(revokedAt) + rest;
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    }
    out << line << "\n";
  }
  WriteFile(issuer.caDir + "/index.txt", out.str());
}

PkiCrl TestPki::Crl(const std::string& caName, const CrlSpec& spec) {
  if (caName == "intermediate") Intermediate();
  else if (caName == "root") Root();
  const PkiCert& ca = Get(caName);
  if (ca.caDir.empty()) throw std::runtime_error("TestPki: '" + caName + "' is not a CA");
  PkiCrl crl;
  std::string base = Path(caName + "-" + std::to_string(++m_crlCount) + ".crl");
  crl.pem = base + ".pem";
  crl.der = base + ".der";
  std::string section = "crl_ext";
  if (!spec.extensions.empty()) {
    // A section of its own in the CA's configuration, for this CRL.
    section = "crl_ext_" + std::to_string(m_crlCount);
    std::string lines = "\n[ " + section + " ]\nauthorityKeyIdentifier = keyid:always\n";
    for (const auto& line : spec.extensions) lines += line + "\n";
    WriteFile(ca.caDir + "/ca.cnf", ReadFile(ca.caDir + "/ca.cnf") + lines);
  }
  std::vector<std::string> args = {"ca",      "-batch",   "-config",
                                   ca.caDir + "/ca.cnf", "-gencrl", "-crlexts",
                                   section,   "-out",     crl.pem};
  if (!spec.lastUpdate.empty()) args.insert(args.end(), {"-crl_lastupdate", spec.lastUpdate});
  if (!spec.nextUpdate.empty()) args.insert(args.end(), {"-crl_nextupdate", spec.nextUpdate});
  else args.insert(args.end(), {"-crlhours", std::to_string(spec.hours)});
  Openssl(args);
  Openssl({"crl", "-in", crl.pem, "-outform", "DER", "-out", crl.der});
  return crl;
}

std::string TestPki::ChainPem(const std::string& name, bool withSelf) {
  std::string pem;
  const PkiCert* c = &Get(name);
  if (withSelf) pem += ReadFile(c->certPem);
  while (c->issuer != c->name) {
    c = &Get(c->issuer);
    pem += ReadFile(c->certPem);
  }
  std::string path = Path(name + (withSelf ? ".fullchain.pem" : ".chain.pem"));
  WriteFile(path, pem);
  return path;
}

std::string TestPki::Pkcs12(const std::string& name, const std::string& password, bool legacy,
                            bool chain) {
  const PkiCert& cert = Get(name);
  std::string path = Path(name + (legacy ? ".legacy.p12" : ".p12"));
  std::vector<std::string> args = {"pkcs12", "-export", "-in", cert.certPem, "-inkey", cert.keyPem,
                                   "-name", name, "-passout", "env:JVO_TESTPKI_PASSWORD", "-out",
                                   path};
  if (chain && cert.issuer != cert.name) args.insert(args.end(), {"-certfile", ChainPem(name)});
  if (legacy) args.push_back("-legacy");
  CommandOptions options;
  // The password travels in the child's environment, never in its argument list.
  options.env["JVO_TESTPKI_PASSWORD"] = password;
  Openssl(args, options);
  return path;
}

std::string TestPki::CaIndex(const std::string& caName) const {
  return Get(caName).caDir + "/index.txt";
}

}  // namespace jvo_testkit
