// Signature time stamps added later (CAdES-BES raised to CAdES-T, ETSI EN 319 122-1): the last
// signature's CMS gets a signatureTimeStampToken over its signature value and its /Contents is
// rewritten in place; nothing else of the file changes. And the validation-data functions, which
// are not supported.
#include <string>
#include <vector>

#include "ConvertVector.h"
#include "SigningCommon.h"
#include "SigningTrust.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::SignedCades;
using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using JVOTsp2Lib::TspException;
using namespace VelmarkPrivat;

namespace {

const char kAddTimeStamp[] = "addTimeStamp";

// /Contents bytes that must be free behind the CMS before a time stamp is asked for.
constexpr long kMinimumFreeRoom = 3800;

// Where the results go. With toMemory set, data and size are used and filename is null; otherwise
// the reverse. timeStamp and timeStampSize are optional in both cases, but come as a pair.
struct StampOutputs {
  const wchar_t* filename;
  unsigned char** timeStamp;
  unsigned* timeStampSize;
  unsigned char** data;
  unsigned* size;
  bool toMemory;
};

// Steps after the checks: decode the last signature, stamp it, rewrite its /Contents, write.
long stampLastSignature(ThreadState& s, PDFCore& core, const StampOutputs& out) {
  AttemptGuard attempt;
  SignedCades cades;
  if (core.EnumerateSignatures() == 0) {
    log(LogError, L"No signature for timestamping found");
    return JVOPDF_E_NO_SIGNATURE;
  }
  const int index = core.SigIndex_GetLastSignature();
  if (isLogEnabled(LogDebug)) log(LogDebug, L"Last signature index: " + std::to_wstring(index));
  const std::vector<unsigned char> contents = core.GetSignatureData(index);
  cades.Decode(ConvertVector(contents));

  JVOCrypt2Lib::CryptVector<SignedCades::SignerInfo>* signers = cades.GetCadesSignerInfos();
  // Exactly one signer is accepted, since all later steps work on signer 0 alone.
  if (!signers || signers->GetSize() != 1) {
    log(LogError, L"Invalid signatureInfos count.");
    return JVOPDF_E_INVALID_SIGNATURE;
  }
  // A signature that already has a time stamp is refused, which also means that the token found at
  // index 0 after the upgrade is the new one.
  const unsigned long stamps = signers->GetAt(0).GetSignatureTimeStamps().GetSize();
  if (stamps > 0) {
    log(LogError, L"Document already timestamped. (" + std::to_wstring(stamps) + L" timestamps)");
    return JVOPDF_E_ALREADY_TIMESTAMPED;
  }
  // The size of /Contents as read is taken as the room reserved for the CMS. What the CMS itself
  // needs is measured by encoding it again, because the bytes read may include unused space behind
  // it.
  const long long available = static_cast<long long>(contents.size());
  const long long before = static_cast<long long>(cades.Encode().GetSize());
  const long long freeRoom = available - before;
  if (isLogEnabled(LogDebug))
    log(LogDebug, L"Signature size before TS = " + std::to_wstring(before) + L", free space = " +
                      std::to_wstring(freeRoom));
  // Tested before the authority is asked, so that no token is requested for a document with little
  // room. With 8000 bytes reserved, a CMS of 5000 leaves 3000 and is refused; one of 4200 leaves
  // exactly 3800 and goes on. This is only an estimate, as the token's size is not known yet; the
  // exact test follows once the CMS has been encoded with it.
  if (freeRoom < kMinimumFreeRoom) {
    log(LogError, L"Not enough space for add TS");
    return JVOPDF_E_SPACE;
  }

  {
    // A token goes in only from an authority the caller's roots (else the system's) trust; the
    // signature's own certificates may complete its path, as they do for the verifier.
    JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> helpers = timeStampHelpers(s);
    for (unsigned long i = 0; i < cades.GetCertificates().GetSize(); ++i) helpers.Add(cades.GetCertificates().GetAt(i));
    // The enclosing block ends this object's life right after the upgrade, so it covers that one
    // request.
    const TimeStampTrustScope trust(s.tspClient.get(), timeStampRoots(s), helpers);
    // Changes only the decoded CMS in memory. The document's /Contents is still the old one, and
    // stays so if this raises.
    cades.Upgrade(SignedCades::cptCadesT, s.tspClient.get());
  }
  const JVOCrypt2Lib::CryptArray<unsigned char> value = cades.Encode();
  // The new CMS has to pass this check before any output is set up; a non-zero code ends the
  // attempt with nothing written.
  if (long rc = checkVerifiable(value.GetData(), value.GetSize())) return rc;

  if (out.timeStamp) {
    // Fetched again instead of reusing the pointer taken before the upgrade, so nothing here
    // depends on the old list having survived it.
    signers = cades.GetCadesSignerInfos();
    if (!signers || signers->GetSize() == 0) {
      log(LogError, L"Retrieving metadata. SignerInfos is empty");
      return JVOPDF_E_INTERNAL;
    }
    if (signers->GetAt(0).GetSignatureTimeStamps().GetSize() == 0) {
      log(LogError, L"Retrieving metadata. TimeStamps is empty");
      return JVOPDF_E_INTERNAL;
    }
    const JVOCrypt2Lib::CryptArray<unsigned char> token = signers->GetAt(0).GetSignatureTimeStamps().GetAt(0).GetValue();
    *out.timeStamp = newArray(token.GetData(), token.GetSize());
    *out.timeStampSize = static_cast<unsigned>(token.GetSize());
  }
  if (isLogEnabled(LogDebug)) log(LogDebug, L"CMS structure size: " + std::to_wstring(value.GetSize()));
  // The exact test: the new CMS must fit the room the old one had, because the value is
  // overwritten in place and cannot grow. With 9000 bytes reserved and a CMS of 5000, the free
  // 4000 pass the estimate, but a token that brings the CMS to 9500 is refused here. An equal size
  // fits.
  if (static_cast<unsigned long long>(value.GetSize()) > static_cast<unsigned long long>(contents.size())) {
    log(LogError, L"Razítko can't fit. Allocated = " + std::to_wstring(contents.size()) + L", CMS structure size = " +
                      std::to_wstring(value.GetSize()));
    // The guard is armed only further down, so this return asks for the reopening itself.
    reopenAfterFailedAttempt();
    return JVOPDF_E_SPACE;
  }

  // The output is the input with the new value written over the old one, streamed straight to
  // its place.
  attempt.Arm();
  // The target is set before /Contents is modified, since the core writes while it modifies. The
  // buffer belongs to the thread state and so outlives this function; it is emptied first so that
  // no earlier output remains in it.
  if (out.toMemory) {
    s.outputBuffer.clear();
    core.SetOutputBuffer(&s.outputBuffer);
  } else {
    core.SetOutputFile(out.filename);
  }
  log(LogDebug, L"Inserting signature into document");
  core.ModifyLastSignatureDictionaryContents(ConvertVector(value));
  log(LogDebug, L"Writing changes to document");
  return deliverDocument(s, core, attempt, out.toMemory, out.filename, out.data, out.size);
}

// Common body of both exported time stamp functions. The checks run in a fixed order that decides
// which code a caller gets when several things are wrong: the core, the output arguments, the open
// file, the token pair, then the time stamp settings. A null file name without a core, for
// example, gives JVOPDF_E_NOT_INITIALIZED. Only when all have passed is the signature touched.
long addTimeStamp(const StampOutputs& out) {
  ThreadState& s = threadState();
  logEnter(kAddTimeStamp);
  if (!out.toMemory && isLogEnabled(LogDebug))
    log(LogDebug, std::wstring(L"Parameters: ") + L"Filename = " + (out.filename ? out.filename : L"NULL"));
  PDFCore* core = requireCore();
  if (!core) return logReturn(kAddTimeStamp, JVOPDF_E_NOT_INITIALIZED);
  if (!out.toMemory) {
    if (!out.filename) {
      log(LogError, L"Bad parameter. Filename == NULL.");
      return logReturn(kAddTimeStamp, JVOPDF_E_INVALIDARG);
    }
  } else {
    // Both pointers are tested before either is written through; they are then set to null and 0,
    // so the failures found by the checks below leave no stale values with the caller.
    if (!out.data) {
      log(LogError, L"Bad parameter. outData == NULL.");
      return logReturn(kAddTimeStamp, JVOPDF_E_INVALIDARG);
    }
    if (!out.size) {
      log(LogError, L"Bad parameter. outSize == NULL.");
      return logReturn(kAddTimeStamp, JVOPDF_E_INVALIDARG);
    }
    *out.data = nullptr;
    *out.size = 0;
  }
  if (!s.fileOpened) {
    log(LogError, L"No file opened");
    return logReturn(kAddTimeStamp, JVOPDF_E_NO_FILE);
  }
  // Each ! turns a pointer into "is null", so this compares nullness. Both null passes and means
  // the token is not wanted; one given and one null is refused.
  if (!out.timeStamp != !out.timeStampSize) {
    log(LogError, L"Bad parameter. pTimeStamp and pTimeStampSize must be both NULL or neither of them.");
    return logReturn(kAddTimeStamp, JVOPDF_E_INVALIDARG);
  }
  if (out.timeStamp) {
    *out.timeStamp = nullptr;
    *out.timeStampSize = 0;
  }
  if (!s.tssOptionsSelected) {
    log(LogError, L"TSS options missing");
    return logReturn(kAddTimeStamp, JVOPDF_E_NO_TIMESTAMP_OPTIONS);
  }
  if (!hasTimeStampTransport(s)) return logReturn(kAddTimeStamp, JVOPDF_E_NO_TIMESTAMP_OPTIONS);
  handOverCredentials(s);
  const int method = s.tssOpts.authenticationMethod;
  // Methods 2 and 3 go on only with a selected authentication certificate; other values are not
  // tested here.
  if ((method == 2 || method == 3) && !s.tssAuthCertSelected) {
    log(LogError, L"TSS authentication cert not set");
    return logReturn(kAddTimeStamp, JVOPDF_E_TSA_AUTH_CERTIFICATE);
  }

  long rc;
  try {
    // Failures of the three libraries become result codes here, after the locals of
    // stampLastSignature, its guard included, have been destroyed. Other exceptions pass on to
    // Guarded in the exported function. A core failure counts as JVOPDF_E_TIMESTAMP unless the
    // output file was the cause.
    rc = stampLastSignature(s, *core, out);
  } catch (const PDFCoreException& e) {
    log(LogError, CoreFailure(L"Exception occured in PDFCore.", e));
    rc = CoreResultOf(e, {{JVOPDFCoreLib::ERR_OUTPUT_FILE, JVOPDF_E_FILE}}, JVOPDF_E_TIMESTAMP);
  } catch (const CryptException& e) {
    rc = CryptFailure(L"during adding timestamp", e);
  } catch (const TspException& e) {
    rc = TspFailure(L"during during adding timestamp", e);
  }
  return logReturn(kAddTimeStamp, rc);
}

long validationDataRefused(const char* name) {
  // The result code is taken from the general function, so the file and memory variants answer
  // alike.
  const long rc = JVOPDF_AddValidationData();
  log(LogError, L"Add validation data failed.");
  return logReturn(name, rc);
}

}  // namespace

