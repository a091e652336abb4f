// End-to-end run of the crypto library: a document signed as CAdES-T with a key on a smart card.
//
//   jvo_example_cades [DOCUMENT [SIGNATURE_OUT]]
//
// The card is a SoftHSM2 token in a temporary folder holding a key and a certificate of a local
// test CA, reached through the test kit's card-module stand-in; a local time-stamp authority (`openssl ts -reply` on 127.0.0.1) stamps the signature.
// The crypto library finds the certificate on the card through its token store, which logs in
// through the PIN-dialog library (here the test kit's stand-in, which answers with the PIN
// non-interactively) and loads the key as a card key; the card signs through the token library. The
// signature is then verified through the library, with `openssl cms -verify` and, for its time
// stamp, with `openssl ts -verify`. Servers and temporary files are removed at the end, also
// after a failure or Ctrl-C.

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExampleSupport.h"
#include "jvo/Locations.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"
#include "jvo_testkit/TspHttpClient.h"

using namespace JVOCrypt2Lib;

using namespace jvo_example;

namespace {

const char kCardLabel[] = "JVO Example Card";
const char kSoPin[] = "87654321";
const char kUserPin[] = "1234";
// Used for both the key and the certificate: objects on a PKCS#11 token are matched by an equal
// CKA_ID.
const char kKeyId[] = "01";

// A null text becomes an empty string, so the error handlers in main can print a description that
// is absent.
std::string Narrow(const wchar_t* text) { return text ? Utils::WideChar2String(text, false) : std::string(); }
std::string Narrow(const StlStringW& text) { return Narrow(text.c_str()); }
StlStringW Wide(const std::string& text) { return StlStringW(Utils::MultiByte2WideChar(text, "UTF-8").c_str()); }

// The size is passed explicitly because DER holds zero bytes, at which a plain C string would end.
std::string Bytes(const CryptArray<unsigned char>& a) {
  return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

X509Certificate FromDer(const std::string& path) {
  const std::string der = jvo_testkit::ReadFile(path);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// Runs the whole scenario in order and reports a failure by throwing, so a normal return means
// that each check passed. Every Step is also a checkpoint, so a signal takes effect between steps.
// Clean-up rests on destructors: locals go in reverse order of declaration, so a new one must be
// declared after whatever it depends on.
int Run(const std::string& document, const std::string& keep) {
  std::cout << "CAdES-T signature of " << document << " with a key on a SoftHSM2 card" << std::endl;
  const std::string content = jvo_testkit::ReadFile(document);
  if (content.empty()) throw std::runtime_error("the document is empty: " + document);
  // Declared before the PKI and the time-stamp server, which keep their files in it, so the folder
  // is removed after both are gone.
  jvo_testkit::TempDir work("jvo-example");

  Step("Test CA (openssl): root, intermediate, the signer's and the time-stamping certificate");
  jvo_testkit::TestPki pki(work / "pki");
  const jvo_testkit::PkiCert signerCert = pki.EndEntity("signer", "/C=CZ/O=JVO Example/CN=Example Signer");
  const jvo_testkit::PkiCert tsaCert = pki.TimeStamping("tsa");
  Say("signer: " + signerCert.subject + ", serial " + signerCert.serial + ", issued by the intermediate CA");
  Say("time stamping: " + tsaCert.subject);

  Step("Card: a SoftHSM2 token with the signer's key and certificate");
  jvo_testkit::TestCard card;
  const unsigned long slot = card.CreateToken(kCardLabel, kSoPin, kUserPin);
  // Key and certificate go in separately under the same ID and label; the private key is needed
  // for signing, the certificate for finding it.
  card.Import(kCardLabel, kUserPin, "privkey", signerCert.keyDer, kKeyId, "signer");
  card.Import(kCardLabel, kUserPin, "cert", signerCert.certDer, kKeyId, "signer");
  Say(std::string("token \"") + kCardLabel + "\" in slot " + std::to_string(slot) + " (" +
      jvo_testkit::TestCard::SoftHsmModule() + ", tokens in " + card.Dir() + ")");
  Say("reached through the test kit's card-module stand-in, which adds what the card vendor's");
  Say("module does beyond SoftHSM2 (vendor functions, only initialised tokens in the slot list)");
  Say("key and certificate imported with CKA_ID " + std::string(kKeyId));

  Step("PIN dialog: the test stand-in answers the login with the PIN, no prompt");
  // Set up before the library starts, since opening the token store further down may already ask
  // for the PIN.
  jvo_testkit::PinDialog dialog;
  dialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  Say("installed at " + dialog.InstalledPath());

  Step("Time-stamp authority on 127.0.0.1 (openssl ts -reply)");
  jvo_testkit::TsaServer tsa(pki, work / "tsa");
  tsa.Start();
  Say(tsa.Url());

  Step("Crypto library: start, PKCS#11 module and the card's keys");
  if (JVOCrypt2_Initialize(1) != 1) throw std::runtime_error("JVOCrypt2_Initialize failed");
  // Declared only once the library has started, so a failed start is not followed by a shutdown.
  // The destructor runs on every way out of Run, exceptions included, and closes PKCS#11 before
  // the library itself. The certificates, signer and signatures below are declared later and so
  // are destroyed while the library is still up.
  struct Stop {
    ~Stop() {
      JVOCrypt2_UninitializePkcs11();
      JVOCrypt2_Uninitialize();
    }
  } stop;
  const std::string module = jvo_testkit::TestCard::StandInModule();
  // The engine is looked for relative to the program's own folder, so the current directory does
  // not matter.
  const std::string engine = jvo::locations::Pkcs11EngineIn(ProgramFolder());
  if (JVOCrypt2_InitializePkcs11(Wide(module).c_str(), Wide(engine).c_str()) != 1)
    throw std::runtime_error("JVOCrypt2_InitializePkcs11 failed");
  Say("module " + module);
  Say("engine " + engine);

  Step("Token store: the signer's certificate and its key on the card");
  // Built from the DER file, so at this point it has no link to the card; the store lookup below
  // has to supply the private key.
  X509Certificate cert = FromDer(signerCert.certDer);
  {
    // The inner block ends the store's life before signing starts, while cert lives on and carries
    // the key to the signer.
    X509Pkcs11Store store;
    if (store.Open() != 1) throw std::runtime_error("the token store did not open");
    const CryptVector<X509Certificate> onCard = store.GetCertificates();
    for (unsigned long i = 0; i < onCard.GetSize(); ++i) Say("on the card: " + Narrow(onCard.GetAt(i).GetSubjectStringX500()));
    // The key is asked for only after the certificate was found. Both are required, because a card
    // could hold the certificate without its key.
    if (!store.FindCertificate(cert, 1) || !cert.GetPrivateKey())
      throw std::runtime_error("the card holds no key for the signer's certificate");
  }
  Say("card key loaded; PIN dialog calls: " + std::to_string(dialog.Calls().size()));

  Step("Sign as CAdES-T (detached, SHA-256, signingCertificateV2, signature time stamp)");
  // Declared before the client that receives its address, so it outlives the client.
  jvo_testkit::TspHttpClient http;
  JVOTsp2Lib::TspClient client;
  client.SetHttpClient(&http);
  // The time-stamp library has its own string type, hence the second conversion of the URL.
  client.SetTsaAddress(JVOTsp2Lib::StlStringW(Wide(tsa.Url()).c_str()));
  // The time stamp's signer must chain to the test root.
  JVOTsp2Lib::TspVector<JVOTsp2Lib::TspCertificate> tsaRoots;
  const std::string rootDer = jvo_testkit::ReadFile(pki.Root().certDer);
  tsaRoots.Add(JVOTsp2Lib::TspCertificate(reinterpret_cast<const unsigned char*>(rootDer.data()),
                                          static_cast<long>(rootDer.size())));
  // The time-stamping certificate's issuer is added next to the root, so the chain can be built
  // from this list alone.
  const std::string intermediateDer = jvo_testkit::ReadFile(pki.Intermediate().certDer);
  tsaRoots.Add(JVOTsp2Lib::TspCertificate(reinterpret_cast<const unsigned char*>(intermediateDer.data()),
                                          static_cast<long>(intermediateDer.size())));
  client.SetTsaCertificates(&tsaRoots);

  // Takes the certificate that now has the card key; one loaded afresh with FromDer would have
  // none.
  SignerCades signer(cert);
  signer.SetIncludeOption(SignerCms::cptIncludeSigner);
  // The option above covers the signer's certificate, so the intermediate is added separately. The
  // openssl cms check below is given only the root, and needs the intermediate from the signature
  // to complete the chain.
  signer.GetCertificates().Add(FromDer(pki.Intermediate().certDer));
  signer.SetTspClient(&client);
  const CryptArray<unsigned char> data(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  SignedCades cades(data);
  // Needs the time-stamp client set above, since the CAdES-T level adds a time stamp over the
  // signature value.
  cades.Sign(signer, SignedCades::cptCadesT, 1);
  const std::string der = Bytes(cades.Encode());
  const std::string signature = work / "signature.p7s";
  jvo_testkit::WriteFile(signature, der);
  // Refers into cades, so cades must stay alive while info and stamp are used. Index 0 is valid
  // because one signer has just signed, with one time stamp.
  const SignedCades::SignerInfo& info = cades.GetCadesSignerInfos()->GetAt(0);
  const JVOTsp2Lib::TspTimeStamp& stamp = info.GetSignatureTimeStamps().GetAt(0).GetTimeStamp();
  Say(std::to_string(content.size()) + " bytes signed on the card; signature " + std::to_string(der.size()) + " bytes");
  Say("signing certificate attribute " + std::string(info.GetSigningCertificateAttribute().GetOID().c_str()));
  // The authority's certificate may be null, in which case "?" is printed instead of a name.
  Say(std::string("time stamp ") + stamp.GetGeneralizedTime().c_str() + ", serial " +
      stamp.GetSerialNumberStringHex().c_str() + ", by " +
      (stamp.GetTsaCertificate() ? Narrow(stamp.GetTsaCertificate()->GetSubjectStringX500().c_str()) : std::string("?")));

  Step("Verify through the library (signature, signing certificate, time stamp, chain to the root)");
  {
    // The root alone is trusted; the intermediate goes into the extra store, where it can help
    // build the chain without being a trust anchor. Both stores are declared before the policy,
    // and the policy before the verifier, so nothing is destroyed while a later object still holds
    // its address.
    jvo_testkit::CertificateStore trust;
    trust.AddFile(pki.Root().certDer);
    jvo_testkit::CertificateStore extra;
    extra.AddFile(pki.Intermediate().certDer);
    X509ChainPolicy policy;
    policy.SetTrustStore(&trust);
    policy.SetExtraStore(&extra);
    policy.SetRevocationOption(X509ChainPolicy::cptRevocationNone);  // the test CA publishes no CRL
    VerifierCades verifier;
    verifier.SetVerifyOption(X509Certificate::cptVerifyChain);
    verifier.SetChainPolicy(&policy);
    // A fresh object given the document and the encoded signature, so the check covers the DER
    // bytes and not the state left over from signing.
    SignedCades check(data);
    check.Decode(CryptArray<unsigned char>(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
    check.Verify(verifier, SignedCades::cptCadesT);
    Say("SignedCades::Verify: OK");
  }

  Step("Verify with openssl cms");
  // -binary keeps openssl from converting line ends, which would change the signed bytes. The
  // document comes through -content because the signature does not contain it, and -out discards
  // the copy that would otherwise go to the terminal.
  Check({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-content", document,
         "-CAfile", pki.Root().certPem, "-out", "/dev/null"},
        "Verification successful");

  Step("Verify the signature time stamp with openssl ts (imprint = SHA-256 of the signature value)");
  // The first argument is the path of the signature file, not its bytes.
  CheckSignatureTimeStamp(signature, work.path(), tsa.CaFile());

  // Written only after all checks have passed, so a failed run leaves no file at the requested
  // place.
  if (!keep.empty()) {
    jvo_testkit::WriteFile(keep, der);
    Say("signature kept in " + keep);
  }
  // No further Step follows, so this catches a signal that came during the last check.
  Checkpoint();
  std::cout << "\nDone: the card signed, the authority stamped, the library and openssl agree." << std::endl;
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 for a failure, 2 for wrong usage and 130 for an interrupted run.
int main(int argc, char** argv) {
  if (argc > 3) {
    std::cerr << "usage: " << argv[0] << " [DOCUMENT [SIGNATURE_OUT]]" << std::endl;
    return 2;
  }
  InstallSignalHandlers();

  // Starts as failure, so the handlers that only print a message need not set it.
  int status = 1;
  try {
    // Without arguments the document built in as JVO_EXAMPLE_DOCUMENT is signed, and the empty
    // second value means that the signature is not kept.
    status = Run(argc > 1 ? argv[1] : JVO_EXAMPLE_DOCUMENT, argc > 2 ? argv[2] : "");
  } catch (const Interrupted&) {
    // Interrupted derives from std::runtime_error, so its handler must come before the one for
    // std::exception, or a Ctrl-C would be reported as a failure.
    std::cerr << "\nInterrupted." << std::endl;
    // The shell's convention of 128 plus the signal number, 2 for SIGINT; SIGTERM and SIGHUP end
    // with the same code here.
    status = 130;
  } catch (const CryptException& e) {
    std::cerr << "\nCryptException " << e.GetErrorNumber() << ": " << Narrow(e.GetErrorDescription()) << " "
              << Narrow(e.GetErrorDetail().c_str()) << std::endl;
  } catch (const JVOTsp2Lib::TspException& e) {
    std::cerr << "\nTspException " << e.GetErrorNumber() << ": " << Narrow(e.GetErrorDescription()) << std::endl;
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    std::cerr << "\nPKCS11Exception " << e.code << " in " << e.function.c_str() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "\nFailed: " << e.what() << std::endl;
  }
  // The servers are stopped and the temporary folders removed by now.
  std::cout << "Cleaned up: time-stamp authority stopped, card, PIN dialog and temporary files removed." << std::endl;
  return status;
}
