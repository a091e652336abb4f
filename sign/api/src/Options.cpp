// Signing options of the JVOPDF_ interface: signature, connection and time-stamp server records,
// extra certificates, the allocation coefficient, CRL services, the reset and the signer
// certificate read-back.
#include <cmath>
#include <cstring>
#include <string>

#include "NetworkSettings.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::X509Certificate;
using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using JVOTsp2Lib::TspException;
using namespace VelmarkPrivat;

namespace {

const wchar_t* const kConnectionTypeNames[] = {L"connDefault", L"connDirect", L"connViaProxy"};
const wchar_t* const kConnectionAPINames[] = {L"connWinInet", L"connWinHTTP", L"connJvoHTTP"};

// The trace lines are written before the range checks, so a value outside the table must be
// handled here: 7 gives an empty name, and the caller prints the number beside it.
const wchar_t* nameOf(const wchar_t* const (&names)[3], int value) {
  return value >= 0 && value <= 2 ? names[value] : L"";
}

// Appending a null wchar_t pointer to a wstring is undefined, and the option records may hold null
// texts when they are logged, so null becomes the word NULL.
std::wstring textOrNull(const wchar_t* label, const wchar_t* text) {
  return std::wstring(label) + (text ? text : L"NULL");
}

// Logs the refused value and hands back the result code in one expression, so that a check can be
// a single return statement. badParameter does the same for a fixed text.
long badValue(const char* name, const wchar_t* prefix, long long value) {
  log(LogError, prefix + Quoted(value));
  return logReturn(name, JVOPDF_E_INVALIDARG);
}

long badParameter(const char* name, const wchar_t* text) {
  log(LogError, text);
  return logReturn(name, JVOPDF_E_INVALIDARG);
}

const wchar_t kHashNotAllowed[] =
    L"Not allowed hash algorithm for timestamp. Allowed algorithms: SHA1, SHA224, SHA256, SHA384 a SHA512";

// The certificate of certData: length 0 means a NUL-terminated PEM text.
X509Certificate decodeCertificate(int encoding, const unsigned char* certData, size_t certLength) {
  // With length 0 the data must end in a NUL. JVOPDF_AddCertificate refuses length 0 for the other
  // encoding, because binary certificate data may contain zero bytes and strlen would cut it
  // short.
  if (certLength == 0) certLength = std::strlen(reinterpret_cast<const char*>(certData));
  X509Certificate certificate;
  // ImportPEM takes a C string without a length. The copy into a std::string bounds the text to
  // certLength bytes and adds the NUL that the caller's buffer may lack.
  if (encoding == JVOPDF_encodingPEM)
    certificate.ImportPEM(std::string(reinterpret_cast<const char*>(certData), certLength).c_str());
  else
    certificate.Import(certData, static_cast<long>(certLength));
  return certificate;
}

// The time-stamp client of the thread's signer, made when it has none.
JVOTsp2Lib::TspClient& timeStampClient(ThreadState& s) {
  // s owns the client and the signer gets only a plain pointer to it. The link is made just once,
  // when the client is created, so code that replaces the signer must also drop s.tspClient;
  // otherwise this function would find a client and not connect it to the new signer.
  if (!s.tspClient) {
    s.tspClient.reset(new JVOTsp2Lib::TspClient());
    s.signer->SetTspClient(s.tspClient.get());
  }
  return *s.tspClient;
}

}  // namespace

