// Makes the signed PDF files the verification tests read (testkit/data/make_pades_fixtures.sh runs
// it; the files are kept in sign/api/tests/fixtures/pades):
//
//   pades_fixtures OUTDIR        the whole set
//   pades_fixtures sign ...      one signature through the JVOPDF_ interface (the whole set runs
//                                this under libfaketime for signatures made in the past)
//
// A PKI of its own (root and CA valid from 400 days ago, their CRLs served at
// http://127.0.0.1:47313/files/), signers that are valid, revoked, expired or under another
// root, a time-stamp authority under the CA and a self-made one, pdfsig for a signature of another
// kind, and files changed after signing.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

using jvo_testkit::AsnTime;
using jvo_testkit::CertSpec;
using jvo_testkit::kDay;
using jvo_testkit::ReadFile;
using jvo_testkit::WriteFile;

namespace {

// The port is written into the signed certificates through CrlUrl, so changing it means making the
// whole set again and serving the lists at the new port in the tests that read it.
const int kCrlPort = 47313;
// Protects the PKCS#12 files that MakeAll creates. SignOne opens them with the same word as a wide
// literal, so both places have to change together.
const char kPassword[] = "fixture";

// Gives one line of OpenSSL extension configuration. For "ca" the address ends in /files/ca.crl,
// which matches the name crl/ca.crl under which MakeAll writes the list.
std::string CrlUrl(const std::string& ca) {
  return "crlDistributionPoints = URI:http://127.0.0.1:" + std::to_string(kCrlPort) + "/files/" + ca + ".crl";
}

// Widens each char by itself without decoding UTF-8, so paths and addresses passed here have to be
// ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Runs a tool; throws with its output unless it exits 0.
void Run(const std::vector<std::string>& argv) {
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
  // Reads argv[0], so the command must not be empty. The tool's output travels in the exception up
  // to main, which prints it and ends with 1.
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed:\n" + r.out + r.err);
}

// ---- one signature (child mode) ----

int Fail(const char* call, long rc) {
  // Goes to stderr, which the parent process collects and shows in its own error when a signature
  // fails.
  std::fprintf(stderr, "%s failed: 0x%lx\n", call, static_cast<unsigned long>(rc));
  return 1;
}

// sign IN OUT [--p12 FILE] [--tsa URL] [--trust PEM] [--extra PEM]... [--docts]
int SignOne(int argc, char** argv) {
  // argv[1] is the word "sign", so the two file names are argv[2] and argv[3] and the options
  // begin at 4. Status 2 means wrong usage, as in main; 1 means that a call failed.
  if (argc < 4) return 2;
  const std::string in = argv[2], out = argv[3];
  std::string p12, tsa, trust;
  std::vector<std::string> extra;
  bool docTs = false;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    // The bound check keeps ++i inside argv. An option given last without its value matches none
    // of the branches and ends in the usage status.
    if (a == "--p12" && i + 1 < argc) p12 = argv[++i];
    else if (a == "--tsa" && i + 1 < argc) tsa = argv[++i];
    else if (a == "--trust" && i + 1 < argc) trust = argv[++i];
    else if (a == "--extra" && i + 1 < argc) extra.push_back(argv[++i]);
    else if (a == "--docts") docTs = true;
    else return 2;
  }
  long rc;
  // Each call returns 0 on success, and the first other code ends the run, so OUT is a finished
  // file only when the process exits with 0.
  if ((rc = JVOPDF_InitLibrary(nullptr, nullptr, nullptr, 0))) return Fail("JVOPDF_InitLibrary", rc);
  if ((rc = JVOPDF_InitThread())) return Fail("JVOPDF_InitThread", rc);
  if ((rc = JVOPDF_OpenFile(Wide(in).c_str()))) return Fail("JVOPDF_OpenFile", rc);
  // The roots the authority's tokens must chain to.
  if (!trust.empty() && (rc = JVOPDF_SetTrustedCerts(ReadFile(trust).c_str())))
    return Fail("JVOPDF_SetTrustedCerts", rc);
  // A document time stamp is signed by the authority and needs no key of its own, so --p12 may be
  // missing.
  if (!p12.empty()) {
    const std::string bytes = ReadFile(p12);
    // PKCS#12 is binary and may contain zero bytes, hence the explicit size. The password must
    // equal kPassword.
    rc = JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0,
                                             reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<unsigned>(bytes.size()), L"fixture");
    if (rc) return Fail("JVOPDF_SetSignerCertificateMemStore", rc);
  }
  for (const std::string& pem : extra) {
    const std::string text = ReadFile(pem);
    // Length 0 makes the call read the PEM up to its NUL, which c_str() provides.
    if ((rc = JVOPDF_AddCertificate(JVOPDF_encodingPEM, reinterpret_cast<const unsigned char*>(text.c_str()), 0)))
      return Fail("JVOPDF_AddCertificate", rc);
  }
  JVOPDF_SignatureOptions options{};
  options.signatureProfile = docTs ? JVOPDF_spDocTimeStamp : JVOPDF_spPadesBES;
  options.signLocation = L"Brno";
  options.signerName = L"Fixture Signer";
  options.signReason = L"Ověřeno";
  options.signatureHashAlgorithm = JVOPDF_hashSHA256;
  options.certificatesIncludeOption = 1;
  // Asks for a time stamp inside the signature, and only when an authority is named. With --docts
  // the token is itself the signature, so the flag stays off although --tsa is given.
  options.addTimeStamp = !docTs && !tsa.empty();
  if ((rc = JVOPDF_SetSignatureOptions(options))) return Fail("JVOPDF_SetSignatureOptions", rc);
  // Needed for both uses of an authority, the stamp inside a signature and the document time
  // stamp.
  if (!tsa.empty()) {
    // Kept in a variable because the record holds only the pointer; a temporary would be gone
    // before the setter runs.
    const std::wstring url = Wide(tsa);
    JVOPDF_TimeStampServerOptions tss{};
    tss.URL = url.c_str();
    tss.hashAlg = JVOPDF_hashSHA256;
    if ((rc = JVOPDF_SetTimeStampServerOptions(tss))) return Fail("JVOPDF_SetTimeStampServerOptions", rc);
  }
  if ((rc = JVOPDF_SignToFile(Wide(out).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
    return Fail("JVOPDF_SignToFile", rc);
  JVOPDF_CloseThread();
  JVOPDF_CloseLibrary();
  return 0;
}

// ---- the whole set ----

std::string Self() {
  char path[4096];
  // readlink writes no closing NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  return std::string(path, static_cast<size_t>(n));
}

// Signs through a child of this program, under libfaketime when `when` is given ("-200d").
void Sign(const std::vector<std::string>& args, const std::string& when = "") {
  // args starts with the input and output names, so args.at(1) in the messages is the file being
  // made. A child process is needed because libfaketime works by being loaded when a program
  // starts, so the clock of the running parent cannot be moved for a single signature.
  std::vector<std::string> argv = {Self(), "sign"};
  argv.insert(argv.end(), args.begin(), args.end());
  jvo_testkit::CommandOptions options;
  if (!when.empty()) options.env = jvo_testkit::FakeTimeEnv(when);
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv, options);
  if (r.exitCode != 0) throw std::runtime_error("signing " + args.at(1) + " failed:\n" + r.out + r.err);
  std::cout << "  signed " << args.at(1) << (when.empty() ? "" : " at now" + when) << std::endl;
}

// A document with two pages of text and /Info; its page contents are objects 5 and 7.
std::string Document(const std::string& title) {
  // The title goes unescaped into PDF strings, so it must not contain unbalanced parentheses or
  // backslashes. The four high bytes in the second line mark the file as binary for tools that
  // guess.
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  // Notes the offset before the text is added, then numbers the object by the count, so the first
  // call makes object 1. The references below are written as fixed numbers and depend on the order
  // of these calls; an object put in between would shift those after it, including 5 and 8, which
  // MakeAll replaces later.
  auto object = [&](const std::string& text) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
  };
  auto stream = [](const std::string& data) {
    // The length counts the data only, not the line break before endstream.
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << /F1 4 0 R >> >> "
         "/Contents 5 0 R >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  object(stream("BT /F1 18 Tf 72 760 Td (" + title + ") Tj ET"));
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << /F1 4 0 R >> >> "
         "/Contents 7 0 R >>");
  object(stream("BT /F1 12 Tf 72 760 Td (Second page) Tj ET"));
  object("<< /Title (" + title + ") /Producer (JVO fixtures) >>");
  const size_t xref = pdf.size();
  // The free entry 0 counts as well, so the 8 objects give "0 9" here and /Size 9 in the trailer.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char row[32];
    // A row of the table has to be exactly 20 bytes, since readers find entries by multiplying: 10
    // digits, a space, 5 digits, a space, n, a space and the line feed.
    std::snprintf(row, sizeof(row), "%010zu 00000 n \n", offset);
    pdf += row;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info 8 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The number after the last occurrence of key in the text.
size_t LastNumberAfter(const std::string& text, const std::string& key) {
  // Searches from the end because each update appends a trailer of its own and the newest one
  // counts. From "/Size 9 /Root" with the key "/Size " it gives 9, as strtoul stops at the first
  // character that is no digit.
  const size_t at = text.rfind(key);
  if (at == std::string::npos) throw std::runtime_error("no " + key);
  return std::strtoul(text.c_str() + at + key.size(), nullptr, 10);
}

// An unsigned incremental update (ISO 32000-1 7.5.6) that writes the given objects (number and
// body) after the signed bytes.
std::string AppendUpdate(const std::string& pdf, const std::vector<std::pair<size_t, std::string>>& objects) {
  // Starts with an unchanged copy, so the bytes that an earlier signature covers stay the same and
  // its digest still matches. Only what follows them is new.
  std::string out = pdf;
  // Becomes /Prev, through which a reader finds the objects that this update does not replace.
  const size_t prev = LastNumberAfter(pdf, "startxref\n");
  size_t size = LastNumberAfter(pdf, "/Size ");
  std::vector<std::pair<size_t, size_t>> offsets;
  for (const auto& o : objects) {
    offsets.emplace_back(o.first, out.size());
    out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
    // /Size must be one more than the highest object number. Replacing object 8 leaves it alone,
    // while a new object 12 in a file of size 9 would raise it to 13.
    if (o.first >= size) size = o.first + 1;
  }
  const size_t xref = out.size();
  out += "xref\n";
  for (const auto& o : offsets) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010zu 00000 n \n", o.second);
    // Every object gets a subsection of its own, such as "5 1" and one row, so the numbers need
    // not follow each other.
    out += std::to_string(o.first) + " 1\n" + row;
  }
  // Objects 1 and 8 are the catalog and /Info that Document creates, so the function fits only
  // files that began there.
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Info 8 0 R /Prev " + std::to_string(prev) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The four numbers of the last /ByteRange and where its text lies.
struct ByteRangeText {
  size_t begin = 0, end = 0;  // the text between "[" and "]"
  // Two pairs of offset and length. The signed bytes run from v[0] for v[1] bytes and from v[2]
  // for v[3] bytes; the gap between them holds /Contents.
  size_t v[4] = {0, 0, 0, 0};
};

ByteRangeText LastByteRange(const std::string& pdf) {
  ByteRangeText r;
  const size_t at = pdf.rfind("/ByteRange");
  // If there is no /ByteRange, find returns npos and adding 1 wraps around to 0. The scan then
  // meets the "%PDF" header instead of a number, and the check below throws.
  r.begin = pdf.find('[', at) + 1;
  r.end = pdf.find(']', r.begin);
  if (std::sscanf(pdf.c_str() + r.begin, "%zu %zu %zu %zu", &r.v[0], &r.v[1], &r.v[2], &r.v[3]) != 4)
    throw std::runtime_error("no /ByteRange");
  return r;
}

// The same file with other /ByteRange numbers, padded to the same width.
std::string WithByteRange(const std::string& pdf, size_t a, size_t b, size_t c, size_t d) {
  const ByteRangeText r = LastByteRange(pdf);
  std::string text = std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d);
  const size_t width = r.end - r.begin;
  // The text may only be replaced within its old width. A longer one would shift every byte behind
  // it and make the offsets in the cross-reference table wrong.
  if (text.size() > width) throw std::runtime_error("the new /ByteRange does not fit");
  text.resize(width, ' ');
  std::string out = pdf;
  out.replace(r.begin, width, text);
  return out;
}

