// A certification authority for tests, made at run time with the `openssl` program.
//
// Every CA keeps an `openssl ca` database (index, serial, CRL number) in its own folder, so
// certificates can be revoked, CRLs issued and `openssl ocsp -index` pointed at the index.
// Keys are RSA (2048 bits unless asked otherwise), signatures SHA-256. Key generation is the slow
// part: a key is made only when a certificate needs it, and certificates may share one key.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace jvo_testkit {

// "YYYYMMDDHHMMSSZ" (UTC) of now plus the given number of seconds.
std::string AsnTime(long long secondsFromNow);
// The same for an absolute time.
std::string AsnTimeAt(std::time_t t);

constexpr long long kDay = 24 * 60 * 60;

struct CertSpec {
  std::string subject;      // `openssl req -subj` form, UTF-8 ("/C=CZ/O=Org/CN=Name"); empty: "/CN=<name>"
  std::string issuer;       // name of a CA certificate of this PKI; empty: "intermediate"
  bool selfSigned = false;  // a root: signed with its own key, `issuer` is ignored
  std::string key;          // name of the key to use or make; empty: the certificate's own name
  int keyBits = 2048;       // size of a key made for this certificate
  int days = 365;           // validity from now, used when notBefore/notAfter are empty
  std::string notBefore;    // "YYYYMMDDHHMMSSZ" (see AsnTime); empty: now
  std::string notAfter;     // "YYYYMMDDHHMMSSZ"; empty: notBefore + days
  bool ca = false;          // basicConstraints CA:TRUE (critical) and an `openssl ca` database
  int pathLen = -1;         // CA path length constraint; -1: none
  std::string keyUsage;     // value of keyUsage, e.g. "critical,digitalSignature"; empty: none
                            // (a CA gets "critical,keyCertSign,cRLSign")
  std::string extendedKeyUsage;         // e.g. "critical,timeStamping"; empty: none
  std::vector<std::string> extensions;  // further lines of the extension section, e.g.
                                        // "1.3.6.1.4.1.32473.1 = DER:0C:03:61:62:63" or
                                        // "crlDistributionPoints = URI:http://127.0.0.1:8080/c.crl"
  std::string extraConfig;  // further sections that those lines refer to ("[pol]\n...")
  std::string serial;       // serial number in hex; empty: the issuer's next serial
  std::string digest;       // digest of the issuer's signature (`openssl ca -md`, e.g. "sha1",
                            // "md5"); empty: sha256
};

struct PkiCert {
  std::string name;     // the name given to Issue
  std::string subject;  // the -subj text it was made with
  std::string issuer;   // name of the issuing CA (its own name for a root)
  std::string key;      // name of its key
  std::string serial;   // serial number, upper-case hex as in the CA index
  std::string certPem, certDer;  // paths of the certificate
  std::string keyPem, keyDer;    // paths of the private key (PKCS#8, unencrypted)
  std::string caDir;             // for a CA: the folder of its `openssl ca` database
};

struct CrlSpec {
  std::string lastUpdate;  // "YYYYMMDDHHMMSSZ"; empty: now
  std::string nextUpdate;  // "YYYYMMDDHHMMSSZ"; empty: lastUpdate + hours
  int hours = 24 * 30;
  // Further lines of the CRL's extension section, e.g. a delta CRL's
  // "2.5.29.27 = critical,DER:02:02:03:E8" (deltaCRLIndicator, base CRL number 1000).
  std::vector<std::string> extensions;
};

struct PkiCrl {
  std::string pem, der;
};

struct KeyFiles {
  std::string pem, der;  // PKCS#8 private key
  std::string publicPem, publicDer;
};

class TestPki {
 public:
  struct Options {
    bool oneKey = false;  // every certificate without an explicit key shares the key "shared"
  };

  // Writes everything into dir (e.g. a TempDir's path).
  explicit TestPki(const std::string& dir);
  TestPki(const std::string& dir, Options options);
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& Dir() const { return m_dir; }

  // The standard hierarchy, made on first use: "root" (self-signed) and "intermediate" (issued by
  // root, path length 0). Both valid from ten days ago for ten years.
  const PkiCert& Root();
  const PkiCert& Intermediate();

  // Issues a certificate under a new name (throws std::runtime_error when the name is taken or a
  // tool fails, with the tool's output).
  const PkiCert& Issue(const std::string& name, const CertSpec& spec = {});
  // An end-entity signing certificate (digitalSignature, nonRepudiation, keyEncipherment; client
  // authentication and e-mail protection) from the intermediate CA.
  const PkiCert& EndEntity(const std::string& name, const std::string& subject = "");
  // A time-stamping certificate: critical EKU timeStamping, digitalSignature and nonRepudiation.
  const PkiCert& TimeStamping(const std::string& name = "tsa", const std::string& issuer = "");
  // An OCSP-signing certificate: EKU OCSPSigning and id-pkix-ocsp-nocheck.
  const PkiCert& OcspSigning(const std::string& name = "ocsp", const std::string& issuer = "");

  bool Has(const std::string& name) const { return m_certs.count(name) != 0; }
  const PkiCert& Get(const std::string& name) const;

  // The named key, made now when it does not exist yet.
  KeyFiles Key(const std::string& name, int bits = 2048);

  // Revokes a certificate in its issuer's database. reason is an `openssl ca -crl_reason` value
  // (unspecified, keyCompromise, CACompromise, affiliationChanged, superseded,
  // cessationOfOperation, certificateHold, removeFromCRL); revokedAt 0 means now.
  void Revoke(const std::string& name, const std::string& reason = "unspecified",
              std::time_t revokedAt = 0);
  // Issues a CRL of the CA's database (written to <ca>-<n>.crl.pem/.der).
  PkiCrl Crl(const std::string& caName = "intermediate", const CrlSpec& spec = {});

  // A PKCS#12 file with the certificate, its key and (chain) its issuers up to the root.
  // legacy: RC2/3DES encryption and SHA-1 MAC (`openssl pkcs12 -legacy`); else AES-256 and SHA-256.
  std::string Pkcs12(const std::string& name, const std::string& password, bool legacy = false,
                     bool chain = true);
  // A PEM file holding the issuers of the certificate, nearest first, up to the root (and the
  // certificate itself first when withSelf).
  std::string ChainPem(const std::string& name, bool withSelf = false);
  // The `openssl ca` index of a CA (for `openssl ocsp -index`).
  std::string CaIndex(const std::string& caName = "intermediate") const;

 private:
  std::string Path(const std::string& file) const { return m_dir + "/" + file; }
  void MakeCaDatabase(PkiCert& cert);

  std::string m_dir;
  Options m_options;
  std::map<std::string, PkiCert> m_certs;
  std::map<std::string, KeyFiles> m_keys;
  int m_crlCount = 0;
};

}  // namespace jvo_testkit
