/*
 * Builds the printable form of exceptions and converts narrow text to wide strings. ToString joins
 * the class name, number, message and description into one line, using the converter here for the
 * class name.
 */
#include "jvo/host/jvostd/Exception.h"
#include "jvo/host/jvostd/Utils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "jvo/host/UtilBase.h"

namespace jvostd {

JVOString JVOException::GetClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the raw type name is used instead. The demangler allocates its result
  // with malloc, hence the free below, which also accepts null.
  JVOString name(status == 0 && demangled ? demangled : mangled);
  std::free(demangled);
  return name;
}

JVOStringW JVOException::ToString() const {
  const JVOString className = GetClassName();
  JVOStringW text = Utils::MultiByte2WideChar(className, "UTF-8");
  text += L" (ErrorNumber: ";
  text += std::to_wstring(m_nCode).c_str();
  text += L", ErrorMessage: ";
  // Empty fields get a placeholder, so the line keeps its shape: (ErrorNumber: 5, ErrorMessage:
  // <no message>, ErrorDescription: Out of bounds.).
  text += m_sMessage.empty() ? L"<no message>" : m_sMessage.c_str();
  text += L", ErrorDescription: ";
  const JVOStringW description = GetErrorDescription();
  text += description.empty() ? L"<no description>" : description.c_str();
  text += L")";
  return text;
}

JVOStringW StdLibException::GetErrorDescription() const {
  switch (GetErrorNumber()) {
    case STDLIB_OUT_OF_BOUNDS:
      return L"Out of bounds.";
    case STDLIB_OUT_OF_MEMORY:
      return L"Out of memory.";
    default: return L"Unknown error.";
  }
}

JVOStringW Utils::MultiByte2WideChar(const char* text, size_t length, const char* fromCode) {
  // A leading zero character counts as empty text, whatever length says.
  if (!text || !*text) return JVOStringW();
  return JVOStringW(jvo::hostutil::UtilBase::MultiByte2WideChar(text, length, fromCode).c_str());
}

JVOStringW Utils::MultiByte2WideChar(const JVOString& text, const char* fromCode) {
  if (text.empty()) return JVOStringW();
  return MultiByte2WideChar(text.c_str(), text.length(), fromCode);
}

}  // namespace jvostd
