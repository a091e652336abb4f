// Signed files that lie: signatures whose /ByteRange reaches past the file or has no shape,
// thousands of fields naming one signature, thousands of signatures. Verified, listed and asked
// whether they are signed through JVOPDF_ and Pnw, set beside pdfsig, within bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "DocFiles.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PdfSig.h"

namespace hostile_signatures_test {

using apitest::Code;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Fixture(const std::string& name) { return std::string(JVO_PADES_FIXTURES) + "/" + name; }
std::string Path(const std::string& name) { return padestest::Dir() + "/" + name; }

using padestest::WithByteRange;

// The number after the last `key` of the file (a trailer entry, the last startxref).
unsigned long long LastNumber(const std::string& pdf, const std::string& key) {
  const size_t at = pdf.rfind(key);
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0 : std::stoull(pdf.substr(at + key.size()));
}

// The file with one more revision holding these objects (number and text), a classic
// cross-reference section and a trailer chained to the last one.
std::string WithUpdate(const std::string& pdf, const std::map<unsigned, std::string>& objects) {
  jvo_doc_test::FileBuilder update(pdf);
  unsigned size = static_cast<unsigned>(LastNumber(pdf, "/Size "));
  for (const auto& object : objects) {
    update.Obj(object.first, object.second);
    size = std::max(size, object.first + 1);
  }
  update.Classic("/Size " + std::to_string(size) + " /Root " + std::to_string(LastNumber(pdf, "/Root ")) +
                     " 0 R /Prev " + std::to_string(LastNumber(pdf, "startxref")),
                 false);
  return update.Bytes();
}

struct Listing {
  long verifyRc = -1, enumerateRc = -1, isSignedRc = -1;
  int overall = -1, isSigned = -1;
  std::vector<std::pair<int, int>> verified;  // status, profile
  std::vector<std::vector<int>> info;
  std::vector<std::pair<int, int>> listed;    // status, profile
  double seconds = 0;                       // the whole examination
  double verifySeconds = 0, listSeconds = 0;  // JVOPDF_Verify, JVOPDF_EnumerateSignatures
};

// Opens the bytes from memory, asks whether they are signed, verifies them without revocation
// checking (the fixtures' root and the kit's CA certificates trusted) and lists their signatures.
Listing Examine(const std::string& pdf) {
  Listing l;
  const std::string trusted = ReadFile(Fixture("trusted.pem")) + ReadFile(padestest::Pki().Root().certPem) +
                              ReadFile(padestest::Pki().Intermediate().certPem);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(JVOPDF_SetTrustedCerts(trusted.c_str()), 0);
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  l.isSignedRc = JVOPDF_IsSigned(&l.isSigned);
  JVOPDF_DocumentProperties doc{-1, -1, -2};
  const auto verifyStart = std::chrono::steady_clock::now();
  l.verifyRc = JVOPDF_Verify(&l.overall, &doc, 0);
  l.verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - verifyStart).count();
  for (int i = 0; l.verifyRc == 0 && i < doc.signatureCount; ++i) {
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
    l.verified.emplace_back(p.status, p.profile);
    l.info.emplace_back(p.additionalInfo, p.additionalInfo + p.additionalInfoCount);
  }
  JVOPDF_SignatureInfo* list = nullptr;
  unsigned count = 0;
  const auto listStart = std::chrono::steady_clock::now();
  l.enumerateRc = JVOPDF_EnumerateSignatures(&list, &count);
  l.listSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - listStart).count();
  for (unsigned i = 0; list && i < count; ++i) l.listed.emplace_back(list[i].status, list[i].profile);
  JVOPDF_FreeSignatureInfo(list, list ? static_cast<int>(count) : 0);
  l.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return l;
}

std::string Describe(const Listing& l) {
  std::ostringstream out;
  out << "verify " << std::hex << l.verifyRc << std::dec << " overall " << l.overall << ":";
  for (size_t i = 0; i < l.verified.size(); ++i) {
    out << " [status " << l.verified[i].first << " profile " << l.verified[i].second << " info";
    for (int c : l.info[i]) out << " " << c;
    out << "]";
  }
  out << "; listed " << l.listed.size() << "; signed " << l.isSigned << "; " << l.seconds << " s (verify "
      << l.verifySeconds << " s, list " << l.listSeconds << " s)";
  return out.str();
}

class HostileSignaturesTest : public apitest::ThreadTest {};

