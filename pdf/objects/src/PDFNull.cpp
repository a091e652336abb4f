#include "jvo/pdf/PDFNull.h"

#include "jvo/pdf/PDFObjHelper.h"

namespace JVOPDFCoreLib {

PDFNull::PDFNull(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_NULL, byteOffset, byteSize, token) {}

PDFNull::~PDFNull() = default;

void PDFNull::FillInstanceViaToken(PDFToken*) {}

std::wstring PDFNull::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"null";
}

PDFObj* PDFNull::MakeCopy() { return new PDFNull(*this); }

bool PDFNull::IsEqual(PDFObj* other) { return dynamic_cast<PDFNull*>(other) != nullptr; }

std::vector<unsigned char> PDFNull::Encode(unsigned long& offset) {
  RequireEditable<PDFNullException>("PDFNull", "Encode");
  RecordEncoded(offset, 4);
  return {'n', 'u', 'l', 'l'};
}

PDFNull* PDFNull::CreateDirect() {
  PDFNull* obj = new PDFNull(0, 0, nullptr);
  obj->SetDirtyInternal();
  return obj;
}

PDFNull* PDFNull::ResolveNull(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFNull>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
