// Verification of the PAdES signatures of the open document (ETSI EN 319 142-1), newest first:
// each CAdES signature against the trusted certificates at its validation time, which the verified
// signature time stamp of a newer signature that signs its whole revision moves back for the older
// signatures it signs; the lists of signatures without verification.
//
// The covered bytes are hashed as they are read from the input, in blocks; the CMS is checked
// against that digest. Nothing is allocated from what a /ByteRange claims.
#include "Verification.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CmsShape.h"
#include "ConvertVector.h"
#include "Messages.h"
#include "NetworkSettings.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/VerifierCms.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/net/X509CrlClientOnline.h"
#include "jvo/net/X509MemoryStore.h"
#include "jvo/pdf/PDFAnalyzer.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/TspException.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptHash;
using JVOCrypt2Lib::SignedCades;
using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using JVOTsp2Lib::TspException;
using namespace VelmarkPrivat;

namespace VelmarkPrivat {

// Information of a signature followed by a revision it does not allow.
const int kInfoChangedAfterSigning = 68;

PDFDocSignature::PDFDocSignature(const PDFDocSignature& other) { *this = other; }

PDFDocSignature& PDFDocSignature::operator=(const PDFDocSignature& other) {
  if (this == &other) return *this;
  profile = other.profile;
  status = other.status;
  signatureTime = other.signatureTime;
  location = other.location;
  name = other.name;
  signatureName = other.signatureName;
  reason = other.reason;
  hashAlgorithm = other.hashAlgorithm;
  signingTime = other.signingTime;
  certificate = other.certificate;
  serialNumber = other.serialNumber;
  authorityKeyId = other.authorityKeyId;
  signerCertificateDer = other.signerCertificateDer;
  hasTimeStamp = other.hasTimeStamp;
  timeStampAttribute.reset(other.timeStampAttribute
                               ? new JVOCrypt2Lib::TimeStampAttribute(*other.timeStampAttribute)
                               : nullptr);
  timeStampToken = other.timeStampToken;
  validationTime = other.validationTime;
  additionalInfo = other.additionalInfo;
  return *this;
}

int lastValidSignature(const std::vector<int>& statuses) {
  int last = -1;
  for (size_t i = 0; i < statuses.size() && (statuses[i] == 6 || statuses[i] == 7); ++i) last = static_cast<int>(i);
  return last;
}

int PDFDocProperties::GetLastValidSignature() const {
  // A signature followed by a change it does not allow is not among the valid ones.
  std::vector<int> statuses;
  for (const PDFDocSignature& r : signatureRecords) {
    const bool changed = std::find(r.additionalInfo.begin(), r.additionalInfo.end(), kInfoChangedAfterSigning) !=
                         r.additionalInfo.end();
    statuses.push_back(changed ? 0 : r.status);
  }
  return lastValidSignature(statuses);
}

int combineStatuses(const std::vector<int>& statuses) {
  int overall = 0;
  for (int s : statuses) {
    if (overall == 0) {
      overall = s;
    } else if (overall == 6 || overall == 7) {
      if (s == 0 || s == 3) overall = 5;
      else if (s == 2 || s == 4 || s == 6) overall = s;
    } else if (overall == 3 || overall == 4 || overall == 5) {
      if (s == 2) overall = 2;
    }
  }
  return overall;
}

}  // namespace VelmarkPrivat

namespace {

const char kVerify[] = "JVOPDF_Verify";

// What one verification or list of a document may spend, newest signature first; older ones
// are reported as not verified (not read). A file from anyone may name thousands of signatures,
// each of whose checks hashes up to the whole input and decodes a value of megabytes.
const int kMaxCheckedSignatures = 100;
const uint64_t kMaxDecodedBytes = 64 * 1024 * 1024;  // of signature values
// Certificates decoded for one document: each of thousands costs milliseconds to decode and copy.
const size_t kMaxDecodedCertificates = 1000;

struct Budget {
  int signatures = kMaxCheckedSignatures;
  uint64_t valueBytes = kMaxDecodedBytes;
  size_t certificates = kMaxDecodedCertificates;
};

// The thread's trusted certificates, read once per verification when the first CAdES signature
// is checked; a text the store refuses fails every check with the same cause.
struct TrustedStore {
  std::unique_ptr<JVOCrypt2Lib::X509MemoryStore> store;
  std::optional<CryptException> refused;

