// Whether the thread's open document is signed, and whether it is a given base file plus exactly
// one appended revision that only adds a signature of the kind this library writes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/pdf/PDFCore.h"

using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using namespace VelmarkPrivat;

namespace {

// The base file and the open document are compared this much at a time.
const uint64_t kCompareBlock = 256 * 1024;

long refuse(const char* name, const wchar_t* text) {
  log(LogError, text);
  return logReturn(name, JVOPDF_E_INVALIDARG);
}

// Reads [offset, offset + length) of a core's input into `block`.
void readBlock(PDFCore& core, uint64_t offset, uint64_t length, std::vector<unsigned char>& block) {
  block.clear();
  core.Document_ReadRawBytes(offset, length,
                             [&](const unsigned char* data, size_t size) { block.insert(block.end(), data, data + size); });
}

// Whether the open document begins with every byte of the base document.
bool samePrefix(PDFCore& base, PDFCore& open, uint64_t size) {
  std::vector<unsigned char> a, b;
  a.reserve(kCompareBlock);
  b.reserve(kCompareBlock);
  for (uint64_t offset = 0; offset < size; offset += kCompareBlock) {
    const uint64_t length = std::min(kCompareBlock, size - offset);
    readBlock(base, offset, length, a);
    readBlock(open, offset, length, b);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

extern "C" {

long JVOPDF_IsSigned(int* pbIsSigned) {
  static const char kName[] = "JVOPDF_IsSigned";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!pbIsSigned) return refuse(kName, L"Bad parameter. pbIsSigned == NULL.");
    if (!threadState().fileOpened) {
      log(LogError, L"No file opened");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    *pbIsSigned = 0;
    try {
      const int count = core->EnumerateSignatures();
      if (isLogEnabled(LogDebug)) log(LogDebug, L"File signatures count: " + std::to_wstring(count));
      *pbIsSigned = count > 0 ? 1 : 0;
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during enumerating signatures.", e));
      return logReturn(kName, JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_AnalyzeIncrementalUpdate(const wchar_t* originalFilename, int* isOnlySignature) {
  static const char kName[] = "JVOPDF_AnalyzeIncrementalUpdate";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!isOnlySignature) return refuse(kName, L"Bad parameter. isOnlySignature == NULL.");
    if (!originalFilename) return refuse(kName, L"Bad parameter. originalFilename == NULL!");
    if (!threadState().fileOpened) {
      log(LogError, L"No file opened");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    *isOnlySignature = 0;
    // Released on every path, also when something unforeseen escapes.
    std::unique_ptr<PDFCore, CoreDeleter> base;
    try {
      base.reset(PDFCore::Create());
      base->OpenFile(originalFilename);
      const int baseCount = base->Document_GetTotalRevisionCount();
      const int openCount = core->Document_GetTotalRevisionCount();
      if (openCount != baseCount + 1) {
        log(LogError,
            L"Unexpected number of revisions in the signed PDF. Number of revisions in the original document: " +
                std::to_wstring(baseCount) + L". Number of revisions in the signed document: " +
                std::to_wstring(openCount));
        return logReturn(kName, JVOPDF_OK);
      }
      const int baseSize = base->Document_GetFileSize();
      const int openSize = core->Document_GetFileSize();
      if (openSize < baseSize) {
        log(LogError, L"The current revision is smaller than the original document.");
        return logReturn(kName, JVOPDF_OK);
      }
      if (!samePrefix(*base, *core, static_cast<uint64_t>(baseSize))) {
        log(LogError, L"There was a change in the original document.");
        return logReturn(kName, JVOPDF_OK);
      }
      base.reset();
      // The added revision builds on the original's last one (bytes that end no revision are
      // judged by the revision count alone).
      const JVOPDFCoreLib::SignedRevision original = core->RevisionOfBytes(static_cast<uint64_t>(baseSize));
      if (original.leftBehind || (original.revision >= 0 && original.revision != baseCount - 1)) {
        log(LogError, L"The signed document does not build on the original document's last revision.");
        return logReturn(kName, JVOPDF_OK);
      }
      if (core->IsIncrementalUpdateOnlySignature(baseCount - 1)) *isOnlySignature = 1;
    } catch (const PDFCoreException& e) {
      *isOnlySignature = 0;
      base.reset();
      log(LogError, CoreFailure(L"PDFCore raised exception during analysis of incremental update.", e));
      return logReturn(kName, JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

}  // extern "C"
