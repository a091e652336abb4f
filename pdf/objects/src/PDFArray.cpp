#include "jvo/pdf/PDFArray.h"

#include <algorithm>

#include "jvo/pdf/PDFObjHelper.h"

namespace JVOPDFCoreLib {

PDFArray::PDFArray(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFNonPrimitiveObj(PDF_ARRAY, byteOffset, byteSize, token) {}

PDFArray::PDFArray(const PDFArray& other) : PDFNonPrimitiveObj(other) { CopyElementsFrom(other); }

PDFArray& PDFArray::operator=(const PDFArray& other) {
  if (this == &other) return *this;
  PDFObj::operator=(other);
  Clear();
  CopyElementsFrom(other);
  return *this;
}

void PDFArray::CopyElementsFrom(const PDFArray& other) {
  m_elements.reserve(other.m_elements.size());
  try {
    for (PDFObj* e : other.m_elements) {
      PDFObj* copy = e ? e->MakeCopy() : nullptr;
      m_elements.push_back(copy);
      if (copy) copy->SetParent(this);
    }
  } catch (...) {
    // An element that cannot be copied: the copies made so far go (a copy
    // constructor that throws runs no destructor).
    Clear();
    throw;
  }
}

PDFArray::~PDFArray() { Clear(); }

void PDFArray::FillInstanceViaToken(PDFToken*) {}

void PDFArray::RequireEditableArray(const char* cls, const char* method) {
  if (!isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, cls, method, nullptr);
}

std::wstring PDFArray::ToString(int indent, bool noIndent) const {
  std::wstring out = IndentPrefix(indent, noIndent) + L"[";
  for (size_t i = 0; i < m_elements.size(); ++i) {
    if (i) out += L' ';
    out += m_elements[i] ? m_elements[i]->ToString(0, false) : std::wstring(L"NULL");
  }
  out += L']';
  return out;
}

PDFObj* PDFArray::MakeCopy() { return new PDFArray(*this); }

void PDFArray::ClearDirty() {
  ClearDirtyInternal();
  for (PDFObj* e : m_elements)
    if (e) e->ClearDirty();
}

void PDFArray::SetDoc(PDFDoc* doc) {
  RequireEditableArray("PDFArray", "SetDoc");
  PDFObj::SetDoc(doc);
  for (PDFObj* e : m_elements)
    if (e) e->SetDoc(doc);
}

void PDFArray::SetRevision(int revision) {
  PDFObj::SetRevision(revision);
  for (PDFObj* e : m_elements)
    if (e) e->SetRevision(revision);
}

bool PDFArray::IsEqual(PDFObj* other) {
  PDFArray* array = dynamic_cast<PDFArray*>(other);
  if (!array || array->m_elements.size() != m_elements.size()) return false;
  for (size_t i = 0; i < m_elements.size(); ++i) {
    PDFObj* mine = m_elements[i];
    PDFObj* theirs = array->m_elements[i];
    if (!(mine ? mine->IsEqual(theirs) : theirs == nullptr)) return false;
  }
  return true;
}

int PDFArray::CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                               PDFObj* expectedParent) {
  int findings = PDFObj::CheckConsistency(expectedRevision, expectedObjectNumber, expectedParent);
  for (PDFObj* e : m_elements)
    if (e) findings += e->CheckConsistency(expectedRevision, 0, this);
  return findings;
}

void PDFArray::Decrypt() {
  for (PDFObj* e : m_elements)
    if (e) e->Decrypt();
}

void PDFArray::SetParent(PDFNonPrimitiveObj* parent) {
  PDFObj::SetParent(parent);
  for (PDFObj* e : m_elements)
    if (e) e->SetDoc(GetDoc());
}

std::vector<unsigned char> PDFArray::Encode(unsigned long& offset) { return Encode(offset, true); }

std::vector<unsigned char> PDFArray::Encode(unsigned long& offset, bool encrypt) {
  RequireEditableArray("PDFArray", "Encode");
  const unsigned long start = offset;
  std::vector<unsigned char> out = {'['};
  offset += 1;
  for (size_t i = 0; i < m_elements.size(); ++i) {
    if (!m_elements[i]) continue;
    std::vector<unsigned char> bytes = m_elements[i]->Encode(offset, encrypt);
    out.insert(out.end(), bytes.begin(), bytes.end());
    // The blank belongs to the element before it.
    if (i + 1 != m_elements.size()) {
      out.push_back(' ');
      offset += 1;
    }
  }
  out.push_back(']');
  offset = start;
  RecordEncoded(offset, out.size());
  return out;
}

bool PDFArray::ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) {
  RequireEditableArray("PDFArray", "ReplaceChildObj");
  bool replaced = false;
  for (PDFObj*& e : m_elements) {
    if (e == oldChild) {
      e = newChild;
      replaced = true;
    }
  }
  if (replaced) SetDirtyInternal();
  return replaced;
}

double PDFArray::GetEntryAsDouble(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_elements.size())
    throw PDFException("Index out of bounds", ERR_BAD_ARGUMENT, "PDFArray", "GetEntryAsDouble",
                       nullptr);
  PDFObj* e = m_elements[static_cast<size_t>(index)];
  if (PDFObjHelper::IsTypeof<PDFReal>(e, GetDoc(), 0))
    return PDFReal::ResolveReal(e, GetDoc())->GetValue();
  if (PDFObjHelper::IsTypeof<PDFInteger>(e, GetDoc(), 0))
    return PDFInteger::ResolveInteger(e, GetDoc())->GetValue();
  throw PDFException("Array entry is not a number", ERR_BAD_ARGUMENT, "PDFArray",
                     "GetEntryAsDouble", nullptr);
}

