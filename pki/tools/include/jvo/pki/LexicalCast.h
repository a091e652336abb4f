// Number to text (and text to number) through a string stream with its default formatting.
#pragma once

#include <sstream>

namespace JVOPkiLib {

// Writes value and reads back one whitespace-delimited word (a default Target when none).
template <class Target, class Source>
Target lexical_cast(const Source& value) {
  std::stringstream stream;
  stream << value;
  Target result{};
  stream >> result;
  return result;
}

}  // namespace JVOPkiLib
