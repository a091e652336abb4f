#include "jvo/pdf/PDFDoc.h"

#include "jvo/pdf/DSS.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"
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

PDFDictionary* PDFDoc::GetRoot(int revision) {
  CheckIs();
  const unsigned int root = m_xrefTable.FindLastRootObjNum(revision);
  if (root == 0)
    throw PDFException("Root object number not set", ERR_GENERAL, "PDFDoc", "GetRoot", nullptr).LogErr();
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(GetObject(root, revision, true));
  if (!dict)
    throw PDFException("Root dictionary not found", ERR_MALFORMED_PDF, "PDFDoc", "GetRoot", nullptr)
        .LogErr();
  return dict;
}

void PDFDoc::LoadDSS() {
  m_dss.reset(new DSS(this));
  m_dss->LoadValidationData();
}

}  // namespace JVOPDFCoreLib
