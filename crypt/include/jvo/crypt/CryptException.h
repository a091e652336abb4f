// The one error type of the crypto library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

struct CryptExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

// Codes 101-151 and 500-505 (CRL clients); GetErrorNumber() is what callers map.
using CryptException = JVOClassLib::DescribedException<CryptExceptionTag>;

}  // namespace JVOCrypt2Lib