extern "C" {

// Checks the values first, then sets the PDF core, then the signer, and stores the record last. A
// refused value therefore changes no setting, and s.signOpts only ever receives options that both
// the core and the signer have accepted.
long JVOPDF_SetSignatureOptions(JVOPDF_SignatureOptions options) {
  static const char kName[] = "JVOPDF_SetSignatureOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (isLogEnabled(LogDebug)) {
      log(LogDebug, std::wstring(L"Parameters: ") + L"certificatesIncludeOption = " +
                        std::to_wstring(options.certificatesIncludeOption) + L", certificationLevel = " +
                        std::to_wstring(options.certificationLevel) + L", signatureHashAlgorithm = " +
                        std::to_wstring(options.signatureHashAlgorithm) + L", signatureProfile = " +
                        std::to_wstring(options.signatureProfile) +
                        textOrNull(L", signerName = ", options.signerName) +
                        textOrNull(L", signLocation = ", options.signLocation) +
                        textOrNull(L", signReason = ", options.signReason) + L", addTimeStamp = " +
                        std::to_wstring(options.addTimeStamp) + L", enableVisibleSignature = " +
                        std::to_wstring(options.enableVisibleSignature));
    }
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    // The cast folds both ends of the range into one comparison: -1 becomes 4294967295 and fails
    // like 3 does. The check also guards the lookup in kInclude below, which has three rows.
    if (static_cast<unsigned>(options.certificatesIncludeOption) >= 3)
      return badValue(kName, L"Bad parameter. certificatesIncludeOption contains bad value: ",
                      options.certificatesIncludeOption);
    // Zero is the only level accepted, which is why the call to the core below passes a constant
    // instead of the option.
    if (options.certificationLevel != 0)
      return badValue(kName, L"Bad parameter. certificationLevel contains bad value: ", options.certificationLevel);
    if (static_cast<unsigned>(options.signatureHashAlgorithm) >= 9)
      return badValue(kName, L"Bad parameter. signatureHashAlgorithm contains bad value: ",
                      options.signatureHashAlgorithm);
    const int hash = internalHash(options.signatureHashAlgorithm);
    // A value within 0 to 8 can still be a hash that is not allowed. internalHash answers such a
    // value with a negative number, and the caller gets a result code of its own instead of the
    // one for a bad argument.
    if (hash < 0) {
      log(LogError, kHashNotAllowed);
      return logReturn(kName, JVOPDF_E_HASH_NOT_ALLOWED);
    }
    if (static_cast<unsigned>(options.signatureProfile) >= 6)
      return badValue(kName, L"Bad parameter. signatureProfile contains bad value: ", options.signatureProfile);

    try {
      core->PDFSig_SetCertificationLevel(static_cast<PDFCore::CertificationLevel>(0));
      // A null text is passed on as an empty one, so that a call which leaves it out replaces the
      // text set by an earlier call.
      core->PDFSig_SetLocation(options.signLocation ? options.signLocation : L"");
      core->PDFSig_SetName(options.signerName ? options.signerName : L"");
      core->PDFSig_SetReason(options.signReason ? options.signReason : L"");
      // Only switching the visible signature off is done here. A non-zero value leaves the core's
      // appearance setting as it is.
      if (options.enableVisibleSignature == 0) core->PDFSig_SetAppearance(PDFCore::saInvisible);
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during setting signature parameters.", e));
      return logReturn(kName,
                       CoreResultOf(e, {{JVOPDFCoreLib::ERR_BAD_ARGUMENT, JVOPDF_E_INVALIDARG}}, JVOPDF_E_INTERNAL));
    }

    try {
      s.signatureHash = hash;
      s.signer->SetHashAlgorithm(static_cast<JVOCrypt2Lib::CryptHash::cptHashAlgorithm>(hash));
      if (isLogEnabled(LogDebug)) log(LogDebug, std::wstring(L"Signature algorithm: ") + internalHashName(hash));
      // Maps the interface's numbers to the signer's by position: 0 includes the chain, 1 the
      // signer only, 2 the whole chain. The order of the rows is the mapping, so they must not be
      // sorted or extended without changing the range check above.
      static const SignerCms::cptIncludeOption kInclude[] = {
          SignerCms::cptIncludeChain, SignerCms::cptIncludeSigner, SignerCms::cptIncludeWholeChain};
      s.signer->SetIncludeOption(kInclude[options.certificatesIncludeOption]);
      s.signer->SetSignedAttributes(0);
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during setting signature parameters", e));
    }

    // The three text pointers belong to the caller and may be gone once the call returns, so the
    // kept record drops them and holds only the plain values.
    s.signOpts = options;
    s.signOpts.signLocation = nullptr;
    s.signOpts.signerName = nullptr;
    s.signOpts.signReason = nullptr;
    log(LogDebug, L"Signature parameters successfully set");
    return logReturn(kName, JVOPDF_OK);
  });
}

