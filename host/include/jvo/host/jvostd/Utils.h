// Conversions of the host's containers library.
#pragma once

#include <cstddef>

#include "jvo/host/jvostd/Strings.h"

namespace jvostd {

class Utils {
 public:
  virtual ~Utils() {}
  // iconv from fromCode to UTF-32LE; length 0 means the whole text. Null, empty or a failed
  // conversion gives the empty string.
  static JVOStringW MultiByte2WideChar(const char* text, size_t length, const char* fromCode);
  static JVOStringW MultiByte2WideChar(const JVOString& text, const char* fromCode);
};

}  // namespace jvostd
