// The one check of OpenSSL's answers in the crypto and time-stamp libraries: a failed call is
// reported alike everywhere. What OpenSSL queued for it is dropped, or written after the message
// as the ERROR line of the class's logger; the queue is left empty, and the library's exception is
// raised with the code and detail.
//
//   m_pCrl = Checked(d2i_X509_CRL(nullptr, &p, size), CRYPT_ASN1_DECODING_ERROR);
//   if (CMS_SignerInfo_verify(si) <= 0)
//     CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CMS_SignerInfo_verify failed.", code);
//
// An answer that is no failure (an empty certificate set, a certificate a store holds already)
// is followed by ERR_clear_error() where the call is made, with the reason beside it.
#pragma once

#include <openssl/err.h>

#include <cstring>
#include <string>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/TspLogger.h"

namespace JVOCrypt2Lib {

// What becomes of the entries a failed call left on OpenSSL's error queue.
enum class OpenSSLQueue {
  Drop,  // emptied
  Log,   // written after the message in the ERROR line, then emptied
};

namespace detail {

template <class Exception>
[[noreturn]] void RaiseAfterCall(int code, const wchar_t* detail) {
  ERR_clear_error();
  Exception::Throw(code, detail);
}

template <class Exception, class Logger>
[[noreturn]] void RaiseAfterCall(const Logger& log, OpenSSLQueue queue, const char* message, int code,
                                 const wchar_t* detail) {
  if (log.IsError()) {
    if (queue == OpenSSLQueue::Log)
      log.ErrorsOpenSSL(message);
    else
      log.Error(std::wstring(message, message + std::strlen(message)).c_str());
  }
  RaiseAfterCall<Exception>(code, detail);
}

}  // namespace detail

// A failed OpenSSL call of a class without a logger: the queue is emptied and code raised.
[[noreturn]] inline void CallFailed(int code, const wchar_t* detail = nullptr) {
  detail::RaiseAfterCall<CryptException>(code, detail);
}

// A failed OpenSSL call of a class with a logger: first one ERROR line (when that level is on).
[[noreturn]] inline void CallFailed(const CryptLogger& log, OpenSSLQueue queue, const char* message, int code,
                                    const wchar_t* detail = nullptr) {
  detail::RaiseAfterCall<CryptException>(log, queue, message, code, detail);
}

// The answer of a call whose null (or 0) answer is its failure, which raises as CallFailed(code).
template <class T>
T Checked(T answer, int code, const wchar_t* detail = nullptr) {
  if (!answer) CallFailed(code, detail);
  return answer;
}

}  // namespace JVOCrypt2Lib

namespace JVOTsp2Lib {

using JVOCrypt2Lib::OpenSSLQueue;

// As the crypto library's, with TspException.
[[noreturn]] inline void CallFailed(int code, const wchar_t* detail = nullptr) {
  JVOCrypt2Lib::detail::RaiseAfterCall<TspException>(code, detail);
}

[[noreturn]] inline void CallFailed(const TspLogger& log, OpenSSLQueue queue, const char* message, int code,
                                    const wchar_t* detail = nullptr) {
  JVOCrypt2Lib::detail::RaiseAfterCall<TspException>(log, queue, message, code, detail);
}

template <class T>
T Checked(T answer, int code, const wchar_t* detail = nullptr) {
  if (!answer) CallFailed(code, detail);
  return answer;
}

}  // namespace JVOTsp2Lib
