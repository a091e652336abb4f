/*
 * Gives the PAdES tests their signer, servers and cards, short forms of the signing calls, and
 * independent checks of what was signed. Shared objects are built on first use on top of
 * apitest::SharedKit and then kept for the whole process, while scratch files go mostly to its
 * directory under fixed names, so helpers that share a name must not run at the same time. A
 * typical test selects a signer, sets options, signs into a SignResult and hands the bytes to the
 * NSS or openssl checks. Other helpers rewrite byte ranges and signature values inside a finished
 * PDF.
 */
#include "PadesKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "PnwSigner.h"

namespace padestest {

namespace {

const char kSignerPassword[] = "heslo";

struct Kit {
  // The certificate is made in the initialiser because the body then asks for a PKCS#12 file under
  // the same name. The NSS database stays empty until Nss() is called.
  Kit() : signer(&Pki().EndEntity("padessigner", "/C=CZ/O=JVO Test/CN=PAdES Signer")) {
    p12 = jvo_testkit::ReadFile(Pki().Pkcs12("padessigner", kSignerPassword));
  }
  const jvo_testkit::PkiCert* signer;
  std::string p12;
  std::unique_ptr<jvo_testkit::NssDatabase> nss;
};

Kit& TheKit() {
  // Never deleted, so no destructor of the kit runs at exit.
  static Kit* kit = new Kit();
  return *kit;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Copies a buffer the JVOPDF_ calls returned and releases it with their own function. A null
// pointer gives an empty string, so callers can use this without looking at the return code first.
std::string TakeBytes(unsigned char* data, unsigned size) {
  if (!data) return std::string();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  JVOPDF_FreeMemoryFile(data);
  return bytes;
}

}  // namespace

jvo_testkit::TestPki& Pki() { return apitest::SharedKit().pki; }
const std::string& Dir() { return apitest::SharedKit().dir.path(); }
const jvo_testkit::PkiCert& Signer() { return *TheKit().signer; }

jvo_testkit::TsaServer& Tsa() {
  // Made after the shared kit, so destroyed (and stopped) before it at exit.
  static const std::unique_ptr<jvo_testkit::TsaServer> tsa = [] {
    auto server = std::make_unique<jvo_testkit::TsaServer>(Pki(), Dir() + "/tsa");
    server->Start();
    return server;
  }();
  return *tsa;
}

jvo_testkit::NssDatabase& Nss() {
  Kit& kit = TheKit();
  // Built only when a check first needs it; later calls reuse the same database.
  if (!kit.nss) kit.nss.reset(new jvo_testkit::NssDatabase(Pki(), Dir() + "/nss"));
  return *kit.nss;
}

void TrustTestRoot() {
  // Opened once: signing threads read the signer's root store while a test changes options.
  static CERTSTORE__* const root = [] {
    CERTSTORE__* store = nullptr;
    EXPECT_EQ(PnwOpenMemCertStorePem(jvo_testkit::ReadFile(Pki().Root().certPem).c_str(), &store), 0);
    return store;
  }();
  static CERTSTORE__* const ca = [] {
    CERTSTORE__* store = nullptr;
    EXPECT_EQ(PnwOpenMemCertStorePem(jvo_testkit::ReadFile(Pki().Intermediate().certPem).c_str(), &store), 0);
    return store;
  }();
  // Set again only after a test closed the signer's stores (so set none while threads sign).
  if (!PenwickLib::PnwSigner().GetCertStoreRoot()) {
    EXPECT_EQ(PnwSetCertStoreRoot(root), 0);
  }
  if (!PenwickLib::PnwSigner().GetCertStoreCa()) {
    EXPECT_EQ(PnwSetCertStoreCa(ca), 0);
  }
  // Unlike the two stores above, this is set again on every call.
  EXPECT_EQ(JVOPDF_SetTrustedCerts(jvo_testkit::ReadFile(Pki().Root().certPem).c_str()), 0);
}

// Order matters: the tokens and their contents are put in place and the settings naming the
// PKCS#11 module are written before the library and its PKCS#11 part are initialised, and the
// store is opened last. The private key and its certificate share the id 01, which is how PKCS#11
// objects are paired; the issuer gets 02.
PnwCard::PnwCard(const std::string& name, const std::string& commonName, bool issuerOnCard,
                 const std::vector<std::pair<std::string, std::string>>& otherCards)
    : holder(Pki().EndEntity(name, "/C=CZ/CN=" + commonName)), dialogs(home.path()) {
  card.CreateToken("Pnw Card", "87654321", "1234");
  jvo_testkit::CardBehaviour out;
  // Applied to the other cards only, so at the start they exist but count as removed, and "Pnw
  // Card" is the one present.
  out.removed = true;
  for (const auto& other : otherCards) {
    card.CreateToken(other.first, "87654321", other.second);
    card.SetBehaviour(other.first, out);
  }
  card.Import("Pnw Card", "1234", "privkey", holder.keyDer, "01", "holder");
  card.Import("Pnw Card", "1234", "cert", holder.certDer, "01", "holder");
  if (issuerOnCard) card.Import("Pnw Card", "1234", "cert", Pki().Intermediate().certDer, "02", "issuer");
  apitest::WriteSettings("[PKCS11]\npath=" + jvo_testkit::TestCard::StandInModule() + "\n");
  EXPECT_EQ(PnwInitializeLibrary(apitest::W(home.path()).c_str()), 0);
  EXPECT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), 0);
  pem = jvo_testkit::ReadFile(holder.certPem);
}

