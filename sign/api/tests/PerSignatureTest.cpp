// What one signature leaves for the next: nothing. A card signature asks for the PIN every time
// and leaves the card logged out, whichever way it ends; the appearance and the certificates of one
// signature do not reach the next one; and the certificate-inclusion options embed the chains
// they name. Judged by the PIN-dialog stand-in's calls, the card's Cryptoki trace, pdfimages,
// openssl cms and pdfsig.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "PnwSigner.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"

namespace per_signature_test {

using apitest::Code;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/per-signature-" + name; }

using padestest::Base64;
using padestest::CountOf;
using padestest::Take;
using padestest::Unbase64;

// The signed document of a Base64 result, written to a file.
std::string Written(const std::string& base64, const std::string& name) {
  WriteFile(Path(name), Unbase64(base64));
  return Path(name);
}

// One card signature after another through the exported functions, PAdES and CAdES, one of them
// with a time stamp, one failing after the login and one before it (a visible signature with
// nothing to draw, which asks for no PIN), and two JVOPDF_ signatures with one selection: each
// asks for the PIN once, and each leaves the card logged out.
TEST(PerSignatureCard, EveryCardSignatureAsksForThePin) {
  padestest::PnwCard c("per-signature-card", "Per Signature Card");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));
  const std::string content64 = Base64("Podepsáno kartou");
  jvo_testkit::TsaServer& tsa = padestest::Tsa();
  ASSERT_EQ(padestest::SetPnwTimeStamp(tsa.Url()), 0);
  padestest::TrustTestRoot();

  PnwPadesOptions plain{};
  plain.signatureOptions.certificatesIncludeOption = 1;
  PnwPadesOptions stamped = plain;
  stamped.signatureOptions.addTimeStamp = 1;
  PnwPadesOptions badLevel = plain;  // refused after the signer is selected
  badLevel.signatureOptions.certificationLevel = 1;
  PnwPadesOptions nothingVisible = plain;  // refused before the card is asked
  nothingVisible.signatureOptions.enableVisibleSignature = 1;
  auto pades = [&](const PnwPadesOptions& options) {
    char* out = nullptr;
    const long rc = PnwSignPades(&options, c.store, c.pem.c_str(), pdf64.c_str(), &out);
    const std::string signed64 = Take(out);
    if (rc == 0) {
      const jvo_testkit::PdfSigReport report = padestest::PdfSig(Written(signed64, "card.pdf"));
      EXPECT_EQ(report.signatures.size(), 1u) << report.text;
      for (const jvo_testkit::PdfSigSignature& s : report.signatures) EXPECT_TRUE(s.Valid()) << report.text;
    }
    return rc;
  };
  auto cades = [&](int detached) {
    char* out = nullptr;
    const long rc = detached ? PnwSignCadesDetached(1, c.store, c.pem.c_str(), content64.c_str(), &out)
                             : PnwSignCades(1, c.store, c.pem.c_str(), content64.c_str(), &out);
    EXPECT_EQ(rc == 0, out != nullptr);
    Take(out);
    return rc;
  };
  // The JVOPDF_ interface on this thread: a selection, then a signature of the open document.
  const std::string der = ReadFile(c.holder.certDer);
  auto select = [&] {
    EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
    return JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                  static_cast<unsigned>(der.size()));
  };
  auto jvopdf = [&] {
    long rc = JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str());
    if (rc == 0) rc = padestest::SignToMemory().rc;
    return rc;
  };

  struct Step {
    const char* name;
    std::function<long()> run;
    long expected;
    size_t prompts;  // PIN prompts of the step
  } steps[] = {
      {"PAdES", [&] { return pades(plain); }, 0, 1},
      {"PAdES again", [&] { return pades(plain); }, 0, 1},
      {"CAdES detached", [&] { return cades(1); }, 0, 1},
      {"PAdES refused after the login", [&] { return pades(badLevel); }, JVOPDF_E_INVALIDARG, 1},
      {"PAdES refused before the login", [&] { return pades(nothingVisible); }, JVOPDF_E_INVALIDARG, 0},
      {"PAdES after the failure", [&] { return pades(plain); }, 0, 1},
      {"CAdES", [&] { return cades(0); }, 0, 1},
      {"PAdES with a time stamp", [&] { return pades(stamped); }, 0, 1},
      {"JVOPDF_ selection", select, 0, 1},
      {"JVOPDF_ signature", jvopdf, 0, 0},
      {"JVOPDF_ signature with the same selection", jvopdf, 0, 1},
  };
  c.card.StartTrace();
  size_t prompts = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.expected) << apitest::Utf8(apitest::LastError());
    prompts += step.prompts;
    EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts);
    // Logged in only between a selection and its signature.
    const std::vector<std::string> trace = c.card.Trace();
    const size_t open = CountOf(trace, "C_Login") - CountOf(trace, "C_Logout");
    EXPECT_EQ(open, std::string(step.name) == "JVOPDF_ selection" ? 1u : 0u);
  }

  // A selection that outlives the card layer it was made with is dropped without touching the
  // card (AddressSanitizer sees any use of its slots); after a new start the next selection asks
  // for the PIN.
  ASSERT_EQ(select(), 0);
  ASSERT_EQ(PnwFinalizePkcs11(), 0);
  EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  ASSERT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_EQ(select(), 0);
  EXPECT_EQ(jvopdf(), 0);
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 2);
}

