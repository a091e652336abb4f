// Documents whose cross-reference streams have fields wider than 4 bytes, as other writers make
// them: a document with object streams signed here twice, its second revision's cross-reference
// stream written again with fields of 5 to 8 bytes and that signature's value made anew by
// `openssl cms` over the new layout (another signer's revision), then opened, verified, listed
// through Pnw and signed once more. pdfsig and qpdf judge every file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/Process.h"

namespace wide_xref_test {

using apitest::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/wide-" + name; }

// One row of a cross-reference stream: type, second and third field.
using XRefRow = std::vector<uint64_t>;

// The file with its last cross-reference stream (unfiltered, as this library writes it) written
// again with fields of the widths w; `change` may alter the rows' values first. Nothing before
// the stream moves, so its startxref still holds.
std::string Rewidened(const std::string& pdf, const std::vector<int>& w,
                      const std::function<void(std::vector<XRefRow>&)>& change = {}) {
  const size_t startxref = pdf.rfind("startxref");
  const size_t at = std::stoul(pdf.substr(startxref + 10));
  const size_t data = pdf.find("stream\n", at) + 7;
  std::string dict = pdf.substr(at, data - at);
  std::smatch m;
  const std::regex widths(R"(/W\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s*\])"), length(R"(/Length\s+(\d+))");
  if (!std::regex_search(dict, m, widths)) {
    ADD_FAILURE() << "no /W in " << dict;
    return pdf;
  }
  const int old[3] = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
  dict = m.prefix().str() + "/W [" + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
         std::to_string(w[2]) + "]" + m.suffix().str();
  std::smatch l;
  const std::string text = pdf.substr(at, data - at);
  if (!std::regex_search(text, l, length)) {
    ADD_FAILURE() << "no /Length in " << text;
    return pdf;
  }
  const size_t size = std::stoul(l[1]);
  const size_t rowSize = static_cast<size_t>(old[0] + old[1] + old[2]);
  std::vector<XRefRow> rows;
  for (size_t r = 0; r + rowSize <= size; r += rowSize) {
    XRefRow row;
    size_t p = data + r;
    for (int width : old) {
      uint64_t value = 0;
      for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(pdf[p++]);
      row.push_back(value);
    }
    rows.push_back(row);
  }
  if (change) change(rows);
  std::string out;
  for (const XRefRow& row : rows)
    for (int f = 0; f < 3; ++f)
      for (int i = w[f] - 1; i >= 0; --i) out += static_cast<char>(i >= 8 ? 0 : (row[f] >> (8 * i)) & 0xFF);
  dict = std::regex_replace(dict, length, "/Length " + std::to_string(out.size()));
  return pdf.substr(0, at) + dict + out + pdf.substr(data + size);
}

// The ByteRange numbers of the `which`-th signature in the file.
std::vector<long long> ByteRangeOf(const std::string& pdf, int which) {
  size_t at = 0;
  for (int i = 0; i <= which; ++i) at = pdf.find("/ByteRange", i ? at + 1 : 0);
  long long a = 0, la = 0, b = 0, lb = 0;
  EXPECT_EQ(std::sscanf(pdf.c_str() + pdf.find('[', at) + 1, "%lld %lld %lld %lld", &a, &la, &b, &lb), 4);
  return {a, la, b, lb};
}

// The second signature covering the file to its new end again, its value made by openssl over it.
std::string SignedByPeer(const std::string& pdf) {
  std::vector<long long> range = ByteRangeOf(pdf, 1);
  range[3] = static_cast<long long>(pdf.size()) - range[2];
  return padestest::OpensslSigned(padestest::WithByteRange(pdf, 1, range), 1, padestest::Signer().certPem,
                                  padestest::Signer().keyPem, padestest::Pki().Intermediate().certPem);
}

struct Verdict {
  long open = -1, verify = -1;
  std::vector<int> statuses;
  std::vector<std::vector<int>> info;  // each signature's additional information
  long pnw = -1;
  unsigned long listed = 0;
};

// JVOPDF_ opening and verification (no revocation), and the Pnw list of the same bytes.
Verdict Judge(const std::string& file) {
  Verdict v;
  // Signatures made here carry no CA: the issuing CA is trusted beside the root.
  EXPECT_EQ(JVOPDF_SetTrustedCerts((ReadFile(padestest::Pki().Root().certPem) +
                                    ReadFile(padestest::Pki().Intermediate().certPem))
                                       .c_str()),
            0);
  v.open = JVOPDF_OpenFile(W(file).c_str());
  if (v.open == 0) {
    int overall = -1;
    JVOPDF_DocumentProperties doc{-1, -1, -2};
    v.verify = JVOPDF_Verify(&overall, &doc, 0);
    for (int i = 0; i < doc.signatureCount; ++i) {
      JVOPDF_SignatureProperties p{};
      EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
      v.statuses.push_back(p.status);
      v.info.emplace_back(p.additionalInfo, p.additionalInfo + p.additionalInfoCount);
    }
  }
  PADES__* pades = nullptr;
  v.pnw = PnwOpenPades(padestest::Base64(ReadFile(file)).c_str(), &pades);
  if (v.pnw == 0) {
    EXPECT_EQ(PnwGetPadesCountSignatures(pades, &v.listed), 0);
    EXPECT_EQ(PnwClosePades(pades), 0);
  }
  return v;
}

std::string Describe(const Verdict& v) {
  char codes[64];
  std::snprintf(codes, sizeof(codes), "open %lx verify %lx pnw %lx listed %lu:", static_cast<unsigned long>(v.open),
                static_cast<unsigned long>(v.verify), static_cast<unsigned long>(v.pnw), v.listed);
  std::string text = codes;
  for (size_t i = 0; i < v.statuses.size(); ++i) {
    text += " [" + std::to_string(v.statuses[i]);
    for (int code : v.info[i]) text += " " + std::to_string(code);
    text += "]";
  }
  return text;
}

bool ValidStatus(int status) { return status == 6 || status == 7; }

// Every signature pdfsig lists is valid, the newest covering the whole file.
void ExpectPdfSigValid(const std::string& file, size_t count) {
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
  ASSERT_EQ(report.signatures.size(), count) << report.text;
  size_t whole = 0;
  for (const jvo_testkit::PdfSigSignature& s : report.signatures) {
    EXPECT_TRUE(s.Valid()) << s.fieldName << "\n" << report.text;
    whole += s.totalDocumentSigned ? 1 : 0;
  }
  EXPECT_EQ(whole, 1u) << report.text;
}

void ExpectQpdfCheck(const std::string& file) {
  const jvo_testkit::CommandResult r = RunCommand({"qpdf", "--check", file});
  EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.out << r.err;
}

class WideCrossReferenceTest : public apitest::ThreadTest {
 protected:
  void SetUp() override {
    apitest::ThreadTest::SetUp();
    ASSERT_EQ(PnwInitializeLibrary(L""), 0);
    padestest::TrustTestRoot();
  }
  // The thread's open document signed to the file, invisible PAdES-BES by the PKCS#12 signer.
  static void SignOpened(const std::string& out) {
    ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
    ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES), 0);
    const padestest::SignResult r = padestest::SignToFile(out);
    ASSERT_EQ(r.rc, 0) << apitest::Utf8(apitest::LastError());
  }
  // The A4 document with object streams, signed here twice (each update a cross-reference stream).
  static const std::string& Twice() {
    static const std::string twice = [] {
      const std::string base = Path("objstm.pdf");
      RunOk({"qpdf", "--object-streams=generate", apitest::A4Pdf(), base});
      EXPECT_EQ(JVOPDF_OpenFile(W(base).c_str()), 0);
      SignOpened(Path("once.pdf"));
      EXPECT_EQ(JVOPDF_OpenFile(W(Path("once.pdf")).c_str()), 0);
      SignOpened(Path("twice.pdf"));
      const std::string bytes = ReadFile(Path("twice.pdf"));
      EXPECT_NE(bytes.find("/Type /XRef", ReadFile(Path("once.pdf")).size()), std::string::npos);
      return bytes;
    }();
    return twice;
  }
};

