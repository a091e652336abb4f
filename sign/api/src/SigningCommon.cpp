/*
 * Supports the steps around a signing attempt that writes through the PDF core. Credentials are
 * set on the thread's HTTP client before a time-stamp request, and a finished signature value can
 * be checked for its certificate count. Delivery then ends the attempt, while a guard still armed
 * at scope exit leads to the document being reopened.
 */
#include "SigningCommon.h"

#include <cstring>
#include <string>

#include "CmsShape.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspClient.h"

namespace VelmarkPrivat {

bool hasTimeStampTransport(const ThreadState& s) {
  if (s.tspClient && s.tspClient->GetHttpClient()) return true;
  log(LogError, L"TspClient or HttpClient missing.");
  return false;
}

void handOverCredentials(ThreadState& s) {
  JVOTsp2Lib::HttpClient* http = s.tspClient ? s.tspClient->GetHttpClient() : nullptr;
  if (!http) return;
  http->SetAuthCertificate(nullptr);
  http->SetUserName(L"");
  http->SetPassword(L"");
  switch (s.tssOpts.authenticationMethod) {
    case 1:
      if (!s.tsaAuthUsername.empty()) http->SetUserName(s.tsaAuthUsername.Get().c_str());
      if (!s.tsaAuthPassword.empty()) http->SetPassword(s.tsaAuthPassword.Get().c_str());
      break;
    case 2:
    case 3:
      if (s.tsaAuthCertificate) http->SetAuthCertificate(s.tsaAuthCertificate.get());
      break;
    default:
      break;
  }
}

long checkVerifiable(const unsigned char* value, size_t size) {
  CmsShape shape;
  // Only a value whose shape was read and counts more than kMaxCmsCertificates is refused; exactly
  // that many pass.
  if (!ReadCmsShape(value, size, shape) || shape.certificates <= kMaxCmsCertificates) return JVOPDF_OK;
  log(LogError, L"The signature would carry " + std::to_wstring(shape.certificates) +
                    L" certificates; verification reads at most " + std::to_wstring(kMaxCmsCertificates) + L".");
  return JVOPDF_E_ADD_CERTIFICATE;
}

unsigned char* newArray(const unsigned char* data, size_t size) {
  unsigned char* out = new unsigned char[size ? size : 1];
  // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
  if (size) std::memcpy(out, data, size);
  return out;
}

int reportedHash(int internalCode) {
  // Shifts the range by three: code 1 gives 4, code 5 gives 8.
  return internalCode >= HashSHA1 && internalCode <= HashSHA512 ? internalCode + 3 : 0;
}

// Runs from AttemptGuard's destructor, so nothing may escape; the outer try also covers building
// and logging the message.
void reopenAfterFailedAttempt() noexcept {
  try {
    try {
      reopenDocument();
    } catch (const JVOPDFCoreLib::PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception while opening the document again.", e));
    }
  } catch (...) {
    // Nothing more to do: the document stays closed.
  }
}

long deliverDocument(ThreadState& s, JVOPDFCoreLib::PDFCore& core, AttemptGuard& attempt, bool toMemory,
                     const wchar_t* filename, unsigned char** data, unsigned* size) {
  if (toMemory) {
    *data = newArray(s.outputBuffer);
    *size = static_cast<unsigned>(s.outputBuffer.size());
  } else {
    core.WriteFile(filename);
  }
  log(LogDebug, L"Closing PDF file");
  // Disarmed only after the output was copied or written, so an exception before this still
  // reopens the document.
  attempt.Disarm();
  closeDocument();
  // Swapping with a temporary frees the capacity, which clear() would keep.
  std::vector<unsigned char>().swap(s.outputBuffer);
  return JVOPDF_OK;
}

}  // namespace VelmarkPrivat
