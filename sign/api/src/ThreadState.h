// The working state of the JVOPDF_ interface on one thread: the document, the signer and the
// options a caller has set, from JVOPDF_InitThread to JVOPDF_CloseThread. Threads share none of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOPDFCoreLib {
class PDFCore;
}
namespace JVOCrypt2Lib {
class SignerCades;
class X509Pkcs11Store;
}  // namespace JVOCrypt2Lib
namespace JVOTsp2Lib {
class HttpClient;
class TspCertificate;
class TspClient;
}  // namespace JVOTsp2Lib

namespace VelmarkPrivat {

// The internal hash numbering: 0 none, 1 SHA-1 ... 5 SHA-512.
enum InternalHash : int { HashNone = 0, HashSHA1, HashSHA224, HashSHA256, HashSHA384, HashSHA512 };

// An owned copy of one CRL service entry.
struct CrlServiceEntry {
  std::wstring url;
  std::wstring serviceTextW;
  std::string serviceTextA;
  std::vector<unsigned char> schemaXsd;
};

// The thread's verification result; made and read by the verification code.
struct PDFDocProperties;

struct CoreDeleter {
  void operator()(JVOPDFCoreLib::PDFCore* core) const;
};

// A wide secret that wipes itself.
class Secret {
 public:
  Secret() = default;
  ~Secret() { Clear(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  void Assign(const wchar_t* text);
  void Clear();
  const std::wstring& Get() const { return m_text; }
  bool empty() const { return m_text.empty(); }

 private:
  std::wstring m_text;
};

struct ThreadState {
  ThreadState();
  ~ThreadState();
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  std::unique_ptr<JVOPDFCoreLib::PDFCore, CoreDeleter> pPDFCore;  // null: not initialised

  // The open document and where it came from. A document that must be opened again comes from
  // the PDF core's own copy of the bytes or from this copy of the file name, never from the
  // caller's pointers.
  bool fileOpened = false;
  bool fileOpenedFromMemory = false;
  std::wstring openedFilename;
  unsigned fileSize = 0;

  // The signer, its time-stamp client and that client's HTTP client (each holds the next
  // without owning it).
  std::unique_ptr<JVOCrypt2Lib::SignerCades> signer;
  std::unique_ptr<JVOTsp2Lib::TspClient> tspClient;
  std::unique_ptr<JVOTsp2Lib::HttpClient> httpClient;
  std::unique_ptr<JVOTsp2Lib::TspCertificate> tsaAuthCertificate;
  // The card of a signer selected from it: the signature logs in again (asking for the PIN when
  // the card is logged out) and logs the card out when it is complete.
  std::unique_ptr<JVOCrypt2Lib::X509Pkcs11Store> cardStore;
  Secret tsaAuthUsername;
  Secret tsaAuthPassword;

  int signatureHash = HashNone;
  int timestampHash = HashNone;
  bool signerSelected = false;
  bool tssOptionsSelected = false;
  bool visibleSignatureOptionsSelected = false;
  bool tssAuthCertSelected = false;
  float allocationCoefficient = 1.0f;
  float autoCorrectCoefficient = -1.0f;  // -1: none computed
  int useMetricSystem = 0;
  // The signed document on its way to memory (the PDF core writes into it while it is open).
  std::vector<unsigned char> outputBuffer;
  int64_t contentsOffset = 0;
  int64_t contentsSize = 0;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> additionalCerts;
  // The other certificates of the signer's PKCS#12 file, and the Pnw interface's root and CA
  // stores for its signature: what a chain may be built from.
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> sourceCertificates;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> callerRoots;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> callerCas;
  std::vector<CrlServiceEntry> crlServiceOptions;

  // The accepted records. Their text and data pointers were the caller's for the call only and
  // are not kept (null here); the values the library reads later are.
  JVOPDF_SignatureOptions signOpts{};
  JVOPDF_SignatureOptions defaultOp{};
  JVOPDF_ConnectionOptions connOpts{};
  JVOPDF_ConnectionOptions defaultConnOpts{};
  JVOPDF_TimeStampServerOptions tssOpts{};
  JVOPDF_VisibleSignatureOptions visibleOpts{};

  // Verification (made by the verification code).
  std::shared_ptr<PDFDocProperties> doc;
  std::unique_ptr<std::string> trustedCerts;
};

// The calling thread's state.
ThreadState& threadState();

// The PDF core of the thread, or null after logging "Library not initialized. pPDFCore == NULL.".
JVOPDFCoreLib::PDFCore* requireCore();

// Signer set-up and tear-down of a thread.
long signerInit();
void signerFree();
long signerClose();
// Logs out of the card of a card signer (failures are logged, not raised); the signer stays.
void cardLogout();
// Logs out and forgets the card signer's card.
void dropCardSigner();
// Calls cardLogout when it goes: a card signature is complete when signing ends, whichever way,
// so that the next signature asks for the PIN again.
struct CardLogoutScope {
  CardLogoutScope() = default;
  CardLogoutScope(const CardLogoutScope&) = delete;
  CardLogoutScope& operator=(const CardLogoutScope&) = delete;
  ~CardLogoutScope() { cardLogout(); }
};
// Before a signature with a card signer: the signer's key loaded again from its card, logging in
// (with the PIN dialog) when the card is logged out. 0 or the result code.
long refreshCardSigner();
// The visible signature set (its page, rectangle, font and text), tested before the card asks
// for the PIN of a signature that could not be drawn: 0, JVOPDF_E_INVALIDARG for a font file that
// is missing or cannot draw and for a text that fits its box at no readable size, or the code of
// a page or rectangle the document refuses (JVOPDF_E_NOT_INITIALIZED without a PDF core).
long checkVisibleSignature();

// Verifier set-up and tear-down (the result and the trusted certificates).
long verifierInit();
void verifierClose();

// Forgets the open document: closes it in the core and clears the document variables.
void closeDocument();
// Opens the document again from its source, without what was prepared on it: the core's copy of
// the bytes for a document opened from memory, the kept file name otherwise. Raises what the
// PDF core raises.
void reopenDocument();

// The 1-based page of a 0-based page, or of a negative one counted from the end (-1 the last);
// below 1 or above count when out of range. In 64 bits: no page argument overflows.
inline long long pageNumberOf(int page, int count) {
  return page >= 0 ? static_cast<long long>(page) + 1 : static_cast<long long>(page) + count + 1;
}

// The internal hash code of an options hash (JVOPDF_hash...); -1 for a value without one.
int internalHash(int hashAlg);
const wchar_t* internalHashName(int code);

}  // namespace VelmarkPrivat
