#include "jvo/pdf/XRefTable.h"

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

XRefTable::~XRefTable() {
  for (auto& revision : m_revisions)
    for (auto& record : revision) delete record.second.object;
  for (auto& content : m_trailerContents)
    for (auto& entry : content) delete entry.second;
}

int XRefTable::GetRevisionsCount(bool withoutUpdates) const {
  int count = static_cast<int>(m_revisions.size());
  return (withoutUpdates && m_hasUpdatesRevision) ? count - 1 : count;
}

int XRefTable::GetAbsoluteRevNum(int revision) const {
  const long long n = static_cast<long long>(m_revisions.size());
  long long abs = revision < 0 ? revision + n : revision;
  if (abs < 0 || abs >= n)
    throw PDFException("RevisionNumber out of bounds", ERR_GENERAL, "XRefTable",
                       "GetAbsoluteRevNum", nullptr);
  return static_cast<int>(abs);
}

int XRefTable::GetUpdatesRevisionNum() {
  if (!m_hasUpdatesRevision) {
    m_updatesRevisionNum = AddNewRevision();
    m_hasUpdatesRevision = true;
  }
  return m_updatesRevisionNum;
}

void XRefTable::CreateUpdatesRevision() { GetUpdatesRevisionNum(); }

int XRefTable::AddNewRevision() {
  m_revisions.emplace_back();
  m_rootObjNums.push_back(0);
  m_infoObjNums.push_back(0);
  m_trailerContents.emplace_back();
  return static_cast<int>(m_revisions.size()) - 1;
}

void XRefTable::AddOldRevision() {
  m_revisions.insert(m_revisions.begin(), std::map<unsigned int, XRefTableData>());
  m_rootObjNums.insert(m_rootObjNums.begin(), 0);
  m_infoObjNums.insert(m_infoObjNums.begin(), 0);
  m_trailerContents.insert(m_trailerContents.begin(), std::map<std::wstring, PDFObj*>());
}

std::map<std::wstring, PDFObj*>& XRefTable::GetTrailerContent(int revision) {
  try {
    return m_trailerContents[GetAbsoluteRevNum(revision)];
  } catch (const PDFException& e) {
    throw PDFException(e.what(), "XRefTable", "GetTrailerContent", &e);
  }
}

std::map<std::wstring, PDFObj*>& XRefTable::FindLastTrailerContent(int revision) {
  int abs = 0;
  try {
    abs = GetAbsoluteRevNum(revision);
  } catch (const PDFException& e) {
    throw PDFException(e.what(), "XRefTable", "FindLastTrailerContent", &e);
  }
  for (int cur = abs; cur >= 0; --cur)
    if (!m_trailerContents[cur].empty()) return m_trailerContents[cur];
  return m_trailerContents[abs];
}

}  // namespace JVOPDFCoreLib
