// Equipment of the PAdES tests of the signing library: a PKCS#12 signer of the shared test PKI,
// the local time-stamp authority and pdfsig's NSS database (each made once per test program),
// calls of the signing functions with every output, and readers of signed files (pdfsig's report,
// the covered bytes, the CMS at the start of a /Contents).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TsaServer.h"

namespace padestest {

// Made on first use: the signer "padessigner" with its PKCS#12 file, pdfsig's database (signer
// "pdfsigner") and a time-stamp authority (started).
jvo_testkit::TestPki& Pki();
const std::string& Dir();
const jvo_testkit::PkiCert& Signer();
jvo_testkit::TsaServer& Tsa();
jvo_testkit::NssDatabase& Nss();

// The shared PKI's root as the caller's trusted root, as a caller trusts the local authority:
// the calling thread's trusted certificates (JVOPDF_SetTrustedCerts) and PNW_SIGNER's root store,
// with the intermediate CA as its CA store (stores opened once and kept for the process, since
// the signer only refers to them).
void TrustTestRoot();

// The card with one signer's key and certificate (and, when asked, its issuing CA's
// certificate), set up through PnwInitializePkcs11 with the PIN-dialog and signing-dialogs
// stand-ins, and its store opened. otherCards: further tokens (label, user PIN) made before the
// start, which SoftHSM2 finds only then, each out of any reader (removed) until a test puts it in.
struct PnwCard {
  PnwCard(const std::string& name, const std::string& commonName, bool issuerOnCard = false,
          const std::vector<std::pair<std::string, std::string>>& otherCards = {});
  ~PnwCard();
  PnwCard(const PnwCard&) = delete;
  PnwCard& operator=(const PnwCard&) = delete;

  const jvo_testkit::PkiCert& holder;
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pin;
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs;
  CERTSTORE__* store = nullptr;
  std::string pem;
};

// JVOPDF_SetSignerCertificateMemStore with the signer's PKCS#12 (its key's certificate).
long SelectPkcs12Signer();
// The signer's PKCS#12 (password "heslo") in Base64, as PnwOpenMemCertStore takes it.
std::string SignerPkcs12Base64();
// JVOPDF_SetSignatureOptions with the given profile and switches (hash 0: the certificate's).
long SetSignature(int profile, int addTimeStamp = 0, int visible = 0, int hashAlg = 0);
// JVOPDF_SetTimeStampServerOptions (SHA-256), method 0 unless credentials are given.
long SetTimeStampServer(const std::string& url, int method = 0, const wchar_t* user = nullptr,
                        const wchar_t* password = nullptr);

// PnwSetTimeStampOptions (SHA-256) with the URL, the connection (1 direct, 2 through the proxy)
// and the authentication method (1 none, 2 with the user's name and password).
long SetPnwTimeStamp(const std::string& url, int connection = 1, const std::wstring& proxy = L"",
                     const wchar_t* proxyUser = nullptr, const wchar_t* proxyPassword = nullptr, int method = 1,
                     const wchar_t* user = nullptr, const wchar_t* password = nullptr);

// Everything a signing call hands back.
struct SignResult {
  long rc = -1;
  long signingTime = 0;
  std::string token;      // the reported time-stamp token
  int hashAlg = 0;
  std::string hashValue;
  std::string document;   // JVOPDF_SignToMemory
};
SignResult SignToFile(const std::string& path);
SignResult SignToMemory();
// JVOPDF_AddTimeStampToFile / ToMemory with the token output.
SignResult AddTimeStampToFile(const std::string& path);
SignResult AddTimeStampToMemory();

// A copy of a file under a new name in the kit's folder; returns its path.
std::string CopyOf(const std::string& source, const std::string& name);

// pdfsig's report of a file, with the kit's database.
jvo_testkit::PdfSigReport PdfSig(const std::string& pdf);
// The signature pdfsig lists under that field name (fails the test when there is none).
const jvo_testkit::PdfSigSignature& FieldOf(const jvo_testkit::PdfSigReport& report, const std::string& name);
// The bytes of the file a signature's ranges cover, in order.
std::string CoveredBytes(const std::string& pdf, const jvo_testkit::PdfSigSignature& signature);
// The CMS or token of each signature (pdfsig's order), padding removed.
std::vector<std::string> SignatureValues(const std::string& pdf);
// Base64 by coreutils' base64, and back.
std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);
// A text or bytes the Pnw interface handed out ("" for none); the buffer is released and the
// pointer emptied, since a call that fails leaves its result pointer as it was.
std::string Take(char*& text);
std::string Take(unsigned char*& bytes, unsigned long length);
// `openssl ts -verify` of a token against the SHA-256 of a signature value with the authority's
// CA file: "" when it verifies, else openssl's words.
std::string TokenVerifies(const std::string& token, const std::string& signatureValue, const std::string& caFile);
// TokenVerifies of the token of a CMS's one signer against its signature value: "" when it
// verifies. With `signer`, the parts of that signer when it is the only one and has one token.
std::string TokenOfSignatureVerifies(const std::string& cms, const std::string& caFile,
                                     jvo_testkit::CmsSignerParts* signer = nullptr);

