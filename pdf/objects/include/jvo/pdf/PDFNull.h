#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFNull : public PDFObj {
 public:
  PDFNull(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  // Accepts any token, also none.
  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFNull() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  static PDFNull* CreateDirect();
  static PDFNull* ResolveNull(PDFObj* obj, PDFDoc* doc);
};

}  // namespace JVOPDFCoreLib
