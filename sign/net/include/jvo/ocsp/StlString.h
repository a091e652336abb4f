// Narrow (UTF-8) and wide (UTF-32) strings of the OCSP library.
#pragma once

#include "jvo/classlib/StlString.h"

namespace JVOOcsp2Lib {

struct StringTag {
  static constexpr unsigned kStringFeatures = 0;
};

using StlString = JVOClassLib::BasicStlString<char, StringTag>;
using StlStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

}  // namespace JVOOcsp2Lib
