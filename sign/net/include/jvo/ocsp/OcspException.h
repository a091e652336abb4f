// The one error type of the OCSP library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

struct OcspExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

// Codes 101-138; the same numbers mean other things in the crypto and
// time-stamp libraries.
using OcspException = JVOClassLib::DescribedException<OcspExceptionTag>;

}  // namespace JVOOcsp2Lib
