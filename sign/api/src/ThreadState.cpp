/*
 * Holds one ThreadState per thread and the functions that set it up, tear it down and reopen its
 * document. signerInit clears the caller's choices, replaces the signer and applies default
 * options through the same exported setters a caller uses. signerFree undoes the signer side and
 * is shared by signerInit, signerClose and the destructor, so it must work on a half-built or
 * empty state. The functions reach the state through t_state rather than a parameter, so each acts
 * on the calling thread only and takes no lock for it.
 */
#include "ThreadState.h"

#include <openssl/crypto.h>

#include "Velmark.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"

using JVOPDFCoreLib::PDFCore;

namespace VelmarkPrivat {

namespace {
thread_local ThreadState t_state;
}  // namespace

void CoreDeleter::operator()(PDFCore* core) const { PDFCore::Destroy(core); }

// Clearing first matters: assigning a longer text could move the string to a new buffer and
// release the old one unwiped. For the same reason text must not point into this object's own
// string.
void Secret::Assign(const wchar_t* text) {
  Clear();
  if (text) m_text = text;
}

void Secret::Clear() {
  // clear() only resets the length, so the characters are overwritten first; the size is in bytes,
  // not characters.
  if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size() * sizeof(wchar_t));
  m_text.clear();
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// destroying them needs the full definitions.
ThreadState::ThreadState() = default;

ThreadState::~ThreadState() {
  // A thread that ends without JVOPDF_CloseThread: release in the order CloseThread does.
  signerFree();
  verifierClose();
  pPDFCore.reset();
}

ThreadState& threadState() { return t_state; }

PDFCore* requireCore() {
  PDFCore* core = t_state.pPDFCore.get();
  if (!core) log(LogError, L"Library not initialized. pPDFCore == NULL.");
  return core;
}

long signerInit() {
  static const char kName[] = "signerInit";
  ThreadState& s = t_state;
  logEnter(kName);
  s.signerSelected = false;
  s.tssOptionsSelected = false;
  s.tssAuthCertSelected = false;
  s.visibleSignatureOptionsSelected = false;
  s.tsaAuthCertificate.reset();
  s.tsaAuthUsername.Clear();
  s.tsaAuthPassword.Clear();
  s.useMetricSystem = 0;
  s.allocationCoefficient = 1.0f;
  s.autoCorrectCoefficient = -1.0f;

  // A previous signer goes with its time-stamp and HTTP clients.
  signerFree();
  s.signer.reset(new JVOCrypt2Lib::SignerCades());
  s.additionalCerts.RemoveAll();
  s.crlServiceOptions.clear();

  s.signatureHash = HashNone;
  s.timestampHash = HashNone;
  s.contentsOffset = 0;
  s.contentsSize = 0;
  s.signer->GetCertificates() = s.additionalCerts;

  s.defaultOp = JVOPDF_SignatureOptions{};
  s.defaultOp.signatureProfile = JVOPDF_spPadesBES;
  s.defaultOp.certificatesIncludeOption = 1;
  log(LogDebug, L"Setting default signature options");
  // Needs the signer made above. On failure that signer stays in place and only the code is
  // returned.
  if (long rc = JVOPDF_SetSignatureOptions(s.defaultOp)) {
    log(LogError, L"Setting default signature options failed. HRESULT=" + HexCode(rc));
    return logReturn(kName, rc);
  }

  // Process-wide, unlike the rest: a signer initialised on one thread sets the font name for all
  // threads.
  setFontFileName(defaultFontFileName());

  s.defaultConnOpts = JVOPDF_ConnectionOptions{};
  s.defaultConnOpts.connectionType = JVOPDF_connDefault;
  s.defaultConnOpts.connectionAPI = JVOPDF_connJvoHTTP;
  s.defaultConnOpts.proxyAddress = L"";
  s.defaultConnOpts.proxyUser = L"";
  s.defaultConnOpts.proxyPassword = L"";
  log(LogDebug, L"Setting default connection options");
  if (long rc = JVOPDF_SetConnectionOptions(s.defaultConnOpts)) {
    log(LogError, L"Setting default connection options failed. HRESULT=" + HexCode(rc));
    return logReturn(kName, rc);
  }
  return logReturn(kName, JVOPDF_OK);
}

void cardLogout() {
  ThreadState& s = t_state;
  if (!s.cardStore) return;
  // CardLogoutScope calls this from its destructor, where an escaping exception would end the
  // process.
  try {
    s.cardStore->LogoutAll();
  } catch (...) {
    // A card taken out is logged out; the signature's own outcome is what the caller learns.
    log(LogError, L"Card logout failed.");
  }
}

void dropCardSigner() {
  cardLogout();
  t_state.cardStore.reset();
}

void signerFree() {
  ThreadState& s = t_state;
  dropCardSigner();
  // The HTTP client, then the time-stamp client that uses it, then the signer that uses that.
  if (s.tspClient) s.tspClient->SetHttpClient(nullptr);
  s.httpClient.reset();
  if (s.signer) s.signer->SetTspClient(nullptr);
  s.tspClient.reset();
  s.signer.reset();
  s.additionalCerts.RemoveAll();
  s.sourceCertificates.RemoveAll();
  s.callerRoots.RemoveAll();
  s.callerCas.RemoveAll();
  s.crlServiceOptions.clear();
  s.tsaAuthUsername.Clear();
  s.tsaAuthPassword.Clear();
  s.tsaAuthCertificate.reset();
}

long signerClose() {
  signerFree();
  return logReturn("signerClose", JVOPDF_OK);
}

long verifierInit() {
  t_state.doc.reset();
  t_state.trustedCerts.reset();
  return JVOPDF_OK;
}

void verifierClose() {
  t_state.doc.reset();
  t_state.trustedCerts.reset();
}

void closeDocument() {
  ThreadState& s = t_state;
  if (s.fileOpened && s.pPDFCore) s.pPDFCore->Close();
  s.fileOpened = false;
  s.fileOpenedFromMemory = false;
  s.openedFilename.clear();
  s.fileSize = 0;
}

void reopenDocument() {
  ThreadState& s = t_state;
  PDFCore* core = s.pPDFCore.get();
  if (!core) return;
  if (s.fileOpenedFromMemory) {
    // The core's copy of the input: the caller's buffer may be gone.
    std::vector<unsigned char> bytes = core->Document_GetRawBytes();
    // closeDocument zeroes the size and the flags, so the size is saved before and everything is
    // set again only after the core has opened the bytes. If opening raises, the state reads as no
    // document open.
    const unsigned size = s.fileSize;
    closeDocument();
    core->OpenPDFBuffer(std::move(bytes));
    s.fileOpened = true;
    s.fileOpenedFromMemory = true;
    s.fileSize = size;
  } else {
    // A copy, not a reference: closeDocument clears openedFilename.
    std::wstring name = s.openedFilename;
    closeDocument();
    core->OpenFile(name);
    s.fileOpened = true;
    s.openedFilename = name;
  }
}

int internalHash(int hashAlg) {
  switch (hashAlg) {
    case JVOPDF_hashNone: return HashNone;
    case JVOPDF_hashSHA1: return HashSHA1;
    case JVOPDF_hashSHA224: return HashSHA224;
    case JVOPDF_hashSHA256: return HashSHA256;
    case JVOPDF_hashSHA384: return HashSHA384;
    case JVOPDF_hashSHA512: return HashSHA512;
    // -1 keeps an unknown value apart from HashNone, which is 0 and a valid answer.
    default: return -1;
  }
}

const wchar_t* internalHashName(int code) {
  static const wchar_t* const kNames[] = {L"None", L"SHA1", L"SHA224", L"SHA256", L"SHA384", L"SHA512"};
  // The range test covers the -1 of internalHash, which gives an empty name; 3 gives "SHA256". The
  // table must follow the order of InternalHash.
  return code >= 0 && code <= HashSHA512 ? kNames[code] : L"";
}

}  // namespace VelmarkPrivat
