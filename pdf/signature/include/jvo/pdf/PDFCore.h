// The signing facade of the PDF core: one open document, the settings of the
// next signature, a prepared signature waiting for its value, and the output:
// the input followed by one incremental update.
#pragma once

#include <cstdint>
#include <ctime>
#include <istream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/pdf/PDFByteRange.h"
#include "jvo/pdf/PDFException.h"

namespace JVOPDFCoreLib {

class Logger;
class OutputSink;
class PDFDoc;
class PDFFormXO;
class PDFHexString;
class PDFSignatureDictionary;

// The one exception of the facade: its own failures ("PDFCore error") and
// converted PDFExceptions (their rendering and code).
class PDFCoreException : public std::runtime_error {
 public:
  PDFCoreException(const std::string& text, e_errCodes code);
  ~PDFCoreException() override;

  e_errCodes GetErrCode() const { return m_errCode; }

 private:
  e_errCodes m_errCode;
};

// Codes the facade raises itself (PDFException codes are passed on as they are).
namespace PDFCoreErr {
constexpr e_errCodes ProfileNotSupported = ERR_UNSUPPORTED_FORMAT;  // 1; also inputs of 2 GiB+
constexpr e_errCodes BadStructure = ERR_MALFORMED_PDF;              // 2
constexpr e_errCodes BadArgument = ERR_BAD_ARGUMENT;                // 3
constexpr e_errCodes DocumentOpen = static_cast<e_errCodes>(4);
constexpr e_errCodes FileNotFound = static_cast<e_errCodes>(5);
constexpr e_errCodes Internal = ERR_GENERAL;                        // 6
constexpr e_errCodes NoDocument = static_cast<e_errCodes>(7);
constexpr e_errCodes StateConflict = static_cast<e_errCodes>(8);
constexpr e_errCodes UnknownProfile = static_cast<e_errCodes>(9);
constexpr e_errCodes FieldName = static_cast<e_errCodes>(10);
constexpr e_errCodes PageNotFound = static_cast<e_errCodes>(11);
constexpr e_errCodes NotPrepared = static_cast<e_errCodes>(12);
constexpr e_errCodes ContentsTooLarge = static_cast<e_errCodes>(13);
constexpr e_errCodes NothingSaved = static_cast<e_errCodes>(14);
constexpr e_errCodes NoSignature = static_cast<e_errCodes>(17);
constexpr e_errCodes ByteRangeMismatch = static_cast<e_errCodes>(18);
constexpr e_errCodes AppearanceIncomplete = static_cast<e_errCodes>(19);
}  // namespace PDFCoreErr

// Files named by wide paths; paths are converted to UTF-8 whatever the locale.
class FileUtils {
 public:
  static std::string NarrowPath(const std::wstring& path);
  // Whether the file opens for reading.
  static bool FileExists(const std::wstring& path);
  // The whole file; PDFException "Error occured in loading file." (code 6) when
  // it cannot be opened or read.
  static std::vector<unsigned char> LoadFromFile(const std::wstring& path);
};

class PDFCore {
 public:
  enum CryptoProfile : int32_t {
    cpPAdESBES = 0,      // /SubFilter /ETSI.CAdES.detached
    cpUnsupported = 1,   // refused with code 1
    cpDocTimeStamp = 2,  // /SubFilter /ETSI.RFC3161
  };
  enum SignatureAppearance : int32_t {
    saInvisible = 0,
    saText = 1,
    saImageAndText = 2,
    saImage = 3,
  };
  // The only level recorded is 1; no certification entry is written.
  enum CertificationLevel : int32_t {
    clNoChangesAllowed = 1,
  };

  static PDFCore* Create();
  // Null is ignored.
  static void Destroy(PDFCore* core);

  PDFCore();
  ~PDFCore();
  PDFCore(const PDFCore&) = delete;
  PDFCore& operator=(const PDFCore&) = delete;

  std::wstring GetVersion() const;

  // Opening and closing. Inputs of 2 GiB or more are refused (code 1).
  void OpenFile(std::wstring path);
  // The bytes are taken over (move them in to avoid a copy).
  void OpenPDFBuffer(std::vector<unsigned char> bytes);
  void Close();

  // The input followed by the update of every changed object, into the output.
  void SaveChangesIncrementally();
  // Saves when something changed and nothing is saved yet, then writes the
  // output to the file: a temporary file beside it is renamed over it once
  // every byte is written and flushed. A failed write raises code 6 and leaves
  // an existing file as it was.
  void WriteFile(std::wstring path);
  // As WriteFile, returning a copy of the output.
  std::vector<unsigned char> WritePDFBuffer();

  // Document queries (code 7 without a document).
  int Document_GetTotalRevisionCount();
  int Document_GetPageCount();
  int Document_GetFileSize();
  std::vector<unsigned char> Document_GetRawBytes();

