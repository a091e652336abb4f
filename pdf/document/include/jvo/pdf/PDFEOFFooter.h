// The "%%EOF" marker that ends a PDF file or revision.
#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFEOFFooter : public PDFObj {
 public:
  PDFEOFFooter(unsigned int byteOffset = 0, unsigned int byteSize = 0, PDFToken* token = nullptr);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFEOFFooter() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  // The five bytes "%%EOF", no line end.
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  static PDFEOFFooter* ResolveEOFFooter(PDFObj* obj, PDFDoc* doc);
};

}  // namespace JVOPDFCoreLib
