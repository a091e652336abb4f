// String, character-set, hex and time helpers of the OCSP library.
#pragma once

#include "jvo/classlib/Utils.h"

namespace JVOOcsp2Lib {

struct UtilsTraits {
  static constexpr bool kReplaceRescans = true;
  static constexpr size_t kTimeTextMax = 79;
};

using Utils = JVOClassLib::BasicUtils<UtilsTraits>;

}  // namespace JVOOcsp2Lib
