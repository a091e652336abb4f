// An INI text in memory: sections of named keys with text values. Names match without regard to
// ASCII letter case (strcasecmp) and are stored trimmed of blanks and tabs; values are kept byte
// for byte. Saved files list sections and keys in that order, "[name]" and "key=value" lines
// ended by LF; comments and blank lines are not kept.
#pragma once

#include <iosfwd>
#include <set>
#include <string>

namespace JVOPkiLib {

class TIniFile {
 public:
  class TIniSection;

  struct ci_less_a {
    using is_transparent = void;
    bool operator()(const TIniSection* a, const TIniSection* b) const;
    bool operator()(const TIniSection* a, const std::string& b) const;
    bool operator()(const std::string& a, const TIniSection* b) const;
  };

  class TIniSection {
   public:
    class TIniKey {
     public:
      TIniKey(TIniSection* section, const std::string& name) : m_section(section), m_name(name) {}
      std::string GetKeyName() const { return m_name; }
      std::string GetValue() const { return m_value; }
      void SetValue(const std::string& value) { m_value = value; }
      // False when the section holds a key of that name already (this one included).
      bool SetKeyName(std::string name);

     private:
      friend class TIniFile;
      friend class TIniSection;
      TIniSection* m_section;
      std::string m_name;
      std::string m_value;
    };

    struct ci_less_a {
      using is_transparent = void;
      bool operator()(const TIniKey* a, const TIniKey* b) const;
      bool operator()(const TIniKey* a, const std::string& b) const;
      bool operator()(const std::string& a, const TIniKey* b) const;
    };
    using KeySet = std::set<TIniKey*, ci_less_a>;

    TIniSection(TIniFile* file, const std::string& name) : m_file(file), m_name(name) {}
    ~TIniSection();
    TIniSection(const TIniSection&) = delete;
    TIniSection& operator=(const TIniSection&) = delete;

    std::string GetSectionName() const { return m_name; }
    // False when the file holds a section of that name already (this one included).
    bool SetSectionName(std::string name);

    TIniKey* AddKey(std::string name);
    TIniKey* GetKey(std::string name) const;
    void RemoveKey(std::string name);
    void RemoveKey(TIniKey* key);
    void RemoveAllKeys();
    const KeySet& GetKeys() const { return m_keys; }
    std::string GetKeyValue(std::string name) const;
    void SetKeyValue(std::string name, const std::string& value);

    // The key with exactly that (untrimmed) name, or the end of the set.
    KeySet::iterator _find_key(const std::string& name);
    KeySet::const_iterator _find_key(const std::string& name) const;

   private:
    friend class TIniFile;
    friend class TIniKey;
    TIniFile* m_file;
    std::string m_name;
    KeySet m_keys;
  };

  using SectionSet = std::set<TIniSection*, ci_less_a>;

  // Loads a stream into this file, keeping what it holds.
  class TIniMerge {
   public:
    explicit TIniMerge(TIniFile& file) : m_file(file) {}
    std::istream& operator()(std::istream& in) const;

   private:
    TIniFile& m_file;
  };

  TIniFile() = default;
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // Without merge everything is removed first. Lines before the first header are dropped.
  void Load(std::istream& in, bool merge);
  // False, the model unchanged, when the file cannot be opened; true once it was read.
  bool Load(const std::string& path, bool merge);
  void Save(std::ostream& out);
  // True when the file was opened and every byte written and closed.
  bool Save(const std::string& path);

  const SectionSet& GetSections() const { return m_sections; }
  TIniSection* AddSection(std::string name);
  TIniSection* GetSection(std::string name) const;
  void RemoveSection(std::string name);
  void RemoveSection(TIniSection* section);
  void RemoveAllSections();
  bool RenameSection(const std::string& oldName, const std::string& newName);
  bool RenameKey(const std::string& section, const std::string& oldName, const std::string& newName);
  // Empty when the section or the key is missing; creates nothing.
  std::string GetKeyValue(const std::string& section, const std::string& key) const;
  // Creates the section and the key when missing.
  void SetKeyValue(const std::string& section, const std::string& key, const std::string& value);

  SectionSet::iterator _find_sec(const std::string& name);
  SectionSet::const_iterator _find_sec(const std::string& name) const;

 private:
  SectionSet m_sections;
};

std::ostream& operator<<(std::ostream& out, TIniFile& file);
std::istream& operator>>(std::istream& in, TIniFile& file);
std::istream& operator>>(std::istream& in, TIniFile::TIniMerge merge);

// Trim by a set of characters; an empty set changes nothing.
std::string& RTrim(std::string& text, const std::string& set);
std::string& LTrim(std::string& text, const std::string& set);
std::string& Trim(std::string& text, const std::string& set);
// Through the C library's conversions of the current locale; as many units as the source, those
// left unconverted zero.
std::string wstr_to_str(const std::wstring& text);
std::wstring str_to_wstr(const std::string& text);

}  // namespace JVOPkiLib