  JVOCrypt2Lib::X509MemoryStore& Get(const std::string* pem) {
    if (!store && !refused) {
      try {
        std::unique_ptr<JVOCrypt2Lib::X509MemoryStore> read(new JVOCrypt2Lib::X509MemoryStore());
        read->ImportPEM(pem ? pem->c_str() : nullptr);
        store = std::move(read);
      } catch (const CryptException& e) {
        refused.emplace(e);
      }
    }
    if (refused) throw *refused;
    return *store;
  }
};

// Takes signature n from the budget; false (and logged) when none is left.
bool takeSignature(Budget& budget, int n) {
  if (budget.signatures <= 0) {
    log(LogError, L"Signature <" + std::to_wstring(n) + L"> left out: the document has more than " +
                      std::to_wstring(kMaxCheckedSignatures) + L" signatures to read.");
    return false;
  }
  --budget.signatures;
  return true;
}

// Takes signature n's value of `bytes` from the budget; false (and logged) when too few are left.
bool takeBytes(Budget& budget, int n, uint64_t bytes) {
  if (bytes > budget.valueBytes) {
    log(LogError, L"Signature <" + std::to_wstring(n) + L"> left out: the document's signature values exceed " +
                      std::to_wstring(kMaxDecodedBytes) + L" bytes.");
    return false;
  }
  budget.valueBytes -= bytes;
  return true;
}

// Takes the certificates of signature n's value from the budget; false (and logged) when too few
// are left.
bool takeCertificates(Budget& budget, int n, size_t certificates) {
  if (certificates > budget.certificates) {
    log(LogError, L"Signature <" + std::to_wstring(n) + L"> left out: the document's signature values hold more than " +
                      std::to_wstring(kMaxDecodedCertificates) + L" certificates.");
    return false;
  }
  budget.certificates -= certificates;
  return true;
}

enum Profile : int { BES = 0, EPES = 1, Basic = 2, DocTimeStamp = 3, Unknown = 5 };

// Additional-information codes this code records.
enum Info : int {
  InfoMissingSubFilter = 1,
  InfoUnknownProfile = 2,
  InfoUnexpected = 6,
  InfoDecodingFailed = 7,
  InfoBadStructure = 8,
  InfoLtvNotSupported = 10,
  InfoBasicNotSupported = 11,
  InfoNotWholeRevision = 12,
  InfoNotWholeDocument = 13,
  InfoSignerAttributeMissing = 33,
  InfoBeyondLimits = 67,  // left out by the bounds of one verification
  InfoChangedAfterSigning = kInfoChangedAfterSigning,
  InfoCertifiedNoChanges = 69,  // 70, 71: the certification's permissions 2 and 3
};

// What may follow a signature in later revisions (PDFAnalyzer::Change bits): a certification (or
// a signature whose field lock has /P) by its permission P (ISO 32000-2 12.8.2.2: validation data
// and document time stamps always), any other signature what a signed document receives
// (signatures, time stamps, validation data, form values, metadata), and annotations too where
// the certification allows them.
unsigned allowedAfter(int permission, int documentPermission) {
  using JVOPDFCoreLib::PDFAnalyzer;
  const unsigned always = PDFAnalyzer::chTimeStamp | PDFAnalyzer::chValidationData;
  const unsigned signing = always | PDFAnalyzer::chSignature | PDFAnalyzer::chFormFill | PDFAnalyzer::chMetadata;
  if (permission == 1) return always;
  if (permission == 2) return signing;
  if (permission == 3) return signing | PDFAnalyzer::chAnnotation;
  return documentPermission == 3 ? signing | PDFAnalyzer::chAnnotation : signing;
}

int stricter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// Each signature judged by the revisions after its own: a change it does not allow, or one of a
// field its lock keeps, records InfoChangedAfterSigning (a status 7 becomes 6); a certification
// is named with its permission. Every revision is read once, whatever the number of signatures.
void judgeLaterRevisions(PDFCore& core, const std::vector<JVOPDFCoreLib::SignatureInfo>& reported,
                         std::vector<PDFDocSignature>& records) {
  const size_t count = std::min(reported.size(), records.size());
  std::vector<JVOPDFCoreLib::SignedRevision> revisions(count);
  std::vector<int> permissions(count, 0);
  std::vector<JVOPDFCoreLib::FieldLock> locks(count);
  int oldest = INT_MAX, documentPermission = 0;
  for (size_t n = 0; n < count; ++n) {
    try {
      revisions[n] = core.SignatureRevision(reported[n]);
      permissions[n] = core.CertificationPermission(reported[n]);
      locks[n] = core.SignatureFieldLock(reported[n]);
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"Signature <" + std::to_wstring(n) + L"> revision unknown.", e));
    }
    if (revisions[n].revision >= 0) oldest = std::min(oldest, revisions[n].revision);
    if (permissions[n] != 0 && documentPermission == 0) documentPermission = permissions[n];
  }
  // Bytes after the signed ones with no revision after them are read for what the signed
  // revision's objects take, as later revisions are.
  bool readFirst = false;
  for (size_t n = 0; n < count; ++n)
    readFirst = readFirst || (revisions[n].revision == oldest && reported[n].coveredEnd >= 0 &&
                              static_cast<uint64_t>(reported[n].coveredEnd) < core.InputSize());
  const std::vector<JVOPDFCoreLib::RevisionChanges> changes =
      oldest == INT_MAX ? std::vector<JVOPDFCoreLib::RevisionChanges>() : core.JudgeRevisions(oldest, readFirst);
  // What the revisions after each one change, from the newest back.
  std::vector<unsigned> after(changes.size() + 1, 0);
  for (size_t r = changes.size(); r-- > 0;) after[r] = after[r + 1] | changes[r].changes;
  for (size_t n = 0; n < count; ++n) {
    PDFDocSignature& record = records[n];
    if (permissions[n] != 0)
      record.additionalInfo.insert(record.additionalInfo.begin(), InfoCertifiedNoChanges + permissions[n] - 1);
    const int revision = revisions[n].revision;
    // An object the signed revision uses that its signed bytes do not hold whole (read on past
    // them, or through what only later bytes define) reads otherwise in the document.
    const bool unheld = revision >= 0 && static_cast<size_t>(revision) < changes.size() &&
                        changes[static_cast<size_t>(revision)].reads > static_cast<uint64_t>(reported[n].coveredEnd);
    if (revisions[n].leftBehind || unheld) {
      // The document no longer is what it signed with updates after it.
      if (record.status == 7) record.status = 6;
      record.additionalInfo.push_back(InfoChangedAfterSigning);
      log(LogInfo, L"Signature <" + std::to_wstring(n) +
                       (unheld ? L"> signs a revision whose objects its signed bytes do not hold whole."
                               : L"> signs a revision the document's cross-reference chain does not keep."));
      continue;
    }
    if (revision < 0 || static_cast<size_t>(revision) + 1 >= after.size()) continue;
    const size_t first = static_cast<size_t>(revision) + 1;
    const unsigned forbidden =
        after[first] & ~allowedAfter(stricter(permissions[n], locks[n].permission), documentPermission);
    // A field the signature's lock keeps, changed by a later revision.
    std::wstring locked;
    for (size_t r = first; r < changes.size() && locked.empty(); ++r)
      for (const std::wstring& field : changes[r].fields)
        if (locks[n].Locks(field)) {
          locked = field;
          break;
        }
    if (forbidden == 0 && locked.empty()) continue;
    if (record.status == 7) record.status = 6;
    record.additionalInfo.push_back(InfoChangedAfterSigning);
    if (forbidden != 0)
      log(LogInfo, L"Signature <" + std::to_wstring(n) + L"> is followed by changes it does not allow (" +
                       std::to_wstring(forbidden) + L").");
    if (!locked.empty())
      log(LogInfo, L"Signature <" + std::to_wstring(n) + L"> locks the field \"" + locked +
                       L"\", which a later revision changes.");
  }
}

const int kInvalid = 3;  // status: the signature is invalid