// The document signed once more (invisible PAdES-BES, the kit's PKCS#12 signer).
std::string SignedAgain(const std::string& pdf) {
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
  EXPECT_EQ(padestest::SetSignature(JVOPDF_spPadesBES), 0);
  const padestest::SignResult signedAgain = padestest::SignToMemory();
  EXPECT_EQ(signedAgain.rc, 0) << apitest::Utf8(apitest::LastError());
  return signedAgain.document;
}

// A /ByteRange that reaches past the file is a signature that fails, never a document without
// signatures; whether the document is signed stays as it was.
TEST_F(HostileSignaturesTest, ByteRangesThatLieAreInvalidSignatures) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  const int kInvalid = 3, kValid = 7, kBes = 0, kReadFailed = 2;
  struct Case {
    const char* name;
    std::string pdf;
    int isSigned;
    std::vector<int> statuses;
    std::vector<std::vector<int>> info;
    int overall;
  } cases[] = {
      {"past the end", WithByteRange(bes, 0, {0, 1271, 17925, 2059}), 1, {kInvalid}, {{12, 13}}, kInvalid},
      // No 32-bit integer: not a byte range to the object model, so not signed as before.
      {"beyond 4 GB", WithByteRange(bes, 0, {0, 1271, 17925, 4294967295LL}), 0, {kInvalid}, {{12, 13}}, kInvalid},
      {"negative length", WithByteRange(bes, 0, {0, 1271, 17925, -1059}), 1, {kInvalid}, {{12, 13}}, kInvalid},
      {"negative offset", WithByteRange(bes, 0, {-1, 1272, 17925, 1059}), 1, {kInvalid}, {{12, 13}}, kInvalid},
      // One that claims to reach beyond 32 bits reaches past the newer one too.
      {"signed again past 4 GB", SignedAgain(WithByteRange(bes, 0, {0, 1271, 17925, 4294967295LL})), 1,
       {kValid, kInvalid}, {{}, {12, 13}}, 5},
  };
  for (const Case& c : cases) {
    const std::string file = Path(std::string("lying-") + c.name + ".pdf");
    WriteFile(file, c.pdf);
    const Listing l = Examine(c.pdf);
    SCOPED_TRACE(std::string(c.name) + ": " + Describe(l));
    EXPECT_EQ(l.isSignedRc, 0);
    EXPECT_EQ(l.isSigned, c.isSigned);
    ASSERT_EQ(l.verifyRc, 0);
    EXPECT_EQ(l.overall, c.overall);
    ASSERT_EQ(l.verified.size(), c.statuses.size());
    ASSERT_EQ(l.enumerateRc, 0);
    ASSERT_EQ(l.listed.size(), c.statuses.size());
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(l.verified[i].first, c.statuses[i]) << i;
      EXPECT_EQ(l.verified[i].second, kBes) << i;
      EXPECT_EQ(l.info[i], c.info[i]) << i;
      EXPECT_EQ(l.listed[i], std::make_pair(c.statuses[i] == kInvalid ? kReadFailed : 0, kBes)) << i;
    }
    // pdfsig lists as many signatures, and finds as many of them valid.
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), c.statuses.size()) << report.text;
    size_t valid = 0;
    for (const jvo_testkit::PdfSigSignature& s : report.signatures) valid += s.Valid() ? 1 : 0;
    EXPECT_EQ(valid, static_cast<size_t>(std::count(c.statuses.begin(), c.statuses.end(), kValid))) << report.text;
  }
}

// The fixture with the text "/ByteRange [...]" of its signature replaced by `text`, padded to the
// old width.
std::string WithByteRangeText(const std::string& bes, const std::string& text) {
  const size_t at = bes.find("/ByteRange"), end = bes.find(']', at) + 1;
  EXPECT_LE(text.size(), end - at);
  return bes.substr(0, at) + text + std::string(end - at - text.size(), ' ') + bes.substr(end);
}