// Undoes the constructor in reverse: store, PKCS#11, library. The checks are EXPECT, so a failed
// step is reported and the remaining ones still run.
PnwCard::~PnwCard() {
  PenwickLib::PnwSigner().ClearTimeStampOptions();
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PnwFinalizePkcs11(), 0);
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

// The certificate argument is left empty and the whole PKCS#12 file is passed instead. The
// password literal must stay equal to kSignerPassword, with which that file was made.
long SelectPkcs12Signer() {
  const std::string& p12 = TheKit().p12;
  return JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0, U(p12), static_cast<unsigned>(p12.size()),
                                             L"heslo");
}

std::string SignerPkcs12Base64() { return Base64(TheKit().p12); }

long SetSignature(int profile, int addTimeStamp, int visible, int hashAlg) {
  // Fields not assigned below stay zero through the empty braces.
  JVOPDF_SignatureOptions o{};
  o.signatureProfile = profile;
  o.signLocation = L"Praha";
  o.signerName = L"PAdES Signer";
  o.signReason = L"Schváleno";
  o.signatureHashAlgorithm = hashAlg;
  o.certificatesIncludeOption = 1;
  o.addTimeStamp = addTimeStamp;
  o.enableVisibleSignature = visible;
  return JVOPDF_SetSignatureOptions(o);
}

long SetPnwTimeStamp(const std::string& url, int connection, const std::wstring& proxy, const wchar_t* proxyUser,
                     const wchar_t* proxyPassword, int method, const wchar_t* user, const wchar_t* password) {
  // The options hold bare pointers, so the converted URL needs a named variable that lives until
  // the call returns.
  const std::wstring wurl = apitest::W(url);
  PnwTimeStampOptions o{};
  o.connectionType = connection;
  o.proxyAddress = proxy.c_str();
  o.proxyUser = proxyUser;
  o.proxyPassword = proxyPassword;
  o.URL = wurl.c_str();
  o.hashAlgorithm = 3;
  o.authenticationMethod = method;
  o.username = user;
  o.password = password;
  return PnwSetTimeStampOptions(&o);
}

// Trusts the test root first, so a test that only sets a time stamp server needs no separate
// TrustTestRoot call.
long SetTimeStampServer(const std::string& url, int method, const wchar_t* user, const wchar_t* password) {
  TrustTestRoot();
  const std::wstring wurl = apitest::W(url);
  JVOPDF_TimeStampServerOptions o{};
  o.URL = wurl.c_str();
  o.authenticationMethod = method;
  o.hashAlg = JVOPDF_hashSHA256;
  o.username = user;
  o.password = password;
  return JVOPDF_SetTimeStampServerOptions(o);
}

// The outputs start as null and are collected whatever the return code is; if a failing call
// leaves them untouched, the token and hash come back empty and nothing leaks.
SignResult SignToFile(const std::string& path) {
  SignResult r;
  unsigned char* token = nullptr;
  unsigned char* hash = nullptr;
  unsigned tokenSize = 0, hashSize = 0;
  r.rc = JVOPDF_SignToFile(apitest::W(path).c_str(), &r.signingTime, &token, &tokenSize, &r.hashAlg, &hash, &hashSize);
  r.token = TakeBytes(token, tokenSize);
  r.hashValue = TakeBytes(hash, hashSize);
  return r;
}

