// The verification result of a thread: one record per signature of the document and the overall
// status, with the rules that combine the statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jvo/crypt/TimeStampAttribute.h"
#include "jvo/crypt/X509Certificate.h"

namespace VelmarkPrivat {

// One verified signature.
struct PDFDocSignature {
  PDFDocSignature() = default;
  PDFDocSignature(const PDFDocSignature& other);
  PDFDocSignature& operator=(const PDFDocSignature& other);
  PDFDocSignature(PDFDocSignature&&) = default;
  PDFDocSignature& operator=(PDFDocSignature&&) = default;

  int profile = 5;  // spUnknown
  int status = 0;
  int64_t signatureTime = 0;
  std::wstring location, name, signatureName, reason;
  int hashAlgorithm = 0;  // JVOPadesLib::hashAlg
  int64_t signingTime = 0;
  JVOCrypt2Lib::X509Certificate certificate;
  std::string serialNumber;
  std::string authorityKeyId;
  std::vector<unsigned char> signerCertificateDer;
  bool hasTimeStamp = false;
  std::unique_ptr<JVOCrypt2Lib::TimeStampAttribute> timeStampAttribute;
  std::vector<unsigned char> timeStampToken;
  int64_t validationTime = 0;
  std::vector<int> additionalInfo;
};

struct PDFDocProperties {
  int pageCount = 0;
  std::vector<PDFDocSignature> signatureRecords;  // index 0: the oldest
  int status = 0;

  int GetLastValidSignature() const;
};

// The overall status of statuses in document order (oldest first).
int combineStatuses(const std::vector<int>& statuses);
// The index of the last signature of the leading run with status 6 or 7; -1 when there is none.
int lastValidSignature(const std::vector<int>& statuses);

}  // namespace VelmarkPrivat
