#include "jvo/pdf/PDFStartxref.h"

#include <string>

namespace JVOPDFCoreLib {

PDFStartxref::PDFStartxref(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_STARTXREF, byteOffset, byteSize, token) {}

PDFStartxref::~PDFStartxref() = default;

void PDFStartxref::FillInstanceViaToken(PDFToken*) {}

std::wstring PDFStartxref::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"<startxref " + std::to_wstring(m_value) + L">";
}

PDFObj* PDFStartxref::MakeCopy() { return new PDFStartxref(*this); }

void PDFStartxref::SetValue(int value) {
  if (!isEditable()) throw PDFStartxrefException("PDFStartxref::SetValue() : Object is not editable");
  m_value = value;
}

std::vector<unsigned char> PDFStartxref::Encode(unsigned long& offset) {
  if (!isEditable()) throw PDFStartxrefException("PDFStartxref::Encode() : Object is not editable");
  const std::string text = "startxref\n" + std::to_string(m_value) + "\n";
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace JVOPDFCoreLib