SignResult SignToMemory() {
  SignResult r;
  unsigned char *token = nullptr, *hash = nullptr, *data = nullptr;
  unsigned tokenSize = 0, hashSize = 0, size = 0;
  r.rc = JVOPDF_SignToMemory(&data, &size, &r.signingTime, &token, &tokenSize, &r.hashAlg, &hash, &hashSize);
  r.token = TakeBytes(token, tokenSize);
  r.hashValue = TakeBytes(hash, hashSize);
  r.document = TakeBytes(data, size);
  return r;
}

// Only the return code and token are filled here; the other members of the result keep their
// defaults, and the document is in the file at the given path.
SignResult AddTimeStampToFile(const std::string& path) {
  SignResult r;
  unsigned char* token = nullptr;
  unsigned tokenSize = 0;
  r.rc = JVOPDF_AddTimeStampToFile(apitest::W(path).c_str(), &token, &tokenSize);
  r.token = TakeBytes(token, tokenSize);
  return r;
}

SignResult AddTimeStampToMemory() {
  SignResult r;
  unsigned char *token = nullptr, *data = nullptr;
  unsigned tokenSize = 0, size = 0;
  r.rc = JVOPDF_AddTimeStampToMemory(&data, &size, &token, &tokenSize);
  r.token = TakeBytes(token, tokenSize);
  r.document = TakeBytes(data, size);
  return r;
}

std::string CopyOf(const std::string& source, const std::string& name) {
  const std::string path = Dir() + "/" + name;
  jvo_testkit::WriteFile(path, jvo_testkit::ReadFile(source));
  return path;
}

jvo_testkit::PdfSigReport PdfSig(const std::string& pdf) { return jvo_testkit::PdfSigVerify(pdf, Nss()); }

// The result refers into the report, so the report must outlive it; do not pass a temporary. When
// no field matches, the failure is recorded and an empty static signature is returned, which lets
// the test go on without a null check.
const jvo_testkit::PdfSigSignature& FieldOf(const jvo_testkit::PdfSigReport& report, const std::string& name) {
  for (const jvo_testkit::PdfSigSignature& s : report.signatures)
    if (s.fieldName == name) return s;
  ADD_FAILURE() << "no signature field " << name << " in\n" << report.text;
  static const jvo_testkit::PdfSigSignature none;
  return none;
}

// Each range is a pair of start and end offsets, the end not included: (0, 100) and (300, 450)
// give 100 + 150 = 250 bytes, joined in order.
std::string CoveredBytes(const std::string& pdf, const jvo_testkit::PdfSigSignature& signature) {
  const std::string bytes = jvo_testkit::ReadFile(pdf);
  std::string covered;
  for (const auto& r : signature.ranges) covered += bytes.substr(r.first, r.second - r.first);
  return covered;
}

// Each dump is reduced to its DER value because a signature in a PDF is padded to the room
// reserved for it, as WithValue does with zeros.
std::vector<std::string> SignatureValues(const std::string& pdf) {
  std::vector<std::string> values;
  for (const std::string& dump : jvo_testkit::PdfSigDump(pdf)) values.push_back(jvo_testkit::DerPrefix(dump));
  return values;
}

std::string Sha256Hex(const std::string& bytes) {
  const std::string file = Dir() + "/digest-input.bin";
  jvo_testkit::WriteFile(file, bytes);
  // With -r openssl prints the digest, a space and the file name, so the text before the first
  // space is the hex digest.
  const std::string out = jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-r", file}).out;
  return out.substr(0, out.find(' '));
}

std::string Hex(const std::string& bytes) { return jvo_testkit::ToHex(bytes); }

// Counts lines that contain the part; a line holding it twice still counts once.
size_t CountOf(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

std::string Base64(const std::string& bytes) {
  jvo_testkit::CommandOptions options;
  options.input = bytes;
  // -w0 turns line wrapping off, so the result is one unbroken line that can be passed to the API
  // as it is.
  return jvo_testkit::RunOk({"base64", "-w0"}, options).out;
}

std::string Unbase64(const std::string& text) {
  jvo_testkit::CommandOptions options;
  options.input = text;
  return jvo_testkit::RunOk({"base64", "-d"}, options).out;
}

// Takes over a buffer from the Pnw calls, which is released with PnwFreeBuffer and not with the
// function TakeBytes uses. The caller's pointer is set to null, so a second Take of it gives an
// empty string instead of freeing twice.
std::string Take(char*& text) {
  std::string out = text ? text : "";
  PnwFreeBuffer(text);
  text = nullptr;
  return out;
}

std::string Take(unsigned char*& bytes, unsigned long length) {
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), length) : std::string();
  PnwFreeBuffer(bytes);
  bytes = nullptr;
  return out;
}

