// What PAdES signing and the signature time stamps share: the time-stamp server's credentials,
// the arrays handed to callers and the reports of hash algorithms.
#pragma once

#include <cstddef>
#include <vector>

#include "ThreadState.h"

namespace VelmarkPrivat {

// The time-stamp client and its HTTP client are there; else logs "TspClient or HttpClient
// missing." and returns false.
bool hasTimeStampTransport(const ThreadState& s);

// Gives the HTTP client the credentials of the current authentication method only: user name and
// password for method 1, the client certificate for methods 2 and 3, nothing for 0. Whatever an
// earlier request carried is taken away first.
void handOverCredentials(ThreadState& s);

// A new[] array holding a copy of the bytes (released with JVOPDF_FreeMemoryFile).
unsigned char* newArray(const unsigned char* data, size_t size);
inline unsigned char* newArray(const std::vector<unsigned char>& bytes) {
  return newArray(bytes.data(), bytes.size());
}

// 0 when verification decodes the signature value; else logs why not and returns
// JVOPDF_E_ADD_CERTIFICATE: a value with more certificates than verification reads is not written.
long checkVerifiable(const unsigned char* value, size_t size);

// The JVOPadesLib::hashAlg value (4 SHA-1 ... 8 SHA-512) of an internal hash code; 0 for others.
int reportedHash(int internalCode);

// Opens the document again from its source after an attempt that did not complete; a failure to
// open is only logged (the caller's result is the attempt's).
void reopenAfterFailedAttempt() noexcept;

// Armed once the output has been given to the PDF core: an attempt that ends without disarming
// it (a value that did not fit, a failure) opens the document again, which drops the partial
// output (a temporary file beside the target) at once and leaves the document as it was.
class AttemptGuard {
 public:
  AttemptGuard() = default;
  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;
  ~AttemptGuard() {
    if (m_armed) reopenAfterFailedAttempt();
  }
  void Arm() { m_armed = true; }
  void Disarm() { m_armed = false; }

 private:
  bool m_armed = false;
};

// The end of a signing or stamping that succeeded: the written document goes to the caller (a
// new[] array in data and size, or the file), the attempt is disarmed, the document closed and
// the output buffer released. Returns JVOPDF_OK.
long deliverDocument(ThreadState& s, JVOPDFCoreLib::PDFCore& core, AttemptGuard& attempt, bool toMemory,
                     const wchar_t* filename, unsigned char** data, unsigned* size);

}  // namespace VelmarkPrivat
