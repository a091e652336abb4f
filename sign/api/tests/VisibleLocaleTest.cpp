// Visible PAdES signatures made where the program runs under a locale with a decimal comma, as a
// Czech desktop sets it: every number the library writes into the update is the one it writes
// under the C locale, and poppler draws the appearance without a syntax error.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/Pnw.h"

namespace visible_locale_test {

using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/" + name; }

using padestest::Base64;
using padestest::Unbase64;

// Sets the process locale for its life, as a desktop program does at start-up.
class ProcessLocale {
 public:
  explicit ProcessLocale(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
    m_set = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ProcessLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
  bool Set() const { return m_set; }

 private:
  std::string m_previous;
  bool m_set = false;
};

// Replaces what follows each `key` up to the next `end` (inclusive) with `end` alone.
std::string Blank(std::string text, const std::string& key, char end) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t from = at + key.size();
    const size_t to = text.find(end, from);
    if (to == std::string::npos) break;
    text.erase(from, to - from);
  }
  return text;
}

// The appended update without what differs from one signature to the next: the signature value,
// the signing time and the document's identifier.
std::string UpdateWithoutTimes(const std::string& signedPdf, size_t originalSize) {
  std::string update = signedPdf.substr(originalSize);
  update = Blank(update, "/Contents <", '>');
  update = Blank(update, "(D:", ')');
  update = Blank(update, "/ID [", ']');
  return update;
}

TEST(VisibleLocale, AppearanceUnderCzechLocaleIsTheOneOfC) {
  ASSERT_EQ(PnwInitializeLibrary(L""), 0);
  CERTSTORE__* store = nullptr;
  ASSERT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &store), 0);
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string image = Path("locale-stamp.png");
  RunOk({"convert", "-size", "150x70", "gradient:navy-white", image});
  const std::string image64 = Base64(ReadFile(image));
  const std::string original = ReadFile(apitest::A4Pdf());
  const std::string pdf64 = Base64(original);
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);

  // Image and text (fitted image, font size in quarter points) over a background, in a rectangle
  // whose numbers all have fractions.
  PnwPadesOptions o{};
  o.signatureOptions.signatureProfile = JVOPDF_spPadesBES;
  o.signatureOptions.signerName = L"PAdES Signer";
  o.signatureOptions.certificatesIncludeOption = 1;
  o.signatureOptions.enableVisibleSignature = 1;
  o.page = 0;
  o.signatureRectangle = {61.5f, 600.25f, 233.3f, 71.7f};
  o.description = L"Podepsal PAdES Signer\nPraha, 1,5 km od Hradu";
  o.signatureImageBase64 = image64.c_str();
  o.backgroundImageBase64 = image64.c_str();

  auto sign = [&](const char* locale, const std::string& name) {
    ProcessLocale set(locale);
    EXPECT_TRUE(set.Set()) << locale;
    if (std::string(locale) != "C") {
      // The locale really writes a decimal comma, else this test would prove nothing.
      char text[16];
      std::snprintf(text, sizeof text, "%.1f", 1.5);
      EXPECT_STREQ(text, "1,5");
    }
    char* out = nullptr;
    EXPECT_EQ(PnwSignPades(&o, store, pem.c_str(), pdf64.c_str(), &out), 0) << apitest::Utf8(apitest::LastError());
    WriteFile(Path(name), Unbase64(padestest::Take(out)));
    return Path(name);
  };
  const std::string inC = sign("C", "locale-c.pdf");
  const std::string inCzech = sign("cs_CZ.UTF-8", "locale-cs.pdf");
  {
    // The page's real numbers are read as they are written.
    ProcessLocale czech("cs_CZ.UTF-8");
    ASSERT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
    float width = 0, height = 0;
    EXPECT_EQ(JVOPDF_GetPageDimension(0, &width, &height), 0);
    EXPECT_EQ(width, 595.276f);
    EXPECT_EQ(height, 841.89f);
  }

  const std::string czechUpdate = UpdateWithoutTimes(ReadFile(inCzech), original.size());
  EXPECT_NE(czechUpdate.find(" Tf\n"), std::string::npos);
  EXPECT_NE(czechUpdate.find("/Im1 Do"), std::string::npos);
  EXPECT_EQ(czechUpdate, UpdateWithoutTimes(ReadFile(inC), original.size()));

  // poppler draws both without a complaint about the content, and accepts the signatures.
  const std::string kept = std::string(JVO_TEST_LIBRARY_FOLDER) + "/artefacts";
  RunOk({"mkdir", "-p", kept});
  for (const std::string& file : {inC, inCzech}) {
    SCOPED_TRACE(file);
    const jvo_testkit::CommandResult r =
        RunCommand({"pdftoppm", "-png", "-r", "72", "-singlefile", file, kept + "/locale-" +
                                                                            (file == inC ? "c" : "cs")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_EQ(report.signatures[0].signatureValidation, "Signature is Valid.") << report.text;
  }
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

}  // namespace

}  // namespace visible_locale_test
