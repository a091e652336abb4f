#include "jvo/pdf/DSS.h"

#include <set>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

// ----------------------------------------------------------------- DSSData

DSSData::DSSData(PDFStreamContent* obj, PDFDoc* doc, int notBefore, int notAfter)
    : DSSData(obj, doc, notBefore, notAfter, Deferred()) {
  m_data = obj->GetDecodedData(doc);
  m_decoded = true;
}

DSSData::DSSData(PDFStreamContent* obj, PDFDoc* doc, int notBefore, int notAfter, Deferred)
    : m_doc(doc), m_obj(obj), m_notBeforeRevision(notBefore), m_notAfterRevision(notAfter) {
  if (!doc) throw PDFException("doc can't be NULL", ERR_GENERAL, "DSSData", "ctor", nullptr);
  if (!obj) throw PDFException("obj can't be NULL", ERR_GENERAL, "DSSData", "ctor", nullptr);
}

void DSSData::Decode() const {
  if (m_decoded) return;
  m_decoded = true;
  try {
    m_data = m_obj->GetDecodedData(m_doc);
  } catch (const PDFException& e) {
    m_failure = e.ToString();
  } catch (const std::exception& e) {
    // A filter's own failure, a bound on decoded data.
    m_failure = e.what();
  }
}

const std::vector<unsigned char>& DSSData::GetData() const {
  Decode();
  return m_data;
}

bool DSSData::IsDamaged() const {
  Decode();
  return !m_failure.empty();
}

DSSData::DSSData(const std::vector<unsigned char>& data, PDFDoc* doc)
    : m_doc(doc), m_obj(nullptr), m_data(data), m_decoded(true), m_notBeforeRevision(0),
      m_notAfterRevision(-1) {
  if (!doc) throw PDFException("doc can't be NULL", ERR_GENERAL, "DSSData", "ctor", nullptr);
  std::unique_ptr<PDFStreamContent> stream(new PDFStreamContent(0, 0, nullptr));
  stream->SetFilter(L"FlateDecode", true);
  stream->SetDecodedData(data, doc);
  doc->CreateIndirectObj(stream.get());
  m_obj = stream.release();  // the document's from here on
  m_notBeforeRevision = doc->GetXRefTable()->GetUpdatesRevisionNum();
}

bool DSSData::IsValid(int revision) const {
  const int r = m_doc->GetXRefTable()->GetAbsoluteRevNum(revision);
  return m_notBeforeRevision <= r && (m_notAfterRevision == -1 || r <= m_notAfterRevision);
}

// --------------------------------------------------------------------- DSS

namespace {

struct DataLess {
  bool operator()(const std::vector<unsigned char>* a, const std::vector<unsigned char>* b) const {
    return *a < *b;
  }
};

// The three kinds of items: the key in /DSS and the word in log texts.
struct Kind {
  const wchar_t* key;
  const char* word;
  std::vector<DSSData> DSS::*list;
};

}  // namespace

DSS::DSS(PDFDoc* doc) : m_doc(doc) {
  if (!doc) throw PDFException("doc can't be NULL", ERR_GENERAL, "DSS", "ctor", nullptr);
  m_logger.reset(new Logger(L"JVOPDFCore.DSS"));
}

DSS::~DSS() = default;

PDFDictionary* DSS::GetDSSObj(int revision, bool create) {
  PDFDictionary* root = m_doc->GetRoot(revision);
  PDFObj* dss = root->GetDictEntry(L"DSS");
  if (dss) return PDFDictionary::ResolveDictionary(dss, m_doc, true);
  if (!create) return nullptr;
  m_logger->Info("Creating new DSS dictionary");
  std::unique_ptr<PDFDictionary> created(new PDFDictionary(0, 0, nullptr));
  m_doc->CreateIndirectObj(created.get());
  PDFDictionary* store = created.release();
  m_doc->GetRoot(-1)->SetDictEntry(L"DSS", PDFReferenceObj::CreateDirect(store), true);
  return store;
}

void DSS::LoadValidationData() {
  m_logger->Info("Entering <LoadValidationData>");
  // The first validity lookup creates the updates revision, so the count is read each time.
  for (int revision = 0; revision < m_doc->GetXRefTable()->GetRevisionsCount(false); ++revision) {
    try {
      LoadRevision(revision);
    } catch (const PDFException& e) {
      m_logger->Logf(Logger::eWarn,
                     "DSS::LoadValidationData - Revision: %d, PDFException occured: %s", revision,
                     e.ToString().c_str());
    } catch (const PDFArrayException& e) {
      m_logger->Logf(Logger::eWarn,
                     "DSS::LoadValidationData - Revision: %d, PDFArrayException occured: %s",
                     revision, e.what());
    } catch (const std::exception& e) {
      // Opening a document never fails for its validation data.
      m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, exception occured: %s",
                     revision, e.what());
    }
  }
  m_logger->Debug("Exiting <LoadValidationData>");
}