bool isBasic(const std::wstring& subFilter) {
  return subFilter == L"adbe.x509.rsa_sha1" || subFilter == L"adbe.pkcs7.detached" || subFilter == L"adbe.pkcs7.sha1";
}

// The profile a /SubFilter names, without reading the signature.
int profileOf(const std::wstring& subFilter) {
  if (subFilter == L"ETSI.CAdES.detached") return BES;
  if (subFilter == L"ETSI.RFC3161") return DocTimeStamp;
  return isBasic(subFilter) ? Basic : Unknown;
}

std::string narrow(const JVOCrypt2Lib::StlString& text) { return text.c_str() ? text.c_str() : ""; }

std::wstring detailOf(const JVOCrypt2Lib::StlStringW& detail) {
  return detail.c_str() ? std::wstring(detail.c_str()) : std::wstring(L"<NULL>");
}
std::wstring detailOf(const JVOTsp2Lib::StlStringW& detail) {
  return detail.c_str() ? std::wstring(detail.c_str()) : std::wstring(L"<NULL>");
}

struct CauseRow {
  int cause;
  int info;
  int status;
  const wchar_t* text;
};

// Crypto causes of the CAdES check.
const CauseRow kCryptCauses[] = {
    {JVOCrypt2Lib::CRYPT_ALGORITHM_NOT_SUPPORTED, 28, 2, L"Signature verify: AlgNotSupported"},
    {JVOCrypt2Lib::CRYPT_CHAIN_VERIFICATION_ERROR, 16, 4, L"Signature verify: CertChainError"},
    {JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID, 17, 4, L"Signature verify: CertNotTimeValid"},
    {JVOCrypt2Lib::CRYPT_CERTIFICATE_SIGNATURE_INVALID, 20, 3, L"Signature verify: CertNotValidSignature"},
    {JVOCrypt2Lib::CRYPT_INVALID_SIGNATURE, 26, 3, L"Signature verify: InvalidSignature"},
    {JVOCrypt2Lib::CRYPT_SIGNING_TIME_REPEATED, 36, 3, L"Signature verify: MoreAttrSigningTime"},
    {JVOCrypt2Lib::CRYPT_SIGNING_CERTIFICATE_NOT_FOUND, 34, 3, L"Signature verify: NoAttrSigningCert"},
    {JVOCrypt2Lib::CRYPT_SIGNING_CERTIFICATE_REPEATED, 35, 3, L"Signature verify: MoreAttrSigningCert"},
    {JVOCrypt2Lib::CRYPT_HASH_VALUE_INCORRECT, 27, 3, L"Signature verify: HashValueNotCorrect"},
    {JVOCrypt2Lib::CRYPT_CERTIFICATE_USAGE_INVALID, 21, 3, L"Signature verify: CertNotValidForUsage"},
    {JVOCrypt2Lib::CRYPT_CHAIN_INCOMPLETE, 25, 4, L"Signature verify: CertChainPartial"},
    {JVOCrypt2Lib::CRYPT_REVOCATION_STATUS_UNKNOWN, 23, 4, L"Signature verify: CertRevocationStatusUknown"},
    {JVOCrypt2Lib::CRYPT_UNTRUSTED_ROOT, 22, 3, L"Signature verify: CertUntrustedRoot"},
    {JVOCrypt2Lib::CRYPT_CERTIFICATE_REVOKED, 19, 3, L"Signature verify: CertRevoked"},
    {JVOCrypt2Lib::CRYPT_CRL_NOT_TIME_VALID, 58, 4, L"Signature verify: CrlNotTimeValid"},
    // Causes that have a text of their own in the tables.
    {JVOCrypt2Lib::CRYPT_SIGNER_CERTIFICATE_NOT_FOUND, 32, 2, L"Signature verify: SignerCertNotFound"},
    {JVOCrypt2Lib::CRYPT_CONTENT_TYPE_NOT_FOUND, 60, 3, L"Signature verify: NoAttrContentType"},
    {JVOCrypt2Lib::CRYPT_CONTENT_TYPE_REPEATED, 61, 3, L"Signature verify: MoreAttrContentType"},
    {JVOCrypt2Lib::CRYPT_CONTENT_TYPE_MISMATCH, 62, 3, L"Signature verify: AttrContentTypeMismatch"},
    {JVOCrypt2Lib::CRYPT_SIGNING_CERTIFICATE_MISMATCH, 64, 3, L"Signature verify: AttrSigningCertMismatch"},
};

// Time-stamp causes of the CAdES check.
const CauseRow kTspCauses[] = {
    {JVOTsp2Lib::TSP_HASH_INCORRECT, 53, 3, L"Signature verify: TspHashNotCorrect"},
    {JVOTsp2Lib::TSP_NONCE_INCORRECT, 54, 3, L"Signature verify: TspNonceNotCorrect"},
    {JVOTsp2Lib::TSP_POLICY_INCORRECT, 55, 3, L"Signature verify: TspPolicyNotCorrect"},
    {JVOTsp2Lib::TSP_ALGORITHM_NOT_SUPPORTED, 40, 2, L"Signature verify: TsAlgNotSupported"},
    {JVOTsp2Lib::TSP_NO_TSA_CERTIFICATE, 56, 3, L"Signature verify: TspNoTsaCertPresent"},
    {JVOTsp2Lib::TSP_INVALID_SIGNATURE, 26, 3, L"Signature verify: InvalidSignature"},
    {JVOTsp2Lib::TSP_CERTIFICATE_NOT_TIME_VALID, 43, 4, L"Signature verify: TsaCertNotTimeValid"},
    {JVOTsp2Lib::TSP_CERTIFICATE_SIGNATURE_INVALID, 46, 3, L"Signature verify: TsaCertNotValidSignature"},
    // The authority's path holds but a revocation status is missing: as for a signer
    // (CRYPT_REVOCATION_STATUS_UNKNOWN).
    {JVOTsp2Lib::TSP_AUTHORITY_REVOCATION_UNKNOWN, 49, 4, L"Signature verify: TsaCertRevocationStatusUnknown"},
    // The authority was revoked when it stamped, or its key was compromised: its token is void.
    {JVOTsp2Lib::TSP_AUTHORITY_REVOKED, 45, 3, L"Signature verify: TsaCertRevoked"},
};

