// Signature dictionaries without /Type, which ISO 32000-1 12.8.1 (table 252) makes optional:
// files signed on the card through the Pnw interface, their /Type then blanked or made null and
// their values made again over the changed bytes (the dictionary lies in the signed bytes; only
// /Contents is outside them). They are verified, listed, counted, analysed and time-stamped like
// any other signature, with pdfsig's and openssl's verdicts. A /Type of another name is no
// signature, though pdfsig, which reads no /Type, lists it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/RecordingLog.h"

namespace signature_type_test {

using apitest::Code;
using apitest::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/signature-type-" + name; }

std::string Written(const std::string& name, const std::string& bytes) {
  WriteFile(Path(name), bytes);
  return Path(name);
}

// The file with `from` in the `which`-th signature dictionary (0 the first in the file) replaced
// by `to` of the same length, and that signature's value made again over the changed bytes.
std::string Retyped(const std::string& pdf, int which, const std::string& from, const std::string& to,
                    const std::function<std::string(const std::string&)>& value) {
  EXPECT_EQ(from.size(), to.size());
  size_t at = pdf.find("/ByteRange");
  for (int i = 0; i < which && at != std::string::npos; ++i) at = pdf.find("/ByteRange", at + 1);
  const size_t end = at == std::string::npos ? at : pdf.find(">>", at);
  at = at == std::string::npos ? at : pdf.find(from, at);
  if (at == std::string::npos || at > end) {
    ADD_FAILURE() << "no " << from << " in signature dictionary " << which;
    return pdf;
  }
  std::string out = pdf;
  out.replace(at, from.size(), to);
  return padestest::WithValue(out, which, value);
}

// An RFC 3161 token of the local authority over the SHA-256 of the bytes.
std::string TokenOver(const std::string& covered) {
  const std::string data = Written("stamped.bin", covered), query = Path("stamp.tsq");
  RunOk({"openssl", "ts", "-query", "-data", data, "-sha256", "-cert", "-out", query});
  const std::string reply = Written("stamp.tsr", padestest::Tsa().Post(ReadFile(query)));
  RunOk({"openssl", "ts", "-reply", "-in", reply, "-token_out", "-out", Path("stamp.tst")});
  return ReadFile(Path("stamp.tst"));
}

// The file with the last length of its first /ByteRange made 4294967295.
std::string Past4G(const std::string& pdf) {
  const size_t at = pdf.find("/ByteRange");
  long long a = 0, la = 0, b = 0, lb = 0;
  EXPECT_EQ(std::sscanf(pdf.c_str() + pdf.find('[', at) + 1, "%lld %lld %lld %lld", &a, &la, &b, &lb), 4);
  return padestest::WithByteRange(pdf, 0, {a, la, b, 4294967295LL});
}

struct Files {
  std::string base;   // unsigned
  std::string typed;  // one signature as the signer writes it
  std::string blank;  // its "/Type /Sig" blanked
  std::string null;   // "/Type null"
  std::string foo;    // "/Type /Foo": no signature
  std::string twice;  // typed, then a second signature whose /Type is blanked
  std::string stamp;  // a document time stamp whose /Type is null
  std::string blankPast4G, fooPast4G;  // blank and foo with a /ByteRange reaching beyond 4 GB
};

// Made once, on the card of its own (its PIN asked by the PIN-dialog stand-in).
const Files& Made() {
  static const Files files = [] {
    Files f;
    padestest::PnwCard c("signature-type", "Signature Type");
    c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
    padestest::TrustTestRoot();
    EXPECT_EQ(padestest::SetPnwTimeStamp(padestest::Tsa().Url()), 0);
    PnwPadesOptions bes{};
    bes.signatureOptions.certificatesIncludeOption = 1;
    PnwPadesOptions docStamp{};
    docStamp.signatureOptions.signatureProfile = JVOPDF_spDocTimeStamp;
    auto sign = [&](const PnwPadesOptions& options, const std::string& pdf) {
      char* out = nullptr;
      EXPECT_EQ(PnwSignPades(&options, c.store, c.pem.c_str(), padestest::Base64(pdf).c_str(), &out), 0)
          << apitest::Utf8(apitest::LastError());
      return padestest::Unbase64(padestest::Take(out));
    };
    // The card's CAdES signature of the covered bytes.
    auto cades = [&](const std::string& covered) {
      char* out = nullptr;
      EXPECT_EQ(PnwSignCadesDetached(1, c.store, c.pem.c_str(), padestest::Base64(covered).c_str(), &out), 0)
          << apitest::Utf8(apitest::LastError());
      return padestest::Unbase64(padestest::Take(out));
    };
    const std::string base = ReadFile(apitest::A4Pdf());
    const std::string typed = sign(bes, base);
    f.base = Written("base.pdf", base);
    f.typed = Written("typed.pdf", typed);
    f.blank = Written("blank.pdf", Retyped(typed, 0, "/Type /Sig", "          ", cades));
    f.null = Written("null.pdf", Retyped(typed, 0, "/Type /Sig", "/Type null", cades));
    f.foo = Written("foo.pdf", Retyped(typed, 0, "/Type /Sig", "/Type /Foo", cades));
    f.twice = Written("twice.pdf", Retyped(sign(bes, typed), 1, "/Type /Sig", "          ", cades));
    f.blankPast4G = Written("blank-past-4g.pdf", Past4G(ReadFile(f.blank)));
    f.fooPast4G = Written("foo-past-4g.pdf", Past4G(ReadFile(f.foo)));
    f.stamp = Written("stamp.pdf",
                      Retyped(sign(docStamp, base), 0, "/Type /DocTimeStamp", "/Type null         ", TokenOver));
    return f;
  }();
  return files;
}

struct Examined {
  long verifyRc = -1, listRc = -1, isSignedRc = -1;
  int overall = -1, isSigned = -1;
  std::vector<std::vector<int>> verified;  // profile, status, additional information...
  std::vector<std::pair<int, int>> listed;  // status, profile
  std::vector<std::string> tokens;          // the list's time-stamp tokens
  unsigned long pnwCount = 99;
  std::vector<int> pnwProfiles;
};

std::string Describe(const Examined& e) {
  std::ostringstream out;
  out << std::hex << "verify " << e.verifyRc << " list " << e.listRc << std::dec << " overall " << e.overall
      << " signed " << e.isSigned << ":";
  for (const std::vector<int>& r : e.verified) {
    out << " [";
    for (int v : r) out << " " << v;
    out << " ]";
  }
  for (const auto& l : e.listed) out << " (" << l.first << " " << l.second << ")";
  return out.str();
}

// Verified without revocation checking under the test root and its CA, listed, counted, and
// listed again through the Pnw interface.
Examined Examine(const std::string& file) {
  Examined e;
  const std::string pdf = ReadFile(file);
  const std::string trusted =
      ReadFile(padestest::Pki().Root().certPem) + ReadFile(padestest::Pki().Intermediate().certPem);
  EXPECT_EQ(JVOPDF_SetTrustedCerts(trusted.c_str()), 0);
  EXPECT_EQ(JVOPDF_OpenFile(W(file).c_str()), 0);
  JVOPDF_DocumentProperties doc{-1, -1, -2};
  e.verifyRc = JVOPDF_Verify(&e.overall, &doc, 0);
  for (int i = 0; e.verifyRc == 0 && i < doc.signatureCount; ++i) {
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
    std::vector<int> record = {p.profile, p.status};
    record.insert(record.end(), p.additionalInfo, p.additionalInfo + p.additionalInfoCount);
    e.verified.push_back(record);
  }
  JVOPDF_SignatureInfo* list = nullptr;
  unsigned count = 0;
  e.listRc = JVOPDF_EnumerateSignatures(&list, &count);
  for (unsigned i = 0; list && i < count; ++i) {
    e.listed.emplace_back(list[i].status, list[i].profile);
    e.tokens.emplace_back(reinterpret_cast<const char*>(list[i].timeStampToken),
                          static_cast<size_t>(list[i].timeStampTokenLength));
  }
  JVOPDF_FreeSignatureInfo(list, static_cast<int>(count));
  e.isSignedRc = JVOPDF_IsSigned(&e.isSigned);
  PADES__* pades = nullptr;
  EXPECT_EQ(PnwOpenPades(padestest::Base64(pdf).c_str(), &pades), 0);
  EXPECT_EQ(PnwGetPadesCountSignatures(pades, &e.pnwCount), 0);
  for (unsigned long i = 0; i < e.pnwCount; ++i) {
    int profile = -1;
    EXPECT_EQ(PnwGetPadesSignatureProfile(pades, i, &profile), 0);
    e.pnwProfiles.push_back(profile);
  }
  EXPECT_EQ(PnwClosePades(pades), 0);
  return e;
}

// pdfsig's verdicts, oldest first.
std::vector<std::string> PdfSigVerdicts(const std::string& file) {
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
  std::vector<jvo_testkit::PdfSigSignature> sigs = report.signatures;
  std::sort(sigs.begin(), sigs.end(), [](const jvo_testkit::PdfSigSignature& a, const jvo_testkit::PdfSigSignature& b) {
    return a.ranges.back().second < b.ranges.back().second;
  });
  std::vector<std::string> verdicts;
  for (const jvo_testkit::PdfSigSignature& s : sigs) verdicts.push_back(s.signatureValidation);
  return verdicts;
}

const char kValid[] = "Signature is Valid.";
// pdfsig 22.12 does not check document time stamps nor ranges that reach past the file.
const char kNotChecked[] = "Signature has not yet been verified.";

}  // namespace