// A visible signature whose font is missing fails with JVOPDF_E_INVALIDARG before the card asks
// for the PIN: through a JVOPDF_ signature whose selection's login has ended (its signature logs
// in again), and through PnwSignPades, whose selection asks for it. With the font back, the same
// signatures are made, each with its prompt.
TEST(PerSignatureCard, AVisibleSignatureWithoutItsFontFailsBeforeThePin) {
  padestest::PnwCard c("per-signature-font", "Per Signature Font");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  const wchar_t kFont[] = L"/usr/share/fonts/truetype/freefont/FreeSans.ttf";
  const std::wstring missing = apitest::W(Path("no-such-font.ttf"));
  struct FontBack {
    const wchar_t* font;
    ~FontBack() { PnwSetPadesFont(font); }
  } fontBack{kFont};
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));
  PnwPadesOptions visible{};
  visible.signatureOptions.certificatesIncludeOption = 1;
  visible.signatureOptions.enableVisibleSignature = 1;
  visible.description = L"Podepsáno";
  visible.signatureRectangle = {20, 20, 200, 50};
  auto pnw = [&] {
    char* out = nullptr;
    const long rc = PnwSignPades(&visible, c.store, c.pem.c_str(), pdf64.c_str(), &out);
    Take(out);
    return rc;
  };
  const std::string der = ReadFile(c.holder.certDer);
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  ASSERT_EQ(JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                   static_cast<unsigned>(der.size())),
            0);
  ASSERT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
  ASSERT_EQ(padestest::SignToMemory().rc, 0);  // the selection's signature: the card logs out
  auto jvopdf = [&] {
    JVOPDF_VisibleSignatureOptions options{};
    options.description = L"Podepsáno";
    options.signatureRectangle = {20, 20, 200, 50};
    long rc = padestest::SetSignature(JVOPDF_spPadesBES, 0, 1);
    if (rc == 0) rc = JVOPDF_SetVisibleSignatureOptions(options);
    if (rc == 0) rc = JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str());
    if (rc == 0) rc = padestest::SignToMemory().rc;
    return rc;
  };
  struct Case {
    const char* name;
    std::function<long()> sign;
    const wchar_t* font;
    long expected;
    size_t prompts;
  } cases[] = {
      {"JVOPDF_ signature without the font", jvopdf, missing.c_str(), JVOPDF_E_INVALIDARG, 0},
      {"JVOPDF_ signature with the font", jvopdf, kFont, 0, 1},
      {"PnwSignPades without the font", pnw, missing.c_str(), JVOPDF_E_INVALIDARG, 0},
      {"PnwSignPades with the font", pnw, kFont, 0, 1},
  };
  size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PnwSetPadesFont(k.font);
    EXPECT_EQ(k.sign(), k.expected) << apitest::Utf8(apitest::LastError());
    if (k.expected != 0) {
      EXPECT_NE(apitest::LastError().find(L"Font file not found. (filename=" + std::wstring(k.font) + L")"),
                std::wstring::npos)
          << apitest::Utf8(apitest::LastError());
    }
    prompts += k.prompts;
    EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts);
  }
}

// "WIDTHxHEIGHT" of every image `pdfimages -list` finds in the file.
std::vector<std::string> Images(const std::string& pdf) {
  std::istringstream lines(RunOk({"pdfimages", "-list", pdf}).out);
  std::vector<std::string> images;
  std::string line;
  for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height;
    if (fields >> page >> num >> type >> width >> height) images.push_back(width + "x" + height);
  }
  return images;
}