// Returns an empty string on success and openssl's output otherwise, so a comparison with "" shows
// the reason. The token is checked against the SHA-256 digest of the signature value, so one made
// over another hash does not pass. -token_in says that the file holds a bare token and not a whole
// time stamp response.
std::string TokenVerifies(const std::string& token, const std::string& signatureValue, const std::string& caFile) {
  const std::string file = Dir() + "/verified-token.tst";
  jvo_testkit::WriteFile(file, token);
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"openssl", "ts", "-verify", "-digest", Sha256Hex(signatureValue), "-token_in", "-in", file, "-CAfile", caFile});
  return r.exitCode == 0 && r.out.find("Verification: OK") != std::string::npos ? "" : r.out + r.err;
}

std::string TokenOfSignatureVerifies(const std::string& cms, const std::string& caFile,
                                     jvo_testkit::CmsSignerParts* signer) {
  const std::string file = Dir() + "/stamped.p7s";
  jvo_testkit::WriteFile(file, cms);
  const std::vector<jvo_testkit::CmsSignerParts> parts = jvo_testkit::CmsSigners(file);
  if (parts.size() != 1 || parts[0].timeStamps.size() != 1) return "not one signer with one time stamp";
  // Filled before the token is checked, so the caller can inspect the signer even if verification
  // fails; it is left untouched when the counts are wrong.
  if (signer) *signer = parts[0];
  return TokenVerifies(parts[0].timeStamps[0], parts[0].signature, caFile);
}

namespace {

// Where the `which`-th "/ByteRange" of the file begins; npos (and a failure) when there is none.
size_t ByteRangeAt(const std::string& pdf, int which) {
  // Counting starts at 0, so which = 1 means the second one in file order.
  size_t at = pdf.find("/ByteRange");
  for (int i = 0; i < which && at != std::string::npos; ++i) at = pdf.find("/ByteRange", at + 1);
  if (at == std::string::npos) ADD_FAILURE() << "no /ByteRange " << which;
  return at;
}

}  // namespace

// Replaces the numbers without changing the file's length, since a shift would invalidate every
// offset behind them. For example "/ByteRange [0 840 9034 512]" with 3 spaces after it is 30
// characters wide; the numbers 0 5 10 20 make 22 characters, and 8 spaces fill the rest.
std::string WithByteRange(const std::string& pdf, int which, const std::vector<long long>& numbers) {
  const size_t at = ByteRangeAt(pdf, which);
  // The array and the spaces the signer left after it.
  size_t end = at == std::string::npos ? at : pdf.find(']', at);
  while (end != std::string::npos && end + 1 < pdf.size() && pdf[end + 1] == ' ') ++end;
  if (end == std::string::npos) return pdf;
  std::string text = "/ByteRange [";
  for (size_t i = 0; i < numbers.size(); ++i) text += (i ? " " : "") + std::to_string(numbers[i]);
  text += "]";
  const size_t width = end + 1 - at;
  EXPECT_LE(text.size(), width);
  // The min keeps the unsigned subtraction from wrapping when the new text is too long; the
  // expectation above has then already failed.
  text.append(width - std::min(width, text.size()), ' ');
  return pdf.substr(0, at) + text + pdf.substr(end + 1);
}

// Makes a detached CMS signature: openssl leaves the content out unless an option asks for it. The
// extra options follow the fixed arguments, and the chain file is added only when one is named.
std::string OpensslCms(const std::string& content, const std::string& certPem, const std::string& keyPem,
                       const std::string& chain, const std::vector<std::string>& options) {
  const std::string in = Dir() + "/openssl-signed.bin", value = Dir() + "/openssl-signed.p7s";
  jvo_testkit::WriteFile(in, content);
  std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-in", in, "-signer", certPem,
                                   "-inkey", keyPem, "-md", "sha256", "-nosmimecap", "-outform", "DER",
                                   "-out", value};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!chain.empty()) argv.insert(argv.end(), {"-certfile", chain});
  jvo_testkit::RunOk(argv);
  return jvo_testkit::ReadFile(value);
}

