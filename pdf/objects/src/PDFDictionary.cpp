#include "jvo/pdf/PDFDictionary.h"

#include <algorithm>
#include <set>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

PDFDictionary::PDFDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFNonPrimitiveObj(PDF_DICTIONARY, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFDictionary::PDFDictionary(unsigned int byteOffset, unsigned int byteSize,
                             unsigned int objectNumber, unsigned int generationNumber,
                             bool isInObjectStream, PDFToken* token)
    : PDFNonPrimitiveObj(PDF_DICTIONARY, byteOffset, byteSize, objectNumber, generationNumber,
                         isInObjectStream, token) {
  if (token) FillInstanceViaToken(token);
}

PDFDictionary::PDFDictionary(const PDFDictionary& other)
    : PDFNonPrimitiveObj(other), m_entries(CopyEntries(other.m_entries)) {}

PDFDictionary::~PDFDictionary() { DeleteEntries(m_entries); }

void PDFDictionary::FillInstanceViaToken(PDFToken*) {}

void PDFDictionary::RequireEditableDict(const char* method) {
  if (!isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, "PDFDictionary", method, nullptr);
}

std::string PDFDictionary::Narrow(const std::wstring& key) {
  return StringUtils::WideChar2String(key.c_str(), key.size());
}

std::wstring PDFDictionary::ToString(int indent, bool noIndent) const {
  const std::wstring prefix = IndentPrefix(indent, false);
  std::wstring text = noIndent ? std::wstring() : prefix;
  text += L"<<\n" + EntriesText(m_entries, indent);
  return text + prefix + L">>";
}

PDFObj* PDFDictionary::MakeCopy() { return new PDFDictionary(*this); }

void PDFDictionary::ClearDirty() {
  RequireEditableDict("ClearDirty");
  PDFObj::ClearDirty();
  for (auto& entry : m_entries)
    if (entry.second) entry.second->ClearDirty();
}

void PDFDictionary::SetDoc(PDFDoc* doc) {
  PDFObj::SetDoc(doc);
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetDoc(doc);
}

void PDFDictionary::SetRevision(int revision) {
  PDFObj::SetRevision(revision);
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetRevision(revision);
}

bool PDFDictionary::IsEqual(PDFObj* other) {
  // A stream is never equal to a plain dictionary, whatever its entries.
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(other);
  if (!dict || dynamic_cast<PDFStreamContent*>(other)) return false;
  if (dict->m_entries.size() != m_entries.size()) return false;
  for (const auto& entry : m_entries) {
    auto it = dict->m_entries.find(entry.first);
    if (it == dict->m_entries.end()) return false;
    bool same = entry.second ? entry.second->IsEqual(it->second) : it->second == nullptr;
    if (!same) return false;
  }
  return true;
}

int PDFDictionary::CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                                    PDFObj* expectedParent) {
  int findings = PDFObj::CheckConsistency(expectedRevision, expectedObjectNumber, expectedParent);
  for (auto& entry : m_entries)
    if (entry.second) findings += entry.second->CheckConsistency(expectedRevision, 0, this);
  return findings;
}

void PDFDictionary::Decrypt() {
  for (auto& entry : m_entries)
    if (entry.second && IsEntryEncrypted(entry.first)) entry.second->Decrypt();
}

void PDFDictionary::SetParent(PDFNonPrimitiveObj* parent) {
  PDFObj::SetParent(parent);
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetDoc(GetDoc());
}

std::vector<unsigned char> PDFDictionary::Encode(unsigned long& offset) {
  return Encode(offset, true);
}

std::vector<unsigned char> PDFDictionary::Encode(unsigned long& offset, bool encrypt) {
  RequireEditableDict("Encode");
  return EncodeEntries("<<", m_entries, offset,
                       [&](const std::wstring& key) { return encrypt && IsEntryEncrypted(key); });
}

bool PDFDictionary::ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) {
  RequireEditableDict("ReplaceChildObj");
  bool replaced = ReplaceEntry(m_entries, oldChild, newChild);
  if (replaced) SetDirtyInternal();
  return replaced;
}

bool PDFDictionary::IsEntryEncrypted(const std::wstring&) { return true; }

void PDFDictionary::Remove(const std::wstring& key) {
  RequireEditableDict("Remove");
  PDFObj* value = GetDictEntry(key);
  if (!value) return;
  if (VerifyIsEntryMandatory(key))
    throw PDFException("This entry is mandatory and cannot be removed", ERR_BAD_ARGUMENT,
                       "PDFDictionary", "Remove", nullptr);
  value->SetParent(nullptr);
  m_entries.erase(key);
  SetDirtyInternal();
}

void PDFDictionary::Delete(const std::wstring& key) {
  RequireEditableDict("Delete");
  PDFObj* value = GetDictEntry(key);
  if (!value) return;
  if (VerifyIsEntryMandatory(key))
    throw PDFException("This entry is mandatory and cannot be deleted", ERR_BAD_ARGUMENT,
                       "PDFDictionary", "Delete", nullptr);
  m_entries.erase(key);
  delete value;
  SetDirtyInternal();
}

bool PDFDictionary::VerifyDictEntry(const std::wstring&, PDFObj*) { return true; }

bool PDFDictionary::VerifyDict(const Entries& entries) {
  for (const auto& entry : entries)
    if (!VerifyDictEntry(entry.first, entry.second)) return false;
  return true;
}

bool PDFDictionary::VerifyDict(PDFDictionary* other) {
  return other ? VerifyDict(other->GetDict()) : false;
}

bool PDFDictionary::VerifyIsEntryMandatory(const std::wstring&) { return false; }

