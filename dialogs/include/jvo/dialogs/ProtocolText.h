// Texts of the dialogs' protocol read the same way by the applications and the libraries.
#pragma once

#include <string>
#include <vector>

namespace JVODialogs {

// The leading integer of a text as a C-style reader takes it: blanks skipped, an optional sign,
// the digits up to the first other character, clamped to int; 0 without digits.
int LeadingInt(const std::string& text);

// A reply line split at every single blank, empty elements kept ("a  b" gives "a", "", "b").
std::vector<std::string> SplitElements(const std::string& reply);

// The file-name extensions a "-fileFilter" allows; an empty list allows every type. Items are
// separated by "|", each names its extensions between "(" and ")", comma-separated; "*" allows
// everything, and each item starts the list anew, so the last one decides. Throws
// std::out_of_range for an item without parentheses.
std::vector<std::string> getFileTypesFromString(const std::string& filter);

}  // namespace JVODialogs