// Signs the bytes that the existing byte range covers and puts the result in place of the old
// value; the range itself is kept.
std::string OpensslSigned(const std::string& pdf, int which, const std::string& certPem, const std::string& keyPem,
                          const std::string& chain, const std::vector<std::string>& options) {
  return WithValue(pdf, which, [&](const std::string& covered) {
    return OpensslCms(covered, certPem, keyPem, chain, options);
  });
}

std::string WithValue(const std::string& pdf, int which,
                      const std::function<std::string(const std::string& covered)>& value) {
  const size_t at = ByteRangeAt(pdf, which);
  if (at == std::string::npos) return pdf;
  unsigned long long a = 0, la = 0, b = 0, lb = 0;
  // The four numbers are two pairs of offset and length. There must be a gap between the segments,
  // where the value sits, and the second must end within the file.
  if (std::sscanf(pdf.c_str() + pdf.find('[', at) + 1, "%llu %llu %llu %llu", &a, &la, &b, &lb) != 4 ||
      a + la >= b || b + lb > pdf.size()) {
    ADD_FAILURE() << "no byte range of two segments in the file at " << at;
    return pdf;
  }
  std::string hex = Hex(value(pdf.substr(a, la) + pdf.substr(b, lb)));
  // With [0 100 300 50] the gap is bytes 100 to 299, brackets included, which leaves 300 - 100 - 2
  // = 198 hex digits, or 99 bytes of signature.
  const size_t room = static_cast<size_t>(b - (a + la)) - 2;  // between the angle brackets
  EXPECT_EQ(pdf[a + la], '<');
  EXPECT_LE(hex.size(), room);
  // Pads with zeros to the full room, so the file keeps its length and the byte range stays true.
  // A value that is too long is cut here, after the expectation above has reported it.
  hex.resize(room, '0');
  std::string out = pdf;
  out.replace(a + la + 1, room, hex);
  return out;
}

void StartCrlServer(jvo_testkit::HttpServer& server, const std::string& root, int port) {
  jvo_testkit::HttpServerOptions options;
  options.root = root;
  options.port = port;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);;) {
    try {
      server.Start(options);
      return;
    } catch (const std::runtime_error&) {
      // Looked at only after a failed start, so there is at least one try; past the 120 seconds
      // the last error goes on to the caller.
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

// Exactly one signature is required, so a valid document with a second signature gives false.
bool OneValidSignature(const std::string& bytes, const std::string& file) {
  jvo_testkit::WriteFile(file, bytes);
  const jvo_testkit::PdfSigReport report = PdfSig(file);
  return report.signatures.size() == 1u && report.signatures[0].Valid();
}

std::string DetachedCmsVerifies(const std::string& cms, const std::string& content, const std::string& stem) {
  jvo_testkit::WriteFile(stem + ".p7s", cms);
  jvo_testkit::WriteFile(stem + ".content", content);
  // Both certificates go into the file, so the chain can be built even if the CMS carries only the
  // signer's certificate.
  jvo_testkit::WriteFile(stem + ".cas.pem", jvo_testkit::ReadFile(Pki().Root().certPem) +
                                                jvo_testkit::ReadFile(Pki().Intermediate().certPem));
  // The purpose "any" lifts openssl's default demand for an S/MIME signing certificate. The
  // content written out on success is not needed and is dropped.
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", stem + ".p7s", "-content", stem + ".content",
       "-CAfile", stem + ".cas.pem", "-purpose", "any", "-out", "/dev/null"});
  return r.exitCode == 0 ? "" : r.err;
}

void RunCardSteps(const jvo_testkit::PinDialog& pin, const std::vector<CardStep>& steps,
                  const std::function<std::string()>& detail) {
  // Prompts made before the first step are the starting point. With 2 already logged and steps
  // that expect 1 and 0 prompts, the totals checked are 3 and 3; one prompt too many therefore
  // fails its own step and the later ones too.
  size_t prompts = CountOf(pin.Calls(), "PINDialogP");
  for (const CardStep& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.expected) << apitest::Utf8(apitest::LastError()) << (detail ? detail() : "");
    prompts += step.prompts;
    EXPECT_EQ(CountOf(pin.Calls(), "PINDialogP"), prompts);
  }
}