// A signature field whose /ByteRange is missing, indirect, of an odd count or overlapping is no
// signature: it is skipped without a word, and a newer signature is the document's only one.
TEST_F(HostileSignaturesTest, ByteRangesOfNoShapeAreNoSignatures) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  const unsigned spare = static_cast<unsigned>(LastNumber(bes, "/Size "));
  const struct Case {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"overlapping", ReadFile(Fixture("overlap.pdf"))},
      {"odd-sized", WithByteRange(bes, 0, {0, 1271, 17925})},
      {"missing", WithByteRangeText(bes, "")},
      // The array in an object of a later revision.
      {"indirect", WithUpdate(WithByteRangeText(bes, "/ByteRange " + std::to_string(spare) + " 0 R"),
                              {{spare, "[0 1271 17925 1059]"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool signedAgain : {false, true}) {
      SCOPED_TRACE(signedAgain ? "signed again" : "alone");
      const std::string pdf = signedAgain ? SignedAgain(c.pdf) : c.pdf;
      const Listing l = Examine(pdf);
      SCOPED_TRACE(Describe(l));
      EXPECT_EQ(l.isSignedRc, 0);
      EXPECT_EQ(l.isSigned, signedAgain ? 1 : 0);
      if (!signedAgain) {
        EXPECT_EQ(l.verifyRc, JVOPDF_E_NO_SIGNATURE);
        EXPECT_EQ(l.overall, 1);
        EXPECT_EQ(l.enumerateRc, JVOPDF_E_NO_SIGNATURE);
        EXPECT_TRUE(l.listed.empty());
        continue;
      }
      ASSERT_EQ(l.verifyRc, 0);
      EXPECT_EQ(l.overall, 7);
      EXPECT_EQ(l.verified, (std::vector<std::pair<int, int>>{{7, 0}}));
      EXPECT_EQ(l.info, std::vector<std::vector<int>>{{}});
      EXPECT_EQ(l.listed, (std::vector<std::pair<int, int>>{{0, 0}}));
      // pdfsig finds the newer signature valid, over the whole file.
      const std::string file = Path(std::string("shapeless-") + c.name + ".pdf");
      WriteFile(file, pdf);
      const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
      ASSERT_FALSE(report.signatures.empty()) << report.text;
      EXPECT_TRUE(report.signatures.back().Valid()) << report.text;
      EXPECT_TRUE(report.signatures.back().totalDocumentSigned) << report.text;
    }
  }

  // The Pnw list of the overlapping one: no signature.
  ASSERT_EQ(PnwInitializeLibrary(L""), 0);
  const std::string overlap64 = RunOk({"base64", "-w0", Fixture("overlap.pdf")}).out;
  PADES__* pades = nullptr;
  ASSERT_EQ(PnwOpenPades(overlap64.c_str(), &pades), 0);
  unsigned long count = 1;
  EXPECT_EQ(PnwGetPadesCountSignatures(pades, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(PnwClosePades(pades), 0);
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

// The fields of bes.pdf's form (its /Fields array object) replaced by the original field and
// `extra` more, each text of `field(i)`; `objects` adds objects to the same update.
std::string WithFields(const std::string& bes, int extra, std::string (*field)(int),
                       std::map<unsigned, std::string> objects = {}) {
  const unsigned fields = static_cast<unsigned>(LastNumber(bes, "/Fields "));
  const size_t original = bes.find(std::to_string(fields) + " 0 obj");
  EXPECT_NE(original, std::string::npos);
  const size_t open = bes.find('[', original), close = bes.find(']', open);
  std::string array = bes.substr(open, close - open);
  for (int i = 0; i < extra; ++i) array += " " + field(i);
  objects[fields] = array + "]";
  return WithUpdate(bes, objects);
}

// Ten thousand fields naming one valid signature dictionary: one signature, checked once.
TEST_F(HostileSignaturesTest, FieldsSharingOneSignatureAreOneSignature) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  const unsigned dictionary = static_cast<unsigned>(LastNumber(bes, "/V "));
  static unsigned shared = 0;
  shared = dictionary;
  const std::string pdf = WithFields(bes, 10000, [](int i) {
    return "<</FT/Sig/T(copy " + std::to_string(i) + ")/V " + std::to_string(shared) + " 0 R>>";
  });
  const Listing l = Examine(pdf);
  SCOPED_TRACE(Describe(l));
  EXPECT_LT(l.seconds, 10);
  EXPECT_EQ(l.isSigned, 1);
  ASSERT_EQ(l.verifyRc, 0);
  // The update after the signature leaves it valid, not covering the whole document.
  ASSERT_EQ(l.verified.size(), 1u);
  EXPECT_EQ(l.verified[0], std::make_pair(6, 0));
  EXPECT_EQ(l.info[0], std::vector<int>{13});
  EXPECT_EQ(l.overall, 6);
  ASSERT_EQ(l.listed.size(), 1u);
  EXPECT_EQ(l.listed[0], std::make_pair(0, 0));
}

// A hundred and fifty signature dictionaries that share one valid signature value: the newest are
// checked, up to a bound, the older ones reported as not verified.
TEST_F(HostileSignaturesTest, ManySignaturesEndInBoundedTime) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  const size_t open = bes.find("/Contents <"), close = bes.find('>', open);
  ASSERT_NE(close, std::string::npos);
  const unsigned first = static_cast<unsigned>(LastNumber(bes, "/Size "));
  static unsigned value = 0;
  value = first;
  const int kSignatures = 150, kChecked = 100;
  std::map<unsigned, std::string> objects;
  objects[first] = bes.substr(open + 10, close - open - 9);  // the hex string
  for (int i = 0; i < kSignatures; ++i)
    objects[first + 1 + static_cast<unsigned>(i)] =
        "<</Type/Sig/Filter/Adobe.PPKMS/SubFilter/ETSI.CAdES.detached/ByteRange [0 1271 17925 1059]/Contents " +
        std::to_string(first) + " 0 R>>";
  const std::string pdf = WithFields(
      bes, kSignatures,
      [](int i) { return "<</FT/Sig/T(s " + std::to_string(i) + ")/V " + std::to_string(value + 1 + i) + " 0 R>>"; },
      objects);
  const Listing l = Examine(pdf);
  SCOPED_TRACE(Describe(l).substr(0, 200) + " ... " + std::to_string(l.verifySeconds) + " s, " +
               std::to_string(l.listSeconds) + " s");
  // Each call within seconds, not minutes: the hundred signatures checked take about 5 s with the
  // sanitizers on an idle machine, so the bound leaves room for a loaded one.
  EXPECT_LT(l.verifySeconds, 30);
  EXPECT_LT(l.listSeconds, 30);
  ASSERT_EQ(l.verifyRc, 0);
  ASSERT_EQ(l.verified.size(), static_cast<size_t>(kSignatures + 1));
  ASSERT_EQ(l.listed.size(), l.verified.size());
  for (size_t i = 0; i < l.verified.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t fromNewest = l.verified.size() - 1 - i;
    if (fromNewest >= kChecked) {
      EXPECT_EQ(l.verified[i].first, 2);
      // Left out by the verifier's bound; the copies (all but the file's own signature, the
      // first) name another's gap.
      EXPECT_EQ(l.info[i], i == 0 ? (std::vector<int>{67}) : (std::vector<int>{67, 12}));
      EXPECT_EQ(l.listed[i].first, 2);
    } else {
      // Each a valid value over the signed revision, yet none is that revision's signature: the
      // gap its copied /ByteRange leaves is the signed dictionary's /Contents, not its own.
      EXPECT_EQ(l.verified[i].first, 6);
      EXPECT_EQ(l.info[i], fromNewest == 0 ? (std::vector<int>{12, 13}) : (std::vector<int>{12}));
      EXPECT_EQ(l.listed[i].first, 0);
    }
  }
  EXPECT_EQ(l.overall, 2);
}

// The fixture with one more signature field, named `title`, whose CAdES value is `value` (over the
// fixture's own byte ranges).
std::string WithCadesValue(const std::string& bes, const std::string& title, const std::string& value) {
  std::string hex;
  for (unsigned char b : value) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  static unsigned number = 0;
  static std::string name;
  number = static_cast<unsigned>(LastNumber(bes, "/Size "));
  name = title;
  return WithFields(
      bes, 1, [](int) { return "<</FT/Sig/T(" + name + ")/V " + std::to_string(number) + " 0 R>>"; },
      {{number, "<</Type/Sig/Filter/Adobe.PPKMS/SubFilter/ETSI.CAdES.detached/ByteRange [0 1271 17925 1059]"
                "/Contents <" + hex + ">>>"}});
}

// A signature value is decoded only when it carries at most 64 certificates, a document's values
// 1000 in all: each costs far more to decode than to read. `openssl cms` signs with the given
// number of extra certificates.
TEST_F(HostileSignaturesTest, SignatureValuesWithManyCertificatesAreNotDecoded) {
  const std::string dir = Path("many-certificates");
  RunOk({"mkdir", "-p", dir});
  RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=Signer", "-days", "2", "-keyout", dir + "/key.pem", "-out", dir + "/signer.pem"});
  std::string extra;
  for (int i = 0; i < 64; ++i) {
    const std::string file = dir + "/extra.pem";
    RunOk({"openssl", "req", "-x509", "-new", "-key", dir + "/key.pem", "-subj", "/CN=Extra " + std::to_string(i),
           "-days", "2", "-out", file});
    extra += ReadFile(file);
  }
  WriteFile(dir + "/content", "any");
  auto cms = [&](int certificates) {
    size_t at = 0;
    for (int i = 0; i < certificates; ++i) at = extra.find("-----END CERTIFICATE-----\n", at) + 26;
    WriteFile(dir + "/certs.pem", extra.substr(0, at));
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-in", dir + "/content", "-signer",
                                     dir + "/signer.pem", "-inkey", dir + "/key.pem", "-outform", "DER", "-out",
                                     dir + "/value.p7s", "-nosmimecap", "-cades", "-md", "sha256"};
    if (certificates > 0) argv.insert(argv.end(), {"-certfile", dir + "/certs.pem"});
    RunOk(argv);
    return ReadFile(dir + "/value.p7s");
  };
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  struct Case {
    int extraCertificates;
    bool decoded;
  } cases[] = {{0, true}, {63, true}, {64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraCertificates);
    const Listing l = Examine(WithCadesValue(bes, "many", cms(c.extraCertificates)));
    SCOPED_TRACE(Describe(l));
    ASSERT_EQ(l.verifyRc, 0);
    ASSERT_EQ(l.verified.size(), 2u);
    ASSERT_EQ(l.listed.size(), 2u);
    // Decoded: it signs other bytes (invalid signature). Not decoded: beyond the verifier's limit.
    ASSERT_FALSE(l.info[1].empty());
    EXPECT_EQ(l.verified[1].first, c.decoded ? 3 : 2);
    EXPECT_EQ(l.info[1][0], c.decoded ? 26 : 67);
    EXPECT_EQ(l.listed[1].first, c.decoded ? 0 : 2);
    // PAdES-BES by its sub-filter either way, as one left out by the count of signatures.
    EXPECT_EQ(l.verified[1].second, 0);
  }

  // Seventeen signatures sharing the value of 64 certificates: the newest fifteen are decoded,
  // the two older ones would pass the document's 1000 (the file's own, of three, fits).
  static unsigned shared = 0;
  shared = static_cast<unsigned>(LastNumber(bes, "/Size "));
  const int kCopies = 17;
  std::map<unsigned, std::string> objects;
  objects[shared] = "<" + padestest::Hex(cms(63)) + ">";
  for (int i = 0; i < kCopies; ++i)
    objects[shared + 1 + static_cast<unsigned>(i)] =
        "<</Type/Sig/Filter/Adobe.PPKMS/SubFilter/ETSI.CAdES.detached/ByteRange [0 1271 17925 1059]/Contents " +
        std::to_string(shared) + " 0 R>>";
  const Listing l = Examine(WithFields(
      bes, kCopies,
      [](int i) { return "<</FT/Sig/T(c " + std::to_string(i) + ")/V " + std::to_string(shared + 1 + i) + " 0 R>>"; },
      objects));
  SCOPED_TRACE(Describe(l));
  ASSERT_EQ(l.verifyRc, 0);
  ASSERT_EQ(l.verified.size(), static_cast<size_t>(kCopies + 1));
  ASSERT_EQ(l.listed.size(), l.verified.size());
  EXPECT_EQ(l.verified[0].first, 7);
  for (size_t i = 1; i < l.verified.size(); ++i) {
    SCOPED_TRACE(i);
    const bool leftOut = i <= 2;
    EXPECT_EQ(l.verified[i].first, leftOut ? 2 : 3);
    ASSERT_FALSE(l.info[i].empty());
    EXPECT_EQ(l.info[i][0], leftOut ? 67 : 26);
    EXPECT_EQ(l.listed[i].first, leftOut ? 2 : 0);
  }
  EXPECT_EQ(l.listed[0].first, 0);
}

// A CAdES value that is read but holds no single signer is of no known profile; one that is not
// read at all is PAdES-BES to the check, by its sub-filter, and of no known profile to the list.
TEST_F(HostileSignaturesTest, CadesValuesWithoutOneSignerHaveNoProfile) {
  const std::string dir = Path("no-signer");
  RunOk({"mkdir", "-p", dir});
  // A SignedData without signer infos: a certificate bag.
  RunOk({"openssl", "crl2pkcs7", "-nocrl", "-certfile", padestest::Pki().Root().certPem, "-outform", "DER", "-out",
         dir + "/bag.p7"});
  const int kBes = 0, kUnknown = 5, kReadFailed = 2;
  struct Case {
    const char* name;
    std::string value;
    std::pair<int, int> verified;  // status, profile
    int info;  // the first additional information
    std::pair<int, int> listed;
  } cases[] = {
      {"no CMS", std::string("\x30\x03\x02\x01\x01", 5), {2, kBes}, 7, {kReadFailed, kUnknown}},
      {"no signer info", ReadFile(dir + "/bag.p7"), {2, kUnknown}, 8, {kReadFailed, kUnknown}},
  };
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing l = Examine(WithCadesValue(bes, "none", c.value));
    SCOPED_TRACE(Describe(l));
    ASSERT_EQ(l.verifyRc, 0);
    ASSERT_EQ(l.verified.size(), 2u);
    ASSERT_EQ(l.listed.size(), 2u);
    EXPECT_EQ(l.verified[1], c.verified);
    ASSERT_FALSE(l.info[1].empty());
    EXPECT_EQ(l.info[1][0], c.info);
    EXPECT_EQ(l.listed[1], c.listed);
  }
}


