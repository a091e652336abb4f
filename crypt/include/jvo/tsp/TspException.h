// The one error type of the time-stamp library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/tsp/StlString.h"

namespace JVOTsp2Lib {

struct TspExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

// Codes 101-138; the same numbers mean other things in the crypto library.
using TspException = JVOClassLib::DescribedException<TspExceptionTag>;

}  // namespace JVOTsp2Lib
