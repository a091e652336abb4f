// The signing library's INI reader: the class libraries' INI model under its own names. Lines
// beginning with '#' or ';' are comments.
#pragma once

#include "jvo/classlib/IniFile.h"

namespace PenwickLib {

struct PenwickIniTraits {
  static constexpr bool kCommentLines = true;
  struct SectionNames {
    using IniKey = JVOClassLib::BasicIniKey<PenwickIniTraits>;
  };
  struct FileNames {
    using IniSection = JVOClassLib::BasicIniSection<PenwickIniTraits>;
    using IniMerge = JVOClassLib::BasicIniMerge<PenwickIniTraits>;
  };
};

class IniFile : public JVOClassLib::BasicIniFile<PenwickIniTraits> {};

// The machine's settings file into ini; false when it is not there or cannot be read as a file
// (logged, with the reason).
bool LoadSettingsFile(IniFile& ini);

}  // namespace PenwickLib
