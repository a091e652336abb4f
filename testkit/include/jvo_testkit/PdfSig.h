// poppler's pdfsig for tests: an NSS database that trusts the test root and holds a signer of
// the test PKI, signing with `pdfsig -add-signature`, and a reader of its report (pdfsig exits 0
// even when a digest does not match, so its text is what counts).
//
//   TestPki pki(dir / "pki");
//   NssDatabase nss(pki, dir / "nss");            // made once per test program
//   PdfSigReport report = PdfSigVerify(signedPdf, nss);
//   EXPECT_TRUE(report.signatures.at(0).Valid());
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

class NssDatabase {
 public:
  // Makes the database in dir (created when missing): the PKI's root trusted as a CA for
  // signatures (CT,C,C), the intermediate, and the end-entity certificate `signer` (made with
  // TestPki::EndEntity when the PKI has none of that name) with its private key, whose
  // nickname is the signer's name. Throws std::runtime_error when a tool fails.
  NssDatabase(TestPki& pki, const std::string& dir, const std::string& signer = "pdfsigner");

  // The value of pdfsig's -nssdir.
  std::string Dir() const { return "sql:" + m_dir; }
  const std::string& Nick() const { return m_nick; }

 private:
  std::string m_dir;
  std::string m_nick;
};

struct PdfSigSignature {
  std::string fieldName;              // "Signature Field Name"
  std::string signerCommonName;       // "Signer Certificate Common Name"
  std::string signingTime;
  std::string hashAlgorithm;          // "SHA-256"
  std::string type;                   // "ETSI.CAdES.detached", "adbe.pkcs7.detached", ...
  // "Signed Ranges": [begin, end) pairs in the order printed.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  bool totalDocumentSigned = false;   // "Total document signed" (else "Not total document signed")
  std::string signatureValidation;    // "Signature is Valid.", "Digest Mismatch.", ...
  std::string certificateValidation;  // "Certificate is Trusted.", ...

  bool Valid() const { return signatureValidation == "Signature is Valid."; }
};

struct PdfSigReport {
  int exitCode = -1;
  std::string text;  // standard output and error
  std::vector<PdfSigSignature> signatures;
};

// Reads pdfsig's report text.
PdfSigReport ParsePdfSigReport(const std::string& text);
// `pdfsig -nssdir DB FILE` (without OCSP), read.
PdfSigReport PdfSigVerify(const std::string& pdf, const NssDatabase& nss);
// `pdfsig -add-signature` with the database's signer into `out`, in the field `fieldName`
// (pdfsig 22.12 adds adbe.pkcs7.detached signatures only). Throws when pdfsig fails.
void PdfSigAddSignature(const NssDatabase& nss, const std::string& in, const std::string& out,
                        const std::string& fieldName, const std::string& reason = "");
// `pdfsig -dump`: the /Contents bytes of each signature, in pdfsig's order.
std::vector<std::string> PdfSigDump(const std::string& pdf);
// The first DER element of a /Contents value (its zero padding removed); "" when there is none.
std::string DerPrefix(const std::string& contents);

}  // namespace jvo_testkit
