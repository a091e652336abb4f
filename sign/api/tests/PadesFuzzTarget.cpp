/*
 * Feeds one input through the signature-reading calls of the PDF library and aborts wherever a
 * result breaks the promises checked here, so that a fuzzer sees a broken promise as a crash. A
 * refusal by the library is an ordinary outcome and just skips what depends on it. Results flow
 * through the Touch overloads into a volatile sum, which keeps the reads from being optimised
 * away.
 */
#include "PadesFuzzTarget.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/Process.h"

namespace sign_api_test {

namespace {

// Everything read is summed here, so that each byte a result points to is touched.
volatile unsigned long g_sink;

void Touch(const wchar_t* text) {
  if (!text) std::abort();  // texts are never NULL
  g_sink = g_sink + std::wcslen(text);
}

void Touch(const char* text) {
  if (!text) std::abort();
  g_sink = g_sink + std::string(text).size();
}

// The pointer must be null exactly when the length is 0; the loop then reads up to the last byte
// claimed, so a length that is too large shows under a memory checker.
void Touch(const unsigned char* bytes, int length) {
  if ((bytes == nullptr) != (length == 0) || length < 0) std::abort();
  for (int i = 0; i < length; ++i) g_sink = g_sink + bytes[i];
}

void TouchInfoText(unsigned int code) {
  wchar_t text[512];
  // Counted in characters, not bytes: 512 here.
  unsigned int length = sizeof text / sizeof text[0];
  if (JVOPDF_GetVerificationAdditionalInfoText(code, text, &length, 2) == 0) Touch(text);
}

}  // namespace

int PadesFuzzOne(const uint8_t* data, size_t size) {
  static const std::string trusted =
      jvo_testkit::ReadFile(JVO_SOURCE_DIR "/sign/api/tests/fixtures/pades/trusted.pem");
  // A larger size would be cut by the cast to unsigned int below.
  if (size > UINT_MAX || JVOPDF_SetTrustedCerts(trusted.c_str()) != 0) return 0;
  if (JVOPDF_OpenFileFromMemory(data, static_cast<unsigned int>(size)) != 0) return 0;
  int isSigned = -1;
  if (JVOPDF_IsSigned(&isSigned) == 0 && isSigned != 0 && isSigned != 1) std::abort();

  int status = -1;
  JVOPDF_DocumentProperties document{};
  if (JVOPDF_Verify(&status, &document, 0) == 0) {
    if (status < 1 || status > 7 || document.signatureCount < 1) std::abort();
    // Runs one past the end on purpose: with 2 signatures, indexes 0 and 1 must succeed and 2 must
    // be refused.
    for (int i = 0; i <= document.signatureCount; ++i) {
      JVOPDF_SignatureProperties p{};
      const long rc = JVOPDF_GetSignatureProperties(i, &p);
      if ((rc == 0) != (i < document.signatureCount)) std::abort();
      if (rc != 0) continue;
      for (const wchar_t* text : {p.location, p.name, p.signatureName, p.reason}) Touch(text);
      Touch(p.serialNumber);
      Touch(p.authorityKeyId);
      Touch(p.signerCertificate, p.signerCertificateLength);
      Touch(p.timeStampToken, p.timeStampTokenLength);
      if ((p.additionalInfo == nullptr) != (p.additionalInfoCount == 0)) std::abort();
      for (int k = 0; k < p.additionalInfoCount; ++k) TouchInfoText(static_cast<unsigned int>(p.additionalInfo[k]));
      g_sink = g_sink + static_cast<unsigned long>(p.profile + p.hashAlgorithm + p.status + p.signingTime +
                                                   p.signatureTime + p.validationTime);
    }
  }

  JVOPDF_SignatureInfo* list = nullptr;
  unsigned int count = 0;
  if (JVOPDF_EnumerateSignatures(&list, &count) == 0) {
    for (unsigned int i = 0; i < count; ++i) {
      Touch(list[i].signerSubject, list[i].signerSubjectLength);
      Touch(list[i].timeStampToken, list[i].timeStampTokenLength);
      g_sink = g_sink + static_cast<unsigned long>(list[i].status + list[i].profile + list[i].hasTimeStamp);
    }
  }
  JVOPDF_FreeSignatureInfo(list, list ? static_cast<int>(count) : 0);
  return 0;
}

}  // namespace sign_api_test
