#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

std::string& Utils::StringReplaceAll(std::string& text, std::string what, std::string with) {
  if (what.empty()) return text;
  if (with.find(what) != std::string::npos) return TextUtils::StringReplaceAll(text, what, with);
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

std::wstring Utils::ConvTime_t(const char* format, const time_t* t, bool local) {
  std::wstring text = TextUtils::ConvTime_t(format, t, local);
  if (text.size() > 79) text.resize(79);
  return text;
}

}  // namespace JVOOcsp2Lib