// Offsets of 5 to 8 bytes (and type and generation fields of up to 4 bytes, pdfsig's bound): read as qpdf and pdfsig read
// them, listed through Pnw, verified as the same file with the widths 1 4 4 this library writes
// (both signatures valid), and signed again into a file every judge reads with three valid
// signatures.
TEST_F(WideCrossReferenceTest, WideFieldsOpenVerifyAndSignAgain) {
  const std::vector<std::vector<int>> cases = {{1, 4, 4}, {1, 5, 2}, {1, 6, 2}, {1, 7, 2},
                                               {1, 8, 2}, {2, 8, 3}, {4, 8, 4}};
  Verdict reference, referenceAgain;
  for (const std::vector<int>& w : cases) {
    const std::string name = std::to_string(w[0]) + std::to_string(w[1]) + std::to_string(w[2]);
    SCOPED_TRACE("W [" + name + "]");
    const std::string peer = Path("peer-" + name + ".pdf");
    WriteFile(peer, SignedByPeer(Rewidened(Twice(), w)));
    ExpectQpdfCheck(peer);
    ExpectPdfSigValid(peer, 2);
    EXPECT_EQ(RunCommand({"mutool", "info", peer}).exitCode, 0);

    const Verdict v = Judge(peer);
    if (w == cases[0]) reference = v;
    SCOPED_TRACE(Describe(v) + " (widths 1 4 4: " + Describe(reference) + ")");
    ASSERT_EQ(v.open, 0);
    EXPECT_EQ(v.verify, 0);
    ASSERT_EQ(v.statuses.size(), 2u);
    for (int status : v.statuses) EXPECT_TRUE(ValidStatus(status));
    EXPECT_EQ(v.statuses, reference.statuses);
    EXPECT_EQ(v.info, reference.info);
    EXPECT_EQ(v.pnw, 0);
    EXPECT_EQ(v.listed, 2u);

    // Signed again: the update after the wide stream is one every reader takes.
    const std::string again = Path("again-" + name + ".pdf");
    ASSERT_EQ(JVOPDF_OpenFile(W(peer).c_str()), 0);
    SignOpened(again);
    ExpectQpdfCheck(again);
    ExpectPdfSigValid(again, 3);
    const Verdict after = Judge(again);
    if (w == cases[0]) referenceAgain = after;
    SCOPED_TRACE(Describe(after));
    ASSERT_EQ(after.statuses.size(), 3u);
    for (int status : after.statuses) EXPECT_TRUE(ValidStatus(status));
    EXPECT_EQ(after.statuses, referenceAgain.statuses);
    EXPECT_EQ(after.info, referenceAgain.info);
    EXPECT_EQ(after.listed, 3u);
  }
}