// The file with the `which`-th /ByteRange (0 the first in the file) replaced by these numbers,
// padded to the old width so that no offset moves.
std::string WithByteRange(const std::string& pdf, int which, const std::vector<long long>& numbers);
// A detached CMS (DER) of `openssl cms -sign` over the content (SHA-256), signed with the
// certificate and key, the `chain` PEM carried too, with these further options.
std::string OpensslCms(const std::string& content, const std::string& certPem, const std::string& keyPem,
                       const std::string& chain = "", const std::vector<std::string>& options = {"-cades"});
// The file with the /Contents of the `which`-th signature (0 the first in the file) filled with a
// CMS that `openssl cms -sign` makes over the bytes its /ByteRange covers (SHA-256), signed with
// the certificate and key, the `chain` PEM carried too, with these further options ("-cades": the
// ESS signing-certificate attribute).
std::string OpensslSigned(const std::string& pdf, int which, const std::string& certPem, const std::string& keyPem,
                          const std::string& chain = "", const std::vector<std::string>& options = {"-cades"});
// The file with the /Contents of the `which`-th signature filled with the value made over the
// bytes its /ByteRange (of two segments) covers.
std::string WithValue(const std::string& pdf, int which,
                      const std::function<std::string(const std::string& covered)>& value);

// Serves the files under `root` on the fixed port that the fixtures' CRL distribution points name;
// another test program may hold the port for a few seconds, so binding is tried for two minutes.
void StartCrlServer(jvo_testkit::HttpServer& server, const std::string& root, int port);

// pdfsig's verdict on a signed document written to `file`: true when it holds one signature and
// that signature is valid.
bool OneValidSignature(const std::string& bytes, const std::string& file);
// `openssl cms -verify` of a detached CMS over the content, written to stem.p7s and stem.content,
// the test PKI's root and CA trusted: "" when it verifies, else openssl's words.
std::string DetachedCmsVerifies(const std::string& cms, const std::string& content, const std::string& stem);

// The card's signature roads through the exported interfaces: Pnw PAdES of the A4 test document,
// Pnw CAdES (detached) of `content`, and JVOPDF_ with the card's certificate chosen in the store.
// Each judges what it signed (pdfsig, openssl cms; files named from `stem`) and answers its code.
struct CardRoad {
  const char* name;
  std::function<long()> sign;
};
// What the roads sign with: the holder's certificate (its PEM text) and the Pnw store over the card,
// as that store is at each signature.
struct CardSigner {
  const jvo_testkit::PkiCert& holder;
  CERTSTORE__* const& store;
  const std::string& pem;
};
std::vector<CardRoad> CardRoads(const CardSigner& signer, const std::string& content, const std::string& stem);
std::vector<CardRoad> CardRoads(PnwCard& card, const std::string& content, const std::string& stem);

// One step of a card test: what it does, the code it answers and the PIN prompts it adds.
struct CardStep {
  const char* name;
  std::function<long()> run;
  long expected;
  size_t prompts;
};
// Runs the steps in order: each must answer its code and add its prompts to the dialog's calls.
// detail() adds to a failure's message.
void RunCardSteps(const jvo_testkit::PinDialog& pin, const std::vector<CardStep>& steps,
                  const std::function<std::string()>& detail = {});

// A module that did not start (its device gone) is tried again a second later, and then further
// apart: the signature as soon as it is, retried for at most ten seconds while it answers the code
// of no card (cardGone), which it answers without a PIN prompt until then.
long SignedOnceTried(const std::function<long()>& sign, long cardGone);

// How many of the lines (PIN-dialog calls, a Cryptoki trace) hold the part.
size_t CountOf(const std::vector<std::string>& lines, const std::string& part);

// Attempt n of the plain C client's turns mode (RESULT lines): its code and how long it took; the
// code is -1 when the attempt has not ended within the time.
struct Attempt {
  long code = -1;
  long ms = -1;
};
Attempt AttemptOf(const jvo_testkit::Server& client, int n, int timeoutMs);
// The first value the client printed for this name ("" when none), and how many it printed.
std::string ValueOf(const jvo_testkit::Server& client, const std::string& name);
size_t ValuesOf(const jvo_testkit::Server& client, const std::string& name);

// Lower-case hex of `openssl dgst -sha256` of the bytes.
std::string Sha256Hex(const std::string& bytes);
std::string Hex(const std::string& bytes);

}  // namespace padestest