template <size_t N>
const CauseRow* findCause(const CauseRow (&rows)[N], int cause) {
  for (const CauseRow& row : rows)
    if (row.cause == cause) return &row;
  return nullptr;
}

// Causes raised by the signer's own certificate check, which comes after the signature value, the
// signing-certificate attribute and every signature time stamp (the authority's chain included)
// verified: only then may the time stamp's time stand for the signature.
bool afterTimeStampsVerified(int cause) {
  switch (cause) {
    case JVOCrypt2Lib::CRYPT_CHAIN_VERIFICATION_ERROR:
    case JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID:
    case JVOCrypt2Lib::CRYPT_CERTIFICATE_SIGNATURE_INVALID:
    case JVOCrypt2Lib::CRYPT_CERTIFICATE_USAGE_INVALID:
    case JVOCrypt2Lib::CRYPT_CHAIN_INCOMPLETE:
    case JVOCrypt2Lib::CRYPT_REVOCATION_STATUS_UNKNOWN:
    case JVOCrypt2Lib::CRYPT_UNTRUSTED_ROOT:
    case JVOCrypt2Lib::CRYPT_CERTIFICATE_REVOKED:
    case JVOCrypt2Lib::CRYPT_CRL_NOT_TIME_VALID:
      return true;
    default:
      return false;
  }
}

// The verified time stamp's time becomes the signature's time, and the time it lends.
void useTimeStampTime(PDFDocSignature& record, std::optional<long>& stampTime) {
  if (!record.hasTimeStamp || !record.timeStampAttribute) return;
  const long genTime = static_cast<long>(record.timeStampAttribute->GetTimeStamp().GetTime());
  record.signatureTime = genTime;
  stampTime = genTime;
}

// The mappings of a failed CAdES check.
void proccessPadesBesEpesCryptException(int cause, const wchar_t* text, PDFDocSignature& record,
                                        std::optional<long>& stampTime) {
  const CauseRow* row = findCause(kCryptCauses, cause);
  if (!row) {
    record.status = 2;
    log(LogError, L"SignedCades throwed exception: m_nCause=" + std::to_wstring(cause) + L", text=" +
                      (text ? text : L"<NULL>") + L"\n");
    return;
  }
  log(LogDebug, row->text);
  record.additionalInfo.push_back(row->info);
  record.status = row->status;
  if (afterTimeStampsVerified(cause)) useTimeStampTime(record, stampTime);
}

void proccessPadesBesEpesTspException(int cause, const wchar_t* text, PDFDocSignature& record, long&) {
  const CauseRow* row = findCause(kTspCauses, cause);
  if (!row) {
    record.status = 2;
    log(LogError, L"SignedCades throwed TspException: m_nCause=" + std::to_wstring(cause) + L", text=" +
                      (text ? text : L"<NULL>") + L"\n");
    return;
  }
  log(LogDebug, row->text);
  record.additionalInfo.push_back(row->info);
  record.status = row->status;
}

// Whether signature n's value may be decoded: a CMS SignedData within the limits and the budget,
// which it then spends. Otherwise `info` says why and the reason is logged.
bool decodable(const std::vector<unsigned char>& contents, int n, int& info, Budget& budget) {
  CmsShape shape;
  if (!ReadCmsShape(contents.data(), contents.size(), shape)) {
    info = InfoDecodingFailed;
    log(LogError, L"Signature <" + std::to_wstring(n) + L"> holds no CMS SignedData.");
    return false;
  }
  if (shape.certificates > kMaxCmsCertificates || shape.signerInfos > kMaxCmsSignerInfos ||
      shape.unsignedValues > kMaxCmsUnsignedValues) {
    // More signer infos than the bound are not one signer either.
    info = shape.signerInfos > kMaxCmsSignerInfos ? InfoBadStructure : InfoBeyondLimits;
    log(LogError, L"Signature <" + std::to_wstring(n) + L"> not decoded: " + std::to_wstring(shape.certificates) +
                      L" certificates, " + std::to_wstring(shape.signerInfos) + L" signer infos, " +
                      std::to_wstring(shape.unsignedValues) + L" unsigned attribute values.");
    return false;
  }
  if (!takeBytes(budget, n, shape.bytes) || !takeCertificates(budget, n, shape.certificates)) {
    info = InfoBeyondLimits;
    return false;
  }
  return true;
}

// Decodes signature n's CAdES value; false when it does not decode, with the reason in the record:
// a signer info without the signed attributes CAdES asks for says which is missing.
bool decodeCades(SignedCades& cades, const std::vector<unsigned char>& contents, PDFDocSignature& record,
                 std::optional<long>& stampTime) {
  try {
    cades.Decode(ConvertVector(contents));
    return true;
  } catch (const CryptException& e) {
    record.profile = BES;  // by its sub-filter
    const int cause = e.GetErrorNumber();
    if (cause == JVOCrypt2Lib::CRYPT_INVALID_MESSAGE_FORMAT) {
      // No signed attributes at all: no content type, digest or signing certificate.
      log(LogDebug, L"Signature verify: NoSignedAttributes");
      record.additionalInfo.push_back(InfoSignerAttributeMissing);
      record.status = kInvalid;
    } else if (findCause(kCryptCauses, cause)) {
      proccessPadesBesEpesCryptException(cause, detailOf(e.GetErrorDetail()).c_str(), record, stampTime);
    } else {
      log(LogError, L"Signature CMS not decoded: cause " + std::to_wstring(cause));
      record.additionalInfo.push_back(InfoDecodingFailed);
      record.status = 2;
    }
    return false;
  }
}

