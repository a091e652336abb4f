// The "startxref" entry that names the offset of the last cross-reference section.
#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFStartxref : public PDFObj {
 public:
  PDFStartxref(unsigned int byteOffset = 0, unsigned int byteSize = 0, PDFToken* token = nullptr);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFStartxref() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  // "startxref", LF, the offset, LF.
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  int GetValue() const { return m_value; }
  void SetValue(int value);
  void SetValueInternal(int value) { m_value = value; }

 private:
  int m_value = 0;
};

}  // namespace JVOPDFCoreLib
