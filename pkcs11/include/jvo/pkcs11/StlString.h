// Narrow (UTF-8) and wide (UTF-32) strings of the token library.
#pragma once

#include "jvo/classlib/StlString.h"

namespace JVOPKCS11Lib {

struct StringTag {
  static constexpr unsigned kStringFeatures = JVOClassLib::kStringAppendN;
};

using StlString = JVOClassLib::BasicStlString<char, StringTag>;
using StlStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

}  // namespace JVOPKCS11Lib
