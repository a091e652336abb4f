// PAdES signing of the JVOPDF_ interface (ETSI EN 319 142-1): PAdES-BES signatures (a detached
// CAdES signature, optionally with a signature time stamp) and document time stamps (an RFC 3161
// token), written to a file or into memory.
//
// The document is read once and written once: the PDF core copies the input straight to the
// output (a temporary file beside the target, or the thread's buffer) and hashes the covered
// bytes as they pass; the CMS or the token is made over that digest and patched into the
// reserved /Contents in place.
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ConvertVector.h"
#include "SigningCommon.h"
#include "SigningTrust.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/net/X509MemoryStore.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/TspHash.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptHash;
using JVOCrypt2Lib::SignedCades;
using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using JVOTsp2Lib::TspException;
using JVOTsp2Lib::TspHash;
using namespace VelmarkPrivat;

namespace {

const char kUniversalSign[] = "universalSign";

// Bytes assumed when the crypto library cannot estimate a signature, and for a document time
// stamp; the reserve goes on top of the allocation coefficient.
constexpr long kFallbackEstimate = 90000;
constexpr long kTimeStampEstimate = 4000;
constexpr double kReserveFactor = 1.1;

const wchar_t* const kProfileNames[] = {L"spPadesBES",      L"spPadesEPES", L"spPadesBasic",
                                        L"spDocTimeStamp", L"spPadesLTV",  L"spUnknown"};

const wchar_t* profileName(int profile) {
  return profile >= 0 && profile <= JVOPDF_spUnknown ? kProfileNames[profile] : L"";
}

// The visible type's appearance in the PDF core (text, image, image and text).
PDFCore::SignatureAppearance appearanceOf(unsigned type) {
  switch (type) {
    case 1: return PDFCore::saImage;
    case 2: return PDFCore::saImageAndText;
    default: return PDFCore::saText;
  }
}

// The internal hash code the signer signs with: its own setting, else the hash of its
// certificate's signature algorithm.
int signerHash(const JVOCrypt2Lib::SignerCades& signer) {
  if (signer.GetHashAlgorithm() != CryptHash::cptHashNone) return signer.GetHashAlgorithm();
  return CryptHash::GetHashAlgorithmByName(signer.GetCertificate().GetHashAlgorithmName().c_str());
}

// "SHA1" ... "SHA512": the names of the PDF core's digest.
std::string hashName(int internalCode) {
  return JVOTsp2Lib::TspHash::GetHashAlgorithmName(internalCode).c_str();
}

// The PDF core's failure while placing a visible signature.
long placementFailure(const PDFCoreException& e, float x, float y, float width, float height) {
  if (e.GetErrCode() == JVOPDFCoreLib::ERR_BAD_ARGUMENT) {
    log(LogError, L"Visible signature position out of bounds. x=" + Number(x) + L", y=" + Number(y) +
                      L", w=" + Number(width) + L", height=" + Number(height) + L"[uu]");
    return JVOPDF_E_POSITION;
  }
  log(LogError, L"Exception occured in PDFCore. errCode=" + std::to_wstring(static_cast<int>(e.GetErrCode())));
  return JVOPDF_E_SIGN;
}

// The process-wide font file of visible signatures, given to the core; 0 or the result code.
long setSignatureFont(PDFCore& core) {
  const std::wstring font = fontFileName();
  try {
    core.PDFSig_SetFontFile(font);
  } catch (const PDFCoreException& e) {
    if (e.GetErrCode() == JVOPDFCoreLib::ERR_FILE_NOT_FOUND) {
      log(LogError, L"Font file not found. (filename=" + font + L")");
      return JVOPDF_E_INVALIDARG;
    }
    if (e.GetErrCode() == JVOPDFCoreLib::ERR_BAD_ARGUMENT) {
      log(LogError, Widen(e.what()));
      return JVOPDF_E_INVALIDARG;
    }
    log(LogError, L"Exception occured in PDFCore. errCode=" + std::to_wstring(static_cast<int>(e.GetErrCode())));
    return JVOPDF_E_SIGN;
  }
  return JVOPDF_OK;
}

// Page, rectangle and font of a visible signature; 0 or the result code.
long placeVisibleSignature(ThreadState& s, PDFCore& core) {
  const JVOPDF_VisibleSignatureOptions& v = s.visibleOpts;
  const int count = core.Document_GetPageCount();
  const long long number = pageNumberOf(v.page, count);
  if (number < 1 || number > count) {
    log(LogError, L"Page out of bounds for visible signature. Tried page number =" + std::to_wstring(number) +
                      L"/" + std::to_wstring(count));
    return JVOPDF_E_PAGE;
  }
  const int page = static_cast<int>(number);
  core.PDFSig_SetSignaturePage(page);
  // The type chosen with the visible options, also after an invisible signature in between.
  core.PDFSig_SetAppearance(appearanceOf(v.type));

  log(LogDebug, L"Setting visible signature rectangle");
  float x = v.signatureRectangle.x;
  float y = v.signatureRectangle.y;
  float width = v.signatureRectangle.width;
  float height = v.signatureRectangle.height;
  try {
    if (s.useMetricSystem) {
      // The rectangle is in millimetres.
      const double mm = core.GetPageUserUnitSizeInMetrics(page);
      x = static_cast<float>(x / mm);
      y = static_cast<float>(y / mm);
      width = static_cast<float>(width / mm);
      height = static_cast<float>(height / mm);
    }
    // Negative coordinates are measured from the right and top edges.
    if (x < 0) x = static_cast<float>(x + core.GetPageWidth(page) - width);
    if (y < 0) y = static_cast<float>(y + core.GetPageHeight(page) - height);
    core.PDFSig_SetRectangle(x, y, height, width);
  } catch (const PDFCoreException& e) {
    return placementFailure(e, x, y, width, height);
  }

  return setSignatureFont(core);
}

// Page, rectangle and font of a visible signature, and whether its appearance can be drawn; 0 or
// the result code. Nothing is signed or asked of the card before it.
long prepareVisibleSignature(ThreadState& s, PDFCore& core) {
  try {
    if (long rc = placeVisibleSignature(s, core)) return rc;
    core.PDFSig_CheckVisibleAppearance();
  } catch (const PDFCoreException& e) {
    // A rectangle or a text that cannot be drawn: the core's text says what and why.
    if (e.GetErrCode() == JVOPDFCoreLib::ERR_BAD_ARGUMENT) {
      log(LogError, Widen(e.what()));
      return JVOPDF_E_INVALIDARG;
    }
    log(LogError, CoreFailure(L"Exception occured in PDFCore.", e));
    return CoreResultOf(e, {{JVOPDFCoreLib::ERR_MALFORMED_PDF, JVOPDF_E_FILE}}, JVOPDF_E_SIGN);
  }
  return JVOPDF_OK;
}

// Where the caller wants what universalSign produces.
struct SignOutputs {
  const wchar_t* filename;
  long* signingTime;
  unsigned char** timeStamp;
  unsigned* timeStampSize;
  unsigned char** data;
  unsigned* size;
  bool toMemory;
  int* hashAlg;
  unsigned char** hashValue;
  unsigned* hashValueSize;
};

void logHashReport(const wchar_t* prefix, int internalCode) {
  if (isLogEnabled(LogDebug) && reportedHash(internalCode))
    log(LogDebug, std::wstring(prefix) + internalHashName(internalCode));
}

// Steps of a signature after the checks: reserve, prepare, sign, report, insert and write.
long signDocument(ThreadState& s, PDFCore& core, const SignOutputs& out) {
  const int profile = s.signOpts.signatureProfile;
  const bool withTimeStamp = s.signOpts.addTimeStamp != 0;
  AttemptGuard attempt;
  SignedCades cades;

  // Size estimate.
  long estimate = 0;
  if (profile == JVOPDF_spPadesLTV) {
    const long rc = JVOPDF_AddValidationData();
    log(LogError, L"Add validation data failed.");
    return rc;
  }
  if (profile == JVOPDF_spDocTimeStamp) {
    estimate = kTimeStampEstimate;
  } else if (profile == JVOPDF_spPadesBES) {
    // Always with the time-stamp allowance, whether or not a time stamp is asked for.
    estimate = cades.EstimateSize(*s.signer, SignedCades::cptCadesT, 1);
    if (estimate == 0) {
      log(LogError, L"Signature size estimation failed. Using estimate 90000");
      estimate = kFallbackEstimate;
    }
  } else {
    log(LogError, L"Unsupported signature profile. Velmark supports only PAdES-BES, PAdES-LTV and DocTimeStamps !!");
    return JVOPDF_E_PROFILE;
  }

  const double coefficient = static_cast<double>(s.allocationCoefficient) * kReserveFactor;
  const double wanted = static_cast<double>(static_cast<unsigned long>(estimate)) * coefficient;
  // A reserve beyond what a PDF core offset can hold is refused by the core (2 GiB).
  const long long reserved = wanted >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<long long>(wanted);
  if (isLogEnabled(LogDebug))
    log(LogDebug, L"Allocation space for signature or DocTS. Allocation coef.= " + Number(s.allocationCoefficient) +
                      L", estimated size = " + std::to_wstring(estimate) + L", reserve = " + Number(kReserveFactor) +
                      L", allocated size= " + std::to_wstring(reserved));
  core.SetContentsByteSize(static_cast<int>(reserved));

  // A visible signature's appearance was placed and checked before the signer was asked.
  if (profile != JVOPDF_spPadesBES || s.signOpts.enableVisibleSignature != 1)
    core.PDFSig_SetAppearance(PDFCore::saInvisible);

  // The digest of the covered bytes is made while they are written out.
  const int hash = profile == JVOPDF_spPadesBES ? signerHash(*s.signer) : s.timestampHash;
  // A time-stamp hash of none fails here (TSP_HASH_GENERATION_ERROR), before anything is written.
  if (profile == JVOPDF_spDocTimeStamp) TspHash(static_cast<TspHash::tspHashAlgorithm>(hash)).GetHashAlgorithm();
  attempt.Arm();
  if (out.toMemory) {
    s.outputBuffer.clear();
    core.SetOutputBuffer(&s.outputBuffer);
  } else {
    core.SetOutputFile(out.filename);
  }
  core.SetDigestAlgorithm(hashName(hash));

  if (profile == JVOPDF_spPadesBES) {
    log(LogDebug, L"Preparing SignatureDictionary for PADES-BES.");
    core.PrepareSignatureDictionary(PDFCore::cpPAdESBES);
  } else {
    log(LogDebug, L"Preparing SignatureDictionary for DocTimeStamp.");
    core.PrepareSignatureDictionary(PDFCore::cpDocTimeStamp);
  }
  const std::vector<unsigned char> digest = core.GetDigestToBeSigned(hashName(hash));
  if (isLogEnabled(LogDebug))
    log(LogDebug, L"Digest of prepared data for signature: " + std::to_wstring(digest.size()) + L" bytes");
  log(LogDebug, L"Signing starts");

  JVOCrypt2Lib::CryptArray<unsigned char> value;
  if (profile == JVOPDF_spPadesBES) {
    cades.SignDigest(*s.signer, withTimeStamp ? SignedCades::cptCadesT : SignedCades::cptCadesBES,
                     ConvertVector(digest));
    value = cades.Encode();
    if (long rc = checkVerifiable(value.GetData(), value.GetSize())) return rc;

    JVOCrypt2Lib::CryptVector<SignedCades::SignerInfo>* signers = cades.GetCadesSignerInfos();
    if (!signers || signers->GetSize() == 0) {
      log(LogError, L"Retrieving metadata. SignerInfos is empty");
      return JVOPDF_E_INTERNAL;
    }
    const SignedCades::SignerInfo& first = signers->GetAt(0);
    if (out.signingTime) {
      *out.signingTime = static_cast<long>(core.PDFSig_GetM());
      if (s.signOpts.addTimeStamp == 1 && out.timeStamp) {
        if (first.GetSignatureTimeStamps().GetSize() == 0) {
          log(LogError, L"Retrieving metadata. TimeStamps is empty");
          return JVOPDF_E_INTERNAL;
        }
        const JVOCrypt2Lib::CryptArray<unsigned char> token = first.GetSignatureTimeStamps().GetAt(0).GetValue();
        *out.timeStamp = newArray(token.GetData(), token.GetSize());
        *out.timeStampSize = static_cast<unsigned>(token.GetSize());
      }
    }
    if (out.hashAlg) {
      try {
        const int code = CryptHash::GetHashAlgorithmByName(first.GetHashAlgorithmName().c_str());
        if (reportedHash(code)) *out.hashAlg = reportedHash(code);
        logHashReport(L"Signature hash algorithm: ", code);
      } catch (const CryptException&) {
        // Another digest: the caller's variable stays as it was.
      }
    }
    if (out.hashValue) {
      // The message digest of the covered bytes.
      *out.hashValue = newArray(digest);
      *out.hashValueSize = static_cast<unsigned>(digest.size());
    }
  } else {
    JVOTsp2Lib::TspArray<unsigned char> imprint;
    imprint.Append(digest.data(), static_cast<unsigned long>(digest.size()));
    const JVOTsp2Lib::TspTimeStamp stamp = s.tspClient->TimeStamp(imprint, 1);
    const JVOTsp2Lib::TspArray<unsigned char> token = stamp.Encode(0);
    value.Append(token.GetData(), token.GetSize());
    if (out.signingTime) {
      *out.signingTime = static_cast<long>(stamp.GetTime());
      if (out.timeStamp) {
        *out.timeStamp = newArray(token.GetData(), token.GetSize());
        *out.timeStampSize = static_cast<unsigned>(token.GetSize());
      }
    }
    const JVOTsp2Lib::TspMessageImprint& mi = stamp.GetMessageImprint();
    if (out.hashAlg && reportedHash(mi.hashAlgorithm)) {
      *out.hashAlg = reportedHash(mi.hashAlgorithm);
      if (mi.hashAlgorithm != JVOTsp2Lib::TspHash::tspHashSHA224) logHashReport(L"DocTS hash algorithm: ", mi.hashAlgorithm);
    }
    if (out.hashValue) {
      *out.hashValue = newArray(mi.hashedMessage.GetData(), mi.hashedMessage.GetSize());
      *out.hashValueSize = static_cast<unsigned>(mi.hashedMessage.GetSize());
    }
  }

  const long long length = static_cast<long long>(value.GetSize());
  if (isLogEnabled(LogDebug)) log(LogDebug, L"Final CMS (TimeStamp) structure size: " + std::to_wstring(length));
  if (length > reserved) {
    const float corrected = static_cast<float>(static_cast<double>(length) * kReserveFactor) / static_cast<float>(reserved);
    s.autoCorrectCoefficient = corrected;
    log(LogError, L"Final CMS (TST) structure is too large. Allocated = " + std::to_wstring(reserved) +
                      L", CMS (TST) size = " + std::to_wstring(length) + L", autocorrection coefficient set to " +
                      Number(corrected));
    return JVOPDF_E_SPACE;  // the guard opens the document again, without the prepared signature
  }

  s.contentsOffset = static_cast<int64_t>(core.GetSignatureContentsOffset());
  s.contentsSize = static_cast<int64_t>(core.GetSignatureContentsSize());
  log(LogDebug, L"Insert signature (timestamp) into document");
  core.InsertSignatureDictionaryContents(ConvertVector(value));
  log(LogDebug, L"Writing changes into document");
  return deliverDocument(s, core, attempt, out.toMemory, out.filename, out.data, out.size);
}

}  // namespace