// The /Reason texts of the file's objects as qpdf reads them.
std::vector<std::string> Reasons(const std::string& pdf) {
  std::istringstream json(RunOk({"qpdf", "--json=2", "--json-key=qpdf", pdf}).out);
  std::vector<std::string> reasons;
  const std::string key = "\"/Reason\": \"u:";
  for (std::string line; std::getline(json, line);) {
    const size_t at = line.find(key);
    if (at != std::string::npos) reasons.push_back(line.substr(at + key.size(), line.rfind('"') - at - key.size()));
  }
  return reasons;
}

// The certificates of the signature's SignedData as `openssl cms -cmsout -print` shows them.
size_t CmsCertificates(const std::string& pdf) {
  const std::vector<std::string> values = padestest::SignatureValues(pdf);
  EXPECT_EQ(values.size(), 1u);
  WriteFile(Path("value.p7s"), values.empty() ? std::string() : values.back());
  const std::string printed = RunOk({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", Path("value.p7s")}).out;
  size_t count = 0;
  for (size_t at = 0; (at = printed.find("d.certificate:", at)) != std::string::npos; ++at) ++count;
  return count;
}

std::string Png(const std::string& name, const std::string& size, const std::string& gradient) {
  const std::string path = Path(name);
  if (!jvo_testkit::FileExists(path)) RunOk({"convert", "-size", size, "gradient:" + gradient, path});
  return path;
}

class PerSignatureTest : public apitest::ThreadTest {
 protected:
  void SetUp() override {
    apitest::ThreadTest::SetUp();
    ASSERT_EQ(JVOPDF_SetFontFilename(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
    ASSERT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &m_store), 0);
  }
  void TearDown() override {
    if (m_store) {
      EXPECT_EQ(PnwCloseCertStore(m_store), 0);
    }
    apitest::ThreadTest::TearDown();
  }
  CERTSTORE__* m_store = nullptr;
};

// A signature's images, texts and certificates stay with it: the next signature, through
// PnwSignPades or the JVOPDF_ setters, has only what it was given.
TEST_F(PerSignatureTest, NothingOfOneSignatureReachesTheNext) {
  const std::string image = Png("image.png", "160x80", "darkgreen-white");
  const std::string background = Png("background.png", "200x100", "navy-white");
  const std::string pem = ReadFile(padestest::Signer().certPem);
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));

  // PnwSignPades: a signature with an image and a background, then one with a text alone.
  const std::string image64 = Base64(ReadFile(image)), background64 = Base64(ReadFile(background));
  PnwPadesOptions full{};
  full.signatureOptions.certificatesIncludeOption = 1;
  full.signatureOptions.enableVisibleSignature = 1;
  full.signatureOptions.signReason = L"První podpis";
  full.page = 0;
  full.signatureRectangle = {50.0f, 600.0f, 240.0f, 120.0f};
  full.description = L"První";
  full.signatureImageBase64 = image64.c_str();
  full.backgroundImageBase64 = background64.c_str();
  PnwPadesOptions textOnly = full;
  textOnly.signatureOptions.signReason = nullptr;
  textOnly.description = L"Druhý";
  textOnly.signatureImageBase64 = nullptr;
  textOnly.backgroundImageBase64 = nullptr;
  struct Pnw {
    const char* name;
    const PnwPadesOptions* options;
    std::vector<std::string> images, reasons;
  } pnw[] = {
      {"image and background", &full, {"200x100", "160x80"}, {"První podpis"}},
      {"text alone afterwards", &textOnly, {}, {}},
  };
  for (const Pnw& p : pnw) {
    SCOPED_TRACE(p.name);
    char* out = nullptr;
    ASSERT_EQ(PnwSignPades(p.options, m_store, pem.c_str(), pdf64.c_str(), &out), 0)
        << apitest::Utf8(apitest::LastError());
    const std::string file = Written(Take(out), "pnw.pdf");
    std::vector<std::string> images = Images(file);
    std::sort(images.begin(), images.end(), std::greater<std::string>());
    EXPECT_EQ(images, p.images);
    EXPECT_EQ(Reasons(file), p.reasons);
  }

  // The JVOPDF_ setters: a background given once, then visible options without one.
  const std::wstring imageFile = apitest::W(image), backgroundFile = apitest::W(background);
  JVOPDF_VisibleSignatureOptions withBackground{};
  withBackground.type = 2;
  withBackground.description = L"S pozadím";
  withBackground.signatureRectangle = {50.0f, 600.0f, 240.0f, 120.0f};
  withBackground.signatureImage = JVOPDF_idtFile;
  withBackground.signatureImageFilename = imageFile.c_str();
  withBackground.backgroundImage = JVOPDF_idtFile;
  withBackground.backgroundImageFilename = backgroundFile.c_str();
  JVOPDF_VisibleSignatureOptions plainText{};
  plainText.type = 0;
  plainText.description = L"Bez pozadí";
  plainText.signatureRectangle = {50.0f, 600.0f, 240.0f, 120.0f};
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(withBackground), 0);
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(plainText), 0);
  ASSERT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
  ASSERT_EQ(padestest::SignToFile(Path("setters.pdf")).rc, 0) << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(Images(Path("setters.pdf")), std::vector<std::string>{});

  // Everything set before a reset is gone after it: the images, the texts and the certificates
  // of JVOPDF_AddCertificate.
  const std::string root = ReadFile(padestest::Pki().Root().certDer);
  ASSERT_EQ(JVOPDF_AddCertificate(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(root.data()),
                                  static_cast<int>(root.size())),
            0);
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(withBackground), 0);
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  JVOPDF_SignatureOptions visible{};
  visible.certificatesIncludeOption = 1;
  visible.enableVisibleSignature = 1;
  EXPECT_EQ(JVOPDF_SetSignatureOptions(visible), 0);
  ASSERT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(padestest::SignToFile(Path("reset.pdf")).rc, JVOPDF_E_NO_VISIBLE_OPTIONS);  // the visible options went
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(plainText), 0);
  ASSERT_EQ(padestest::SignToFile(Path("reset.pdf")).rc, 0) << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(Images(Path("reset.pdf")), std::vector<std::string>{});
  EXPECT_EQ(CmsCertificates(Path("reset.pdf")), 1u);
  EXPECT_EQ(Reasons(Path("setters.pdf")), std::vector<std::string>{"Schváleno"});
  EXPECT_EQ(Reasons(Path("reset.pdf")), std::vector<std::string>{});
}

