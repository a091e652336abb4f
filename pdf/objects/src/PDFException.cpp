#include "jvo/pdf/PDFException.h"

#include "jvo/pdf/Logger.h"

namespace JVOPDFCoreLib {

namespace {

std::shared_ptr<Logger> ExceptionLogger() {
  // Never destroyed: exceptions may be built while statics are torn down.
  static ClassLogger* shared = new ClassLogger(L"JVOPDFCore.PDFException");
  return shared->Get();
}

}  // namespace

PDFException::PDFException(const std::string& message, const std::string& sourceClass,
                           const std::string& sourceMethod, const PDFException* inner)
    : PDFException(message, inner ? inner->m_errCode : ERR_GENERAL, sourceClass, sourceMethod,
                   inner) {}

PDFException::PDFException(const std::string& message, e_errCodes code,
                           const std::string& sourceClass, const std::string& sourceMethod,
                           const PDFException* inner)
    : std::runtime_error(message),
      m_logger(ExceptionLogger()),
      m_errCode(code),
      m_sourceClass(sourceClass),
      m_sourceMethod(sourceMethod),
      m_innerException(inner ? new PDFException(*inner) : nullptr) {
  if (m_logger->IsInfoEnabled()) m_logger->Info(ToString());
}

PDFException::PDFException(const PDFException& other)
    : std::runtime_error(other),
      m_logger(ExceptionLogger()),
      m_errCode(other.m_errCode),
      m_sourceClass(other.m_sourceClass),
      m_sourceMethod(other.m_sourceMethod),
      m_innerException(other.m_innerException ? new PDFException(*other.m_innerException)
                                              : nullptr) {}

PDFException& PDFException::operator=(const PDFException& other) {
  if (this == &other) return *this;
  std::runtime_error::operator=(other);
  m_errCode = other.m_errCode;
  m_sourceClass = other.m_sourceClass;
  m_sourceMethod = other.m_sourceMethod;
  m_innerException.reset(other.m_innerException ? new PDFException(*other.m_innerException)
                                                : nullptr);
  return *this;
}

PDFException::~PDFException() = default;

std::string PDFException::ToString() const {
  std::string text = "PDFException (text=";
  text += what();
  text += ", errCode=" + std::to_string(static_cast<int>(m_errCode));
  text += ", sourceClass=" + m_sourceClass;
  text += ", sourceMethod=" + m_sourceMethod + ")";
  if (m_innerException) text += ", innerException= " + m_innerException->ToString();
  return text;
}

PDFException& PDFException::LogErr() {
  if (m_logger->IsErrorEnabled()) m_logger->Error(ToString());
  return *this;
}

#define JVO_PDF_MESSAGE_EXCEPTION_DTOR(Name) Name::~Name() = default;
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFObjException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFBooleanException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFIntegerException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFRealException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFNameException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFNullException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFReferenceObjException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFStringException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFLiteralStringException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFHexStringException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFArrayException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFTokenizerException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(NoTokensException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFObjectParserException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFTrailerException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFXRefSectionException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFStartxrefException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(PDFEOFFooterException)
JVO_PDF_MESSAGE_EXCEPTION_DTOR(FlateDecodeFilterException)
#undef JVO_PDF_MESSAGE_EXCEPTION_DTOR

}  // namespace JVOPDFCoreLib
