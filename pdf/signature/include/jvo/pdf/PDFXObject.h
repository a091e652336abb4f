// XObject streams: form and image XObjects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

class PDFReferenceObj;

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

  // Setters refuse a form that is not editable (code 6) and store through
  // SetDictEntry (entry rules: code 3); deleteOld deletes a replaced value,
  // else only detaches it. Value objects passed in are owned once stored.
  void SetFormType(int formType, bool deleteOld);
  void SetFormType(PDFInteger* formType, bool deleteOld);
  // Lower-left x, y, upper-right x, y.
  void SetBBox(double llx, double lly, double urx, double ury, bool deleteOld);
  void SetBBox(PDFSingleTypeArray<PDFReal, double>* box, bool deleteOld);
  void SetMatrix(double a, double b, double c, double d, double e, double f, bool deleteOld);
  void SetMatrix(PDFSingleTypeArray<PDFReal, double>* matrix, bool deleteOld);
  void SetResources(PDFDictionary* resources, bool deleteOld);
  // /Resources resolved to a dictionary; null when absent.
  PDFDictionary* GetResources();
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

  // Setters as those of the form XObject.
  void SetWidth(int width, bool deleteOld);
  void SetWidth(PDFInteger* width, bool deleteOld);
  void SetHeight(int height, bool deleteOld);
  void SetHeight(PDFInteger* height, bool deleteOld);
  void SetBPC(int bitsPerComponent, bool deleteOld);
  void SetBPC(PDFInteger* bitsPerComponent, bool deleteOld);
  // A name of colorSpaceNames; Unknown and beyond: code 6.
  void SetColorSpace(ColorSpace colorSpace, bool deleteOld);
  // The reference to the soft-mask image.
  void SetSMask(PDFReferenceObj* mask, bool deleteOld);
  // /Width and /Height resolved to integers; null when absent.
  PDFInteger* GetWidth();
  PDFInteger* GetHeight();
  // Their values; code 6 when absent.
  int GetWidthValue();
  int GetHeightValue();

  // Signature images: JPEG, GIF or PNG file bytes decoded into 8-bit
  // DeviceRGB or DeviceGray samples, an alpha channel moved into a soft mask.
  enum ImageFormat { imgJPEG = 0, imgGIF, imgPNG, imgUnknown };
  static const wchar_t* const imageFormatNames[4];

  // Decoded images with more pixels are refused (code 2) before their samples
  // are allocated: the images can come from a web page.
  static const unsigned long long kDefaultMaxPixelCount = 50000000ULL;
  static void SetMaxPixelCount(unsigned long long count);
  static unsigned long long GetMaxPixelCount();

  // Detects the format and decodes; fills the samples, /Width, /Height,
  // /ColorSpace, /BitsPerComponent and, with an alpha channel, /SMask.
  void LoadFromMemory(const std::vector<unsigned char>& bytes);
  ImageFormat DetectImageFormat(const std::vector<unsigned char>& bytes);
  void DecodeJPEG(const std::vector<unsigned char>& bytes);
  void DecodeGIF(const std::vector<unsigned char>& bytes);
  void DecodePNG(const std::vector<unsigned char>& bytes);
  // A new indirect DeviceGray image of the alpha bytes becomes /SMask.
  void SetAlphaChannel(const std::vector<unsigned char>& alpha, int width, int height,
                       int bitsPerComponent);
  // Enters the image under the name in the form's /Resources /XObject and
  // appends its placement with the matrix [a b c d e f] to the form's content.
  void WriteElement(PDFFormXO* form, const std::wstring& name, double a, double b, double c,
                    double d, double e, double f);
  // "q a b c d e f cm /name Do Q", numbers of at most five significant digits.
  std::wstring BuildElement(const std::wstring& name, double a, double b, double c, double d,
                            double e, double f);

 private:
  // The decoded samples and their entries.
  void SetSamples(const std::vector<unsigned char>& samples, int width, int height,
                  ColorSpace colorSpace);

  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