// What cannot be read stays refused: a field wider than 8 bytes and a generation beyond 32 bits
// refuse the file; an offset beyond the file (one whose low 32 bits are the right offset) names
// no object, so the second signature is not found where the truncated offset would lead.
TEST_F(WideCrossReferenceTest, ImpossibleFieldsAreRefused) {
  const std::string twice = Twice();
  // The row of the newest revision's first object at the offset 4 GiB beyond its own.
  auto beyond = [](std::vector<XRefRow>& rows) { rows[0][1] += 1ull << 32; };
  auto generation = [](std::vector<XRefRow>& rows) { rows[0][2] = 1ull << 32; };
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"W [1 9 2]", Rewidened(twice, {1, 9, 2}), false},
      {"generation of 2^32", Rewidened(twice, {1, 8, 8}, generation), false},
      {"offset beyond the file", Rewidened(twice, {1, 8, 2}, beyond), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path("refused-" + std::to_string(++n) + ".pdf");
    WriteFile(file, SignedByPeer(c.bytes));
    const Verdict v = Judge(file);
    SCOPED_TRACE(Describe(v));
    if (!c.opens) {
      EXPECT_EQ(v.open, JVOPDF_E_FILE);
      EXPECT_EQ(v.pnw, JVOPDF_E_FILE);
      continue;
    }
    ASSERT_EQ(v.open, 0);
    EXPECT_TRUE(v.statuses.size() < 2 || !ValidStatus(v.statuses[1]));
  }
}

}  // namespace

}  // namespace wide_xref_test
