// String, character-set, hex and time helpers of the OCSP library: the shared
// text functions, with the OCSP library's own replacement rule and time-text
// length.
#pragma once

#include <ctime>
#include <string>

#include "jvo/classlib/TextUtils.h"

namespace JVOOcsp2Lib {

class Utils : public JVOClassLib::TextUtils {
 public:
  ~Utils() override {}
  using TextUtils::Bignum2HexStr;

  // Each search restarts at the replacement, so the new text together with
  // what follows it can match again. An empty `what` changes nothing; a
  // `with` that holds `what` resumes behind the inserted text (the restart
  // would never end).
  static std::string& StringReplaceAll(std::string& text, std::string what, std::string with);

  static std::wstring ConvTime_t(const time_t* t, bool local) { return TextUtils::ConvTime_t(t, local); }
  // strftime in UTC or local time, cut to its first 79 characters.
  static std::wstring ConvTime_t(const char* format, const time_t* t, bool local);
};

}  // namespace JVOOcsp2Lib
