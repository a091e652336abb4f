#pragma once

#include "jvo/pdf/PDFObj.h"
#include "jvo/pdf/PDFReference.h"

namespace JVOPDFCoreLib {

class PDFReferenceObj : public PDFObj {
 public:
  PDFReferenceObj(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFReferenceObj() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  bool IsEqual(PDFObj* other) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  PDFReference GetValue() const { return m_value; }
  void SetValue(const PDFReference& value);
  // The referenced object as this reference's revision sees it (owned by the document).
  PDFObj* GetObj(PDFDoc* doc);

  static PDFReferenceObj* CreateDirect(unsigned int objectNum, unsigned int generationNum);
  // A reference to an indirect object.
  static PDFReferenceObj* CreateDirect(PDFObj* target);

 private:
  PDFReference m_value;
};

}  // namespace JVOPDFCoreLib
