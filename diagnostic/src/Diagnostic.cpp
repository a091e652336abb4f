#include "jvo/diagnostic/Diagnostic.h"

#include <cwchar>
#include <string>

#include "jvo/Iconv.h"
#include "jvo/ReplacingFile.h"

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

// The report is written whole beside the path and only then takes its place: a failure leaves an
// earlier report as it was. A writable report where no file can be made beside it (a folder not
// the caller's, a file mounted onto its path) is overwritten in place.
int Save(const wchar_t* path) {
  const std::string narrow = NarrowPath(path);
  if (narrow.empty()) return 1;
  try {
    jvo::ReplacingFile::Write(narrow, messageText.data(), messageText.size(), true);
  } catch (const jvo::FileError&) {
    return 1;
  }
  return 0;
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
