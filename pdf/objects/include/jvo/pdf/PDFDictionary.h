// The PDF dictionary: an ordered map from name keys to owned values.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObj.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

// The factory that makes a new direct value of class T from a plain value.
template <typename T>
struct PDFDirectFactory {
  template <typename V>
  static T* Create(const V& value) {
    return T::CreateDirect(value);
  }
};
// Text entries are written as UTF-16BE with the byte order mark.
template <>
struct PDFDirectFactory<PDFLiteralString> {
  static PDFLiteralString* Create(const std::wstring& value) {
    return PDFLiteralString::CreateDirect(value, PDFString::ENC_UTF16BE_BOM);
  }
};

class PDFDictionary : public PDFNonPrimitiveObj {
 public:
  typedef std::map<std::wstring, PDFObj*> Entries;

  PDFDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFDictionary(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  // Deep copy; the copy is new (revision -1).
  PDFDictionary(const PDFDictionary& other);
  PDFDictionary& operator=(const PDFDictionary&) = delete;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFDictionary() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  void SetRevision(int revision) override;
  bool IsEqual(PDFObj* other) override;
  int CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                       PDFObj* expectedParent) override;
  void Decrypt() override;
  void SetParent(PDFNonPrimitiveObj* parent) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) override;
  bool ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) override;

  // Whether the value under the key is encrypted with the document.
  virtual bool IsEntryEncrypted(const std::wstring& key);
  // Takes the entry out; the caller owns the value from then on.
  virtual void Remove(const std::wstring& key);
  // Takes the entry out and deletes its value.
  virtual void Delete(const std::wstring& key);
  // Verification of typed dictionaries; the plain dictionary accepts everything.
  virtual bool VerifyDictEntry(const std::wstring& key, PDFObj* value);
  virtual bool VerifyDict(const Entries& entries);
  virtual bool VerifyDict(PDFDictionary* other);
  virtual bool VerifyIsEntryMandatory(const std::wstring& key);

  // A copy of the map; the values stay owned by the dictionary.
  Entries GetDict() const { return m_entries; }
  // The map itself, for reading without a copy.
  const Entries& GetEntries() const { return m_entries; }
  // The stored value, or null; references are not followed.
  PDFObj* GetDictEntry(const std::wstring& key) const;
  void SetDictEntry(const std::wstring& key, PDFObj* value, bool deleteReplaced);
  void SetDictEntryInternal(const std::wstring& key, PDFObj* value, bool deleteReplaced);
  void SetDict(const Entries& entries, bool deleteReplaced);
  // Keys only here, keys whose values differ, keys only in the other; true when all are empty.
  bool Compare(PDFDictionary* other, std::vector<std::wstring>& onlyHere,
               std::vector<std::wstring>& changed, std::vector<std::wstring>& onlyThere);
  bool CheckAllowedEntries(const std::vector<std::wstring>& allowed) const;
  double GetDictEntryNumber(const std::wstring& key, bool useDefault, double defaultValue);

  template <typename T>
  T* GetDictEntryResolved(const std::wstring& key) {
    PDFObj* value = GetDictEntry(key);
    if (!value) return nullptr;
    return PDFObjHelper::ResolvePDFObj<T>(value, GetDoc(), 0, true);
  }

  template <typename T, typename V>
  V GetDictEntryValue(const std::wstring& key) {
    if (!PDFObjHelper::IsTypeof<T>(GetDictEntry(key), GetDoc(), 0))
      throw PDFException("Key " + Narrow(key) + " doesn't exists or is not a " + typeid(T).name(),
                         ERR_BAD_ARGUMENT, "PDFDictionary", "GetDictEntryValue", nullptr);
    return GetDictEntryResolved<T>(key)->GetValue();
  }

  template <typename T, typename V>
  void SetDictEntry(const std::wstring& key, const V& value, bool deleteReplaced) {
    RequireEditableDict("SetDictEntry<>");
    T* obj = PDFDirectFactory<T>::Create(value);
    try {
      SetDictEntry(key, obj, deleteReplaced);
    } catch (const PDFException& e) {
      delete obj;
      throw PDFException("Can't set " + Narrow(key), "PDFDictionary", "SetDictEntry<>", &e);
    }
  }

  static PDFDictionary* ResolveDictionary(PDFObj* obj, PDFDoc* doc, bool decrypt);

 protected:
  // PDFException "Object is not editable" (code 6) when read-only.
  void RequireEditableDict(const char* method);
  static std::string Narrow(const std::wstring& key);

  // Checks of typed dictionaries' entries; references are followed through the
  // document. A failure while fetching a referenced object passes; a value that
  // cannot be resolved to the type asked for is refused.
  template <typename T>
  bool IsEntryOfType(PDFObj* value) {
    return PDFObjHelper::IsTypeof<T>(value, GetDoc(), 0);
  }
  // A name with this text.
  bool IsEntryName(PDFObj* value, const wchar_t* text);
  // An integer or a real.
  bool IsEntryNumber(PDFObj* value);
  // A literal or a hexadecimal string.
  bool IsEntryString(PDFObj* value);
  // An array for which PDFArray::IsRectangle or IsMatrix holds.
  bool IsEntryRectangle(PDFObj* value);
  bool IsEntryMatrix(PDFObj* value);
  // Whether every key is present in the map.
  static bool HasKeys(const Entries& entries, std::initializer_list<const wchar_t*> keys);

 private:
  Entries m_entries;
};

}  // namespace JVOPDFCoreLib