// Makes a new HTTP client on each successful call instead of changing the present one, so a proxy
// or limit of an earlier call cannot linger. The new client is attached to the thread's time-stamp
// client, which is created here if need be.
long JVOPDF_SetConnectionOptions(JVOPDF_ConnectionOptions options) {
  static const char kName[] = "JVOPDF_SetConnectionOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    // The trace shows the proxy's address and user as given, but of the password only whether
    // there was one.
    if (isLogEnabled(LogDebug)) {
      log(LogDebug, std::wstring(L"Parameters: ") + L"connectionType = " +
                        nameOf(kConnectionTypeNames, options.connectionType) + L" (" +
                        std::to_wstring(options.connectionType) + L")" + L", connectionAPI = " +
                        nameOf(kConnectionAPINames, options.connectionAPI) + L" (" +
                        std::to_wstring(options.connectionAPI) + L")" +
                        textOrNull(L", proxyAddress = ", options.proxyAddress) +
                        textOrNull(L", proxyUser = ", options.proxyUser) +
                        (options.proxyPassword ? L", proxyPassword = ****" : L", proxyPassword = NULL"));
    }
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (static_cast<unsigned>(options.connectionType) > 2)
      return badValue(kName, L"Bad parameter. connectionType contains bad value: ", options.connectionType);
    if (static_cast<unsigned>(options.connectionAPI) > 2)
      return badValue(kName, L"Bad parameter. connectionAPI contains bad value: ", options.connectionAPI);
    // Only null is refused; empty strings pass. For the other connection types the three proxy
    // fields are not checked, and apart from the trace line above they are not used.
    if (options.connectionType == JVOPDF_connViaProxy) {
      if (!options.proxyAddress)
        return badParameter(kName, L"Bad parameter. Proxy chosen, but proxyAddress  == NULL.");
      if (!options.proxyUser) return badParameter(kName, L"Bad parameter. Proxy chosen, but proxyUser == NULL.");
      if (!options.proxyPassword)
        return badParameter(kName, L"Bad parameter. Proxy chosen, but proxyPassword == NULL.");
    }

    try {
      JVOTsp2Lib::TspClient& client = timeStampClient(s);
      // The time-stamp client holds a plain pointer to the HTTP client that s owns. It is detached
      // before the old one is destroyed; in the other order it would point at freed memory, and
      // would keep doing so if a later step returned early or threw.
      client.SetHttpClient(nullptr);
      s.httpClient.reset();
      if (options.connectionAPI != JVOPDF_connJvoHTTP)
        return badParameter(kName, L"This connection API is not supported on Unix systems.");
      auto* http = new JVOTsp2Lib::JVOHttpClient();
      // Ownership passes to s.httpClient at once, so an exception from one of the following calls
      // does not leak the client. The limits come from the settings file at this moment: a changed
      // file takes effect with the next call of this function.
      s.httpClient.reset(http);
      http->SetLimits(PenwickLib::TimeStampLimits());
      client.SetHttpClient(s.httpClient.get());
      // The default connection type matches neither branch, so SetUseProxy is not called and the
      // new client keeps the proxy behaviour it was constructed with.
      if (options.connectionType == JVOPDF_connViaProxy) {
        s.httpClient->SetUseProxy(1);
        s.httpClient->SetProxyAddress(options.proxyAddress);
        s.httpClient->SetProxyUserName(options.proxyUser);
        s.httpClient->SetProxyPassword(options.proxyPassword);
      } else if (options.connectionType == JVOPDF_connDirect) {
        s.httpClient->SetUseProxy(0);
      }
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during setting connection options", e));
    } catch (const TspException& e) {
      return logReturn(kName, TspFailure(L"during setting connection options", e));
    }

    s.connOpts = options;
    s.connOpts.proxyAddress = nullptr;
    s.connOpts.proxyUser = nullptr;
    s.connOpts.proxyPassword = nullptr;
    log(LogDebug, L"Signature parameters successfully set");
    return logReturn(kName, JVOPDF_OK);
  });
}

