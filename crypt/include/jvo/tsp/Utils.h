// String, character-set, hexadecimal and time functions of the time-stamp library.
#pragma once

#include "jvo/classlib/TextUtils.h"

namespace JVOTsp2Lib {

class Utils : public JVOClassLib::TextUtils {
 public:
  ~Utils() override {}
};

}  // namespace JVOTsp2Lib
