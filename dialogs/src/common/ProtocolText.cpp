/*
 * Converts between the flat texts exchanged with a dialog program and C++ values, in free
 * functions that share no state. Numbers, blank-separated replies and file filters are only
 * parsed, while standard input records have both an encoder and a decoder that must agree on one
 * format. Malformed input is treated differently by each: LeadingInt falls back to a number,
 * getFileTypesFromString throws, and DecodeStdinArguments returns false with a reason.
 */
#include "jvo/dialogs/ProtocolText.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace JVODialogs {

// Text after the digits is ignored and missing digits give 0: "12abc" is 12, "abc" is 0. Values
// outside the int range are clamped to its ends.
int LeadingInt(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\n\r\f\v");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping just past the range keeps the long long from overflowing on a long run of digits.
    // 2147483648 itself does not stop the loop, since it is valid after a minus.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::vector<std::string> SplitElements(const std::string& reply) {
  std::vector<std::string> parts;
  // Room for every element first: a reply may carry a password, and a growing vector would
  // leave copies of short elements behind.
  parts.reserve(static_cast<size_t>(std::count(reply.begin(), reply.end(), ' ')) + 1);
  size_t start = 0;
  for (;;) {
    size_t blank = reply.find(' ', start);
    // Adjacent blanks give an empty element, so positions are kept: "a  b" becomes "a", "" and
    // "b". An empty reply gives one empty element.
    parts.push_back(reply.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos) return parts;
    start = blank + 1;
  }
}

std::vector<std::string> getFileTypesFromString(const std::string& filter) {
  std::vector<std::string> types;
  if (filter.empty()) return types;
  size_t start = 0;
  for (;;) {
    size_t bar = filter.find('|', start);
    std::string item = filter.substr(start, bar == std::string::npos ? bar : bar - start);
    // The item split at "(" and ")": its second piece is the text inside the parentheses.
    size_t open = item.find_first_of("()");
    if (open == std::string::npos)
      throw std::out_of_range("file filter item without parentheses: " + item);
    size_t close = item.find_first_of("()", open + 1);
    std::string inside =
        item.substr(open + 1, close == std::string::npos ? close : close - open - 1);
    // Each item starts the list anew, so the last item decides.
    types.clear();
    size_t from = 0;
    for (;;) {
      size_t comma = inside.find(',', from);
      std::string ext = inside.substr(from, comma == std::string::npos ? comma : comma - from);
      size_t b = ext.find_first_not_of(" \t");
      size_t e = ext.find_last_not_of(" \t");
      ext = b == std::string::npos ? std::string() : ext.substr(b, e - b + 1);
      // A lone "*" in any item reached ends the parsing with an empty list, the same result as for
      // an empty filter.
      if (ext == "*") return {};
      if (!ext.empty()) types.push_back(ext);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return types;
}

std::string EncodeStdinArguments(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string input;
  for (const auto& v : values) {
    // The length counts bytes and nothing follows the value: key "k" with value "a b" becomes "k
    // 3", a newline, then "a b". Values may thus contain blanks and newlines, but keys must not.
    input += v.first + " " + std::to_string(v.second.size()) + "\n";
    input += v.second;
  }
  return input;
}

// Each listed key must occur exactly once, in any order. The output map is replaced only on
// success.
bool DecodeStdinArguments(const std::string& input, const std::vector<std::string>& keys,
                          std::map<std::string, std::string>& values, std::string& reason) {
  std::map<std::string, std::string> read;
  size_t at = 0;
  while (at < input.size()) {
    const size_t end = input.find('\n', at);
    const size_t blank = input.find(' ', at);
    // A blank beyond the newline belongs to a value or a later record, not to this header.
    if (end == std::string::npos || blank == std::string::npos || blank > end) {
      reason = "a record without its key and length";
      return false;
    }
    const std::string key = input.substr(at, blank - at);
    const std::string digits = input.substr(blank + 1, end - blank - 1);
    // Nineteen digits always fit in 64 bits, so stoull cannot throw.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
      reason = "the record of " + key + " has no length";
      return false;
    }
    const unsigned long long length = std::stoull(digits);
    // Comparing with the bytes left avoids adding an unchecked length to a position, which could
    // wrap around.
    if (length > input.size() - end - 1) {
      reason = "the record of " + key + " is cut short";
      return false;
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end() || read.count(key)) {
      reason = "an unexpected record " + key;
      return false;
    }
    read[key] = input.substr(end + 1, static_cast<size_t>(length));
    at = end + 1 + static_cast<size_t>(length);
  }
  for (const std::string& key : keys)
    if (!read.count(key)) {
      reason = "no record of " + key;
      return false;
    }
  values.swap(read);
  return true;
}

}  // namespace JVODialogs
