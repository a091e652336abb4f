// The host's narrow (bytes) and wide (32-bit) strings: the class libraries' string with the
// standard-library-like members.
#pragma once

#include "jvo/classlib/StlString.h"

namespace jvostd {

struct StringTag {
  static constexpr unsigned kStringFeatures =
      JVOClassLib::kStringAssignN | JVOClassLib::kStringAppendN | JVOClassLib::kStringICompare |
      JVOClassLib::kStringStd;
};

using JVOString = JVOClassLib::BasicStlString<char, StringTag>;
using JVOStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

}  // namespace jvostd