  // The page's /CropBox (else /MediaBox) in default user space units, and the
  // millimetres per unit (/UserUnit taken into account).
  double GetPageWidth(int page);
  double GetPageHeight(int page);
  double GetPageUserUnitSizeInMetrics(int page);

  // Settings of the next signature; they survive Close and a new open.
  void PDFSig_SetName(std::wstring name);
  void PDFSig_SetReason(std::wstring reason);
  void PDFSig_SetLocation(std::wstring location);
  void PDFSig_SetContactInfo(std::wstring contactInfo);
  void PDFSig_SetDescription(std::wstring description);
  void PDFSig_SetFontFile(std::wstring path);
  void PDFSig_SetSignatureImage(std::wstring path);
  void PDFSig_SetSignatureImageFromMemory(std::vector<unsigned char> bytes);
  void PDFSig_SetSignatureBackgroundImage(std::wstring path);
  void PDFSig_SetSignatureBackgroundImageFromMemory(std::vector<unsigned char> bytes);
  void PDFSig_ClearSignatureImage();
  void PDFSig_ClearSignatureBackgroundImage();
  void PDFSig_SetCertificationLevel(CertificationLevel level);
  void PDFSig_SetAppearance(SignatureAppearance appearance);
  void PDFSig_SetSignaturePage(int page);
  // Height before width.
  void PDFSig_SetRectangle(float x, float y, float height, float width);
  time_t PDFSig_GetM();

  // Blanks the PDF/A amendment element of the catalog's metadata in the output.
  void ModifyPDFAMetadata();
  void clearEnumeratedSignatures();

  // Error conversion: each raises PDFCoreException.
  [[noreturn]] void HandleError(e_errCodes code, const std::wstring& information);
  [[noreturn]] void HandlePDFException(PDFException& e);
  [[noreturn]] void HandleArbitraryError(const std::exception& e);

  // The appearance form for the widget's /AP /N, an indirect object of the
  // document: the invisible form for appearance 0, else the visible one.
  PDFFormXO* prepareSignatureAppearance();

  // Settings read by the appearance and signature code.
  SignatureAppearance GetAppearance() const { return m_pdfSig_appearance; }
  CertificationLevel GetCertificationLevel() const { return m_pdfSig_certificationLevel; }
  int GetSignaturePage() const { return m_pdfSig_signaturePage; }
  int GetContentsByteSize() const { return m_contentsByteSize; }

 private:
  // Runs fn; converts what it throws as the guarded blocks of the facade do.
  template <typename Fn>
  auto Guarded(const wchar_t* unknownInformation, Fn fn) -> decltype(fn());
  void RequireDocument();
  // Takes over the stream and builds the document over it.
  void LoadDocument(std::unique_ptr<std::istream> input, uint64_t size);
  uint64_t InputSize();
  // Saves when needed; false when there is nothing to write.
  bool EnsureSaved();
  PDFFormXO* prepareInvisibleSignatureAppearance();
  // Types 1 to 3; built by the visible-appearance code.
  PDFFormXO* prepareVisibleSignatureAppearance();

  std::unique_ptr<Logger> m_logger;
  std::wstring m_fileName;
  bool m_openedFromMemory = false;
  bool m_documentOpened = false;
  bool m_changesSaved = false;
  bool m_signaturePrepared = false;
  bool m_signaturesEnumerated = false;
  int m_pageCount = 0;

  SignatureAppearance m_pdfSig_appearance = saInvisible;
  CertificationLevel m_pdfSig_certificationLevel = clNoChangesAllowed;
  std::wstring m_pdfSig_description;
  std::wstring m_pdfSig_fontFile;
  std::wstring m_pdfSig_location;
  std::wstring m_pdfSig_reason;
  std::wstring m_pdfSig_name;
  std::wstring m_pdfSig_contactInfo;
  time_t m_pdfSig_M = 0;

  float m_pdfSig_rectX = 0;
  float m_pdfSig_rectY = 0;
  float m_pdfSig_rectWidth = 0;
  float m_pdfSig_rectHeight = 0;
  int m_pdfSig_signaturePage = 1;
  std::vector<unsigned char> m_pdfSig_signatureImage;
  std::vector<unsigned char> m_pdfSig_backgroundImage;
  int m_contentsByteSize = 0;
  PDFHexString* m_contents = nullptr;  // owned by the document

  // The stream outlives the document that reads it (members are destroyed in
  // reverse order).
  std::unique_ptr<std::istream> m_inputStream;
  std::unique_ptr<PDFDoc> m_pdfDoc;
  std::vector<unsigned char> m_outputBuffer;
  PDFByteRange m_byteRange;
};

}  // namespace JVOPDFCoreLib
