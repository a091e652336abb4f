// XML property lists (format version 1.0): the values the dialogs' certificate list is made of,
// written and read without a platform serialiser.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace JVODialogs {

class PlistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of a property list. Reals, dates and data are read and kept as their element text;
// the writer writes only strings, integers, booleans, arrays and dictionaries.
class PlistValue {
 public:
  enum class Type { String, Integer, Boolean, Array, Dictionary, Real, Date, Data };

  PlistValue() = default;
  static PlistValue String(std::string text);
  static PlistValue Integer(int64_t value);
  static PlistValue Boolean(bool value);
  static PlistValue Array(std::vector<PlistValue> items = {});
  static PlistValue Dictionary(std::map<std::string, PlistValue> entries = {});
  static PlistValue Other(Type type, std::string text);

  Type type() const { return m_type; }
  // The accessors throw PlistError for a value of another type.
  const std::string& text() const;
  int64_t integer() const;
  bool boolean() const;
  const std::vector<PlistValue>& items() const;
  const std::map<std::string, PlistValue>& entries() const;
  // The entry of a dictionary, or null when it has none.
  const PlistValue* find(const std::string& key) const;

 private:
  Type m_type = Type::String;
  std::string m_text;
  int64_t m_integer = 0;
  bool m_boolean = false;
  std::vector<PlistValue> m_items;
  std::map<std::string, PlistValue> m_entries;
};

// The value as an XML property-list document (dictionary keys in byte order, tab indentation).
// Throws PlistError for a text that is not UTF-8 or holds a character XML 1.0 cannot carry.
std::string WriteXmlPropertyList(const PlistValue& root);

// Reads an XML property-list document (the <plist> element, or a bare value as its root).
// Throws PlistError for anything else, also for nesting deeper than 64 levels.
PlistValue ReadXmlPropertyList(const std::string& document);

}  // namespace JVODialogs