// The CAdES check of signature n at validation time t; `index` is its index in the PDF core's
// enumeration. `stampTime`: set to the time of its time stamp once that is verified. `crls`: the
// call's CRL client when revocation is checked, else null.
long verifyPadesBesEpes(PDFDocSignature& record, int n, int index, long validationTime,
                        std::optional<long>& stampTime, JVOCrypt2Lib::X509CrlClientOnline* crls, Budget& budget,
                        TrustedStore& trust) {
  ThreadState& s = threadState();
  PDFCore& core = *s.pPDFCore;
  log(LogDebug, L"Verify PAdES-BES/EPES signature (sigIndex:" + std::to_wstring(n) + L")");

  const std::vector<unsigned char> contents = core.GetSignatureData(index);
  int refused = 0;
  if (!decodable(contents, n, refused, budget)) {
    // Left out as one past the budget of signatures is: named by its sub-filter.
    record.profile = BES;
    record.status = 2;
    record.additionalInfo.push_back(refused);
    return 0;
  }
  SignedCades cades;
  if (!decodeCades(cades, contents, record, stampTime)) return 0;
  log(LogDebug, L"Signature CMS decoded");
  JVOCrypt2Lib::CryptVector<SignedCades::SignerInfo>* signers = cades.GetCadesSignerInfos();
  const unsigned long count = signers ? signers->GetSize() : 0;
  if (count != 1) {
    record.status = 2;
    record.additionalInfo.push_back(InfoBadStructure);
    log(LogError, L"PAdES-BES/EPES: Bad SignerInfo count (" + std::to_wstring(count) + L")");
    return 0;
  }
  const SignedCades::SignerInfo& signer = signers->GetAt(0);
  // No signer info carries the EPES marker: every one is PAdES-BES.
  record.profile = BES;
  log(LogDebug, L"Signature profile: PAdES-BES");
  int hash = CryptHash::cptHashNone;
  try {
    hash = CryptHash::GetHashAlgorithmByName(signer.GetHashAlgorithmName().c_str());
  } catch (const CryptException&) {
    hash = CryptHash::cptHashNone;  // another digest: no report, the check says what it is
  }
  if (hash >= CryptHash::cptHashSHA1 && hash <= CryptHash::cptHashSHA512) {
    record.hashAlgorithm = hash + 3;
    log(LogDebug, std::wstring(L"Signature hash algorithm: ") + internalHashName(hash));
  }

  const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::TimeStampAttribute>& stamps = signer.GetSignatureTimeStamps();
  if (stamps.GetSize() > 0) {
    record.hasTimeStamp = true;
    log(LogDebug, L"Signature has timestamp");
    record.timeStampAttribute.reset(new JVOCrypt2Lib::TimeStampAttribute(stamps.GetAt(0)));
    record.timeStampToken = ConvertVector(record.timeStampAttribute->GetValue());
  } else {
    record.hasTimeStamp = false;
    log(LogDebug, L"Signature doesn't have timestamp");
  }

  record.validationTime = validationTime;
  record.signatureTime = validationTime;
  record.certificate = signer.GetSignerCertificate();
  record.authorityKeyId = narrow(record.certificate.GetAuthorityKeyIdStringHex());
  record.serialNumber = narrow(record.certificate.GetSerialNumberStringDec());
  record.signerCertificateDer = ConvertVector(record.certificate.Export());

  try {
    // The trusted certificates, the certificates the signature carries for the path, and the CRLs
    // of every certificate of the path when revocation is checked.
    JVOCrypt2Lib::X509MemoryStore& trusted = trust.Get(s.trustedCerts.get());
    JVOCrypt2Lib::X509MemoryStore carried;
    carried.AddCertificateRange(cades.GetCertificates());
    JVOCrypt2Lib::X509CrlClientOnline none;
    JVOCrypt2Lib::X509ChainPolicy policy;
    policy.SetVerificationTime(static_cast<time_t>(validationTime));
    policy.SetTrustStore(&trusted);
    policy.SetExtraStore(&carried);
    policy.SetCrlClient(crls ? crls : &none);
    policy.SetRevocationOption(crls ? JVOCrypt2Lib::X509ChainPolicy::cptRevocationAll
                                                    : JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
    JVOCrypt2Lib::VerifierCades verifier;
    verifier.SetVerifyOption(JVOCrypt2Lib::X509Certificate::cptVerifyChain);
    verifier.SetChainPolicy(&policy);

    // The digest of the covered bytes, read from the input in blocks.
    CryptHash digest(static_cast<CryptHash::cptHashAlgorithm>(
        CryptHash::GetHashAlgorithmByName(signer.GetHashAlgorithmName().c_str())));
    core.ReadSignatureSignedBytes(
        index, [&digest](const unsigned char* data, size_t size) { digest.Update(data, static_cast<unsigned long>(size)); });
    JVOCrypt2Lib::CryptArray<unsigned char> value;
    digest.Finish(value);

    cades.VerifyDigest(verifier, record.hasTimeStamp ? SignedCades::cptCadesT : SignedCades::cptCadesBES, value);
    if (record.status == 0) {
      record.status = 7;
      log(LogDebug, L"Signature is valid");
    }
    useTimeStampTime(record, stampTime);
  } catch (const CryptException& e) {
    proccessPadesBesEpesCryptException(e.GetErrorNumber(), detailOf(e.GetErrorDetail()).c_str(), record, stampTime);
  } catch (const TspException& e) {
    long unchanged = validationTime;  // a failed time stamp lends nothing
    proccessPadesBesEpesTspException(e.GetErrorNumber(), detailOf(e.GetErrorDetail()).c_str(), record, unchanged);
  }
  return 0;
}

// Copies the selected signature's texts and time into the record.
void copyTexts(PDFCore& core, PDFDocSignature& record) {
  record.location = core.SigEnum_GetLocation();
  record.name = core.SigEnum_GetName();
  record.signatureName = core.SigEnum_GetSignatureName();
  record.reason = core.SigEnum_GetReason();
  record.signingTime = core.SigEnum_GetM();
}

// One signature of the newest-first loop (signature n of the reported list), checked at the
// validation time; returns the record. `lends`: set to the time of its verified time stamp when it
// covers its revision. `newest`: the document-coverage check applies. `crls`: null unless
// revocation is checked. `budget`: what the document's checks may still spend. `trust`: the
// call's trusted certificates.
PDFDocSignature verifyOne(PDFCore& core, const JVOPDFCoreLib::SignatureInfo& signature, int n, bool newest,
                          long validationTime, std::optional<long>& lends, JVOCrypt2Lib::X509CrlClientOnline* crls,
                          Budget& budget, TrustedStore& trust) {
  PDFDocSignature record;
  try {
    core.GetSignatureInfo(signature);
    const std::wstring subFilter = core.SigEnum_GetSubFilter();
    // Named by its sub-filter; one whose CAdES value is checked, by that value.
    record.profile = profileOf(subFilter);
    if (signature.byteRangeLies) {
      // Segments that reach past the file: whatever it signs, it is not what it says.
      record.status = kInvalid;
      record.additionalInfo.push_back(InfoNotWholeRevision);
      if (newest) record.additionalInfo.push_back(InfoNotWholeDocument);
      copyTexts(core, record);
      log(LogError, L"Signature <" + std::to_wstring(n) + L"> has a byte range that reaches past the file.");
      return record;
    }
    if (subFilter.empty()) {
      record.additionalInfo.push_back(InfoMissingSubFilter);
      record.status = 2;
      log(LogError, L"Can't recognize signature profile of signature " + std::to_wstring(n) + L". Missing subfilter.");
      return record;
    }
    std::optional<long> stampTime;
    if (subFilter == L"ETSI.CAdES.detached" && !takeSignature(budget, n)) {
      record.additionalInfo.push_back(InfoBeyondLimits);
      record.status = 2;
    } else if (subFilter == L"ETSI.CAdES.detached") {
      record.profile = Unknown;  // until verifyPadesBesEpes reads the value
      verifyPadesBesEpes(record, n, signature.index, validationTime, stampTime, crls, budget, trust);
    } else if (subFilter == L"ETSI.RFC3161") {
      record.additionalInfo.push_back(InfoLtvNotSupported);
      record.status = 2;
      log(LogError, L"PAdES-LTV no supported yet");
    } else if (isBasic(subFilter)) {
      record.additionalInfo.push_back(InfoBasicNotSupported);
      record.status = 2;
      log(LogError, L"PAdES-Basic no supported yet");
    } else {
      record.additionalInfo.push_back(InfoUnknownProfile);
      record.status = 2;
      log(LogError, L"Can't recognize signature profile of signature " + std::to_wstring(n) + L". Unknown subfilter " +
                        subFilter + L".");
      return record;
    }
    copyTexts(core, record);
    if (!core.SigEnum_GetCoversWholeRevision()) {
      if (record.status == 7) record.status = 6;
      record.additionalInfo.push_back(InfoNotWholeRevision);
      log(LogInfo, L"Signature <" + std::to_wstring(n) + L"> doesn't covers whole revision.");
    } else {
      // Its time stamp vouches for what it signs: its revision, from the start of the file. One
      // that signs other bytes (a copy of a stamped signature kept in a stream, say) lends nothing.
      lends = stampTime;
    }
    if (newest && !core.SigEnum_GetCoversWholeDocument()) {
      if (record.status == 7) record.status = 6;
      record.additionalInfo.push_back(InfoNotWholeDocument);
      log(LogInfo, L"Signature <" + std::to_wstring(n) + L"> doesn't covers whole document.");
    }
  } catch (const PDFCoreException& e) {
    record.additionalInfo.push_back(InfoUnexpected);
    record.status = 2;
    log(LogError,
        CoreFailure(L"Nastala vyjímka v PDFCoreu při zpracovávání podpisu číslo " + std::to_wstring(n) + L".", e));
  } catch (const CryptException& e) {
    record.additionalInfo.push_back(InfoUnexpected);
    record.status = 2;
    log(LogError, L"Nastala vyjímka v JVOCrypt při zpracovávání podpisu číslo " + std::to_wstring(n) + L". Cause=" +
                      std::to_wstring(e.GetErrorNumber()));
  } catch (...) {
    record.additionalInfo.push_back(InfoUnexpected);
    record.status = 2;
    log(LogError, L"Nastala neznámá vyjímka při zpracovávání podpisu číslo " + std::to_wstring(n));
  }
  return record;
}

// A newer signature whose verified time stamp vouches for the bytes it signs.
struct Lender {
  const JVOPDFCoreLib::SignatureInfo* signature;
  long time;
};

// The time a signature is checked at: that of the nearest newer lender whose signed bytes hold
// its signature dictionary and /Contents (the signature existed then), else the current time.
long validationTimeOf(PDFCore& core, const JVOPDFCoreLib::SignatureInfo& signature,
                      const std::vector<Lender>& lenders, long now) {
  for (auto lender = lenders.rbegin(); lender != lenders.rend(); ++lender)
    if (core.SignedWithin(signature, *lender->signature)) return lender->time;
  return now;
}

void clearSignatureInfo(JVOPDF_SignatureInfo& info) {
  info.status = 2;
  info.profile = Unknown;
  info.signerSubject = nullptr;
  info.signerSubjectLength = 0;
  info.hasTimeStamp = 0;
  info.timeStampToken = nullptr;
  info.timeStampTokenLength = 0;
}

unsigned char* copyOf(const unsigned char* data, size_t size) {
  if (!data || size == 0) return nullptr;
  unsigned char* out = new unsigned char[size];
  std::memcpy(out, data, size);
  return out;
}

// Reads signature i of the reported list for the list, within the budget.
void describeSignature(PDFCore& core, const JVOPDFCoreLib::SignatureInfo& signature, int i, Budget& budget,
                       JVOPDF_SignatureInfo& info) {
  core.GetSignatureInfo(signature);
  const std::wstring subFilter = core.SigEnum_GetSubFilter();
  // Named by its sub-filter; a CAdES value that is read, by that value.
  info.profile = profileOf(subFilter);
  if (signature.byteRangeLies) {
    info.status = 2;
    log(LogError, L"Signature <" + std::to_wstring(i) + L"> has a byte range that reaches past the file.");
  } else if (subFilter.empty()) {
    info.status = 1;
    log(LogError, L"Can't recognize signature profile of signature " + std::to_wstring(i) + L". Missing subfilter.");
  } else if (subFilter == L"ETSI.CAdES.detached" && !takeSignature(budget, i)) {
    info.status = 2;
  } else if (subFilter == L"ETSI.CAdES.detached") {
    info.profile = Unknown;  // until its one signer info is read
    const std::vector<unsigned char> contents = core.GetSignatureData(signature.index);
    int refused = 0;
    if (!decodable(contents, i, refused, budget)) {
      info.status = 2;
      return;
    }
    SignedCades cades;
    cades.Decode(ConvertVector(contents));
    JVOCrypt2Lib::CryptVector<SignedCades::SignerInfo>* signers = cades.GetCadesSignerInfos();
    const unsigned long count = signers ? signers->GetSize() : 0;
    if (count != 1) {
      info.status = 2;
      log(LogError, L"PAdES-BES/EPES: Bad SignerInfo count (" + std::to_wstring(count) + L")");
      return;
    }
    const SignedCades::SignerInfo& signer = signers->GetAt(0);
    info.profile = BES;
    const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::TimeStampAttribute>& stamps = signer.GetSignatureTimeStamps();
    if (stamps.GetSize() > 0) {
      const JVOTsp2Lib::TspArray<unsigned char> token = stamps.GetAt(0).GetTimeStamp().Encode(0);
      info.hasTimeStamp = 1;
      info.timeStampToken = copyOf(token.GetData(), token.GetSize());
      info.timeStampTokenLength = static_cast<int>(token.GetSize());
    }
    const JVOCrypt2Lib::CryptArray<unsigned char>& subject = signer.GetSignerCertificate().GetSubject();
    info.signerSubject = copyOf(subject.GetData(), subject.GetSize());
    info.signerSubjectLength = info.signerSubject ? static_cast<int>(subject.GetSize()) : 0;
    info.status = 0;
  } else if (subFilter == L"ETSI.RFC3161") {
    // The whole /Contents is handed out: within the budget too.
    if (!takeSignature(budget, i)) {
      info.status = 2;
      return;
    }
    const std::vector<unsigned char> token = core.GetSignatureData(signature.index);
    if (!takeBytes(budget, i, token.size())) {
      info.status = 2;
      return;
    }
    info.hasTimeStamp = 1;
    info.timeStampToken = copyOf(token.data(), token.size());
    info.timeStampTokenLength = info.timeStampToken ? static_cast<int>(token.size()) : 0;
    info.status = 0;
  } else if (isBasic(subFilter)) {
    info.status = 0;
  } else {
    info.status = 1;
    log(LogError, L"Can't recognize signature profile of signature " + std::to_wstring(i) + L". Unknown subfilter " +
                      subFilter + L".");
  }
}

}  // namespace

