#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFReal : public PDFObj {
 public:
  PDFReal(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFReal() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  double GetValue() const { return m_value; }
  // Keeps the precision.
  void SetValue(double value);
  int GetPrecision() const { return m_precision; }
  // Precision -1.
  static PDFReal* CreateDirect(double value);
  static PDFReal* ResolveReal(PDFObj* obj, PDFDoc* doc);

  // The PDF text of a value: with precision p >= 0 exactly p decimals, with
  // -1 the shortest plain decimal text that reads back to the same value.
  static std::string FormatValue(double value, int precision);

 private:
  double m_value = 0.0;
  int m_precision = -1;  // digits after the decimal point to write, -1 = not fixed
};

}  // namespace JVOPDFCoreLib