PDFObj* PDFDictionary::GetDictEntry(const std::wstring& key) const {
  auto it = m_entries.find(key);
  return it == m_entries.end() ? nullptr : it->second;
}

void PDFDictionary::SetDictEntry(const std::wstring& key, PDFObj* value, bool deleteReplaced) {
  RequireEditableDict("SetDictEntry");
  SetDictEntryInternal(key, value, deleteReplaced);
}

void PDFDictionary::SetDictEntryInternal(const std::wstring& key, PDFObj* value,
                                         bool deleteReplaced) {
  // A null value would stand for an absent entry: refused like a wrong one.
  if (!value || !VerifyDictEntry(key, value))
    throw PDFException("Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary",
                       "SetDictEntry", nullptr);
  PDFObj*& slot = m_entries[key];
  if (slot) {
    if (slot == value || !deleteReplaced)
      slot->SetParent(nullptr);
    else
      delete slot;
  }
  slot = value;
  value->SetParent(this);
  value->SetRevision(GetRevision());
  SetDirtyInternal();
}

void PDFDictionary::SetDict(const Entries& entries, bool deleteReplaced) {
  RequireEditableDict("SetDict");
  if (!VerifyDict(entries))
    throw PDFException("Dictionary doesn't complain requirements of this stream type",
                       ERR_BAD_ARGUMENT, "PDFDictionary", "SetDict", nullptr);
  // A value that stays in the new map is detached, never deleted.
  std::set<PDFObj*> kept;
  for (const auto& entry : entries)
    if (entry.second) kept.insert(entry.second);
  for (auto& entry : m_entries) {
    if (!entry.second) continue;
    entry.second->SetParent(nullptr);
    if (deleteReplaced && !kept.count(entry.second)) delete entry.second;
  }
  m_entries = entries;
  for (auto& entry : m_entries)
    if (entry.second) entry.second->SetParent(this);
  SetDirtyInternal();
}

bool PDFDictionary::Compare(PDFDictionary* other, std::vector<std::wstring>& onlyHere,
                            std::vector<std::wstring>& changed,
                            std::vector<std::wstring>& onlyThere) {
  onlyHere.clear();
  changed.clear();
  onlyThere.clear();
  static const Entries kEmpty;
  const Entries& theirs = other ? other->m_entries : kEmpty;
  for (const auto& entry : m_entries) {
    auto it = theirs.find(entry.first);
    if (it == theirs.end()) {
      onlyHere.push_back(entry.first);
      continue;
    }
    bool same = entry.second ? entry.second->IsEqual(it->second) : it->second == nullptr;
    if (!same) changed.push_back(entry.first);
  }
  for (const auto& entry : theirs)
    if (!m_entries.count(entry.first)) onlyThere.push_back(entry.first);
  return onlyHere.empty() && changed.empty() && onlyThere.empty();
}

bool PDFDictionary::CheckAllowedEntries(const std::vector<std::wstring>& allowed) const {
  for (const auto& entry : m_entries)
    if (std::find(allowed.begin(), allowed.end(), entry.first) == allowed.end()) return false;
  return true;
}

double PDFDictionary::GetDictEntryNumber(const std::wstring& key, bool useDefault,
                                         double defaultValue) {
  PDFObj* value = GetDictEntry(key);
  if (PDFObjHelper::IsTypeof<PDFReal>(value, GetDoc(), 0))
    return PDFReal::ResolveReal(value, GetDoc())->GetValue();
  if (PDFObjHelper::IsTypeof<PDFInteger>(value, GetDoc(), 0))
    return PDFInteger::ResolveInteger(value, GetDoc())->GetValue();
  if (useDefault) return defaultValue;
  throw PDFException(Narrow(key) + " doesn't exists or is not a number", ERR_BAD_ARGUMENT,
                     "PDFDictionary", "GetDictEntryNumber", nullptr);
}

bool PDFDictionary::IsEntryName(PDFObj* value, const wchar_t* text) {
  if (!IsEntryOfType<PDFName>(value)) return false;
  try {
    return PDFName::ResolveName(value, GetDoc())->GetValue() == text;
  } catch (const PDFException&) {
    return false;
  }
}

bool PDFDictionary::IsEntryNumber(PDFObj* value) {
  return PDFObjHelper::IsTypeofNumber(value, GetDoc());
}

bool PDFDictionary::IsEntryString(PDFObj* value) {
  return IsEntryOfType<PDFLiteralString>(value) || IsEntryOfType<PDFHexString>(value);
}

bool PDFDictionary::IsEntryRectangle(PDFObj* value) {
  if (!IsEntryOfType<PDFArray>(value)) return false;
  try {
    return PDFArray::ResolveArray(value, GetDoc())->IsRectangle();
  } catch (const PDFException&) {
    return false;
  }
}

bool PDFDictionary::IsEntryMatrix(PDFObj* value) {
  if (!IsEntryOfType<PDFArray>(value)) return false;
  try {
    return PDFArray::ResolveArray(value, GetDoc())->IsMatrix();
  } catch (const PDFException&) {
    return false;
  }
}

bool PDFDictionary::HasKeys(const Entries& entries, std::initializer_list<const wchar_t*> keys) {
  for (const wchar_t* key : keys)
    if (!entries.count(key)) return false;
  return true;
}

PDFDictionary* PDFDictionary::ResolveDictionary(PDFObj* obj, PDFDoc* doc, bool decrypt) {
  return PDFObjHelper::ResolvePDFObj<PDFDictionary>(obj, doc, 0, decrypt);
}

}  // namespace JVOPDFCoreLib
