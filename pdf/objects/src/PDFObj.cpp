#include "jvo/pdf/PDFObj.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

PDFObj::PDFObj(PDFObjKind kind, unsigned int byteOffset, unsigned int byteSize, PDFToken*)
    : m_objKind(kind),
      m_byteOffset(byteOffset),
      m_byteSize(byteSize),
      m_objectNumber(0),
      m_generationNumber(0),
      m_isDirect(true),
      m_isInObjectStream(false),
      m_revision(-1),
      m_doc(nullptr),
      m_dirty(false),
      m_parent(nullptr) {}

PDFObj::PDFObj(PDFObjKind kind, unsigned int byteOffset, unsigned int byteSize,
               unsigned int objectNumber, unsigned int generationNumber, bool isInObjectStream,
               PDFToken* token)
    : PDFObj(kind, byteOffset, byteSize, token) {
  m_objectNumber = objectNumber;
  m_generationNumber = generationNumber;
  m_isDirect = false;
  m_isInObjectStream = isInObjectStream;
}

PDFObj::PDFObj(const PDFObj& other)
    : m_objKind(other.m_objKind),
      m_byteOffset(other.m_byteOffset),
      m_byteSize(other.m_byteSize),
      m_objectNumber(other.m_objectNumber),
      m_generationNumber(other.m_generationNumber),
      m_isDirect(other.m_isDirect),
      m_isInObjectStream(other.m_isInObjectStream),
      m_revision(-1),
      m_doc(other.m_doc),
      m_dirty(other.m_dirty),
      m_parent(other.m_parent) {}

PDFObj& PDFObj::operator=(const PDFObj& other) {
  if (this != &other) {
    m_objKind = other.m_objKind;
    m_byteOffset = other.m_byteOffset;
    m_byteSize = other.m_byteSize;
    m_objectNumber = other.m_objectNumber;
    m_generationNumber = other.m_generationNumber;
    m_isDirect = other.m_isDirect;
    m_isInObjectStream = other.m_isInObjectStream;
    m_doc = other.m_doc;
    m_dirty = other.m_dirty;
    m_parent = other.m_parent;
  }
  m_revision = -1;
  return *this;
}

PDFObj::~PDFObj() = default;

void PDFObj::FillInstanceViaToken(PDFToken*) {
  throw PDFObjException("FillInstanceViaToken from PDFObj not avaible");
}

std::wstring PDFObj::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"PDFObj(" + std::to_wstring(static_cast<int>(m_objKind)) + L")";
}

PDFObj* PDFObj::MakeCopy() { return new PDFObj(*this); }

void PDFObj::ClearDirty() {
  RequireEditable<PDFObjException>("PDFObj", "ClearDirty");
  m_dirty = false;
}

void PDFObj::SetDoc(PDFDoc* doc) {
  RequireEditable<PDFObjException>("PDFObj", "SetDoc");
  m_doc = doc;
}

void PDFObj::SetRevision(int revision) {
  RequireEditable<PDFObjException>("PDFObj", "SetRevision");
  m_revision = revision;
}

bool PDFObj::IsEqual(PDFObj* other) { return other != nullptr; }

int PDFObj::CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                             PDFObj* expectedParent) {
  int findings = 0;
  auto prefix = [this]() {
    std::cout << "Error in object at address 0x" << std::hex
              << reinterpret_cast<std::uintptr_t>(this) << std::dec;
  };
  if (m_objectNumber != expectedObjectNumber) {
    prefix();
    std::cout << ". Expected object number: " << expectedObjectNumber
              << ", actual object number: " << m_objectNumber << std::endl;
    ++findings;
  }
  if (m_revision != expectedRevision) {
    prefix();
    std::cout << ". Expected revision: " << expectedRevision
              << ", actual revision: " << m_revision << std::endl;
    ++findings;
  }
  PDFObj* actualParent = m_parent;
  if (actualParent != expectedParent) {
    prefix();
    std::cout << ". Expected parent: 0x" << std::hex
              << reinterpret_cast<std::uintptr_t>(expectedParent) << ", actual parent: 0x"
              << reinterpret_cast<std::uintptr_t>(actualParent) << std::dec << std::endl;
    ++findings;
  }
  if (!m_doc) {
    prefix();
    std::cout << ": m_doc is not set" << std::endl;
    ++findings;
  }
  return findings;
}

void PDFObj::Decrypt() {}

void PDFObj::SetParent(PDFNonPrimitiveObj* parent) {
  RequireEditable<PDFObjException>("PDFObj", "SetParent");
  m_parent = parent;
  m_doc = parent ? parent->GetDoc() : nullptr;
}

std::vector<unsigned char> PDFObj::Encode(unsigned long& offset) {
  static const std::vector<unsigned char> kNull = {'n', 'u', 'l', 'l'};
  RecordEncoded(offset, kNull.size());
  return kNull;
}

std::vector<unsigned char> PDFObj::Encode(unsigned long& offset, bool /*encrypt*/) {
  return Encode(offset);
}

size_t PDFObj::EncodeBody(unsigned long& offset, bool encrypt, const Writer& write) {
  const std::vector<unsigned char> body = Encode(offset, encrypt);
  write(body.data(), body.size());
  return body.size();
}

std::vector<unsigned char> PDFObj::EncodeIndirect(unsigned long& offset, bool encrypt) {
  std::vector<unsigned char> out;
  EncodeIndirect(offset, encrypt, [&out](const unsigned char* data, size_t size) {
    out.insert(out.end(), data, data + size);
  });
  return out;
}