int MakeAll(const std::string& outDir) {
  jvo_testkit::TempDir work("jvo-pades-fixtures");
  Run({"mkdir", "-p", outDir + "/crl"});
  auto out = [&](const std::string& name) { return outDir + "/" + name; };
  jvo_testkit::TestPki pki(work / "pki", jvo_testkit::TestPki::Options{true});
  // The start lies before the earliest faked signing time, 200 days ago, so the certificates are
  // already valid then. The far end keeps the stored files usable for years.
  const std::string from = AsnTime(-400 * kDay), until = AsnTime(30 * 365 * kDay);

  std::cout << "PKI" << std::endl;
  CertSpec root;
  root.subject = "/C=CZ/O=JVO PAdES Fixtures/CN=JVO PAdES Test Root";
  root.selfSigned = true;
  root.ca = true;
  root.notBefore = from;
  root.notAfter = until;
  root.extensions = {CrlUrl("root")};
  pki.Issue("root", root);
  // Copies the root's validity, its CA flag and also its CRL address, which is right for this
  // certificate: whether the CA is revoked is stated in the list of its issuer, the root.
  CertSpec ca = root;
  ca.subject = "/C=CZ/O=JVO PAdES Fixtures/CN=JVO PAdES Test CA";
  ca.selfSigned = false;
  ca.issuer = "root";
  // Allows no further CA below this one, only end certificates.
  ca.pathLen = 0;
  pki.Issue("ca", ca);
  CertSpec rogue = root;
  rogue.subject = "/C=CZ/O=Somebody Else/CN=Self-made Root";
  rogue.extensions = {};
  pki.Issue("rogueroot", rogue);

  auto signer = [&](const std::string& name, const std::string& cn, const std::string& issuer,
                    const std::string& notAfter) {
    CertSpec s;
    s.subject = "/C=CZ/O=JVO PAdES Fixtures/CN=" + cn;
    s.issuer = issuer;
    s.notBefore = from;
    s.notAfter = notAfter;
    s.keyUsage = "critical,digitalSignature,nonRepudiation";
    s.extendedKeyUsage = "emailProtection,clientAuth";
    // Only the CA publishes a list. A certificate under the rogue root names none, because none is
    // written for that root.
    if (issuer == "ca") s.extensions = {CrlUrl("ca")};
    pki.Issue(name, s);
    return pki.Pkcs12(name, kPassword, false, false);
  };
  const std::string alice = signer("alice", "Alice Valid", "ca", until);
  const std::string bob = signer("bob", "Bob Revoked", "ca", until);
  // Valid from 400 to 100 days ago, so a signature made 200 days ago falls inside and today falls
  // outside.
  const std::string carol = signer("carol", "Carol Expired", "ca", AsnTime(-100 * kDay));
  const std::string mallory = signer("mallory", "Mallory Untrusted", "rogueroot", until);
  CertSpec tsa;
  tsa.subject = "/C=CZ/O=JVO PAdES Fixtures/CN=JVO PAdES Test TSA";
  tsa.issuer = "ca";
  tsa.notBefore = from;
  tsa.notAfter = until;
  tsa.keyUsage = "critical,digitalSignature,nonRepudiation";
  // RFC 3161 asks for this usage to be the only one and to be critical in an authority's
  // certificate.
  tsa.extendedKeyUsage = "critical,timeStamping";
  tsa.extensions = {CrlUrl("ca")};
  pki.Issue("tsa", tsa);
  CertSpec rogueTsa = tsa;
  rogueTsa.subject = "/C=CZ/O=Somebody Else/CN=Self-made TSA";
  rogueTsa.issuer = "rogueroot";
  rogueTsa.extensions = {};
  pki.Issue("roguetsa", rogueTsa);
  // Has to come before the CA's list is made below, or that list would not name the certificate.
  // The date of 50 days ago lies between the rogue authority's stamp, 80 days ago, and the real
  // signing time.
  pki.Revoke("bob", "keyCompromise", std::time(nullptr) - 50 * kDay);
  jvo_testkit::CrlSpec crl;
  // The list's period spans the faked signing times as well as the years to come, so a check does
  // not fail merely because the list is out of date.
  crl.lastUpdate = AsnTime(-399 * kDay);
  crl.nextUpdate = until;
  WriteFile(out("crl/root.crl"), ReadFile(pki.Crl("root", crl).der));
  WriteFile(out("crl/ca.crl"), ReadFile(pki.Crl("ca", crl).der));
  WriteFile(out("trusted.pem"), ReadFile(pki.Get("root").certPem));
  WriteFile(out("other-root.pem"), ReadFile(pki.Get("rogueroot").certPem));
  for (const char* name : {"alice", "bob", "carol", "mallory", "tsa", "ca"})
    WriteFile(out(std::string(name) + ".pem"), ReadFile(pki.Get(name).certPem));
  const std::string chain = work / "chain.pem";
  WriteFile(chain, ReadFile(pki.Get("ca").certPem) + ReadFile(pki.Get("root").certPem));
  // Both are paths of PEM files, not their contents, as the --extra option expects.
  const std::string caPem = pki.Get("ca").certPem, rootPem = pki.Get("root").certPem;

  std::cout << "time-stamp authorities" << std::endl;
  auto authority = [&](const std::string& name, const std::string& signerName, const std::string& when) {
    // The server is returned by pointer and kept in a variable of MakeAll, since it has to answer
    // until the last signature that asks it is made.
    jvo_testkit::TsaOptions options;
    options.signer = signerName;
    options.faketime = when;
    std::unique_ptr<jvo_testkit::TsaServer> server(new jvo_testkit::TsaServer(pki, work / name, options));
    server->Start();
    return server;
  };
  std::unique_ptr<jvo_testkit::TsaServer> tsaNow = authority("tsa-now", "tsa", "");
  // The shifted clocks match the times given to Sign for the same files, so a token's time agrees
  // with the clock of the signer that asks for it.
  std::unique_ptr<jvo_testkit::TsaServer> tsaPast = authority("tsa-past", "tsa", "-150d");
  std::unique_ptr<jvo_testkit::TsaServer> rogueTsaPast = authority("rogue-past", "roguetsa", "-80d");

  std::cout << "signed files" << std::endl;
  const std::string base = work / "document.pdf", other = work / "other.pdf";
  WriteFile(base, Document("JVO verification fixture"));
  WriteFile(other, Document("Another signed document"));
  const std::vector<std::string> withChain = {"--extra", caPem, "--extra", rootPem};
  auto args = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  Sign(args({base, out("bes.pdf"), "--p12", alice}, withChain));
  Sign(args({other, work / "other-signed.pdf", "--p12", alice}, withChain));
  Sign(args({base, out("revoked.pdf"), "--p12", bob}, withChain));
  // Made while the certificate was valid. The next file adds a time-stamped signature from 150
  // days ago, which covers this one and shows that it existed before the expiry 100 days ago.
  Sign(args({base, out("expired.pdf"), "--p12", carol}, withChain), "-200d");
  // The signer trusts the authority it asks, the self-made one too: only the verifier does not.
  Sign(args({out("expired.pdf"), out("expired-saved.pdf"), "--p12", alice, "--tsa", tsaPast->Url(), "--trust", chain},
            withChain),
       "-150d");
  // Bob signed after his revocation, but this self-made stamp claims 80 days ago, before it. A
  // verifier that believed the stamp would accept the revoked signature.
  Sign(args({out("revoked.pdf"), out("rogue-ts.pdf"), "--p12", alice, "--tsa", rogueTsaPast->Url(), "--trust",
             pki.Get("rogueroot").certPem},
            withChain),
       "-80d");
  Sign({out("bes.pdf"), out("doc-ts.pdf"), "--tsa", tsaNow->Url(), "--trust", chain, "--docts"});

  std::cout << "pdfsig" << std::endl;
  jvo_testkit::NssDatabase nss(pki, work / "nss", "alice");
  jvo_testkit::PdfSigAddSignature(nss, base, out("pdfsig.pdf"), "PdfSigField", "Made by pdfsig");

  std::cout << "changed files" << std::endl;
  const std::string bes = ReadFile(out("bes.pdf"));
  // A PDF comment behind the end marker changes nothing in the document, yet it lies outside the
  // signed ranges.
  WriteFile(out("appended-bytes.pdf"), bes + "% appended after the signed revision\n");
  WriteFile(out("appended-update.pdf"), AppendUpdate(bes, {{8, "<< /Title (Changed after signing) >>"}}));
  const std::string content = "BT /F1 18 Tf 72 760 Td (Shadowed content replaces the signed page) Tj ET";
  const std::string shadow =
      AppendUpdate(bes, {{5, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}});
  // Object 5 is the content of the first page, so a reader shows the new text while the bytes
  // signed by Alice stay intact. Mallory then signs this state, and the last signature covers the
  // whole file although the first does not.
  WriteFile(out("shadow.pdf"), shadow);
  Sign(args({out("shadow.pdf"), out("shadow-signed.pdf"), "--p12", mallory}, {"--extra", pki.Get("rogueroot").certPem}));

  // The /Contents of another file signed with the same reserve.
  const std::string foreign = ReadFile(work / "other-signed.pdf");
  const ByteRangeText mine = LastByteRange(bes), theirs = LastByteRange(foreign);
  // The first range starts at 0, so v[1] is also the offset where the gap begins. The ranges 0
  // 1000 9000 500 would give a gap of 8000 bytes.
  const size_t gap = mine.v[2] - mine.v[1];
  // The replacement must have the same length, or the bytes after the gap would move and the file
  // would be broken in more than its signature.
  if (theirs.v[2] - theirs.v[1] != gap) throw std::runtime_error("the two reserves differ");
  std::string swapped = bes;
  swapped.replace(mine.v[1], gap, foreign.substr(theirs.v[1], gap));
  WriteFile(out("swapped.pdf"), swapped);
  // The gap moved two bytes before /Contents, its length kept.
  WriteFile(out("moved-gap.pdf"), WithByteRange(bes, 0, mine.v[1] - 2, mine.v[2] - 2, mine.v[3] + 2));
  // The second range begins inside the first.
  WriteFile(out("overlap.pdf"), WithByteRange(bes, 0, mine.v[1], mine.v[1] - 100, mine.v[3] + gap + 100));

  // Only the files expected to be well formed are checked; those changed on purpose are left out.
  // qpdf exits with another code than 0 for warnings too, so these also stop the run.
  for (const char* name : {"bes.pdf", "pdfsig.pdf", "revoked.pdf", "expired.pdf", "expired-saved.pdf", "rogue-ts.pdf",
                           "doc-ts.pdf", "shadow-signed.pdf"})
    Run({"qpdf", "--check", out(name)});
  std::cout << "done: " << outDir << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Tested before the argument count, so "sign" alone reaches SignOne and its usage status
    // instead of being taken for an output directory.
    if (argc >= 2 && std::strcmp(argv[1], "sign") == 0) return SignOne(argc, argv);
    if (argc != 2) {
      std::cerr << "usage: " << argv[0]
                << " OUTDIR | sign IN OUT [--p12 F] [--tsa URL] [--trust PEM] [--extra PEM]... [--docts]\n";
      return 2;
    }
    return MakeAll(argv[1]);
  } catch (const std::exception& e) {
    // In a child this text and the status 1 reach the parent's Sign, which puts them into its own
    // exception.
    std::cerr << "failed: " << e.what() << std::endl;
    return 1;
  }
}