// Repeats only while the result is cardGone; success or another error ends it at once. It makes up
// to 40 tries with 250 ms between them, so the pauses add up to at most 39 * 250 ms = 9.75 s.
// Starting rc as cardGone lets the first try happen.
long SignedOnceTried(const std::function<long()>& sign, long cardGone) {
  long rc = cardGone;
  for (int tries = 0; tries < 40 && rc == cardGone; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    rc = sign();
  }
  return rc;
}

std::vector<CardRoad> CardRoads(PnwCard& c, const std::string& content, const std::string& stem) {
  return CardRoads(CardSigner{c.holder, c.store, c.pem}, content, stem);
}

// Each road signs by a different API and returns that API's code, so the caller can expect
// failures as well. The output is verified only after a success.
std::vector<CardRoad> CardRoads(const CardSigner& signer, const std::string& content, const std::string& stem) {
  const std::string pdf64 = Base64(jvo_testkit::ReadFile(apitest::A4Pdf()));
  const std::string der = jvo_testkit::ReadFile(signer.holder.certDer);
  // The address is kept, not the handle, so a road uses the store as it is when it runs. Whatever
  // signer.store names must therefore outlive the roads; the other inputs are copied into them.
  CERTSTORE__* const* store = &signer.store;
  const std::string pem = signer.pem;
  return {
      {"Pnw PAdES",
       [store, pem, pdf64, stem] {
         PnwPadesOptions plain{};
         plain.signatureOptions.certificatesIncludeOption = 1;
         char* out = nullptr;
         const long rc = PnwSignPades(&plain, *store, pem.c_str(), pdf64.c_str(), &out);
         const std::string signed64 = Take(out);
         if (rc == 0) {
           EXPECT_TRUE(OneValidSignature(Unbase64(signed64), stem + "-pnw.pdf"));
         }
         return rc;
       }},
      {"Pnw CAdES",
       [store, pem, content, stem] {
         char* out = nullptr;
         const long rc = PnwSignCadesDetached(1, *store, pem.c_str(), Base64(content).c_str(), &out);
         const std::string signature64 = Take(out);
         if (rc == 0) {
           EXPECT_EQ(DetachedCmsVerifies(Unbase64(signature64), content, stem + "-cades"), "");
         }
         return rc;
       }},
      {"JVOPDF_",
       [der, stem] {
         // Clears what an earlier road or test had set, then selects the signer, opens the file
         // and signs, stopping at the first code that is not 0.
         EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
         long rc = JVOPDF_SetSignerCertificatePkcs11Store(
             JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()), static_cast<unsigned>(der.size()));
         if (rc == 0) rc = JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str());
         if (rc == 0) {
           const SignResult r = SignToMemory();
           rc = r.rc;
           if (rc == 0) {
             EXPECT_TRUE(OneValidSignature(r.document, stem + "-jvopdf.pdf"));
           }
         }
         return rc;
       }},
  };
}

}  // namespace padestest

namespace padestest {

// Reads a line such as "RESULT 2 1f 350" from the client's log: the code is hexadecimal, so 31,
// and the time is decimal, 350 ms. The space that ends the mark keeps attempt 1 from matching
// "RESULT 12". On a timeout the default Attempt is returned.
Attempt AttemptOf(const jvo_testkit::Server& client, int n, int timeoutMs) {
  const std::string mark = "RESULT " + std::to_string(n) + " ";
  Attempt a;
  if (!client.WaitForOutput(mark, timeoutMs)) return a;
  const std::string log = client.Log();
  const size_t at = log.find(mark) + mark.size();
  a.code = static_cast<long>(std::stoul(log.substr(at, log.find(' ', at) - at), nullptr, 16));
  a.ms = std::stol(log.substr(log.find(' ', at) + 1));
  return a;
}

// Gives the rest of the first matching line, spaces included, or an empty string when the name was
// not logged. It does not wait, so the line must already have been written.
std::string ValueOf(const jvo_testkit::Server& client, const std::string& name) {
  const std::string log = client.Log();
  const std::string mark = "VALUE " + name + " ";
  const size_t value = log.find(mark);
  if (value == std::string::npos) return "";
  return log.substr(value + mark.size(), log.find('\n', value) - value - mark.size());
}

// Counts every report of the name, where ValueOf reads just the first.
size_t ValuesOf(const jvo_testkit::Server& client, const std::string& name) {
  const std::string log = client.Log();
  const std::string mark = "VALUE " + name + " ";
  size_t count = 0;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
  return count;
}

}  // namespace padestest
