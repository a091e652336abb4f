// Three-language texts of the token library's error codes.
#pragma once

#include <map>

#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPKCS11Lib {

struct ErrorMessageRow {
  int code;
  const wchar_t* text[3];  // indexed by Language::LangID
};

extern const ErrorMessageRow g_err_msgs[87];
extern const ErrorMessageRow g_unknown_err_msg;  // code -1: matches no code

// Process-wide, built on first use from g_err_msgs, read-only afterwards.
class Resource {
 public:
  static const Resource& GetInstance();

  // Any language other than 0, 1 or 2 reads as English; a code without a
  // row gives the unknown-error text.
  StlStringW GetErrorDescription(int code, Language::LangID lang) const;

  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

 private:
  Resource();
  std::map<int, const ErrorMessageRow*> m_rows;
};

}  // namespace JVOPKCS11Lib
