// The trailer dictionary of a classic cross-reference section.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFTrailer : public PDFNonPrimitiveObj {
 public:
  typedef std::map<std::wstring, PDFObj*> Entries;

  PDFTrailer();
  // Deep copy of the entries; the copy is new (revision -1).
  PDFTrailer(const PDFTrailer& other);
  PDFTrailer& operator=(const PDFTrailer&) = delete;
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  // Deletes every entry's object.
  ~PDFTrailer() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  // "trailer", LF, "<<", the entries in key order, ">>"; /ID is never encrypted.
  std::vector<unsigned char> Encode(unsigned long& offset) override;
  bool ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) override;

  // A copy of the map; the objects stay owned by the trailer.
  Entries GetValue() const { return m_entries; }
  // Stores obj (not null) under key; a replaced object is detached, not deleted.
  void Add(const std::wstring& key, PDFObj* obj);
  // Takes the entry out; its object belongs to the caller from then on.
  void Remove(const std::wstring& key);
  void RemoveInternal(const std::wstring& key);
  // Replaces all entries; the old objects are detached, not deleted.
  void SetValue(const Entries& entries);
  void SetValueInternal(const Entries& entries);

 private:
  void RequireEditableTrailer(const char* method);

  Entries m_entries;
};

}  // namespace JVOPDFCoreLib
