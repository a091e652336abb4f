// The per-object logger of the class libraries over OpenSSL, written once.
//
// Each library names its own logger through a traits type:
//
//   struct Traits {
//     using String = ...;   // the library's StlString
//     using WString = ...;  // the library's StlStringW
//     using Utils = ...;    // the library's Utils (BasicUtils)
//     static const wchar_t* RootName();   // e.g. L"JVOOcsp2"
//     static JVO_LogDomain& Domain();     // the library's logging state
//   };
//   using OcspLogger = JVOClassLib::BasicLogger<OcspLoggerTraits>;
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>

#include <string>

#include "jvo/LogHelper.h"

namespace JVOClassLib {

template <class Traits>
class BasicLogger : public JVO_LogHelper {
 public:
  explicit BasicLogger(const wchar_t* component) : JVO_LogHelper(component, Traits::Domain()) {}
  explicit BasicLogger(const typename Traits::WString& component)
      : JVO_LogHelper(component.c_str(), Traits::Domain()) {}

  // Installs the table and the library's root name; loggers made before
  // stay as they are.
  static int Initialize(const JVO_LogInterface* table) {
    Traits::Domain().InitInterface(table);
    Traits::Domain().InitRootName(Traits::RootName());
    return 1;
  }

  // Logs the prefix and OpenSSL's error queue as one ERROR line, then empties
  // the queue (always). Callers that need the last error read it first.
  void ErrorsOpenSSL(const typename Traits::String& prefix) const {
    BIO* bio = prefix.empty() ? nullptr : BIO_new(BIO_s_mem());
    if (bio) {
      BIO_puts(bio, prefix.c_str());
      BIO_puts(bio, " openssl errors:\n");
      ERR_print_errors(bio);
      const char* data = nullptr;
      const long size = BIO_get_mem_data(bio, &data);
      // More than the prefix line alone (with its terminating NUL).
      if (size + 1 > 18) {
        const std::wstring text =
            Traits::Utils::MultiByte2WideChar(std::string(data, static_cast<size_t>(size)), "UTF-8");
        if (!text.empty()) Error(text.c_str());
      }
      BIO_free(bio);
    }
    ERR_clear_error();
  }
};

}  // namespace JVOClassLib
