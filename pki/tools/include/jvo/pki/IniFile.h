// An INI text in memory: the class libraries' INI model (jvo/classlib/IniFile.h) under the PKI
// library's names. Names match without regard to ASCII letter case (strcasecmp) and are stored
// trimmed of blanks and tabs; values are kept byte for byte. Saved files list sections and keys in
// that order, "[name]" and "key=value" lines ended by LF; comments and blank lines are not kept.
// Lines beginning with '#' or ';' get no special meaning: with an "=" inside a section they are
// keys.
#pragma once

#include <string>

#include "jvo/classlib/IniFile.h"

namespace JVOPkiLib {

struct PkiIniTraits {
  static constexpr bool kCommentLines = false;
  struct SectionNames {
    using TIniKey = JVOClassLib::BasicIniKey<PkiIniTraits>;
  };
  struct FileNames {
    using TIniSection = JVOClassLib::BasicIniSection<PkiIniTraits>;
    using TIniMerge = JVOClassLib::BasicIniMerge<PkiIniTraits>;
  };
};

class TIniFile : public JVOClassLib::BasicIniFile<PkiIniTraits> {};

// Trim by a set of characters; an empty set changes nothing.
std::string& RTrim(std::string& text, const std::string& set);
std::string& LTrim(std::string& text, const std::string& set);
std::string& Trim(std::string& text, const std::string& set);
// Through the C library's conversions of the current locale; as many units as the source, those
// left unconverted zero.
std::string wstr_to_str(const std::wstring& text);
std::wstring str_to_wstr(const std::string& text);

}  // namespace JVOPkiLib
