// The INI text model of the class libraries, written once: sections of named keys with text
// values, read from a stream or a file (replacing or merging) and written back. Names match
// without regard to ASCII letter case (strcasecmp) and are stored trimmed of blanks and tabs as
// first given; values are kept byte for byte. Saved files list sections and keys in that order,
// "[name]" and "key=value" lines ended by LF; blank lines and comments are not kept.
//
// Each library names its classes through traits:
//
//   struct Traits {
//     static constexpr bool kCommentLines;  // lines beginning with '#' or ';' are comments
//     struct FileNames;                     // base of the file: the library's nested names
//     struct SectionNames;                  // base of a section: the same for keys
//   };
//   class TIniFile : public JVOClassLib::BasicIniFile<PkiIniTraits> { ... };
#pragma once

#include <strings.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "jvo/NamedFile.h"

namespace JVOClassLib {

template <class Traits>
class BasicIniFile;
template <class Traits>
class BasicIniSection;

namespace ini_detail {

inline bool Less(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// Names are stored and looked up without blanks and tabs at their ends.
inline std::string Trimmed(const std::string& name) {
  const size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// Orders owned objects by their names, and finds them by a name.
template <class T>
struct NameLess {
  using is_transparent = void;
  bool operator()(const T* a, const T* b) const { return Less(a->m_name, b->m_name); }
  bool operator()(const T* a, const std::string& b) const { return Less(a->m_name, b); }
  bool operator()(const std::string& a, const T* b) const { return Less(a, b->m_name); }
};

}  // namespace ini_detail

template <class Traits>
class BasicIniKey {
 public:
  BasicIniKey(BasicIniSection<Traits>* section, const std::string& name) : m_section(section), m_name(name) {}

  std::string GetKeyName() const { return m_name; }
  std::string GetValue() const { return m_value; }
  void SetValue(const std::string& value) { m_value = value; }
  // False when the section holds a key of that name already (this one included).
  bool SetKeyName(std::string name);

 private:
  friend class BasicIniFile<Traits>;
  friend class BasicIniSection<Traits>;
  friend struct ini_detail::NameLess<BasicIniKey>;
  BasicIniSection<Traits>* m_section;
  std::string m_name;
  std::string m_value;
};

template <class Traits>
class BasicIniSection : public Traits::SectionNames {
 public:
  using Key = BasicIniKey<Traits>;
  using ci_less_a = ini_detail::NameLess<Key>;
  using KeySet = std::set<Key*, ci_less_a>;

  BasicIniSection(BasicIniFile<Traits>* file, const std::string& name) : m_file(file), m_name(name) {}
  ~BasicIniSection() { RemoveAllKeys(); }
  BasicIniSection(const BasicIniSection&) = delete;
  BasicIniSection& operator=(const BasicIniSection&) = delete;

  std::string GetSectionName() const { return m_name; }
  // False when the file holds a section of that name already (this one included).
  bool SetSectionName(std::string name);

  // The key of that name, made with an empty value when missing.
  Key* AddKey(std::string name) {
    name = ini_detail::Trimmed(name);
    auto found = m_keys.find(name);
    if (found != m_keys.end()) return *found;
    Key* key = new Key(this, name);
    m_keys.insert(key);
    return key;
  }
  Key* GetKey(std::string name) const {
    auto found = m_keys.find(ini_detail::Trimmed(name));
    return found == m_keys.end() ? nullptr : *found;
  }
  void RemoveKey(std::string name) { Erase(m_keys.find(ini_detail::Trimmed(name))); }
  void RemoveKey(Key* key) {
    if (key) Erase(m_keys.find(key->m_name));
  }
  void RemoveAllKeys() {
    for (Key* key : m_keys) delete key;
    m_keys.clear();
  }
  const KeySet& GetKeys() const { return m_keys; }
  std::string GetKeyValue(std::string name) const {
    const Key* key = GetKey(std::move(name));
    return key ? key->GetValue() : std::string();
  }
  void SetKeyValue(std::string name, const std::string& value) { AddKey(std::move(name))->SetValue(value); }

  // The key with exactly that (untrimmed) name, or the end of the set.
  typename KeySet::iterator _find_key(const std::string& name) { return m_keys.find(name); }
  typename KeySet::const_iterator _find_key(const std::string& name) const { return m_keys.find(name); }

 private:
  friend class BasicIniFile<Traits>;
  friend class BasicIniKey<Traits>;
  friend struct ini_detail::NameLess<BasicIniSection>;

  void Erase(typename KeySet::iterator found) {
    if (found == m_keys.end()) return;
    Key* key = *found;
    m_keys.erase(found);
    delete key;
  }

  BasicIniFile<Traits>* m_file;
  std::string m_name;
  KeySet m_keys;
};

// Applied to an input stream, loads it into the file without removing what the file holds.
template <class Traits>
class BasicIniMerge {
 public:
  explicit BasicIniMerge(BasicIniFile<Traits>& file) : m_file(file) {}
  std::istream& operator()(std::istream& in) const {
    m_file.Load(in, true);
    return in;
  }

 private:
  BasicIniFile<Traits>& m_file;
};

template <class Traits>
class BasicIniFile : public Traits::FileNames {
 public:
  using Section = BasicIniSection<Traits>;
  using Key = BasicIniKey<Traits>;
  using ci_less_a = ini_detail::NameLess<Section>;
  using SectionSet = std::set<Section*, ci_less_a>;

  BasicIniFile() = default;
  ~BasicIniFile() { RemoveAllSections(); }
  BasicIniFile(const BasicIniFile&) = delete;
  BasicIniFile& operator=(const BasicIniFile&) = delete;

  // Without merge everything is removed first. A header is "[" ... "]" (blanks after the "]"
  // allowed); a key line has its "=" after the first character; lines before the first header,
  // lines of neither kind and (where the library says so) comment lines are dropped. The value is
  // everything after the first "=", the line's CR and LF removed.
  void Load(std::istream& in, bool merge) {
    if (!merge) RemoveAllSections();
    Section* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(" \t");
      line.erase(0, start == std::string::npos ? line.size() : start);
      const size_t end = line.find_last_not_of("\r\n");
      line.erase(end == std::string::npos ? 0 : end + 1);
      if (line.empty()) continue;
      if (Traits::kCommentLines && (line[0] == '#' || line[0] == ';')) continue;

      const size_t last = line.find_last_not_of(" \t\r\n");
      const size_t equals = line.find('=');
      if (line[0] == '[' && last != std::string::npos && line[last] == ']') {
        current = AddSection(line.substr(1, last > 1 ? last - 1 : 0));
      } else if (equals != std::string::npos && equals != 0 && current) {
        current->AddKey(line.substr(0, equals))->SetValue(line.substr(equals + 1));
      }
    }
  }
  // A file of settings holds a few hundred bytes: one of a mebibyte is none.
  static constexpr uint64_t kFileLimit = uint64_t(1) << 20;
  // False, the model unchanged, when the file cannot be read as a regular file of at most
  // kFileLimit bytes (a FIFO is not waited for, a device not read), with the reason in *why;
  // true once it was read.
  bool Load(const std::string& path, bool merge, std::string* why = nullptr) {
    std::string text;
    if (!jvo::ReadNamedFile(path, kFileLimit, text, why)) return false;
    std::istringstream in(text);
    Load(in, merge);
    return true;
  }
  void Save(std::ostream& out) const {
    for (const Section* section : m_sections) {
      out << '[' << section->m_name << "]\n";
      for (const Key* key : section->m_keys) out << key->m_name << '=' << key->m_value << '\n';
    }
  }
  // True when the file was opened and every byte written and closed: a failed write or close
  // loses data and is never reported as saved.
  bool Save(const std::string& path) const {
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    Save(out);
    out.flush();
    const bool written = out.good();
    out.close();
    return written && !out.fail();
  }

  const SectionSet& GetSections() const { return m_sections; }
  // The section of that name, made empty when missing.
  Section* AddSection(std::string name) {
    name = ini_detail::Trimmed(name);
    auto found = m_sections.find(name);
    if (found != m_sections.end()) return *found;
    Section* section = new Section(this, name);
    m_sections.insert(section);
    return section;
  }
  Section* GetSection(std::string name) const {
    auto found = m_sections.find(ini_detail::Trimmed(name));
    return found == m_sections.end() ? nullptr : *found;
  }
  void RemoveSection(std::string name) { Erase(m_sections.find(ini_detail::Trimmed(name))); }
  void RemoveSection(Section* section) {
    if (section) Erase(m_sections.find(section->m_name));
  }
  void RemoveAllSections() {
    for (Section* section : m_sections) delete section;
    m_sections.clear();
  }
  bool RenameSection(const std::string& oldName, const std::string& newName) {
    Section* section = GetSection(oldName);
    return section && section->SetSectionName(newName);
  }
  bool RenameKey(const std::string& section, const std::string& oldName, const std::string& newName) {
    Section* found = GetSection(section);
    Key* key = found ? found->GetKey(oldName) : nullptr;
    return key && key->SetKeyName(newName);
  }
  // Empty when the section or the key is missing; creates nothing.
  std::string GetKeyValue(const std::string& section, const std::string& key) const {
    const Section* found = GetSection(section);
    return found ? found->GetKeyValue(key) : std::string();
  }
  // Creates the section and the key when missing.
  void SetKeyValue(const std::string& section, const std::string& key, const std::string& value) {
    AddSection(section)->SetKeyValue(key, value);
  }

  typename SectionSet::iterator _find_sec(const std::string& name) { return m_sections.find(name); }
  typename SectionSet::const_iterator _find_sec(const std::string& name) const { return m_sections.find(name); }

 private:
  friend class BasicIniSection<Traits>;

  void Erase(typename SectionSet::iterator found) {
    if (found == m_sections.end()) return;
    Section* section = *found;
    m_sections.erase(found);
    delete section;
  }

  SectionSet m_sections;
};

template <class Traits>
bool BasicIniKey<Traits>::SetKeyName(std::string name) {
  name = ini_detail::Trimmed(name);
  if (!m_section) {
    m_name = name;
    return true;
  }
  auto& keys = m_section->m_keys;
  if (keys.find(name) != keys.end()) return false;
  auto self = keys.find(m_name);
  if (self == keys.end() || *self != this) return false;
  keys.erase(self);
  m_name = name;
  keys.insert(this);
  return true;
}

template <class Traits>
bool BasicIniSection<Traits>::SetSectionName(std::string name) {
  name = ini_detail::Trimmed(name);
  if (!m_file) {
    m_name = name;
    return true;
  }
  auto& sections = m_file->m_sections;
  if (sections.find(name) != sections.end()) return false;
  auto self = sections.find(m_name);
  if (self == sections.end() || *self != this) return false;
  sections.erase(self);
  m_name = name;
  sections.insert(this);
  return true;
}

template <class Traits>
std::ostream& operator<<(std::ostream& out, const BasicIniFile<Traits>& file) {
  file.Save(out);
  return out;
}

template <class Traits>
std::istream& operator>>(std::istream& in, BasicIniFile<Traits>& file) {
  file.Load(in, false);
  return in;
}

template <class Traits>
std::istream& operator>>(std::istream& in, BasicIniMerge<Traits> merge) {
  return merge(in);
}

}  // namespace JVOClassLib
