// Narrow (UTF-8) and wide (UTF-32) strings of the crypto library.
#pragma once

#include "jvo/classlib/StlString.h"

namespace JVOCrypt2Lib {

struct StringTag {
  static constexpr unsigned kStringFeatures = JVOClassLib::kStringAssignN;
};

using StlString = JVOClassLib::BasicStlString<char, StringTag>;
using StlStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

}  // namespace JVOCrypt2Lib
