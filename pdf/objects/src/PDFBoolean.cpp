#include "jvo/pdf/PDFBoolean.h"

#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

PDFBoolean::PDFBoolean(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_BOOLEAN, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFBoolean::~PDFBoolean() = default;

void PDFBoolean::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFBooleanException("token is NULL");
  if (token->IsOfKind(PDFToken::TRUE_KEYWORD))
    m_value = true;
  else if (token->IsOfKind(PDFToken::FALSE_KEYWORD))
    m_value = false;
  else
    throw PDFBooleanException("Not valid boolean token");
}

std::wstring PDFBoolean::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + (m_value ? L"true" : L"false");
}

PDFObj* PDFBoolean::MakeCopy() { return new PDFBoolean(*this); }

bool PDFBoolean::IsEqual(PDFObj* other) {
  PDFBoolean* b = dynamic_cast<PDFBoolean*>(other);
  return b && b->m_value == m_value;
}

std::vector<unsigned char> PDFBoolean::Encode(unsigned long& offset) {
  RequireEditable<PDFBooleanException>("PDFBoolean", "Encode");
  std::string text = m_value ? "true" : "false";
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

void PDFBoolean::SetValue(bool value) {
  RequireEditable<PDFBooleanException>("PDFBoolean", "SetValue");
  m_value = value;
  SetDirtyInternal();
}

PDFBoolean* PDFBoolean::CreateDirect(bool value) {
  PDFBoolean* obj = new PDFBoolean(0, 0, nullptr);
  obj->SetValue(value);
  return obj;
}

PDFBoolean* PDFBoolean::ResolveBoolean(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFBoolean>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