TEST(SignatureType, SignaturesWithoutTypeAreVerifiedAndListed) {
  const Files& f = Made();
  ASSERT_EQ(PnwInitializeLibrary(L""), 0);
  const int kBes = JVOPDF_spPadesBES, kStamp = JVOPDF_spDocTimeStamp;
  typedef std::vector<std::pair<int, int>> Listed;  // status, profile
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> pdfsig;
    long verifyRc;
    std::vector<std::vector<int>> verified;
    Listed listed;
    int isSigned;
  } cases[] = {
      {"as written", f.typed, {kValid}, 0, {{kBes, 7}}, {{0, kBes}}, 1},
      {"/Type blanked", f.blank, {kValid}, 0, {{kBes, 7}}, {{0, kBes}}, 1},
      {"/Type null", f.null, {kValid}, 0, {{kBes, 7}}, {{0, kBes}}, 1},
      {"the newer of two without /Type", f.twice, {kValid, kValid}, 0, {{kBes, 7}, {kBes, 7}},
       {{0, kBes}, {0, kBes}}, 1},
      // Document time stamps are not verified here (PAdES-LTV, additional information 10).
      {"document time stamp with /Type null", f.stamp, {kNotChecked}, 0, {{kStamp, 2, 10}}, {{0, kStamp}}, 1},
      {"/Type /Foo", f.foo, {kValid}, Code(JVOPDF_E_NO_SIGNATURE), {}, {}, 0},
      // A /ByteRange beyond 32 bits: an invalid signature that could not be read, as with /Type.
      {"/Type blanked, byte range past 4 GB", f.blankPast4G, {kNotChecked}, 0, {{kBes, 3, 12, 13}}, {{2, kBes}}, 0},
      {"/Type /Foo, byte range past 4 GB", f.fooPast4G, {kNotChecked}, Code(JVOPDF_E_NO_SIGNATURE), {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOk({"qpdf", "--check", c.file});
    EXPECT_EQ(PdfSigVerdicts(c.file), c.pdfsig);
    const Examined e = Examine(c.file);
    EXPECT_EQ(e.verifyRc, c.verifyRc) << Describe(e);
    EXPECT_EQ(e.verified, c.verified) << Describe(e);
    EXPECT_EQ(e.listRc, c.listed.empty() ? Code(JVOPDF_E_NO_SIGNATURE) : 0) << Describe(e);
    EXPECT_EQ(e.listed, c.listed) << Describe(e);
    EXPECT_EQ(e.isSignedRc, 0);
    EXPECT_EQ(e.isSigned, c.isSigned);
    std::vector<int> profiles;
    for (const auto& l : c.listed) profiles.push_back(l.second);
    EXPECT_EQ(e.pnwProfiles, profiles);
  }

  // The listed token of the document time stamp verifies over the bytes it covers.
  const Examined stamp = Examine(f.stamp);
  ASSERT_EQ(stamp.tokens.size(), 1u);
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(f.stamp);
  ASSERT_EQ(report.signatures.size(), 1u) << report.text;
  const std::string covered = Written("stamp-covered.bin", padestest::CoveredBytes(f.stamp, report.signatures[0]));
  const std::string token = Written("stamp-listed.tst", jvo_testkit::DerPrefix(stamp.tokens[0]));
  const jvo_testkit::CommandResult v = RunCommand({"openssl", "ts", "-verify", "-data", covered, "-token_in", "-in",
                                                   token, "-CAfile", padestest::Tsa().CaFile()});
  EXPECT_NE((v.out + v.err).find("Verification: OK"), std::string::npos) << v.out << v.err;
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

// The update analysis reads the signature dictionary the same way, and the signature time stamp
// finds the signature to stamp.
TEST(SignatureType, SignaturesWithoutTypeAreAnalysedAndStamped) {
  const Files& f = Made();
  ASSERT_EQ(PnwInitializeLibrary(L""), 0);
  struct Case {
    const char* name;
    std::string base, open;
    int answer;
    const char* logged;
  } cases[] = {
      {"as written", f.base, f.typed, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {"/Type blanked", f.base, f.blank, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {"/Type null", f.base, f.null, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {"the newer of two without /Type", f.typed, f.twice, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {"/Type /Foo", f.base, f.foo, 0, "Signature field: the V entry is not a signature dictionary."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(JVOPDF_OpenFile(W(c.open).c_str()), 0);
    RecordingLog::Clear();
    int answer = 7;
    EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(W(c.base).c_str(), &answer), 0);
    EXPECT_EQ(answer, c.answer) << RecordingLog::Dump();
    EXPECT_NE(RecordingLog::Dump().find(c.logged), std::string::npos) << RecordingLog::Dump();
  }

  ASSERT_EQ(padestest::SetTimeStampServer(padestest::Tsa().Url()), 0);
  // The authority's CA completes its path to the trusted root.
  const std::string ca = ReadFile(padestest::Pki().Intermediate().certPem);
  ASSERT_EQ(JVOPDF_AddCertificate(JVOPDF_encodingPEM, reinterpret_cast<const unsigned char*>(ca.c_str()), 0), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(f.blank).c_str()), 0);
  const padestest::SignResult stamped = padestest::AddTimeStampToMemory();
  ASSERT_EQ(stamped.rc, 0) << apitest::Utf8(apitest::LastError());
  const std::string file = Written("blank-stamped.pdf", stamped.document);
  EXPECT_EQ(PdfSigVerdicts(file), std::vector<std::string>{kValid});
  EXPECT_EQ(padestest::TokenOfSignatureVerifies(padestest::SignatureValues(file).at(0), padestest::Tsa().CaFile()),
            "");
  const Examined e = Examine(file);
  EXPECT_EQ(e.verified, (std::vector<std::vector<int>>{{JVOPDF_spPadesBES, 7}})) << Describe(e);
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

}  // namespace signature_type_test