void PDFArray::AddInternal(PDFObj* element) {
  if (!element) return;
  m_elements.push_back(element);
  element->SetParent(this);
  element->SetRevision(GetRevision());
  SetDirtyInternal();
}

void PDFArray::SetValue(const std::vector<PDFObj*>& elements) {
  RequireEditableArray("PDFArray", "SetValue");
  for (PDFObj* e : m_elements)
    if (e) e->SetParent(nullptr);
  m_elements = elements;
  for (PDFObj* e : m_elements)
    if (e) e->SetParent(this);
  SetDirtyInternal();
}

void PDFArray::Add(PDFObj* element) {
  RequireEditableArray("PDFArray", "Add");
  AddInternal(element);
}

bool PDFArray::HasNumbers(size_t count) {
  if (m_elements.size() != count) return false;
  for (PDFObj* e : m_elements)
    if (!PDFObjHelper::IsTypeofNumber(e, GetDoc())) return false;
  return true;
}

bool PDFArray::IsRectangle() { return HasNumbers(4); }

bool PDFArray::IsMatrix() { return HasNumbers(6); }

double PDFArray::ShapeEntry(bool isShape, int index, const char* what, const char* method) {
  if (!isShape)
    throw PDFException(std::string("PDFArray is not a ") + what, ERR_BAD_ARGUMENT, "PDFArray",
                       method, nullptr);
  return GetEntryAsDouble(index);
}

double PDFArray::RectGetLLX() { return ShapeEntry(IsRectangle(), 0, "rectangle", "RectGetLLX"); }
double PDFArray::RectGetLLY() { return ShapeEntry(IsRectangle(), 1, "rectangle", "RectGetLLY"); }
double PDFArray::RectGetURX() { return ShapeEntry(IsRectangle(), 2, "rectangle", "RectGetURX"); }
double PDFArray::RectGetURY() { return ShapeEntry(IsRectangle(), 3, "rectangle", "RectGetURY"); }
double PDFArray::MatrixGetA() { return ShapeEntry(IsMatrix(), 0, "matrix", "MatrixGetA"); }
double PDFArray::MatrixGetB() { return ShapeEntry(IsMatrix(), 1, "matrix", "MatrixGetB"); }
double PDFArray::MatixGetC() { return ShapeEntry(IsMatrix(), 2, "matrix", "MatrixGetC"); }
double PDFArray::MatrixGetD() { return ShapeEntry(IsMatrix(), 3, "matrix", "MatrixGetD"); }
double PDFArray::MatrixGetE() { return ShapeEntry(IsMatrix(), 4, "matrix", "MatrixGetE"); }
double PDFArray::MatrixGetF() { return ShapeEntry(IsMatrix(), 5, "matrix", "MatrixGetF"); }

void PDFArray::ReplaceByReals(const std::vector<double>& values, const char* method) {
  RequireEditableArray("PDFArray", method);
  Clear();
  for (double v : values) {
    PDFReal* real = PDFReal::CreateDirect(v);
    try {
      Add(real);  // the most derived Add: a typed array checks the class
    } catch (...) {
      delete real;
      throw;
    }
  }
}

void PDFArray::RectSet(double llx, double lly, double urx, double ury) {
  ReplaceByReals({llx, lly, urx, ury}, "RectSet");
}

void PDFArray::MatrixSet(double a, double b, double c, double d, double e, double f) {
  ReplaceByReals({a, b, c, d, e, f}, "MatrixSet");
}

void PDFArray::Clear() {
  for (PDFObj* e : m_elements) delete e;
  m_elements.clear();
}

void PDFArray::Delete(unsigned int index) {
  RequireEditableArray("PDFArray", "Delete");
  if (index >= m_elements.size()) return;
  PDFObj* e = m_elements[index];
  if (e) {
    e->SetParent(nullptr);
    delete e;
  }
  m_elements.erase(m_elements.begin() + index);
  SetDirtyInternal();
}

bool PDFArray::Compare(PDFArray* other, std::vector<int>& changedIndexes, int& sizeDifference) {
  changedIndexes.clear();
  const std::vector<PDFObj*> none;
  const std::vector<PDFObj*>& theirs = other ? other->m_elements : none;
  sizeDifference = static_cast<int>(m_elements.size()) - static_cast<int>(theirs.size());
  size_t common = std::min(m_elements.size(), theirs.size());
  for (size_t i = 0; i < common; ++i) {
    PDFObj* mine = m_elements[i];
    if (!(mine ? mine->IsEqual(theirs[i]) : theirs[i] == nullptr))
      changedIndexes.push_back(static_cast<int>(i));
  }
  return sizeDifference == 0 && changedIndexes.empty();
}

bool PDFArray::IsByteRange() {
  if (m_elements.size() < 2 || m_elements.size() % 2 != 0) return false;
  for (PDFObj* e : m_elements)
    if (!PDFObjHelper::IsTypeof<PDFInteger>(e, GetDoc(), 0)) return false;
  return true;
}

PDFArray* PDFArray::ResolveArray(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFArray>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