namespace VelmarkPrivat {

long checkVisibleSignature() {
  PDFCore* core = requireCore();
  return core ? prepareVisibleSignature(threadState(), *core) : JVOPDF_E_NOT_INITIALIZED;
}

}  // namespace VelmarkPrivat

namespace {

long universalSign(const SignOutputs& out) {
  ThreadState& s = threadState();
  const CardLogoutScope cardScope;
  logEnter(kUniversalSign);
  const int profile = s.signOpts.signatureProfile;
  if (isLogEnabled(LogDebug)) {
    std::wstring line = std::wstring(L"Parameters: ") + L"SignProfile = " + profileName(profile) + L" (" +
                        std::to_wstring(profile) + L")";
    if (!out.toMemory) line += std::wstring(L"\nFilename = ") + (out.filename ? out.filename : L"NULL");
    log(LogDebug, line);
  }
  PDFCore* core = requireCore();
  if (!core) return logReturn(kUniversalSign, JVOPDF_E_NOT_INITIALIZED);
  if (!out.timeStamp != !out.timeStampSize) {
    log(LogError, L"Bad parameter. pTimeStamp and pTimeStampSize must be both NULL or neither of them.");
    return logReturn(kUniversalSign, JVOPDF_E_INVALIDARG);
  }
  if (out.timeStamp) {
    *out.timeStamp = nullptr;
    *out.timeStampSize = 0;
  }
  if (!out.hashValue != !out.hashValueSize) {
    log(LogError, L"Bad parameter. pHashValue and pHashValueSize must be both NULL or neither of them.");
    return logReturn(kUniversalSign, JVOPDF_E_INVALIDARG);
  }
  if (out.hashValue) {
    *out.hashValue = nullptr;
    *out.hashValueSize = 0;
  }
  if (!out.toMemory) {
    if (!out.filename) {
      log(LogError, L"Bad parameter. Filename == NULL.");
      return logReturn(kUniversalSign, JVOPDF_E_INVALIDARG);
    }
  } else {
    if (!out.data) {
      log(LogError, L"Bad parameter. data == NULL.");
      return logReturn(kUniversalSign, JVOPDF_E_INVALIDARG);
    }
    if (!out.size) {
      log(LogError, L"Bad parameter. size == NULL.");
      return logReturn(kUniversalSign, JVOPDF_E_INVALIDARG);
    }
    *out.data = nullptr;
    *out.size = 0;
  }
  if ((profile == JVOPDF_spPadesBES || profile == JVOPDF_spPadesEPES) && !s.signerSelected) {
    log(LogError, L"Signer cert not set. signerSelected == false");
    return logReturn(kUniversalSign, JVOPDF_E_NO_SIGNER_CERTIFICATE);
  }
  if (!s.fileOpened) {
    log(LogError, L"No file opened.");
    return logReturn(kUniversalSign, JVOPDF_E_NO_FILE);
  }
  if (isLogEnabled(LogDebug))
    log(LogDebug, std::wstring(L"Add timestamp: ") + (s.signOpts.addTimeStamp == 1 ? L"true" : L"false"));

  if (s.signOpts.addTimeStamp == 1 || profile == JVOPDF_spDocTimeStamp || profile == JVOPDF_spPadesLTV) {
    if (!s.tssOptionsSelected) {
      log(LogError, L"TSS options missing");
      return logReturn(kUniversalSign, JVOPDF_E_NO_TIMESTAMP_OPTIONS);
    }
    if (!hasTimeStampTransport(s)) return logReturn(kUniversalSign, JVOPDF_E_NO_TIMESTAMP_OPTIONS);
    const int method = s.tssOpts.authenticationMethod;
    if ((method == 2 || method == 3) && !s.tssAuthCertSelected) {
      log(LogError, L"TSS authentication cert missing");
      return logReturn(kUniversalSign, JVOPDF_E_TSA_AUTH_CERTIFICATE);
    }
    handOverCredentials(s);
  }
  if (s.signOpts.enableVisibleSignature == 1 && !s.visibleSignatureOptionsSelected) {
    log(LogError, L"Visible signature options missing");
    return logReturn(kUniversalSign, JVOPDF_E_NO_VISIBLE_OPTIONS);
  }

  // A certification that allows no changes stays intact: nothing is signed into it; nor into a
  // document whose signed field locks allow none (their /P).
  if (profile == JVOPDF_spPadesBES || profile == JVOPDF_spPadesEPES) {
    int permission = 0, lockPermission = 0;
    try {
      permission = core->DocumentCertificationPermission();
      lockPermission = core->SignedLockPermission();
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"Exception occured in PDFCore.", e));
      return logReturn(kUniversalSign, JVOPDF_E_FILE);
    }
    if (permission == 1) {
      log(LogError, L"The document is certified with no changes allowed (DocMDP P=1).");
      return logReturn(kUniversalSign, JVOPDF_E_CERTIFIED);
    }
    if (lockPermission == 1) {
      log(LogError, L"A signed field's lock allows no changes to the document (P=1).");
      return logReturn(kUniversalSign, JVOPDF_E_CERTIFIED);
    }
  }
  // A signature that cannot be drawn fails before the card asks for the PIN.
  if (profile == JVOPDF_spPadesBES && s.signOpts.enableVisibleSignature == 1) {
    if (long rc = prepareVisibleSignature(s, *core)) return logReturn(kUniversalSign, rc);
  }
  if (profile == JVOPDF_spPadesBES || profile == JVOPDF_spPadesEPES) {
    if (long rc = refreshCardSigner()) return logReturn(kUniversalSign, rc);
  }

  long rc;
  try {
    // A chain to embed is built from everything the caller gave (the store lives while signing).
    JVOCrypt2Lib::X509MemoryStore chainStore;
    std::unique_ptr<ChainStoreScope> chain;
    const int include = s.signer->GetIncludeOption();
    if (profile == JVOPDF_spPadesBES &&
        (include == JVOCrypt2Lib::SignerCms::cptIncludeChain || include == JVOCrypt2Lib::SignerCms::cptIncludeWholeChain)) {
      chainStore.AddCertificateRange(signerChain(s));
      chain.reset(new ChainStoreScope(*s.signer, chainStore));
    }
    // A token goes in only from an authority the caller's roots (else the system's) trust; the
    // chain the signature carries may complete its path, as it does for the verifier.
    std::unique_ptr<TimeStampTrustScope> trust;
    if (s.signOpts.addTimeStamp != 0 || profile == JVOPDF_spDocTimeStamp) {
      JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> helpers = timeStampHelpers(s);
      const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> carried = chainStore.GetCertificates();
      for (unsigned long i = 0; i < carried.GetSize(); ++i) helpers.Add(carried.GetAt(i));
      trust.reset(new TimeStampTrustScope(s.tspClient.get(), timeStampRoots(s), helpers));
    }
    rc = signDocument(s, *core, out);
  } catch (const PDFCoreException& e) {
    log(LogError, CoreFailure(L"Exception occured in PDFCore.", e));
    rc = CoreResultOf(e, {{JVOPDFCoreLib::ERR_MALFORMED_PDF, JVOPDF_E_FILE}, {JVOPDFCoreLib::ERR_OUTPUT_FILE, JVOPDF_E_FILE}},
                      JVOPDF_E_SIGN);
  } catch (const CryptException& e) {
    rc = CryptFailure(L"during signing", e);
  } catch (const TspException& e) {
    rc = TspFailure(L"during signing", e);
  }
  return logReturn(kUniversalSign, rc);
}

}  // namespace

