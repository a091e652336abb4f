// Exceptions of the PDF core.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace JVOPDFCoreLib {

class Logger;

// Error codes of PDFException and of the signing facade's PDFCoreException.
enum e_errCodes : int32_t {
  ERR_UNSUPPORTED_FORMAT = 1,
  ERR_MALFORMED_PDF = 2,
  ERR_BAD_ARGUMENT = 3,
  ERR_DOCUMENT_OPEN = 4,            // a document is open already
  ERR_FILE_NOT_FOUND = 5,           // a named file does not exist or does not open for reading
  ERR_GENERAL = 6,
  ERR_NO_DOCUMENT = 7,              // the operation needs an open document
  ERR_STATE_CONFLICT = 8,           // allowed only before a signature is prepared and output written
  ERR_UNKNOWN_PROFILE = 9,          // a crypto profile other than 0, 1 and 2
  ERR_NO_FIELD_NAME = 10,           // no unique signature field name found
  ERR_PAGE_NOT_FOUND = 11,          // the page of the signature widget
  ERR_NOT_PREPARED = 12,            // the operation needs a prepared signature
  ERR_CONTENTS_TOO_LARGE = 13,      // a signature value larger than its reserved space
  ERR_NOTHING_SAVED = 14,           // no saved output to write
  ERR_USER_PASSWORD_REQUIRED = 15,
  ERR_UNSUPPORTED_ENCRYPTION = 16,  // encrypted in a way the core cannot decrypt
  ERR_NO_SIGNATURE = 17,            // the document holds no signature
  ERR_BYTE_RANGE_MISMATCH = 18,     // the /ByteRange does not leave exactly /Contents uncovered
  ERR_APPEARANCE_INCOMPLETE = 19,   // a visible appearance lacks its image, rectangle or font file
  ERR_DIGEST = 20,
  ERR_UNSUPPORTED_ALGORITHM = 21,
  ERR_CIPHER = 22,
  ERR_OUTPUT_FILE = 23,             // the output file cannot be written (its disk, its folder, a link refused)
};

// A coded failure with the raising class and operation and an optional
// inner exception. Building one logs its text at Info.
class PDFException : public std::runtime_error {
 public:
  // Code 6, or the inner exception's code when there is one.
  PDFException(const std::string& message, const std::string& sourceClass,
               const std::string& sourceMethod, const PDFException* inner);
  // The given code, whatever the inner exception carries.
  PDFException(const std::string& message, e_errCodes code, const std::string& sourceClass,
               const std::string& sourceMethod, const PDFException* inner);
  // Deep copy; logs nothing.
  PDFException(const PDFException& other);
  PDFException& operator=(const PDFException& other);
  ~PDFException() override;

  std::string ToString() const;
  // Logs ToString() at Error.
  PDFException& LogErr();

  e_errCodes GetErrCode() const { return m_errCode; }
  const std::string& GetSourceClass() const { return m_sourceClass; }
  const std::string& GetSourceMethod() const { return m_sourceMethod; }
  const PDFException* GetInnerException() const { return m_innerException.get(); }

 private:
  std::shared_ptr<Logger> m_logger;  // the class's shared logger
  e_errCodes m_errCode;
  std::string m_sourceClass;
  std::string m_sourceMethod;
  std::unique_ptr<PDFException> m_innerException;
};

// Message-only failures of the value classes, tokenizer, parser and file
// structure classes: no code, no logging. Handlers of PDFException let them pass.
#define JVO_PDF_MESSAGE_EXCEPTION(Name)                           \
  class Name : public std::runtime_error {                        \
   public:                                                        \
    explicit Name(const std::string& message) : std::runtime_error(message) {} \
    ~Name() override;                                             \
  };
JVO_PDF_MESSAGE_EXCEPTION(PDFObjException)
JVO_PDF_MESSAGE_EXCEPTION(PDFBooleanException)
JVO_PDF_MESSAGE_EXCEPTION(PDFIntegerException)
JVO_PDF_MESSAGE_EXCEPTION(PDFRealException)
JVO_PDF_MESSAGE_EXCEPTION(PDFNameException)
JVO_PDF_MESSAGE_EXCEPTION(PDFNullException)
JVO_PDF_MESSAGE_EXCEPTION(PDFReferenceObjException)
JVO_PDF_MESSAGE_EXCEPTION(PDFStringException)
JVO_PDF_MESSAGE_EXCEPTION(PDFLiteralStringException)
JVO_PDF_MESSAGE_EXCEPTION(PDFHexStringException)
JVO_PDF_MESSAGE_EXCEPTION(PDFArrayException)
JVO_PDF_MESSAGE_EXCEPTION(PDFTokenizerException)
JVO_PDF_MESSAGE_EXCEPTION(NoTokensException)
JVO_PDF_MESSAGE_EXCEPTION(PDFObjectParserException)
JVO_PDF_MESSAGE_EXCEPTION(PDFTrailerException)
JVO_PDF_MESSAGE_EXCEPTION(PDFXRefSectionException)
JVO_PDF_MESSAGE_EXCEPTION(PDFStartxrefException)
JVO_PDF_MESSAGE_EXCEPTION(PDFEOFFooterException)
JVO_PDF_MESSAGE_EXCEPTION(FlateDecodeFilterException)
#undef JVO_PDF_MESSAGE_EXCEPTION

}  // namespace JVOPDFCoreLib
