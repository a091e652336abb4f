#include "jvo/pdf/PDFTrailer.h"

namespace JVOPDFCoreLib {

PDFTrailer::PDFTrailer() : PDFNonPrimitiveObj(PDF_TRAILER, 0, 0, nullptr) {}

PDFTrailer::PDFTrailer(const PDFTrailer& other)
    : PDFNonPrimitiveObj(other), m_entries(CopyEntries(other.m_entries)) {}

PDFTrailer::~PDFTrailer() { DeleteEntries(m_entries); }

void PDFTrailer::FillInstanceViaToken(PDFToken*) {}

void PDFTrailer::RequireEditableTrailer(const char* method) {
  if (!isEditable())
    throw PDFTrailerException(std::string("PDFTrailer::") + method + "() : Object is not editable");
}

std::wstring PDFTrailer::ToString(int indent, bool noIndent) const {
  const std::wstring tabs = IndentPrefix(indent, false);
  return (noIndent ? std::wstring() : tabs) + L"<TRAILER>-<<\n" + EntriesText(m_entries, indent) +
         tabs + L">>";
}

PDFObj* PDFTrailer::MakeCopy() { return new PDFTrailer(*this); }

void PDFTrailer::ClearDirty() {
  RequireEditableTrailer("ClearDirty");
  ClearDirtyInternal();
  for (auto& entry : m_entries)
    if (entry.second) entry.second->ClearDirty();
}

void PDFTrailer::SetDoc(PDFDoc* doc) {
  RequireEditableTrailer("SetDoc");
  PDFObj::SetDoc(doc);
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetDoc(doc);
}

std::vector<unsigned char> PDFTrailer::Encode(unsigned long& offset) {
  RequireEditableTrailer("Encode");
  // Only the strings of indirect objects are encrypted (with their object
  // number, ISO 32000-1 7.6.2): the file identifier and a direct /Encrypt
  // are written as they are.
  return EncodeEntries("trailer\n<<", m_entries, offset, [](const std::wstring&) { return false; });
}

bool PDFTrailer::ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) {
  RequireEditableTrailer("ReplaceChildObj");
  return ReplaceEntry(m_entries, oldChild, newChild);
}

void PDFTrailer::Add(const std::wstring& key, PDFObj* obj) {
  RequireEditableTrailer("Add");
  if (!obj) throw PDFTrailerException("PDFTrailer::Add() : obj is NULL");
  PDFObj*& slot = m_entries[key];
  if (slot && slot != obj) slot->SetParent(nullptr);
  slot = obj;
  obj->SetParent(this);
}

void PDFTrailer::Remove(const std::wstring& key) {
  RequireEditableTrailer("Remove");
  RemoveInternal(key);
}

void PDFTrailer::RemoveInternal(const std::wstring& key) {
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return;
  if (it->second) it->second->SetParent(nullptr);
  m_entries.erase(it);
}

void PDFTrailer::SetValue(const Entries& entries) {
  RequireEditableTrailer("SetValue");
  SetValueInternal(entries);
}

void PDFTrailer::SetValueInternal(const Entries& entries) {
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetParent(nullptr);
  m_entries = entries;
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetParent(this);
}

}  // namespace JVOPDFCoreLib