extern "C" {

long JVOPDF_SignToFile(const wchar_t* Filename, long* pSigningTime, unsigned char** pTimeStamp,
                       unsigned int* pTimeStampSize, int* pHashAlg, unsigned char** pHashValue,
                       unsigned int* pHashValueSize) {
  static const char kName[] = "JVOPDF_SignToFile";
  return Guarded(kName, JVOPDF_E_SIGN, [&] {
    logEnter(kName);
    const SignOutputs out{Filename, pSigningTime, pTimeStamp, pTimeStampSize, nullptr, nullptr, false,
                          pHashAlg,  pHashValue,   pHashValueSize};
    return logReturn(kName, universalSign(out));
  });
}

long JVOPDF_SignToMemory(unsigned char** data, unsigned int* size, long* pSigningTime, unsigned char** pTimeStamp,
                         unsigned int* pTimeStampSize, int* pHashAlg, unsigned char** pHashValue,
                         unsigned int* pHashValueSize) {
  static const char kName[] = "JVOPDF_SignToMemory";
  return Guarded(kName, JVOPDF_E_SIGN, [&] {
    logEnter(kName);
    const SignOutputs out{nullptr,  pSigningTime, pTimeStamp, pTimeStampSize, data, size, true,
                          pHashAlg, pHashValue,   pHashValueSize};
    return logReturn(kName, universalSign(out));
  });
}

long JVOPDF_AddValidationData(void) {
  static const char kName[] = "JVOPDF_AddValidationData";
  return Guarded(kName, JVOPDF_E_NOT_IMPLEMENTED, [&] {
    logEnter(kName);
    log(LogError, L"THis operation not supported yet");
    return logReturn(kName, JVOPDF_E_NOT_IMPLEMENTED);
  });
}

}  // extern "C"
