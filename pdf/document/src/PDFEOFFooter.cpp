#include "jvo/pdf/PDFEOFFooter.h"

#include "jvo/pdf/PDFObjHelper.h"

namespace JVOPDFCoreLib {

PDFEOFFooter::PDFEOFFooter(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_EOF_FOOTER, byteOffset, byteSize, token) {}

PDFEOFFooter::~PDFEOFFooter() = default;

void PDFEOFFooter::FillInstanceViaToken(PDFToken*) {}

std::wstring PDFEOFFooter::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"%%EOF";
}

PDFObj* PDFEOFFooter::MakeCopy() { return new PDFEOFFooter(*this); }

std::vector<unsigned char> PDFEOFFooter::Encode(unsigned long& offset) {
  if (!isEditable()) throw PDFEOFFooterException("PDFEOFFooter::Encode() : Object is not editable.");
  RecordEncoded(offset, 5);
  return {'%', '%', 'E', 'O', 'F'};
}

PDFEOFFooter* PDFEOFFooter::ResolveEOFFooter(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFEOFFooter>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