extern "C" {

long JVOPDF_SetTrustedCerts(const char* cacerts) {
  static const char kName[] = "JVOPDF_SetTrustedCerts";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    if (!cacerts) {
      log(LogError, L"Bad parameter. cacerts == NULL");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    threadState().trustedCerts.reset(new std::string(cacerts));
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_Verify(int* verificationStatus, JVOPDF_DocumentProperties* documentProperties, int checkRevocation) {
  return Guarded(kVerify, JVOPDF_E_VERIFY, [&] {
    ThreadState& s = threadState();
    logEnter(kVerify);
    if (!verificationStatus) {
      log(LogError, L"Bad parameter. verificationStatus == NULL");
      return logReturn(kVerify, JVOPDF_E_INVALIDARG);
    }
    s.doc = std::make_shared<PDFDocProperties>();
    PDFDocProperties& result = *s.doc;
    PDFCore* core = requireCore();
    if (!core) return logReturn(kVerify, JVOPDF_E_NOT_INITIALIZED);
    if (!s.fileOpened) {
      log(LogError, L"No file opened.");
      return logReturn(kVerify, JVOPDF_E_NO_FILE);
    }
    if (!s.trustedCerts) {
      log(LogError, L"Trusted certs not set.");
      return logReturn(kVerify, JVOPDF_E_INVALIDARG);
    }
    // A failure outside the signatures ends with status 1; the result keeps what was stored.
    auto fail = [&](const std::wstring& text) {
      result.status = 1;
      *verificationStatus = 1;
      log(LogError, text);
      return logReturn(kVerify, JVOPDF_E_VERIFY);
    };
    try {
      result.status = 0;
      const std::vector<JVOPDFCoreLib::SignatureInfo> reported = core->GetReportedSignatures();
      const int count = static_cast<int>(reported.size());
      if (isLogEnabled(LogDebug)) log(LogDebug, L"Signatures count: " + std::to_wstring(count));
      if (count == 0) {
        log(LogError, L"File doesn't contains any signature.");
        result.status = 1;
        *verificationStatus = 1;
        return logReturn(kVerify, JVOPDF_E_NO_SIGNATURE);
      }
      result.pageCount = core->Document_GetPageCount();
      const time_t now = std::time(nullptr);
      if (now == static_cast<time_t>(-1)) {
        result.status = 1;
        *verificationStatus = 1;
        log(LogError, L"Could not retrieve the current time.");
        return logReturn(kVerify, JVOPDF_E_NO_TIME);
      }
      std::vector<PDFDocSignature> newestFirst;
      newestFirst.reserve(reported.size());
      // The document-coverage check falls to the newest signature whose byte range holds.
      bool believedSeen = false;
      Budget budget;
      TrustedStore trust;
      // One CRL client for the call that checks revocation: each address asked once.
      const std::unique_ptr<JVOCrypt2Lib::X509CrlClientOnline> crls =
          checkRevocation == 1 ? PenwickLib::VerificationCrlClient() : nullptr;
      std::vector<Lender> lenders;
      for (int n = count - 1; n >= 0; --n) {
        const JVOPDFCoreLib::SignatureInfo& signature = reported[static_cast<size_t>(n)];
        const bool newest = signature.byteRangeLies ? n == count - 1 : !believedSeen;
        believedSeen = believedSeen || !signature.byteRangeLies;
        std::optional<long> lends;
        newestFirst.push_back(verifyOne(*core, signature, n, newest,
                                        validationTimeOf(*core, signature, lenders, static_cast<long>(now)), lends,
                                        crls.get(), budget, trust));
        if (lends) lenders.push_back({&signature, *lends});
      }
      result.signatureRecords.assign(std::make_move_iterator(newestFirst.rbegin()),
                                     std::make_move_iterator(newestFirst.rend()));
      judgeLaterRevisions(*core, reported, result.signatureRecords);
      std::vector<int> statuses;
      for (const PDFDocSignature& r : result.signatureRecords) statuses.push_back(r.status);
      result.status = combineStatuses(statuses);
    } catch (const PDFCoreException& e) {
      return fail(CoreFailure(L"Nastala vyjímka v PDFCoreu.", e));
    } catch (const CryptException& e) {
      return fail(L"Nastala vyjímka v JVOCrypt. Cause=" + std::to_wstring(e.GetErrorNumber()));
    } catch (const std::bad_alloc&) {
      // Out of memory: no text to build; the guard logs it and returns JVOPDF_E_VERIFY.
      result.status = 1;
      *verificationStatus = 1;
      throw;
    } catch (...) {
      return fail(L"Nastala neznámá vyjímka.");
    }
    *verificationStatus = result.status;
    if (documentProperties) {
      documentProperties->pageCount = result.pageCount;
      documentProperties->signatureCount = static_cast<int>(result.signatureRecords.size());
      documentProperties->lastValidSignature = result.GetLastValidSignature();
    }
    return logReturn(kVerify, JVOPDF_OK);
  });
}

long JVOPDF_GetSignatureProperties(int signatureIndex, JVOPDF_SignatureProperties* signatureProperties) {
  static const char kName[] = "JVOPDF_GetSignatureProperties";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!signatureProperties) {
      log(LogError, L"Bad parameter. signatureProperties == NULL");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    if (!requireCore()) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!s.fileOpened) {
      log(LogError, L"No file opened.");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    if (!s.doc) {
      log(LogError, L"Signatures was not verified first.");
      return logReturn(kName, JVOPDF_E_NOT_VERIFIED);
    }
    const std::vector<PDFDocSignature>& records = s.doc->signatureRecords;
    if (signatureIndex < 0 || static_cast<size_t>(signatureIndex) >= records.size()) {
      log(LogError, L"Signature index " + std::to_wstring(signatureIndex) + L"doesn't exists.\n");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    const PDFDocSignature& r = records[static_cast<size_t>(signatureIndex)];
    JVOPDF_SignatureProperties& p = *signatureProperties;
    p.profile = r.profile;
    p.location = r.location.c_str();
    p.name = r.name.c_str();
    p.signatureName = r.signatureName.c_str();
    p.reason = r.reason.c_str();
    p.hashAlgorithm = r.hashAlgorithm;
    p.status = r.status;
    p.signerCertificate = r.signerCertificateDer.empty() ? nullptr : r.signerCertificateDer.data();
    p.signerCertificateLength = static_cast<int>(r.signerCertificateDer.size());
    p.serialNumber = r.serialNumber.c_str();
    p.authorityKeyId = r.authorityKeyId.c_str();
    p.timeStampToken = r.timeStampToken.empty() ? nullptr : r.timeStampToken.data();
    p.timeStampTokenLength = static_cast<int>(r.timeStampToken.size());
    p.signingTime = r.signingTime;
    p.signatureTime = r.signatureTime;
    p.validationTime = r.validationTime;
    p.additionalInfo = r.additionalInfo.empty() ? nullptr : r.additionalInfo.data();
    p.additionalInfoCount = static_cast<int>(r.additionalInfo.size());
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_EnumerateSignatures(JVOPDF_SignatureInfo** signatures, unsigned int* sigCount) {
  static const char kName[] = "JVOPDF_EnumerateSignatures";
  return Guarded(kName, JVOPDF_E_ENUMERATION, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (!signatures) {
      log(LogError, L"Bad parameter. signatures == NULL");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    if (!sigCount) {
      log(LogError, L"Bad parameter. sigCount == NULL");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!s.fileOpened) {
      log(LogError, L"No file opened.");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    try {
      const std::vector<JVOPDFCoreLib::SignatureInfo> reported = core->GetReportedSignatures();
      const int count = static_cast<int>(reported.size());
      *sigCount = static_cast<unsigned>(count);
      if (count == 0) {
        log(LogError, L"File doesn't contain any signature.");
        return logReturn(kName, JVOPDF_E_NO_SIGNATURE);
      }
      JVOPDF_SignatureInfo* list = new JVOPDF_SignatureInfo[static_cast<size_t>(count)];
      for (int i = 0; i < count; ++i) clearSignatureInfo(list[i]);
      *signatures = list;
      // Newest first, as verification checks them: the budget goes to the newest.
      Budget budget;
      for (int i = count - 1; i >= 0; --i) {
        try {
          describeSignature(*core, reported[static_cast<size_t>(i)], i, budget, list[i]);
        } catch (const PDFCoreException& e) {
          list[i].status = 2;
          log(LogError, CoreFailure(L"Nastala výjimka v JVOPDFCore při zpracovávání podpisu číslo " +
                                        std::to_wstring(i) + L".",
                                    e));
        } catch (const CryptException& e) {
          list[i].status = 2;
          log(LogError, L"Nastala výjimka v JVOCrypt při zpracovávání podpisu číslo " + std::to_wstring(i) +
                            L". Cause=" + std::to_wstring(e.GetErrorNumber()));
        } catch (const TspException& e) {
          list[i].status = 2;
          log(LogError, L"Nastala výjimka v JVOTsp při zpracovávání podpisu číslo " + std::to_wstring(i) +
                            L". Cause=" + std::to_wstring(e.GetErrorNumber()));
        } catch (...) {
          // Anything else (memory): the element stays unreadable; the list goes on.
          list[i].status = 2;
          log(LogError, L"Nastala neznámá výjimka při zpracovávání podpisu číslo " + std::to_wstring(i));
        }
      }
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"Nastala výjimka v JVOPDFCore.", e));
      return logReturn(kName, JVOPDF_E_ENUMERATION);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_FreeSignatureInfo(JVOPDF_SignatureInfo* signatures, int count) {
  static const char kName[] = "JVOPDF_FreeSignatureInfo";
  return Guarded(kName, JVOPDF_OK, [&] {
    logEnter(kName);
    if (signatures) {
      for (int i = 0; i < count; ++i) {
        delete[] signatures[i].signerSubject;
        delete[] signatures[i].timeStampToken;
      }
      delete[] signatures;
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

}  // extern "C"
