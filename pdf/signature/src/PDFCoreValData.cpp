// Validation data of the open document's security store (ETSI EN 319 142-1
// 5.4.2: /DSS with /Certs, /CRLs and /OCSPs).
#include "PDFCoreGuard.h"
#include "jvo/pdf/DSS.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDoc.h"

namespace JVOPDFCoreLib {

namespace {
const wchar_t kUnknown[] = L"Unknown exception occured";
}  // namespace

// Both the reads and the adds pass through here before they use the store. The document test comes
// first; after it, saved changes or a prepared signature are reported as ERR_STATE_CONFLICT, for a
// read just as for an add.
void PDFCore::RequireValDataState() {
  RequireDocument();
  if (m_changesSaved || m_signaturePrepared) HandleError(ERR_STATE_CONFLICT, L"");
}

// The getter is a pointer to a member of DSS, so certificates, CRLs and OCSP responses share one
// path. The caller has already fetched dss, before the state check here, so a null store is turned
// into an exception inside Guarded, where errors of the getter itself also arise.
std::vector<std::vector<unsigned char>> PDFCore::GetValData(DSS* dss, ValDataGetter getter, int revision) {
  RequireValDataState();
  return Guarded(kUnknown, [&] {
    if (!dss) throw PDFException("The document has no security store", ERR_GENERAL, "PDFCore", "GetValData", nullptr);
    return (dss->*getter)(revision);
  });
}

std::vector<std::vector<unsigned char>> PDFCore::GetValData(DSS* dss, ValDataRangeGetter getter, int validIn,
                                                            int createdNotBefore, int createdNotAfter) {
  RequireValDataState();
  return Guarded(kUnknown, [&] {
    if (!dss) throw PDFException("The document has no security store", ERR_GENERAL, "PDFCore", "GetValData", nullptr);
    return (dss->*getter)(validIn, createdNotBefore, createdNotAfter);
  });
}

// Unlike the reads, this opens the store itself, after the state check and inside Guarded.
void PDFCore::AddValData(ValDataAdder adder, const std::vector<unsigned char>& bytes) {
  RequireValDataState();
  Guarded(kUnknown, [&] {
    DSS* dss = OpenStore();
    if (!dss) throw PDFException("The document has no security store", ERR_GENERAL, "PDFCore", "AddValData", nullptr);
    // PDF 1.7 itself has no /DSS, so the document declares the extension that brings it in. If
    // that throws, the bytes are not added.
    m_pdfDoc->AddExtension(L"ESIC", L"1.7", 1);
    (dss->*adder)(bytes);
  });
}

// Must cope with no open document: the getters below evaluate it as an argument, before
// RequireValDataState has run.
DSS* PDFCore::OpenStore() const { return m_pdfDoc ? m_pdfDoc->GetDSS() : nullptr; }

// DSS::GetCerts is overloaded. One int selects the GetValData that takes a ValDataGetter, and that
// type in turn selects the matching member.
std::vector<std::vector<unsigned char>> PDFCore::ValData_GetCerts(int revision) {
  m_logger->Info(L"Entering<ValData_GetCerts>");
  return GetValData(OpenStore(), &DSS::GetCerts, revision);
}

std::vector<std::vector<unsigned char>> PDFCore::ValData_GetCRLs(int revision) {
  m_logger->Info(L"Entering<ValData_GetCRLs>");
  return GetValData(OpenStore(), &DSS::GetCRLs, revision);
}

std::vector<std::vector<unsigned char>> PDFCore::ValData_GetOCSPs(int revision) {
  m_logger->Info(L"Entering<ValData_GetOCSPs>");
  return GetValData(OpenStore(), &DSS::GetOCSPs, revision);
}

// Three ints select the ValDataRangeGetter path instead.
std::vector<std::vector<unsigned char>> PDFCore::ValData_GetCerts(int validIn, int createdNotBefore,
                                                                  int createdNotAfter) {
  m_logger->Info(L"Entering<ValData_GetCerts>");
  return GetValData(OpenStore(), &DSS::GetCerts, validIn, createdNotBefore, createdNotAfter);
}

std::vector<std::vector<unsigned char>> PDFCore::ValData_GetCRLs(int validIn, int createdNotBefore,
                                                                 int createdNotAfter) {
  m_logger->Info(L"Entering<ValData_GetCRLs>");
  return GetValData(OpenStore(), &DSS::GetCRLs, validIn, createdNotBefore, createdNotAfter);
}

std::vector<std::vector<unsigned char>> PDFCore::ValData_GetOCSPs(int validIn, int createdNotBefore,
                                                                  int createdNotAfter) {
  m_logger->Info(L"Entering<ValData_GetOCSPs>");
  return GetValData(OpenStore(), &DSS::GetOCSPs, validIn, createdNotBefore, createdNotAfter);
}

void PDFCore::ValData_AddCert(std::vector<unsigned char> bytes) {
  m_logger->Info(L"Entering<ValData_AddCert>");
  AddValData(&DSS::AddCert, bytes);
}

void PDFCore::ValData_AddCRL(std::vector<unsigned char> bytes) {
  m_logger->Info(L"Entering<ValData_AddCRL>");
  AddValData(&DSS::AddCRL, bytes);
}

void PDFCore::ValData_AddOCSP(std::vector<unsigned char> bytes) {
  m_logger->Info(L"Entering<ValData_AddOCSP>");
  AddValData(&DSS::AddOCSP, bytes);
}

}  // namespace JVOPDFCoreLib