// Checks the fields the chosen authentication method needs, reads the certificate, and only then
// changes the time-stamp client and the stored credentials. The user name is wanted for method 1
// and the certificate for method 2; what the caller leaves in the fields of another method is not
// checked.
long JVOPDF_SetTimeStampServerOptions(JVOPDF_TimeStampServerOptions options) {
  static const char kName[] = "JVOPDF_SetTimeStampServerOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!options.URL) return badParameter(kName, L"Bad parameter. URL == NULL.");
    if (static_cast<unsigned>(options.hashAlg) >= 9)
      return badValue(kName, L"Bad parameter. hashAlgorithm contains bad value: ", options.hashAlg);
    if (static_cast<unsigned>(options.authenticationMethod) >= 4)
      return badValue(kName, L"Bad parameter. autheticationMethod contains bad value: ",
                      options.authenticationMethod);
    if (options.authenticationMethod == 1) {
      if (!options.username)
        return badParameter(kName, L"Bad parameter. Auth method == UserPass and username == NULL.");
      if (!options.password)
        return badParameter(kName, L"Bad parameter. Auth method == UserPass and password == NULL.");
    }
    if (options.authenticationMethod == 2) {
      if (static_cast<unsigned>(options.certificateEncoding) >= 2)
        return badValue(kName, L"Bad parameter. encoding contains bad value: ", options.certificateEncoding);
      if (!options.certificateData) return badParameter(kName, L"Bad parameter. certData == NULL.");
      // Length 0 asks for the length to be measured up to the NUL, which works only for text. A
      // PEM certificate with length 0 is measured by strlen below; with length 1200, exactly 1200
      // bytes are taken.
      if (options.certificateLength == 0 && options.certificateEncoding != JVOPDF_encodingPEM)
        return badParameter(kName, L"Bad parameter. certLength = 0 allowed only for PEM encoding");
    }
    const int hash = internalHash(options.hashAlg);
    if (hash < 0) {
      log(LogError, kHashNotAllowed);
      return logReturn(kName, JVOPDF_E_HASH_NOT_ALLOWED);
    }

    if (isLogEnabled(LogDebug)) {
      std::wstring line = std::wstring(L"Parameters: ") + textOrNull(L"URL = ", options.URL) +
                          L", tsaPolicyId = " + (options.tsaPolicyId ? Widen(options.tsaPolicyId) : L"NULL");
      if (options.authenticationMethod == 1)
        line += textOrNull(L", username = ", options.username) + L", password = " +
                (options.password ? L"****" : L"NULL");
      if (options.authenticationMethod == 2)
        line += L", certificateEncoding = " + std::to_wstring(options.certificateEncoding) +
                L", certificateLength = " + std::to_wstring(options.certificateLength);
      log(LogDebug, line + L", hashAlg = " + std::to_wstring(options.hashAlg));
    }

    try {
      // The certificate is read before anything changes, so that a refused one leaves the
      // previous settings in place.
      std::unique_ptr<JVOTsp2Lib::TspCertificate> certificate;
      if (options.authenticationMethod == 2) {
        certificate.reset(new JVOTsp2Lib::TspCertificate());
        const char* data = reinterpret_cast<const char*>(options.certificateData);
        if (options.certificateEncoding == JVOPDF_encodingPEM) {
          const size_t length = options.certificateLength ? options.certificateLength : std::strlen(data);
          certificate->ImportPEM(std::string(data, length).c_str());
        } else {
          certificate->Import(options.certificateData, static_cast<long>(options.certificateLength));
        }
      }
      // This function and JVOPDF_SetConnectionOptions may be called in either order: whichever
      // runs first creates the time-stamp client, and the other finds it here.
      JVOTsp2Lib::TspClient& client = timeStampClient(s);
      client.SetTsaAddress(options.URL);
      s.timestampHash = hash;
      client.SetHashAlgorithm(static_cast<JVOTsp2Lib::TspHash::tspHashAlgorithm>(hash));
      // Only the credentials of this method are kept: a password given for one server must not
      // reach the next one, nor a client certificate a server that asks for none.
      const int method = options.authenticationMethod;
      if (method == 1) {
        log(LogDebug, L"Username/password authetication");
        s.tsaAuthUsername.Assign(options.username);
        s.tsaAuthPassword.Assign(options.password);
      } else {
        s.tsaAuthUsername.Clear();
        s.tsaAuthPassword.Clear();
      }
      // Method 3 leaves the stored certificate and its flag as they were, so a certificate set by
      // an earlier call with method 2 stays selected. The user name and password are cleared for
      // it above.
      if (method != 3) {
        // The HTTP client may still point at the certificate replaced here.
        if (s.httpClient && s.httpClient->GetAuthCertificate() == s.tsaAuthCertificate.get())
          s.httpClient->SetAuthCertificate(nullptr);
        // For methods 0 and 1 the local pointer is still null, so this drops the stored
        // certificate; for method 2 it holds the one just imported. The move destroys the old
        // certificate, which is why the comparison with the HTTP client's pointer has to come
        // before it.
        s.tsaAuthCertificate = std::move(certificate);
        s.tssAuthCertSelected = method == 2;
      }
      // A missing policy is set as an empty one, so that the policy of an earlier call does not
      // carry over to this server.
      client.SetPolicyId(options.tsaPolicyId ? options.tsaPolicyId : "");
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during setting TSS options", e));
    } catch (const TspException& e) {
      return logReturn(kName, TspFailure(L"during setting TSS options", e));
    }

    // The address, policy and credentials have been handed to the client or to s above, so the
    // record can drop the caller's pointers, which may not outlive the call. The selected flag is
    // set last, after the steps that can fail.
    s.tssOpts = options;
    s.tssOpts.URL = nullptr;
    s.tssOpts.tsaPolicyId = nullptr;
    s.tssOpts.username = nullptr;
    s.tssOpts.password = nullptr;
    s.tssOpts.certificateData = nullptr;
    s.tssOptionsSelected = true;
    return logReturn(kName, JVOPDF_OK);
  });
}

