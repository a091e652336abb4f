#pragma once

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFName : public PDFObj {
 public:
  PDFName(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFName() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  // The name without its solidus and without escapes.
  std::wstring GetValue() const { return m_value; }
  void SetValue(const std::wstring& value);
  void SetValueInternal(const std::wstring& value);
  static PDFName* CreateDirect(const std::wstring& value);
  static PDFName* ResolveName(PDFObj* obj, PDFDoc* doc);
  // The resolved name's text; empty for null or when a PDFNameException is raised.
  static std::wstring ResolveNameValue(PDFObj* obj, PDFDoc* doc);

  // "#" and two lower-case hexadecimal digits.
  std::wstring GetSharpHexaNotation(char c) const;

 private:
  std::wstring m_value;
};

}  // namespace JVOPDFCoreLib
