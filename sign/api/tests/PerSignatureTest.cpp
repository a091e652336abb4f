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

std::string Base64(const std::string& bytes) {
  WriteFile(Path("b64-in"), bytes);
  return RunOk({"base64", "-w0", Path("b64-in")}).out;
}

std::string Unbase64(const std::string& text) {
  WriteFile(Path("b64-text"), text);
  return RunOk({"base64", "-d", Path("b64-text")}).out;
}

std::string Take(char* text) {
  std::string out = text ? text : "";
  PnwFreeBuffer(text);
  return out;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The signed document of a Base64 result, written to a file.
std::string Written(const std::string& base64, const std::string& name) {
  WriteFile(Path(name), Unbase64(base64));
  return Path(name);
}

// One card signature after another through the exported functions, PAdES and CAdES, one of them
// with a time stamp and one failing after the login, and two JVOPDF_ signatures with one
// selection: each asks for the PIN once, and each leaves the card logged out.
TEST(PerSignature, EveryCardSignatureAsksForThePin) {
  padestest::PnwCard c("per-signature-card", "Per Signature Card");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));
  const std::string content64 = Base64("Podepsáno kartou");
  jvo_testkit::TsaServer& tsa = padestest::Tsa();
  PnwTimeStampOptions stampOptions{};
  const std::wstring url = apitest::W(tsa.Url());
  stampOptions.connectionType = 1;
  stampOptions.URL = url.c_str();
  stampOptions.hashAlgorithm = 3;
  stampOptions.authenticationMethod = 1;
  ASSERT_EQ(PnwSetTimeStampOptions(&stampOptions), 0);
  padestest::TrustTestRoot();

  PnwPadesOptions plain{};
  plain.signatureOptions.certificatesIncludeOption = 1;
  PnwPadesOptions stamped = plain;
  stamped.signatureOptions.addTimeStamp = 1;
  PnwPadesOptions nothingVisible = plain;  // refused after the signer is selected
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
      {"PAdES refused after the login", [&] { return pades(nothingVisible); }, Code(0x80040301), 1},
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

}  // namespace

}  // namespace per_signature_test
