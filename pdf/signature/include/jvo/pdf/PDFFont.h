// Font dictionaries of the embedded signature font: Type0 font, CIDFontType2
// descendant, CIDSystemInfo and font descriptor.
#pragma once

#include <memory>
#include <string>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

class PDFFont : public PDFDictionary {
 public:
  // A font holding /Type /Font.
  PDFFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
          unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFont(const PDFFont& other);
  ~PDFFont() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // Puts the entries that make the class: /Type /Font.
  virtual void CreateImmutableDictObjs();

  static PDFFont* ResolvePDFFont(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_logger;
};

class PDFFontType0 : public PDFFont {
 public:
  // A font holding /Type /Font and /Subtype /Type0.
  PDFFontType0(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontType0(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
               unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  // Throws PDFException (code 6): a Type0 font cannot be copied.
  PDFFontType0(const PDFFontType0& other);
  ~PDFFontType0() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateImmutableDictObjs() override;

  static PDFFontType0* ResolvePDFFontType0(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_type0Logger;
};

class PDFFontCIDFontType2 : public PDFFont {
 public:
  // A font holding /Type /Font; /Subtype is set by whoever fills it.
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                      unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFontCIDFontType2(const PDFFontCIDFontType2& other);
  ~PDFFontCIDFontType2() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // /Type /Font and /Subtype /CIDFontType2.
  void CreateImmutableDictObjs() override;

  static PDFFontCIDFontType2* ResolvePDFFontCIDFontType2(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_cidLogger;
};

class PDFFontCIDSystemInfo : public PDFDictionary {
 public:
  PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                       unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFontCIDSystemInfo(const PDFFontCIDSystemInfo& other);
  ~PDFFontCIDSystemInfo() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFFontCIDSystemInfo* ResolvePDFFontCIDSystemInfo(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_logger;
};

class PDFFontDescriptor : public PDFDictionary {
 public:
  // A descriptor holding /Type /FontDescriptor, /FontName /name, /Flags 0 and /ItalicAngle 0.
  PDFFontDescriptor(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontDescriptor(const PDFFontDescriptor& other);
  ~PDFFontDescriptor() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateMandatoryDictObj();

  static PDFFontDescriptor* ResolveFontDescriptor(PDFObj* obj, PDFDoc* doc);

 private:
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