// pdfsig's verdict with a database that trusts the root alone: the signature must bring the rest
// of its chain.
jvo_testkit::PdfSigSignature PdfSigRootOnly(const std::string& pdf) {
  static const std::string nss = [] {
    const std::string dir = Path("nss-root-only");
    RunOk({"mkdir", "-p", dir});
    RunOk({"certutil", "-N", "-d", "sql:" + dir, "--empty-password"});
    RunOk({"certutil", "-A", "-d", "sql:" + dir, "-n", "root", "-t", "CT,C,C", "-i", padestest::Pki().Root().certPem});
    return "sql:" + dir;
  }();
  const jvo_testkit::PdfSigReport report =
      jvo_testkit::ParsePdfSigReport(jvo_testkit::RunCommand({"pdfsig", "-nssdir", nss, pdf}).out);
  EXPECT_EQ(report.signatures.size(), 1u) << report.text;
  return report.signatures.empty() ? jvo_testkit::PdfSigSignature() : report.signatures[0];
}

// The certificate-inclusion options 0 (the chain without its root), 1 (the signer's certificate)
// and 2 (the whole chain), with the chain's certificates where a caller keeps them: a PKCS#12 with
// its chain (PnwSignPades), the card with its CA's certificate and the root from
// JVOPDF_SetTrustedCerts, a bare PKCS#12 with the CA from JVOPDF_AddCertificate and the trusted
// root (once more with the signer's own certificate added too: it goes in once), and a bare
// PKCS#12 whose chain is in the system's trust store.
TEST(PerSignatureChain, IncludeOptionsEmbedTheChainTheyName) {
  padestest::PnwCard c("chain-card", "Chain Card", true);
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  padestest::TrustTestRoot();
  CERTSTORE__* p12 = nullptr;
  ASSERT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &p12), 0);
  const std::string p12Pem = ReadFile(padestest::Signer().certPem);
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));
  const std::string bare = ReadFile(padestest::Pki().Pkcs12("padessigner", "heslo", false, false));
  const std::string intermediate = ReadFile(padestest::Pki().Intermediate().certDer);
  const std::string cardDer = ReadFile(c.holder.certDer);
  const std::string signerDer = ReadFile(padestest::Signer().certDer);

  // Through JVOPDF_: the settings reset, the trusted roots, the signer `select` chooses, and the
  // A4 page signed with the option into out.
  auto jvopdf = [](int option, const std::string& out, const std::string& trusted, const std::function<void()>& select) {
    EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
    EXPECT_EQ(JVOPDF_SetTrustedCerts(trusted.c_str()), 0);
    select();
    JVOPDF_SignatureOptions o{};
    o.certificatesIncludeOption = option;
    EXPECT_EQ(JVOPDF_SetSignatureOptions(o), 0);
    EXPECT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
    return padestest::SignToFile(out).rc;
  };
  const std::string root = ReadFile(padestest::Pki().Root().certPem);
  auto selectCard = [&] {
    EXPECT_EQ(JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER,
                                                     reinterpret_cast<const unsigned char*>(cardDer.data()),
                                                     static_cast<unsigned>(cardDer.size())),
              0);
  };
  auto selectBare = [&] {
    EXPECT_EQ(JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0,
                                                  reinterpret_cast<const unsigned char*>(bare.data()),
                                                  static_cast<unsigned>(bare.size()), L"heslo"),
              0);
  };

  const struct {
    const char* name;
    std::function<long(int option, const std::string& out)> sign;
    // Certificates in the SignedData for options 0, 1 and 2: the chain without its root, the
    // signer's certificate, the whole chain; the added certificates always come too.
    size_t certificates[3];
  } sources[] = {
      {"PKCS#12 with its chain",
       [&](int option, const std::string& out) {
         PnwPadesOptions o{};
         o.signatureOptions.certificatesIncludeOption = option;
         char* signed64 = nullptr;
         const long rc = PnwSignPades(&o, p12, p12Pem.c_str(), pdf64.c_str(), &signed64);
         if (rc == 0) WriteFile(out, Unbase64(Take(signed64)));
         return rc;
       },
       {2, 1, 3}},
      {"card with its CA, root trusted",
       [&](int option, const std::string& out) { return jvopdf(option, out, root, selectCard); }, {2, 1, 3}},
      {"bare PKCS#12, CA added, root trusted",
       [&](int option, const std::string& out) {
         return jvopdf(option, out, root, [&] {
           selectBare();
           EXPECT_EQ(JVOPDF_AddCertificate(JVOPDF_encodingDER,
                                           reinterpret_cast<const unsigned char*>(intermediate.data()),
                                           static_cast<int>(intermediate.size())),
                     0);
         });
       },
       {2, 2, 3}},
      {"bare PKCS#12, CA and its own certificate added, root trusted",
       [&](int option, const std::string& out) {
         return jvopdf(option, out, root, [&] {
           selectBare();
           for (const std::string* der : {&intermediate, &signerDer}) {
             EXPECT_EQ(JVOPDF_AddCertificate(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der->data()),
                                             static_cast<int>(der->size())),
                       0);
           }
         });
       },
       {2, 2, 3}},
      {"bare PKCS#12, chain in the system's store",
       [&](int option, const std::string& out) {
         jvo_testkit::ScopedEnv system;
         system.Set("SSL_CERT_FILE", padestest::Pki().ChainPem("padessigner").c_str());
         return jvopdf(option, out, "", selectBare);
       },
       {2, 1, 3}},
  };
  for (const auto& source : sources) {
    for (int option = 0; option <= 2; ++option) {
      SCOPED_TRACE(std::string(source.name) + ", option " + std::to_string(option));
      const std::string file = Path("chain-" + std::to_string(option) + ".pdf");
      ASSERT_EQ(source.sign(option, file), 0) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CmsCertificates(file), source.certificates[option]);
      // Trusted by pdfsig with the root alone when the signature brings the CA.
      const jvo_testkit::PdfSigSignature verdict = PdfSigRootOnly(file);
      EXPECT_TRUE(verdict.Valid()) << verdict.signatureValidation;
      EXPECT_EQ(verdict.certificateValidation == "Certificate is Trusted.", source.certificates[option] > 1)
          << verdict.certificateValidation;
    }
  }
  EXPECT_EQ(PnwCloseCertStore(p12), 0);
}

}  // namespace

}  // namespace per_signature_test
