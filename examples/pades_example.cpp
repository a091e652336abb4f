// End-to-end run of the signing library: a PDF signed as PAdES with a key on a smart card, a
// visible signature and a signature time stamp, by a plain C program through the exported
// JVOPDF_ interface of libjvopenwick.
//
//   jvo_example_pades [PDF [SIGNED_OUT]]
//
// This program stands up what a signing needs on this machine: a local test CA (openssl), a
// SoftHSM2 token with the signer's key and certificate reached through the test kit's
// card-module stand-in, the test kit's PIN-dialog stand-in (answers with the PIN, no prompt) and
// a time-stamp authority (`openssl ts -reply` on 127.0.0.1). It then runs the C program
// (examples/pades_sign.c), which opens libjvopenwick with dlopen and signs, and checks the result
// with pdfsig, openssl cms and openssl ts. Servers and temporary files are removed at the end,
// also after a failure or Ctrl-C.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExampleSupport.h"
#include "jvo/Locations.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

using namespace jvo_example;

namespace {

const char kCardLabel[] = "JVO Example Card";
const char kSoPin[] = "87654321";
const char kUserPin[] = "1234";

int Run(const std::string& pdf, const std::string& keep) {
  std::cout << "PAdES signature of " << pdf << " with a key on a SoftHSM2 card, through libjvopenwick" << std::endl;
  if (jvo_testkit::ReadFile(pdf).empty()) throw std::runtime_error("cannot read " + pdf);
  // The signature font, found before the PIN-dialog stand-in moves JVO_ROOT.
  const std::string font = jvo::locations::SignatureFont();
  jvo_testkit::TempDir work("jvo-example");

  Step("Test CA (openssl): root, intermediate, the signer's and the time-stamping certificate");
  jvo_testkit::TestPki pki(work / "pki");
  const jvo_testkit::PkiCert signer = pki.EndEntity("signer", "/C=CZ/O=JVO Example/CN=JVO Example Signer");
  const jvo_testkit::PkiCert tsaCert = pki.TimeStamping("tsa");
  Say("signer: " + signer.subject + ", issued by the intermediate CA");
  Say("time stamping: " + tsaCert.subject);

  Step("Card: a SoftHSM2 token with the signer's key and certificate");
  jvo_testkit::TestCard card;
  const unsigned long slot = card.CreateToken(kCardLabel, kSoPin, kUserPin);
  card.Import(kCardLabel, kUserPin, "privkey", signer.keyDer, "01", "signer");
  card.Import(kCardLabel, kUserPin, "cert", signer.certDer, "01", "signer");
  Say(std::string("token \"") + kCardLabel + "\" in slot " + std::to_string(slot) +
      ", reached through the test kit's card-module stand-in " + jvo_testkit::TestCard::StandInModule());

  Step("PIN dialog: the test stand-in answers the login with the PIN, no prompt");
  jvo_testkit::PinDialog dialog;
  dialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  Say("installed at " + dialog.InstalledPath());

  Step("Time-stamp authority on 127.0.0.1 (openssl ts -reply)");
  jvo_testkit::TsaServer tsa(pki, work / "tsa");
  tsa.Start();
  Say(tsa.Url());

  Step("Sign through libjvopenwick from the C program examples/pades_sign.c");
  const std::string out = work / "signed.pdf";
  const std::vector<std::string> argv = {JVO_EXAMPLE_CLIENT,
                                         JVO_PENWICK_LIBRARY,
                                         jvo_testkit::TestCard::StandInModule(),
                                         jvo::locations::Pkcs11EngineIn(ProgramFolder()),
                                         signer.certDer,
                                         tsa.Url(),
                                         tsa.CaFile(),
                                         font,
                                         pdf,
                                         out,
                                         JVO_EXAMPLE_IMAGE};
  const jvo_testkit::CommandResult signing = jvo_testkit::RunCommand(argv);
  std::cout << signing.out << std::flush;
  if (signing.exitCode != 0) throw std::runtime_error("the C program failed:\n" + signing.err);
  Say("PIN dialog calls: " + std::to_string(dialog.Calls().size()));

  Step("Verify with pdfsig (an NSS database trusting the test root)");
  jvo_testkit::NssDatabase nss(pki, work / "nss");
  const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(out, nss);
  if (report.signatures.size() != 1) throw std::runtime_error("pdfsig finds no one signature:\n" + report.text);
  const jvo_testkit::PdfSigSignature& sig = report.signatures[0];
  Say("Signature Type: " + sig.type);
  Say(sig.signatureValidation);
  Say(sig.totalDocumentSigned ? "Total document signed" : "Not total document signed");
  if (sig.type != "ETSI.CAdES.detached" || !sig.Valid() || !sig.totalDocumentSigned)
    throw std::runtime_error("pdfsig does not accept it:\n" + report.text);

  Step("Verify the CMS with openssl cms over the bytes the /ByteRange covers");
  const std::vector<std::string> dumps = jvo_testkit::PdfSigDump(out);
  const std::string cms = work / "signature.p7s", covered = work / "covered.bin", cas = work / "cas.pem";
  jvo_testkit::WriteFile(cms, jvo_testkit::DerPrefix(dumps.at(0)));
  const std::string bytes = jvo_testkit::ReadFile(out);
  std::string signedBytes;
  for (const auto& r : sig.ranges) signedBytes += bytes.substr(r.first, r.second - r.first);
  jvo_testkit::WriteFile(covered, signedBytes);
  jvo_testkit::WriteFile(cas, jvo_testkit::ReadFile(pki.Root().certPem) + jvo_testkit::ReadFile(pki.Intermediate().certPem));
  Check({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", cms, "-content", covered, "-CAfile", cas,
         "-purpose", "any", "-out", "/dev/null"},
        "Verification successful");
  const std::string printed = jvo_testkit::RunCommand({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", cms}).out;
  if (printed.find("signingCertificateV2") == std::string::npos)
    throw std::runtime_error("no signingCertificateV2 attribute");
  Say("signed attributes: content type, message digest, signingCertificateV2");

  Step("Verify the signature time stamp with openssl ts (imprint = SHA-256 of the signature value)");
  CheckSignatureTimeStamp(cms, work.path(), tsa.CaFile());

  if (!keep.empty()) {
    jvo_testkit::WriteFile(keep, bytes);
    Say("signed PDF kept in " + keep);
  }
  Checkpoint();
  std::cout << "\nDone: the card signed, the authority stamped, pdfsig and openssl agree." << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    std::cerr << "usage: " << argv[0] << " [PDF [SIGNED_OUT]]" << std::endl;
    return 2;
  }
  InstallSignalHandlers();

  int status = 1;
  try {
    status = Run(argc > 1 ? argv[1] : JVO_EXAMPLE_PDF, argc > 2 ? argv[2] : "");
  } catch (const Interrupted&) {
    std::cerr << "\nInterrupted." << std::endl;
    status = 130;
  } catch (const std::exception& e) {
    std::cerr << "\nFailed: " << e.what() << std::endl;
    status = 1;
  }
  return status;
}
