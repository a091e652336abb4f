// XObject streams: form and image XObjects.
#pragma once

#include <memory>
#include <string>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

class PDFXObject : public PDFStreamContent {
 public:
  // A stream holding /Type /XObject and /Subtype with an empty name.
  PDFXObject(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFXObject(const PDFXObject& other);
  ~PDFXObject() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateMandatoryDictObj();

  static PDFXObject* ResolveXObject(PDFObj* obj, PDFDoc* doc);
};

class PDFFormXO : public PDFXObject {
 public:
  // /Type /XObject, /Subtype /Form and /BBox [0 0 0 0].
  PDFFormXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFormXO(const PDFFormXO& other);
  ~PDFFormXO() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateMandatoryDictObj();

  static PDFFormXO* ResolveFormXO(PDFObj* obj, PDFDoc* doc);
};

class PDFImageXO : public PDFXObject {
 public:
  enum ColorSpace { DeviceRGB = 0, DeviceGray, DeviceCMYK, CalGray, CalRGB, Lab, Unknown };
  static const wchar_t* const colorSpaceNames[7];

  // /Type /XObject, /Subtype /Image, /Width 0, /Height 0, /ColorSpace /DeviceRGB
  // and /BitsPerComponent 8.
  PDFImageXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFImageXO(const PDFImageXO& other);
  ~PDFImageXO() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateMandatoryDictObj();

  static PDFImageXO* ResolveImageXO(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
