/*
 * Prepares an NSS database with the test certificates and runs `pdfsig` on it, to sign PDFs and to
 * read back what it reports about their signatures. An NssDatabase comes first, as signing and
 * verifying take their directory from it. ParsePdfSigReport turns the printed report into fields,
 * and DerPrefix cuts a blob such as PdfSigDump returns down to its DER value. Failing commands
 * throw, except in PdfSigVerify, which hands the exit code to the caller.
 */
#include "jvo_testkit/PdfSig.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

namespace {

CommandResult Checked(const std::vector<std::string>& argv, const CommandOptions& options = {}) {
  CommandResult r = RunCommand(argv, options);
  if (r.exitCode != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("PdfSig: " + cmd + "failed (" + std::to_string(r.exitCode) + "):\n" +
                             r.out + r.err);
  }
  return r;
}

// The value after "  - Label: ", or empty when the line is another one.
bool Field(const std::string& line, const std::string& label, std::string& value) {
  // The label must match in full, and value is untouched when it does not. "  - Signing Hash
  // Algorithm: SHA-256" followed by a carriage return gives "SHA-256".
  const std::string prefix = "  - " + label + ": ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return true;
}

}  // namespace

NssDatabase::NssDatabase(TestPki& pki, const std::string& dir, const std::string& signer)
    : m_dir(dir), m_nick(signer) {
  mkdir(m_dir.c_str(), 0700);
  // A signer the PKI already has is used as it is, so a test can issue a special one beforehand.
  if (!pki.Has(signer)) pki.EndEntity(signer, "/C=CZ/O=JVO Test/CN=JVO PDF Signer");
  const std::string db = Dir();
  Checked({"certutil", "-N", "-d", db, "--empty-password"});
  // Only the root gets trust flags (a trusted CA for TLS, mail and object signing). The
  // intermediate below is imported with none, so a chain is trusted only by reaching the root.
  Checked({"certutil", "-A", "-d", db, "-n", "jvo-test-root", "-t", "CT,C,C", "-i",
           pki.Root().certPem});
  Checked({"certutil", "-A", "-d", db, "-n", "jvo-test-intermediate", "-t", ",,", "-i",
           pki.Intermediate().certPem});
  // The transport password stays off the argument lists.
  const std::string password = "jvo-nss-import";
  const std::string p12 = pki.Pkcs12(signer, password);
  const std::string passwordFile = m_dir + "/p12.pw";
  WriteFile(passwordFile, password + "\n");
  Checked({"pk12util", "-i", p12, "-d", db, "-w", passwordFile, "-K", ""});
}

PdfSigReport ParsePdfSigReport(const std::string& text) {
  PdfSigReport report;
  report.text = text;
  std::istringstream in(text);
  std::string line, value;
  PdfSigSignature* current = nullptr;
  while (std::getline(in, line)) {
    if (line.compare(0, 11, "Signature #") == 0) {
      report.signatures.emplace_back();
      // Taken anew after each emplace_back, which may move the elements and leave the old pointer
      // dangling.
      current = &report.signatures.back();
      continue;
    }
    // Lines before the first "Signature #" belong to no signature and are skipped.
    if (!current) continue;
    if (Field(line, "Signature Field Name", value)) {
      current->fieldName = value;
    } else if (Field(line, "Signer Certificate Common Name", value)) {
      current->signerCommonName = value;
    } else if (Field(line, "Signing Time", value)) {
      current->signingTime = value;
    } else if (Field(line, "Signing Hash Algorithm", value)) {
      current->hashAlgorithm = value;
    } else if (Field(line, "Signature Type", value)) {
      current->type = value;
    } else if (Field(line, "Signed Ranges", value)) {
      // "[0 - 1234], [5678 - 9012]"
      std::istringstream ranges(value);
      char open = 0, dash = 0, close = 0;
      uint64_t begin = 0, end = 0;
      // For the example above, the first pass reads '[', 0, '-', 1234, ']' and stores (0, 1234),
      // then takes the comma; the second stores (5678, 9012), finds no comma and ends the loop.
      while (ranges >> open >> begin >> dash >> end >> close) {
        current->ranges.emplace_back(begin, end);
        char comma = 0;
        if (!(ranges >> comma)) break;
      }
    } else if (line == "  - Total document signed") {
      current->totalDocumentSigned = true;
    } else if (Field(line, "Signature Validation", value)) {
      current->signatureValidation = value;
    } else if (Field(line, "Certificate Validation", value)) {
      current->certificateValidation = value;
    }
  }
  return report;
}

PdfSigReport PdfSigVerify(const std::string& pdf, const NssDatabase& nss) {
  // Not run through Checked: a non-zero exit is a result for the test to look at, not an error
  // here.
  CommandResult r = RunCommand({"pdfsig", "-nssdir", nss.Dir(), "-no-ocsp", pdf});
  PdfSigReport report = ParsePdfSigReport(r.out);
  report.exitCode = r.exitCode;
  // Only standard output was parsed; the text kept for messages has the error output too.
  report.text = r.out + r.err;
  return report;
}

void PdfSigAddSignature(const NssDatabase& nss, const std::string& in, const std::string& out,
                        const std::string& fieldName, const std::string& reason) {
  std::vector<std::string> argv = {"pdfsig", "-nssdir", nss.Dir(), "-add-signature", "-nick",
                                   nss.Nick(), "-new-signature-field-name", fieldName};
  if (!reason.empty()) argv.insert(argv.end(), {"-reason", reason});
  argv.insert(argv.end(), {in, out});
  Checked(argv);
}

std::vector<std::string> PdfSigDump(const std::string& pdf) {
  TempDir dir("jvo-pdfsig-dump");
  CommandOptions options;
  // pdfsig writes the dumped signatures to its working directory, so it runs in a temporary one;
  // pdf should therefore be an absolute path.
  options.workDir = dir.path();
  Checked({"pdfsig", "-dump", pdf}, options);
  // "/tmp/a.pdf" gives "a.pdf", and the files are then "a.pdf.sig0", "a.pdf.sig1" and so on, read
  // up to the first missing number. Without a slash, npos + 1 wraps to 0 and the whole name is
  // kept.
  const std::string base = pdf.substr(pdf.rfind('/') + 1);
  std::vector<std::string> contents;
  for (int i = 0; FileExists(dir / (base + ".sig" + std::to_string(i))); ++i)
    contents.push_back(ReadFile(dir / (base + ".sig" + std::to_string(i))));
  return contents;
}

// Drops what follows the first DER value, such as the zero padding of a PDF signature's reserved
// space. Bytes 30 82 01 0A mean two length bytes, 0x010A = 266, so 4 + 266 = 270 bytes are
// returned.
std::string DerPrefix(const std::string& contents) {
  // Tag, then a short or long definite length (X.690 8.1.3).
  if (contents.size() < 2) return std::string();
  // Without the cast, a signed char of 0x80 or more would become a huge size_t.
  size_t length = static_cast<unsigned char>(contents[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7f;
    // Refuses the indefinite form (n is 0), lengths of more than four bytes, and input that ends
    // inside the length field.
    if (n == 0 || n > 4 || contents.size() < 2 + n) return std::string();
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<unsigned char>(contents[2 + i]);
    header += n;
  }
  // A value that claims more bytes than there are gives an empty string, not a shortened one.
  return header + length <= contents.size() ? contents.substr(0, header + length) : std::string();
}

}  // namespace jvo_testkit
