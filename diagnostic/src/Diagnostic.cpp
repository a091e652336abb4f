#include "jvo/diagnostic/Diagnostic.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "jvo/Iconv.h"

extern "C" std::string messageText;
std::string messageText =
    "<JVODiagnostic version=\"1.0\"><Status>OK</Status><TestLib><Name>JVOFerrowDignostic</Name>"
    "<Version>1.0.0.2</Version></TestLib><Description></Description></JVODiagnostic>";

namespace {

// The wide path as UTF-8; empty when it does not convert.
std::string NarrowPath(const wchar_t* path) {
  std::string narrow;
  if (!jvo::ConvertCharset(path, std::wcslen(path) * sizeof(wchar_t), jvo::kWideCharset, "UTF-8",
                           narrow)) {
    narrow.clear();
  }
  return narrow;
}

int Save(const wchar_t* path) {
  const std::string narrow = NarrowPath(path);
  if (narrow.empty()) return 1;
  std::FILE* file = std::fopen(narrow.c_str(), "wb");
  if (!file) return 1;
  const bool written =
      std::fwrite(messageText.data(), 1, messageText.size(), file) == messageText.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : 1;
}

}  // namespace

extern "C" int JVOFerrowDiagnostic_SaveFile(const wchar_t* path) {
  if (!path || path[0] == L'\0') return 0;
  try {
    return Save(path);
  } catch (...) {
    return 1;
  }
}
