// The exceptions of the host's own containers: a code and a wide message, described by the
// concrete type. Not derived from std::exception.
#pragma once

#include "jvo/host/jvostd/Strings.h"

namespace jvostd {

class JVOException {
 public:
  // A null message gives the empty message.
  JVOException(int code, const wchar_t* message) : m_nCode(code), m_sMessage(message ? message : L"") {}
  JVOException(const JVOException& other) = default;
  virtual ~JVOException() {}

  void Copy(const JVOException& other) {
    m_nCode = other.m_nCode;
    m_sMessage = other.m_sMessage;
  }

  int GetErrorNumber() const { return m_nCode; }
  const JVOStringW& GetMessage() const { return m_sMessage; }

  virtual JVOStringW GetErrorDescription() const = 0;
  // "<class> (ErrorNumber: <code>, ErrorMessage: <message>, ErrorDescription: <description>)",
  // with "<no message>" and "<no description>" for empty parts.
  virtual JVOStringW ToString() const;
  // The demangled name of the dynamic type, with its namespace.
  JVOString GetClassName() const;

 private:
  int m_nCode;
  JVOStringW m_sMessage;
};

// The containers' error codes.
enum StdLibErrorCode : int {
  STDLIB_OUT_OF_BOUNDS = 100,  // an index or position outside the elements
  STDLIB_OUT_OF_MEMORY = 101,  // no storage
};

// What the containers throw (StdLibErrorCode).
class StdLibException : public JVOException {
 public:
  StdLibException(int code, const wchar_t* message) : JVOException(code, message) {}
  JVOStringW GetErrorDescription() const override;

  [[noreturn]] static void Throw(int code) { throw StdLibException(code, nullptr); }
};

}  // namespace jvostd