// `base` with one more revision that carries a copy of `donor` inside a stream, and a signature
// field whose dictionary points its /ByteRange at the donor's newest signature in that copy, its
// /Contents copied: a signature (and signature time stamp) that signs none of the file's own bytes.
std::string WithBorrowedSignature(const std::string& base, const std::string& donor) {
  const size_t at = donor.rfind("/ByteRange [");
  EXPECT_NE(at, std::string::npos);
  std::istringstream numbers(donor.substr(at + 12, 64));
  unsigned long long a = 0, la = 0, b = 0, lb = 0;
  numbers >> a >> la >> b >> lb;
  const std::string contents = donor.substr(a + la, b - a - la);  // "<hex>"
  EXPECT_EQ(contents.front(), '<');
  EXPECT_EQ(contents.back(), '>');
  const unsigned first = static_cast<unsigned>(LastNumber(base, "/Size "));
  const unsigned fields = static_cast<unsigned>(LastNumber(base, "/Fields "));
  const size_t original = base.find(std::to_string(fields) + " 0 obj");
  const size_t open = base.find('[', original), close = base.find(']', open);
  jvo_doc_test::FileBuilder update(base);
  const size_t stream = update.Stream(first, "", donor);
  const unsigned long long copy = update.Bytes().find("stream\n", stream) + 7;  // where the donor starts
  EXPECT_EQ(update.Bytes().compare(copy, donor.size(), donor), 0);
  update.Obj(first + 1, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/ByteRange [" +
                            std::to_string(copy + a) + " " + std::to_string(la) + " " + std::to_string(copy + b) +
                            " " + std::to_string(lb) + "]/Contents " + contents + ">>");
  update.Obj(first + 2, "<</FT/Sig/T(Lender)/V " + std::to_string(first + 1) + " 0 R>>");
  update.Obj(fields, base.substr(open, close - open) + " " + std::to_string(first + 2) + " 0 R]");
  update.Classic("/Size " + std::to_string(first + 3) + " /Root " + std::to_string(LastNumber(base, "/Root ")) +
                     " 0 R /Prev " + std::to_string(LastNumber(base, "startxref")),
                 false);
  return update.Bytes();
}

// `base` with one more revision holding a signature field whose /ByteRange is [0 N], N where the
// base's first signature's gap begins, signed there by openssl with the signer: a signature made
// today that sorts as the oldest of the file.
std::string WithSignatureInside(const std::string& base, const jvo_testkit::PkiCert& signer) {
  const size_t at = base.find("/ByteRange [");
  EXPECT_NE(at, std::string::npos);
  std::istringstream numbers(base.substr(at + 12, 64));
  unsigned long long a = 0, la = 0;
  numbers >> a >> la;
  const std::string value = padestest::OpensslCms(base.substr(0, la), signer.certPem, signer.keyPem);
  const unsigned first = static_cast<unsigned>(LastNumber(base, "/Size "));
  const unsigned fields = static_cast<unsigned>(LastNumber(base, "/Fields "));
  // The newest version of the /Fields array.
  const size_t original = base.rfind("\n" + std::to_string(fields) + " 0 obj");
  const size_t open = base.find('[', original), close = base.find(']', open);
  jvo_doc_test::FileBuilder update(base);
  update.Obj(first, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/ByteRange [0 " +
                        std::to_string(la) + "]/Contents <" + padestest::Hex(value) + ">>>");
  update.Obj(first + 1, "<</FT/Sig/T(Later)/V " + std::to_string(first) + " 0 R>>");
  update.Obj(fields, base.substr(open, close - open) + " " + std::to_string(first + 1) + " 0 R]");
  update.Classic("/Size " + std::to_string(first + 2) + " /Root " + std::to_string(LastNumber(base, "/Root ")) +
                     " 0 R /Prev " + std::to_string(LastNumber(base, "startxref")),
                 false);
  return update.Bytes();
}

// `base` with one more signature field whose dictionary copies the /ByteRange and /Contents of
// the base's newest signature: it names the base's gap, not its own /Contents.
std::string WithCopiedByteRange(const std::string& base) {
  const size_t at = base.rfind("/ByteRange [");
  const std::string range = base.substr(at, base.find(']', at) + 1 - at);
  const size_t open = base.find("/Contents <", at) + 10, close = base.find('>', open);
  static std::string dictionary;
  static unsigned number = 0;
  dictionary = "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + range + "/Contents " +
               base.substr(open, close + 1 - open) + ">>";
  number = static_cast<unsigned>(LastNumber(base, "/Size "));
  return WithFields(
      base, 1, [](int) { return "<</FT/Sig/T(Copy)/V " + std::to_string(number) + " 0 R>>"; },
      {{number, dictionary}});
}

struct Checked {
  int status = -1;
  std::vector<int> info;
  int64_t signatureTime = 0, validationTime = 0;
};

// Verifies the bytes from memory against the fixtures' root and the further PEM text, with
// revocation checking.
std::vector<Checked> VerifyWithRevocation(const std::string& pdf, const std::string& trusted = "") {
  EXPECT_EQ(JVOPDF_SetTrustedCerts((ReadFile(Fixture("trusted.pem")) + trusted).c_str()), 0);
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  int overall = -1;
  JVOPDF_DocumentProperties doc{-1, -1, -2};
  EXPECT_EQ(JVOPDF_Verify(&overall, &doc, 1), 0);
  std::vector<Checked> out;
  for (int i = 0; i < doc.signatureCount; ++i) {
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
    Checked c;
    c.status = p.status;
    c.info.assign(p.additionalInfo, p.additionalInfo + p.additionalInfoCount);
    c.signatureTime = p.signatureTime;
    c.validationTime = p.validationTime;
    out.push_back(c);
  }
  return out;
}

std::string Describe(const std::vector<Checked>& checked) {
  std::ostringstream out;
  for (const Checked& c : checked) {
    out << " [status " << c.status << " info";
    for (int i : c.info) out << " " << i;
    out << " signed " << c.signatureTime << " checked " << c.validationTime << "]";
  }
  return out.str();
}

// A newer signature's time stamp moves the check of an older one back only when the newer
// signature signs it: one whose /ByteRange points at a copy of a time-stamped signature kept in
// a stream, or at another signature's gap, lends nothing, and is no signature of its revision; a
// signature added after a stamped one, whose /ByteRange lies in an earlier revision so that it
// sorts as older, borrows nothing from it.
TEST_F(HostileSignaturesTest, SignaturesThatSignNothingLendNoTime) {
  // A root of the test valid from 400 days ago, and under it a signer whose certificate ran out
  // yesterday and one revoked yesterday, each valid when the fixture's stamp (150 days ago) was
  // made; the root's CRL (issued 200 days ago, so that it holds then too) and the fixtures' CRLs
  // served from the port their distribution points name.
  const std::string dir = Path("lend");
  RunOk({"mkdir", "-p", dir + "/pki", dir + "/crl"});
  jvo_testkit::TestPki pki(dir + "/pki", jvo_testkit::TestPki::Options{true});
  const std::string from = jvo_testkit::AsnTime(-400 * jvo_testkit::kDay);
  jvo_testkit::CertSpec root;
  root.subject = "/CN=Lending Test Root";
  root.selfSigned = true;
  root.ca = true;
  root.notBefore = from;
  root.days = 800;
  pki.Issue("root", root);
  auto signer = [&](const std::string& name, const std::string& notAfter) {
    jvo_testkit::CertSpec spec;
    spec.subject = "/CN=" + name;
    spec.issuer = "root";
    spec.notBefore = from;
    spec.notAfter = notAfter;
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extensions = {"crlDistributionPoints = URI:http://127.0.0.1:47313/files/lend.crl"};
    return pki.Issue(name, spec);
  };
  const jvo_testkit::PkiCert& lapsed = signer("Lapsed Yesterday", jvo_testkit::AsnTime(-jvo_testkit::kDay));
  const jvo_testkit::PkiCert& revoked = signer("Revoked Yesterday", jvo_testkit::AsnTime(365 * jvo_testkit::kDay));
  pki.Revoke("Revoked Yesterday", "keyCompromise", std::time(nullptr) - jvo_testkit::kDay);
  jvo_testkit::CrlSpec crlSpec;
  crlSpec.lastUpdate = jvo_testkit::AsnTime(-200 * jvo_testkit::kDay);
  crlSpec.nextUpdate = jvo_testkit::AsnTime(30 * jvo_testkit::kDay);
  WriteFile(dir + "/crl/lend.crl", ReadFile(pki.Crl("root", crlSpec).der));
  for (const char* name : {"root.crl", "ca.crl"}) WriteFile(dir + "/crl/" + name, ReadFile(Fixture("crl/") + name));
  jvo_testkit::HttpServer server(dir + "/crl-server");
  padestest::StartCrlServer(server, dir + "/crl", 47313);

  const std::string donor = ReadFile(Fixture("expired-saved.pdf"));
  const int kNow = -1;  // checked at the current time; else at the time of that record's stamp
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<int> statuses;
    std::vector<std::vector<int>> info;
    std::vector<int> checkedAt;
  } cases[] = {
      // Bob signed after his key's revocation; Carol's certificate has expired.
      // The revision also carries the copy in a stream that nothing names, which shows nowhere.
      {"revoked, lent a stamp", WithBorrowedSignature(ReadFile(Fixture("revoked.pdf")), donor), {3, 6},
       {{19}, {12, 13}}, {kNow, kNow}},
      {"expired, lent a stamp", WithBorrowedSignature(ReadFile(Fixture("expired.pdf")), donor), {4, 6},
       {{17}, {12, 13}}, {kNow, kNow}},
      // A newer signature that signs the older one lends its stamp's time.
      {"expired, signed again with a stamp", donor, {7, 7}, {{}, {}}, {1, kNow}},
      {"copied byte range", WithCopiedByteRange(ReadFile(Fixture("bes.pdf"))), {7, 6}, {{}, {12, 13}}, {kNow, kNow}},
      // Added today after the stamped signature, its range in the first revision: judged today,
      // while Carol's signature, which the stamped one signs, is still judged at the stamp's time.
      {"expired, added after a stamp", WithSignatureInside(donor, lapsed), {4, 7, 6}, {{17, 12}, {}, {13}},
       {kNow, 2, kNow}},
      {"revoked, added after a stamp", WithSignatureInside(donor, revoked), {3, 7, 6}, {{19, 12}, {}, {13}},
       {kNow, 2, kNow}},
  };
  for (const Case& c : cases) {
    WriteFile(Path(std::string("lend-") + c.name + ".pdf"), c.pdf);
    const time_t now = std::time(nullptr);
    const std::vector<Checked> checked = VerifyWithRevocation(c.pdf, ReadFile(pki.Get("root").certPem));
    SCOPED_TRACE(std::string(c.name) + ":" + Describe(checked));
    ASSERT_EQ(checked.size(), c.statuses.size());
    for (size_t i = 0; i < checked.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(checked[i].status, c.statuses[i]);
      EXPECT_EQ(checked[i].info, c.info[i]);
      if (c.checkedAt[i] == kNow) {
        EXPECT_GE(checked[i].validationTime, now - 5);
      } else {
        EXPECT_EQ(checked[i].validationTime, checked[static_cast<size_t>(c.checkedAt[i])].signatureTime);
        EXPECT_LT(checked[i].validationTime, now - jvo_testkit::kDay);
      }
    }
  }
  // pdfsig finds the signature added after the stamp sound in itself: only its time tells.
  const std::string added = Path("lend-added.pdf");
  WriteFile(added, WithSignatureInside(donor, lapsed));
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(added);
  ASSERT_EQ(report.signatures.size(), 3u) << report.text;
  EXPECT_TRUE(padestest::FieldOf(report, "Later").Valid()) << report.text;
}

}  // namespace

}  // namespace hostile_signatures_test
