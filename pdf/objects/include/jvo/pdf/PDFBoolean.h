#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFBoolean : public PDFObj {
 public:
  PDFBoolean(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFBoolean() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  bool GetValue() const { return m_value; }
  void SetValue(bool value);
  static PDFBoolean* CreateDirect(bool value);
  static PDFBoolean* ResolveBoolean(PDFObj* obj, PDFDoc* doc);

 private:
  bool m_value = false;
};

}  // namespace JVOPDFCoreLib
