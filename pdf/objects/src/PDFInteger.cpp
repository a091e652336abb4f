#include "jvo/pdf/PDFInteger.h"

#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

PDFInteger::PDFInteger(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_INTEGER, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFInteger::~PDFInteger() = default;

void PDFInteger::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFIntegerException("token is NULL");
  if (!token->IsOfKind(PDFToken::INTEGER)) throw PDFIntegerException("Not valid Integer token");
  m_value = token->GetInteger();
}

std::wstring PDFInteger::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + std::to_wstring(m_value);
}

PDFObj* PDFInteger::MakeCopy() { return new PDFInteger(*this); }

bool PDFInteger::IsEqual(PDFObj* other) {
  if (PDFInteger* i = dynamic_cast<PDFInteger*>(other)) return i->m_value == m_value;
  if (PDFReal* r = dynamic_cast<PDFReal*>(other)) return r->GetValue() == static_cast<double>(m_value);
  return false;
}

std::vector<unsigned char> PDFInteger::Encode(unsigned long& offset) {
  RequireEditable<PDFIntegerException>("PDFInteger", "Encode");
  std::string text = std::to_string(m_value);
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

void PDFInteger::SetValue(int value) {
  RequireEditable<PDFIntegerException>("PDFInteger", "SetValue");
  SetValueInternal(value);
}

void PDFInteger::SetValueInternal(int value) {
  m_value = value;
  SetDirtyInternal();
}

PDFInteger* PDFInteger::CreateDirect(int value) {
  PDFInteger* obj = new PDFInteger(0, 0, nullptr);
  obj->SetValue(value);
  return obj;
}

PDFInteger* PDFInteger::ResolveInteger(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFInteger>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