void DSS::LoadRevision(int revision) {
  static const Kind kinds[] = {{L"Certs", "Cert", &DSS::m_certs},
                               {L"CRLs", "CRL", &DSS::m_crls},
                               {L"OCSPs", "OCSP", &DSS::m_ocsps}};
  PDFDictionary* dss = GetDSSObj(revision, false);
  if (!dss) return;
  // A wrong type of any of the three arrays skips the whole revision.
  PDFArray* arrays[3];
  for (int k = 0; k < 3; ++k) arrays[k] = dss->GetDictEntryResolved<PDFArray>(kinds[k].key);
  XRefTable* xref = m_doc->GetXRefTable();
  for (int k = 0; k < 3; ++k) {
    if (!arrays[k]) continue;
    std::vector<DSSData>& list = this->*kinds[k].list;
    for (PDFObj* element : arrays[k]->GetValue()) {
      try {
        PDFStreamContent* stream = PDFStreamContent::ResolveStreamContent(element, m_doc);
        if (!stream) continue;
        // Streams are decoded when their data is asked for, not here: a
        // store of many (or huge) items costs nothing to open. The same
        // version of a stream object, still valid here, is one item.
        const unsigned int num = stream->GetObjectNumber();
        const int notBefore = xref->FindNotBeforeRevision(num, revision);
        if (!m_loaded.insert(std::make_tuple(k, num, notBefore)).second) continue;
        const int notAfter = xref->FindNotAfterRevision(num, revision);
        list.push_back(DSSData(stream, m_doc, notBefore, notAfter, DSSData::Deferred()));
        m_logger->Logf(Logger::eDebug, "DSS %s loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)",
                       kinds[k].word, static_cast<int>(num), notBefore, notAfter);
      } catch (const PDFException& e) {
        m_logger->Logf(Logger::eWarn,
                       "DSS::LoadValidationData - Revision: %d, PDFException occured: %s", revision,
                       e.ToString().c_str());
      } catch (const std::exception& e) {
        // Damaged streams (a filter's own failure, a parse error) skip this item only.
        m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, exception occured: %s",
                       revision, e.what());
      }
    }
  }
}

bool DSS::ByteVectorEquals(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  return a == b;
}

bool DSS::ValidationDataExists(const std::vector<unsigned char>& data, int revision,
                               std::vector<DSSData>& list) {
  const int r = m_doc->GetXRefTable()->GetAbsoluteRevNum(revision);
  for (const DSSData& item : list)
    if (item.IsValid(r) && Usable(item) && ByteVectorEquals(data, item.GetData())) return true;
  return false;
}

bool DSS::Usable(const DSSData& item) {
  if (!item.IsDamaged()) return true;
  if (!item.m_failureLogged) {
    item.m_failureLogged = true;
    m_logger->Logf(Logger::eWarn, "DSS item of object %d (revision %d) cannot be decoded: %s",
                   static_cast<int>(item.GetObj()->GetObjectNumber()), item.GetNotBeforeRevision(),
                   item.GetFailure().c_str());
  }
  return false;
}

std::vector<std::vector<unsigned char>> DSS::GetValidationDatas(int revision,
                                                                std::vector<DSSData>& list,
                                                                const std::wstring& kind) {
  m_logger->Info("Entering <GetValidationDatas>");
  const int r = m_doc->GetXRefTable()->GetAbsoluteRevNum(revision);
  std::vector<std::vector<unsigned char>> result;
  // Two streams of equal bytes valid in the revision are one item.
  std::set<const std::vector<unsigned char>*, DataLess> seen;
  for (const DSSData& item : list)
    if (item.IsValid(r) && Usable(item) && seen.insert(&item.GetData()).second)
      result.push_back(item.GetData());
  m_logger->Logf(Logger::eDebug, L"%ls validation data retrieved. (revisionNumber: %d[%d], count: %d)",
                 kind.c_str(), revision, r, static_cast<int>(result.size()));
  return result;
}

std::vector<std::vector<unsigned char>> DSS::GetCerts(int revision) {
  return GetValidationDatas(revision, m_certs, L"Cert");
}

std::vector<std::vector<unsigned char>> DSS::GetCRLs(int revision) {
  return GetValidationDatas(revision, m_crls, L"CRL");
}

std::vector<std::vector<unsigned char>> DSS::GetOCSPs(int revision) {
  return GetValidationDatas(revision, m_ocsps, L"OCSP");
}

