#include "jvo/pdf/PDFPage.h"

#include <set>

#include "jvo/pdf/PDFArray.h"

namespace JVOPDFCoreLib {

// ----------------------------------------------------------------- PDFPage

PDFPage::PDFPage(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
  m_logger.reset(new Logger(L"JVOPDFCore.PDFPage"));
}

PDFPage::PDFPage(const PDFPage& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFPage")) {}

PDFPage::~PDFPage() = default;

void PDFPage::CreateMandatoryDictObj() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Page"), true);
}

PDFObj* PDFPage::MakeCopy() { return new PDFPage(*this); }

bool PDFPage::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"Page");
  if (key == L"MediaBox" || key == L"CropBox") return IsEntryRectangle(value);
  if (key == L"Parent") return IsEntryOfType<PDFPageTreeNode>(value);
  if (key == L"UserUnit") {
    if (IsEntryOfType<PDFReal>(value)) return PDFReal::ResolveReal(value, GetDoc())->GetValue() > 0;
    if (IsEntryOfType<PDFInteger>(value))
      return PDFInteger::ResolveInteger(value, GetDoc())->GetValue() > 0;
    return false;
  }
  return true;
}

bool PDFPage::VerifyDict(const Entries& entries) {
  // The keys first: most dictionaries are refused by them, before any entry is resolved.
  return HasKeys(entries, {L"Type"}) && PDFDictionary::VerifyDict(entries);
}

bool PDFPage::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFDictionary::VerifyIsEntryMandatory(key) || key == L"Type";
}

PDFPage* PDFPage::ResolvePage(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFPage>(obj, doc, 0, true);
}

PDFPageTreeNode* PDFPage::GetParentPage() { return GetDictEntryResolved<PDFPageTreeNode>(L"Parent"); }

void PDFPage::SetParentPage(PDFPageTreeNode* parent, bool deleteOld) {
  if (!isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, "PDFPage", "SetParentPage", nullptr);
  SetDictEntry(L"Parent", parent, deleteOld);
}

PDFArray* PDFPage::InheritedBox(const wchar_t* key) {
  // Damaged files may link /Parent in a circle: every node is visited once.
  std::set<PDFPage*> visited;
  for (PDFPage* node = this; node && visited.insert(node).second; node = node->GetParentPage())
    if (node->GetDictEntry(key)) return node->GetDictEntryResolved<PDFArray>(key);
  return nullptr;
}

PDFArray* PDFPage::GetMediaBox() { return InheritedBox(L"MediaBox"); }

PDFArray* PDFPage::GetCropBox(bool fallBackToMediaBox) {
  PDFArray* box = InheritedBox(L"CropBox");
  return box || !fallBackToMediaBox ? box : GetMediaBox();
}

double PDFPage::GetUserUnitValue() { return GetDictEntryNumber(L"UserUnit", true, 1.0); }

// --------------------------------------------------------- PDFPageTreeNode

PDFPageTreeNode::PDFPageTreeNode(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFPage(byteOffset, byteSize, token) {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Pages"), true);
  SetDictEntryInternal(L"Kids", new PDFArray(), true);
  SetDictEntryInternal(L"Count", PDFInteger::CreateDirect(0), true);
  m_treeNodeLogger.reset(new Logger(L"JVOPDFCore.PDFPageTreeNode"));
}

PDFPageTreeNode::PDFPageTreeNode(const PDFPageTreeNode& other)
    : PDFPage(other), m_treeNodeLogger(new Logger(L"JVOPDFCore.PDFPageTreeNode")) {}

PDFPageTreeNode::~PDFPageTreeNode() = default;

PDFObj* PDFPageTreeNode::MakeCopy() { return new PDFPageTreeNode(*this); }

bool PDFPageTreeNode::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (key != L"Type" && !PDFPage::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"Pages");
  if (key == L"Kids") return IsEntryOfType<PDFArray>(value);
  if (key == L"Count")
    return IsEntryOfType<PDFInteger>(value) &&
           PDFInteger::ResolveInteger(value, GetDoc())->GetValue() >= 0;
  return true;
}

bool PDFPageTreeNode::VerifyDict(const Entries& entries) {
  return HasKeys(entries, {L"Kids", L"Count"}) && PDFPage::VerifyDict(entries);
}

bool PDFPageTreeNode::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFPage::VerifyIsEntryMandatory(key) || key == L"Kids" || key == L"Count";
}

PDFPageTreeNode* PDFPageTreeNode::ResolvePageTreeNode(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFPageTreeNode>(obj, doc, 0, true);
}

int PDFPageTreeNode::GetCount() {
  PDFObj* count = GetDictEntry(L"Count");
  if (!IsEntryOfType<PDFInteger>(count))
    throw PDFException("Entry Count doesn't exists", ERR_MALFORMED_PDF, "PDFPageTreeNode",
                       "GetCount", nullptr);
  return PDFInteger::ResolveInteger(count, GetDoc())->GetValue();
}

PDFArray* PDFPageTreeNode::GetKids() { return GetDictEntryResolved<PDFArray>(L"Kids"); }

}  // namespace JVOPDFCoreLib
