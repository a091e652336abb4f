#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFInteger : public PDFObj {
 public:
  PDFInteger(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFInteger() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  int GetValue() const { return m_value; }
  void SetValue(int value);
  void SetValueInternal(int value);
  static PDFInteger* CreateDirect(int value);
  static PDFInteger* ResolveInteger(PDFObj* obj, PDFDoc* doc);

 private:
  int m_value = 0;
};

}  // namespace JVOPDFCoreLib
