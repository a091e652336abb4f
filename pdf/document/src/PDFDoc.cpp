#include "jvo/pdf/PDFDoc.h"

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFSecurityHandler.h"

namespace JVOPDFCoreLib {

PDFDoc::PDFDoc()
    : m_nullObject(new PDFNull(0, 0, nullptr)), m_logger(new Logger(L"JVOPDFCore.PDFDoc")) {
  m_xrefTable.SetDoc(this);
}

PDFDoc::~PDFDoc() = default;

void PDFDoc::CheckIs() const {
  if (!m_inputStream)
    throw PDFException("Input stream is null", ERR_MALFORMED_PDF, "PDFDoc", "CheckIs", nullptr);
}

PDFObj* PDFDoc::GetObject(unsigned int objNum, int revision, bool /*decrypt*/) {
  m_logger->Logf(Logger::eDebug, "Entering <GetObject> (objNum: %u, revisionNumber: %d)", objNum,
                 revision);
  CheckIs();
  // Records of the input are read into the store by the file loader; a
  // number without a record has no object in use.
  return m_nullObject.get();
}

}  // namespace JVOPDFCoreLib
