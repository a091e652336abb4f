// Texts of the dialogs' protocol read the same way by the applications and the libraries.
#pragma once

#include <map>
#include <string>
#include <utility>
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

// Values that must not travel on the command line (every local user can read it, and one
// argument holds at most 128 KiB): the text to sign and its hash. The library names their keys
// after "-argsOnStdin" (comma-separated) and writes the values to the program's standard input,
// each as "<key> <length>\n" and the bytes; the program reads them before anything else.
constexpr const char* kArgsOnStdin = "argsOnStdin";
// The largest input a program accepts (a 48 MiB text, in Base64).
constexpr size_t kMaxStdinArguments = 64u * 1024 * 1024;
std::string EncodeStdinArguments(const std::vector<std::pair<std::string, std::string>>& values);
// The values of the keys listed; false with the reason when the input does not hold exactly
// those records.
bool DecodeStdinArguments(const std::string& input, const std::vector<std::string>& keys,
                          std::map<std::string, std::string>& values, std::string& reason);

}  // namespace JVODialogs