void PDFObj::EncodeIndirect(unsigned long& offset, bool encrypt, const Writer& write) {
  // "N G obj\n" (its start recorded as this object's offset), the body, "\nendobj"; the size
  // recorded is the whole.
  RequireEditable<PDFObjException>("PDFObj", "EncodeIndirect");
  m_byteOffset = offset;
  const std::string header = std::to_string(m_objectNumber) + " " + std::to_string(m_generationNumber) +
                             " obj\n";
  offset += header.size();
  write(reinterpret_cast<const unsigned char*>(header.data()), header.size());
  const size_t body = EncodeBody(offset, encrypt, write);
  static const char kTrailer[] = "\nendobj";
  write(reinterpret_cast<const unsigned char*>(kTrailer), 7);
  offset += 7;
  m_byteSize = header.size() + body + 7;
}

#define JVO_PDF_GUARDED_SETTER(Name, Type, field)       \
  void PDFObj::Name(Type value) {                        \
    RequireEditable<PDFObjException>("PDFObj", #Name);   \
    field = value;                                       \
    SetDirtyInternal();                                  \
  }
JVO_PDF_GUARDED_SETTER(SetByteOffset, unsigned long, m_byteOffset)
JVO_PDF_GUARDED_SETTER(SetByteSize, unsigned long, m_byteSize)
JVO_PDF_GUARDED_SETTER(SetObjectNumber, unsigned int, m_objectNumber)
JVO_PDF_GUARDED_SETTER(SetGenerationNumber, unsigned int, m_generationNumber)
JVO_PDF_GUARDED_SETTER(SetIsDirect, bool, m_isDirect)
JVO_PDF_GUARDED_SETTER(SetIsInObjectStream, bool, m_isInObjectStream)
#undef JVO_PDF_GUARDED_SETTER

void PDFObj::SetDirty() {
  RequireEditable<PDFObjException>("PDFObj", "SetDirty");
  SetDirtyInternal();
}

void PDFObj::SetByteOffsetInternal(unsigned long offset) {
  m_byteOffset = offset;
  SetDirtyInternal();
}

void PDFObj::SetByteSizeInternal(unsigned long size) {
  m_byteSize = size;
  SetDirtyInternal();
}

void PDFObj::SetDirtyInternal() {
  // A change anywhere inside marks the enclosing indirect object for saving.
  for (PDFObj* obj = this; obj; obj = obj->m_parent) obj->m_dirty = true;
}

bool PDFObj::IsEditableInRevision() {
  if (!m_doc) throw PDFObjException("Error in PDFObj::isEditable(): m_doc is NULL.");
  try {
    XRefTable* xref = m_doc->GetXRefTable();
    int updates = xref->GetUpdatesRevisionNum();
    int absolute = xref->GetAbsoluteRevNum(m_revision);
    return absolute >= updates;
  } catch (const PDFException& e) {
    throw PDFException(e.what(), "PDFObj", "isEditable", &e);
  }
}

std::vector<unsigned char> PDFObj::WstringToByteArray(const std::wstring& text) {
  std::vector<unsigned char> out(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i] & 0xFF);
  return out;
}

std::wstring PDFObj::IndentPrefix(int indent, bool noIndent) {
  return noIndent || indent <= 0 ? std::wstring() : std::wstring(indent, L'\t');
}

void PDFObj::RecordEncoded(unsigned long& offset, size_t size) {
  if (m_isDirect) m_byteOffset = offset;
  m_byteSize = size;
  offset += size;
}

PDFNonPrimitiveObj::EntryMap PDFNonPrimitiveObj::CopyEntries(const EntryMap& from) {
  EntryMap copies;
  try {
    for (const auto& entry : from) {
      PDFObj* copy = entry.second ? entry.second->MakeCopy() : nullptr;
      copies[entry.first] = copy;
      if (copy) copy->SetParent(this);
    }
  } catch (...) {
    // A value that cannot be copied: the copies made so far go.
    DeleteEntries(copies);
    throw;
  }
  return copies;
}

void PDFNonPrimitiveObj::DeleteEntries(EntryMap& entries) {
  for (auto& entry : entries) {
    delete entry.second;
    entry.second = nullptr;
  }
}

bool PDFNonPrimitiveObj::ReplaceEntry(EntryMap& entries, PDFObj* oldChild, PDFObj* newChild) {
  bool replaced = false;
  for (auto& entry : entries) {
    if (entry.second == oldChild) {
      entry.second = newChild;
      replaced = true;
    }
  }
  return replaced;
}

std::wstring PDFNonPrimitiveObj::EntriesText(const EntryMap& entries, int indent) {
  const std::wstring tabs = IndentPrefix(indent, false);
  std::wstring text;
  for (const auto& entry : entries) {
    text += tabs;
    text += L'/';
    text += entry.first;
    text += L'\t';
    if (entry.second)
      text += entry.second->ToString(indent + 1, true);
    else
      text += L"NULL";
    text += L'\n';
  }
  return text;
}

std::vector<unsigned char> PDFNonPrimitiveObj::EncodeEntries(
    const std::string& opening, const EntryMap& entries, unsigned long& offset,
    const std::function<bool(const std::wstring&)>& encrypt) {
  const unsigned long start = offset;
  std::vector<unsigned char> out(opening.begin(), opening.end());
  offset += out.size();
  for (const auto& entry : entries) {
    if (!entry.second) continue;
    PDFName key(0, 0, nullptr);
    key.SetValueInternal(entry.first);
    std::vector<unsigned char> bytes = key.Encode(offset);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(' ');
    offset += 1;
    bytes = entry.second->Encode(offset, encrypt(entry.first));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.push_back('>');
  out.push_back('>');
  offset = start;
  RecordEncoded(offset, out.size());
  return out;
}

std::wostream& operator<<(std::wostream& out, const PDFObj& obj) {
  return out << obj.ToString(0, false);
}

}  // namespace JVOPDFCoreLib
