#include "jvo/pki/IniFile.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>

namespace JVOPkiLib {

namespace {

const char* const kBlanks = " \t";

bool Less(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Trimmed(std::string name) { return Trim(name, kBlanks); }

}  // namespace

// ---- comparisons

bool TIniFile::ci_less_a::operator()(const TIniSection* a, const TIniSection* b) const {
  return Less(a->m_name, b->m_name);
}
bool TIniFile::ci_less_a::operator()(const TIniSection* a, const std::string& b) const {
  return Less(a->m_name, b);
}
bool TIniFile::ci_less_a::operator()(const std::string& a, const TIniSection* b) const {
  return Less(a, b->m_name);
}
bool TIniFile::TIniSection::ci_less_a::operator()(const TIniKey* a, const TIniKey* b) const {
  return Less(a->m_name, b->m_name);
}
bool TIniFile::TIniSection::ci_less_a::operator()(const TIniKey* a, const std::string& b) const {
  return Less(a->m_name, b);
}
bool TIniFile::TIniSection::ci_less_a::operator()(const std::string& a, const TIniKey* b) const {
  return Less(a, b->m_name);
}

// ---- keys

bool TIniFile::TIniSection::TIniKey::SetKeyName(std::string name) {
  name = Trimmed(std::move(name));
  if (!m_section) {
    m_name = name;
    return true;
  }
  KeySet& keys = m_section->m_keys;
  if (keys.find(name) != keys.end()) return false;
  auto self = keys.find(m_name);
  if (self == keys.end() || *self != this) return false;
  keys.erase(self);
  m_name = name;
  keys.insert(this);
  return true;
}

// ---- sections

TIniFile::TIniSection::~TIniSection() { RemoveAllKeys(); }

bool TIniFile::TIniSection::SetSectionName(std::string name) {
  name = Trimmed(std::move(name));
  if (!m_file) {
    m_name = name;
    return true;
  }
  SectionSet& sections = m_file->m_sections;
  if (sections.find(name) != sections.end()) return false;
  auto self = sections.find(m_name);
  if (self == sections.end() || *self != this) return false;
  sections.erase(self);
  m_name = name;
  sections.insert(this);
  return true;
}

TIniFile::TIniSection::TIniKey* TIniFile::TIniSection::AddKey(std::string name) {
  name = Trimmed(std::move(name));
  auto found = m_keys.find(name);
  if (found != m_keys.end()) return *found;
  TIniKey* key = new TIniKey(this, name);
  m_keys.insert(key);
  return key;
}

TIniFile::TIniSection::TIniKey* TIniFile::TIniSection::GetKey(std::string name) const {
  auto found = m_keys.find(Trimmed(std::move(name)));
  return found == m_keys.end() ? nullptr : *found;
}

void TIniFile::TIniSection::RemoveKey(std::string name) {
  auto found = m_keys.find(Trimmed(std::move(name)));
  if (found == m_keys.end()) return;
  TIniKey* key = *found;
  m_keys.erase(found);
  delete key;
}

void TIniFile::TIniSection::RemoveKey(TIniKey* key) {
  if (!key) return;
  auto found = m_keys.find(key->m_name);
  if (found == m_keys.end()) return;
  TIniKey* owned = *found;
  m_keys.erase(found);
  delete owned;
}

void TIniFile::TIniSection::RemoveAllKeys() {
  for (TIniKey* key : m_keys) delete key;
  m_keys.clear();
}

std::string TIniFile::TIniSection::GetKeyValue(std::string name) const {
  const TIniKey* key = GetKey(std::move(name));
  return key ? key->GetValue() : std::string();
}

void TIniFile::TIniSection::SetKeyValue(std::string name, const std::string& value) {
  AddKey(std::move(name))->SetValue(value);
}

TIniFile::TIniSection::KeySet::iterator TIniFile::TIniSection::_find_key(const std::string& name) {
  return m_keys.find(name);
}

TIniFile::TIniSection::KeySet::const_iterator TIniFile::TIniSection::_find_key(
    const std::string& name) const {
  return m_keys.find(name);
}

// ---- file

TIniFile::~TIniFile() { RemoveAllSections(); }

std::istream& TIniFile::TIniMerge::operator()(std::istream& in) const {
  m_file.Load(in, true);
  return in;
}

void TIniFile::Load(std::istream& in, bool merge) {
  if (!merge) RemoveAllSections();
  TIniSection* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    LTrim(line, kBlanks);
    RTrim(line, "\n\r");
    if (line.empty()) continue;

    const size_t last = line.find_last_not_of(" \t\r\n");
    const size_t equals = line.find('=');
    if (line[0] == '[' && last != std::string::npos && line[last] == ']') {
      // The name is what stands between the brackets, also with blanks after the "]".
      current = AddSection(line.substr(1, last > 1 ? last - 1 : 0));
    } else if (equals != std::string::npos && equals != 0) {
      if (!current) continue;  // no section yet
      current->AddKey(line.substr(0, equals))->SetValue(line.substr(equals + 1));
    }
    // Comments and anything else are dropped.
  }
}

bool TIniFile::Load(const std::string& path, bool merge) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  Load(in, merge);
  return true;
}