// Adds one certificate to the thread's list of extra certificates. Decoding comes before the list
// is touched, so data that cannot be read leaves both the list and the signer as they were.
long JVOPDF_AddCertificate(int encoding, const unsigned char* certData, int certLength) {
  static const char kName[] = "JVOPDF_AddCertificate";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (static_cast<unsigned>(encoding) > 1)
      return badValue(kName, L"Bad parameter. encoding contains bad value: ", encoding);
    if (!certData) return badParameter(kName, L"Bad parameter. certData == NULL.");
    if (certLength == 0 && encoding != JVOPDF_encodingPEM)
      return badParameter(kName, L"Bad parameter. certLength = 0 allowed only for PEM encoding");
    if (certLength < 0) return badValue(kName, L"Bad parameter. certLength contains bad value: ", certLength);
    try {
      X509Certificate certificate = decodeCertificate(encoding, certData, static_cast<size_t>(certLength));
      s.additionalCerts.Add(certificate);
      // The thread's list is the master copy and the signer gets all of it by assignment. This
      // lets JVOPDF_ResetAllSignatureSettings fill a new signer from the same list.
      s.signer->GetCertificates() = s.additionalCerts;
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during setting added certificate", e));
    }
    log(LogDebug, L"Certificate added");
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_ClearCertificates(void) {
  static const char kName[] = "JVOPDF_ClearCertificates";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    try {
      s.additionalCerts.RemoveAll();
      // Emptying the list alone would not be enough: the signer has its own collection, which
      // would keep the earlier certificates until the next assignment.
      s.signer->GetCertificates() = s.additionalCerts;
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during clearing added certificates", e));
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_ManualCorrectAllocationSpace(float coefficient) {
  static const char kName[] = "JVOPDF_ManualCorrectAllocationSpace";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    // A NaN, infinite, zero or negative coefficient would reserve an undefined or empty
    // /Contents.
    if (!std::isfinite(coefficient) || !(coefficient > 0.0f)) {
      log(LogError, L"Bad parameter. coefficient contains bad value: \"" + Number(coefficient) + L"\"");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    // Only the thread's state is changed, so no PDF core is needed for this call. The value can be
    // replaced by the automatic correction and goes back to 1.0 with the reset.
    threadState().allocationCoefficient = coefficient;
    log(LogInfo, L"Allocation coeficient manually set to " + Number(coefficient));
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_AutoCorrectAllocationSpace(void) {
  static const char kName[] = "JVOPDF_AutoCorrectAllocationSpace";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    // The value -1 means that no coefficient has been computed. The reset stores this same
    // constant, and a float holds it exactly, so the plain comparison is reliable. The computed
    // value is not used up: a second call sets it again.
    if (s.autoCorrectCoefficient == -1.0f) {
      log(LogError, L"AutoCorrection failed. Precomputed autocorrect coeficient missing.");
      return logReturn(kName, JVOPDF_E_NO_FAILED_TRY);
    }
    s.allocationCoefficient = s.autoCorrectCoefficient;
    log(LogInfo, L"Allocation coeficient automatically set to " + Number(s.allocationCoefficient));
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_AddCrlServiceOptions(JVOPDF_CrlServiceOptions options) {
  static const char kName[] = "JVOPDF_AddCrlServiceOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!options.URL) return badParameter(kName, L"Bad parameter. URL  == NULL.");
    // Data and length must come together or not at all: a pointer with length 0 is refused, and so
    // is a null pointer with length 16. The copy below relies on this.
    if ((options.schemaXsdData != nullptr) != (options.schemaXsdLenght != 0))
      return badParameter(kName, L"Bad parameter. schemaXsdData and schemaXsdLenght are inconsistent.");
    // The entry holds its own copies of the texts and the schema, so the caller may release the
    // record after the call. Entries are appended in call order, and the same URL given twice
    // makes two entries.
    CrlServiceEntry entry;
    entry.url = options.URL;
    if (options.serviceTextW) entry.serviceTextW = options.serviceTextW;
    if (options.serviceTextA) entry.serviceTextA = options.serviceTextA;
    if (options.schemaXsdData)
      entry.schemaXsd.assign(options.schemaXsdData, options.schemaXsdData + options.schemaXsdLenght);
    threadState().crlServiceOptions.push_back(std::move(entry));
    return logReturn(kName, JVOPDF_OK);
  });
}

// Works without a PDF core, unlike adding, because it only empties the thread's list.
long JVOPDF_ClearCrlServiceOptions(void) {
  static const char kName[] = "JVOPDF_ClearCrlServiceOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    threadState().crlServiceOptions.clear();
    return logReturn(kName, JVOPDF_OK);
  });
}

// Puts the thread's signature settings back in a fixed order: free the old signer, clear the
// visible signature and the flags, make a new signer, then apply the default options to it. The
// list of CRL services is not cleared in this function.
long JVOPDF_ResetAllSignatureSettings(void) {
  static const char kName[] = "JVOPDF_ResetAllSignatureSettings";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    signerFree();
    // The visible signature's images and text held by the PDF core go with the record.
    core->PDFSig_ClearSignatureBackgroundImage();
    core->PDFSig_ClearSignatureImage();
    core->PDFSig_SetDescription(L"");
    s.visibleOpts = JVOPDF_VisibleSignatureOptions{};
    s.signerSelected = false;
    s.tssOptionsSelected = false;
    s.tssAuthCertSelected = false;
    s.visibleSignatureOptionsSelected = false;
    // 1.0 leaves the reserved space unscaled, and -1 makes JVOPDF_AutoCorrectAllocationSpace
    // refuse until a new coefficient has been computed.
    s.allocationCoefficient = 1.0f;
    s.autoCorrectCoefficient = -1.0f;
    s.signatureHash = HashNone;
    s.timestampHash = HashNone;
    // The new signer starts without the extra certificates, so the thread's list is copied into
    // it. The reset itself does not empty that list; JVOPDF_ClearCertificates does.
    s.signer.reset(new JVOCrypt2Lib::SignerCades());
    s.signer->GetCertificates() = s.additionalCerts;
    log(LogDebug, L"Using default signature setting");
    // This has to come after the new signer is in place, since it sets the hash algorithm and the
    // include option on s.signer. It also replaces the HashNone stored in s.signatureHash, while
    // s.timestampHash stays at HashNone until the time-stamp server options are set again. Any
    // non-zero result counts as a failure and is passed to the caller.
    if (long rc = JVOPDF_SetSignatureOptions(s.defaultOp)) {
      log(LogError, L"Using default signature settings failed. HRESULT=" + HexCode(rc));
      return logReturn(kName, rc);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

// Returns the signer's certificate in a new buffer that then belongs to the caller. Both outputs
// are written only after the export and the allocation have succeeded, so on an error they keep
// what the caller had in them.
long JVOPDF_GetSignerCertificate(int encoding, unsigned char** data, int* size) {
  static const char kName[] = "JVOPDF_GetSignerCertificate";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    // The signer object exists even when no certificate has been chosen, so the flag decides, not
    // the pointer. This check precedes those of the parameters: without a certificate, a null data
    // pointer is not what gets reported.
    if (!s.signerSelected) {
      log(LogError, L"Signer cert not set");
      return logReturn(kName, JVOPDF_E_NO_SIGNER_CERTIFICATE);
    }
    if (static_cast<unsigned>(encoding) > 1)
      return badValue(kName, L"Bad parameter. encoding contains bad value: ", encoding);
    if (!data) return badParameter(kName, L"Bad parameter. data == NULL");
    if (!size) return badParameter(kName, L"Bad parameter. size == NULL");
    try {
      const X509Certificate certificate(s.signer->GetCertificate());
      if (encoding == JVOPDF_encodingPEM) {
        const JVOCrypt2Lib::StlString pem = certificate.ExportPEM();
        const size_t length = pem.length();
        // Allocated with new[], so it must be released with delete[]. The PEM size counts the NUL:
        // a text of 1200 characters gives 1201. The binary form below has no NUL and its size is
        // the exact number of bytes.
        unsigned char* out = new unsigned char[length + 1];
        if (length) std::memcpy(out, pem.c_str(), length);
        out[length] = 0;
        *data = out;
        *size = static_cast<int>(length + 1);
      } else {
        const JVOCrypt2Lib::CryptArray<unsigned char> der = certificate.Export();
        unsigned char* out = new unsigned char[der.GetSize()];
        // An empty array may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (der.GetSize()) std::memcpy(out, der.GetData(), der.GetSize());
        *data = out;
        *size = static_cast<int>(der.GetSize());
      }
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(L"during retrieving signer certificate", e));
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

// Reports the position kept in the calling thread's state and computes nothing itself. Both
// pointers are checked before either is written, so the caller never gets an offset without a
// size.
long JVOPDF_GetLastSigContentsLocation(int* offset, int* size) {
  static const char kName[] = "JVOPDF_GetLastSigContentsLocation";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!offset) return badParameter(kName, L"Bad parameter. offset == NULL");
    if (!size) return badParameter(kName, L"Bad parameter. size == NULL");
    *offset = static_cast<int>(s.contentsOffset);
    *size = static_cast<int>(s.contentsSize);
    return logReturn(kName, JVOPDF_OK);
  });
}

}  // extern "C"
