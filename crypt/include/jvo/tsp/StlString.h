// Narrow (UTF-8) and wide (UTF-32) strings of the time-stamp library.
#pragma once

#include "jvo/classlib/StlString.h"

namespace JVOTsp2Lib {

struct StringTag {
  static constexpr unsigned kStringFeatures = JVOClassLib::kStringAssignN | JVOClassLib::kStringICompare;
};

using StlString = JVOClassLib::BasicStlString<char, StringTag>;
using StlStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

}  // namespace JVOTsp2Lib