extern "C" {

long JVOPDF_AddTimeStampToFile(const wchar_t* Filename, unsigned char** pTimeStamp, unsigned int* pTimeStampSize) {
  static const char kName[] = "JVOPDF_AddTimeStampToFile";
  return Guarded(kName, JVOPDF_E_TIMESTAMP, [&] {
    logEnter(kName);
    // Filled by position, so the values must follow the field order of StampOutputs.
    const StampOutputs out{Filename, pTimeStamp, pTimeStampSize, nullptr, nullptr, false};
    return logReturn(kName, addTimeStamp(out));
  });
}

long JVOPDF_AddTimeStampToMemory(unsigned char** outData, unsigned int* outSize, unsigned char** pTimeStamp,
                                 unsigned int* pTimeStampSize) {
  static const char kName[] = "JVOPDF_AddTimeStampToMemory";
  // An exception that nothing below handles is answered with JVOPDF_E_TIMESTAMP, and none crosses
  // the C interface.
  return Guarded(kName, JVOPDF_E_TIMESTAMP, [&] {
    logEnter(kName);
    const StampOutputs out{nullptr, pTimeStamp, pTimeStampSize, outData, outSize, true};
    return logReturn(kName, addTimeStamp(out));
  });
}

long JVOPDF_AddValidationDataToFile(const wchar_t* Filename) {
  static const char kName[] = "JVOPDF_AddValidationDataToFile";
  return Guarded(kName, JVOPDF_E_NOT_IMPLEMENTED, [&] {
    logEnter(kName);
    // Arguments are tested first, so a null name gives JVOPDF_E_INVALIDARG and not the refusal.
    if (!Filename) {
      log(LogError, L"Bad parameter. Filename == NULL.");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    return validationDataRefused(kName);
  });
}

long JVOPDF_AddValidationDataToMemory(unsigned char** data, unsigned int* size) {
  static const char kName[] = "JVOPDF_AddValidationDataToMemory";
  return Guarded(kName, JVOPDF_E_NOT_IMPLEMENTED, [&] {
    logEnter(kName);
    if (!data) {
      log(LogError, L"Bad parameter. data == NULL.");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    if (!size) {
      log(LogError, L"Bad parameter. size == NULL.");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    *data = nullptr;
    *size = 0;
    // The outputs are already null and 0 here, so a caller that frees or reads them after the
    // refusal finds no stale pointer.
    return validationDataRefused(kName);
  });
}

}  // extern "C"