bool DSS::CertExists(const std::vector<unsigned char>& data, int revision) {
  return ValidationDataExists(data, revision, m_certs);
}

bool DSS::CRLExists(const std::vector<unsigned char>& data, int revision) {
  return ValidationDataExists(data, revision, m_crls);
}

bool DSS::OCSPExists(const std::vector<unsigned char>& data, int revision) {
  return ValidationDataExists(data, revision, m_ocsps);
}

std::vector<std::vector<unsigned char>> DSS::GetValidationDatas(int validIn, int createdNotBefore,
                                                                int createdNotAfter,
                                                                std::vector<DSSData>& list,
                                                                const std::wstring& kind) {
  m_logger->Info("Entering <GetValidationDatas>");
  XRefTable* xref = m_doc->GetXRefTable();
  const int v = xref->GetAbsoluteRevNum(validIn);
  const int nb = xref->GetAbsoluteRevNum(createdNotBefore);
  const int na = xref->GetAbsoluteRevNum(createdNotAfter);
  std::vector<std::vector<unsigned char>> result;
  if (nb > na) {
    m_logger->Warn("Bad parameters (createdNotBefore > createdNotAfter). Returning empty vector.");
    return result;
  }
  if (nb > v) {
    m_logger->Warn("Bad parameters (createdNotBefore > validIn). Returning empty vector.");
    return result;
  }
  std::set<const std::vector<unsigned char>*, DataLess> seen;
  for (const DSSData& item : list)
    if (item.IsValid(v) && item.GetNotBeforeRevision() >= nb && item.GetNotBeforeRevision() <= na &&
        Usable(item) && seen.insert(&item.GetData()).second)
      result.push_back(item.GetData());
  m_logger->Logf(Logger::eDebug,
                 L"%ls validation data retrieved. (validIn: %d, createdNotBefore: %d, creatednotAfter: %d, "
                 L"count: %d)",
                 kind.c_str(), v, nb, na, static_cast<int>(result.size()));
  return result;
}

std::vector<std::vector<unsigned char>> DSS::GetCerts(int validIn, int createdNotBefore, int createdNotAfter) {
  return GetValidationDatas(validIn, createdNotBefore, createdNotAfter, m_certs, L"Cert");
}

std::vector<std::vector<unsigned char>> DSS::GetCRLs(int validIn, int createdNotBefore, int createdNotAfter) {
  return GetValidationDatas(validIn, createdNotBefore, createdNotAfter, m_crls, L"CRL");
}

std::vector<std::vector<unsigned char>> DSS::GetOCSPs(int validIn, int createdNotBefore, int createdNotAfter) {
  return GetValidationDatas(validIn, createdNotBefore, createdNotAfter, m_ocsps, L"OCSP");
}

void DSS::AddValidationData(const std::vector<unsigned char>& data, std::vector<DSSData>& list,
                            const std::wstring& key) {
  const int size = static_cast<int>(data.size());
  if (ValidationDataExists(data, -1, list)) {
    m_logger->Logf(Logger::eInfo, L"Validation data already exists. (size: %d, type: %ls)", size, key.c_str());
    return;
  }
  list.push_back(DSSData(data, m_doc));
  PDFDictionary* dss = GetDSSObj(-1, true);
  if (!dss) throw PDFException("Get or Create DSSObj failed.", ERR_GENERAL, "DSS", "AddValidationData", nullptr);
  PDFArray* array = nullptr;
  try {
    array = dss->GetDictEntryResolved<PDFArray>(key);
  } catch (const PDFException&) {
    array = nullptr;  // of another type: replaced by a new array
  }
  if (!array) {
    m_logger->Logf(Logger::eInfo, L"Creating new validation data dictionary. Name: %ls", key.c_str());
    std::unique_ptr<PDFArray> created(new PDFArray());
    m_doc->CreateIndirectObj(created.get());
    array = created.release();
    // A replaced value of another type is direct, so it belongs to /DSS alone.
    dss->SetDictEntry(key, PDFReferenceObj::CreateDirect(array), true);
  }
  array->Add(PDFReferenceObj::CreateDirect(list.back().GetObj()));
  m_logger->Logf(Logger::eInfo, L"Validation data added. (size: %d, type: %ls)", size, key.c_str());
}

void DSS::AddCert(const std::vector<unsigned char>& data) { AddValidationData(data, m_certs, L"Certs"); }

void DSS::AddCRL(const std::vector<unsigned char>& data) { AddValidationData(data, m_crls, L"CRLs"); }

void DSS::AddOCSP(const std::vector<unsigned char>& data) { AddValidationData(data, m_ocsps, L"OCSPs"); }

}  // namespace JVOPDFCoreLib