void TIniFile::Save(std::ostream& out) {
  for (const TIniSection* section : m_sections) {
    out << '[' << section->m_name << "]\n";
    for (const TIniSection::TIniKey* key : section->m_keys) {
      out << key->m_name << '=' << key->m_value << '\n';
    }
  }
}

bool TIniFile::Save(const std::string& path) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  Save(out);
  out.flush();
  const bool written = out.good();
  out.close();
  // A failed write or close loses data: never report it as saved.
  return written && !out.fail();
}

TIniFile::TIniSection* TIniFile::AddSection(std::string name) {
  name = Trimmed(std::move(name));
  auto found = m_sections.find(name);
  if (found != m_sections.end()) return *found;
  TIniSection* section = new TIniSection(this, name);
  m_sections.insert(section);
  return section;
}

TIniFile::TIniSection* TIniFile::GetSection(std::string name) const {
  auto found = m_sections.find(Trimmed(std::move(name)));
  return found == m_sections.end() ? nullptr : *found;
}

void TIniFile::RemoveSection(std::string name) {
  auto found = m_sections.find(Trimmed(std::move(name)));
  if (found == m_sections.end()) return;
  TIniSection* section = *found;
  m_sections.erase(found);
  delete section;
}

void TIniFile::RemoveSection(TIniSection* section) {
  if (!section) return;
  auto found = m_sections.find(section->m_name);
  if (found == m_sections.end()) return;
  TIniSection* owned = *found;
  m_sections.erase(found);
  delete owned;
}

void TIniFile::RemoveAllSections() {
  for (TIniSection* section : m_sections) delete section;
  m_sections.clear();
}

bool TIniFile::RenameSection(const std::string& oldName, const std::string& newName) {
  TIniSection* section = GetSection(oldName);
  return section && section->SetSectionName(newName);
}

bool TIniFile::RenameKey(const std::string& sectionName, const std::string& oldName,
                         const std::string& newName) {
  TIniSection* section = GetSection(sectionName);
  if (!section) return false;
  TIniSection::TIniKey* key = section->GetKey(oldName);
  return key && key->SetKeyName(newName);
}

std::string TIniFile::GetKeyValue(const std::string& sectionName, const std::string& key) const {
  const TIniSection* section = GetSection(sectionName);
  return section ? section->GetKeyValue(key) : std::string();
}

void TIniFile::SetKeyValue(const std::string& sectionName, const std::string& key,
                           const std::string& value) {
  AddSection(sectionName)->SetKeyValue(key, value);
}

TIniFile::SectionSet::iterator TIniFile::_find_sec(const std::string& name) {
  return m_sections.find(name);
}

TIniFile::SectionSet::const_iterator TIniFile::_find_sec(const std::string& name) const {
  return m_sections.find(name);
}

std::ostream& operator<<(std::ostream& out, TIniFile& file) {
  file.Save(out);
  return out;
}

std::istream& operator>>(std::istream& in, TIniFile& file) {
  file.Load(in, false);
  return in;
}

std::istream& operator>>(std::istream& in, TIniFile::TIniMerge merge) { return merge(in); }

// ---- free string functions

std::string& RTrim(std::string& text, const std::string& set) {
  if (set.empty()) return text;
  const size_t last = text.find_last_not_of(set);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string& LTrim(std::string& text, const std::string& set) {
  if (set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  text.erase(0, first == std::string::npos ? text.size() : first);
  return text;
}

std::string& Trim(std::string& text, const std::string& set) { return LTrim(RTrim(text, set), set); }

std::string wstr_to_str(const std::wstring& text) {
  std::string out(text.size(), '\0');
  if (!text.empty()) std::wcstombs(&out[0], text.c_str(), out.size());
  return out;
}

std::wstring str_to_wstr(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  if (!text.empty()) std::mbstowcs(&out[0], text.c_str(), out.size());
  return out;
}

}  // namespace JVOPkiLib
