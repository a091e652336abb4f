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

int XRefTable::Absolute(int revision, const char* method) const {
  try {
    return GetAbsoluteRevNum(revision);
  } catch (const PDFException& e) {
    throw PDFException(e.what(), "XRefTable", method, &e);
  }
}

void XRefTable::AddXRefData(unsigned int num, const XRefTableData& data, int revision) {
  m_revisions[Absolute(revision, "AddXRefData")].emplace(num, data);
}

bool XRefTable::XRefRecordExists(unsigned int num, int revision) const {
  return m_revisions[Absolute(revision, "XRefRecordExists")].count(num) != 0;
}

int XRefTable::FindNotBeforeRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotBeforeRevision");
  if (abs == 0) return 0;
  for (int cur = abs; cur >= 0; --cur) {
    auto it = m_revisions[cur].find(num);
    if (it != m_revisions[cur].end()) return it->second.revision;
  }
  return -1;
}

int XRefTable::FindNotAfterRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotAfterRevision");
  const int updates = GetUpdatesRevisionNum();
  for (int cur = abs; cur < updates; ++cur)
    if (m_revisions[cur + 1].count(num)) return cur;
  return -1;
}

unsigned int XRefTable::GetRootObjNum(int revision) const {
  return m_rootObjNums[Absolute(revision, "GetRootObjNum")];
}

void XRefTable::SetRootObjNum(unsigned int num, int revision) {
  m_rootObjNums[Absolute(revision, "SetRootObjNum")] = num;
}

unsigned int XRefTable::FindLastRootObjNum(int revision) const {
  for (int cur = Absolute(revision, "FindLastRootObjNum"); cur >= 0; --cur)
    if (m_rootObjNums[cur] != 0) return m_rootObjNums[cur];
  return 0;
}

std::map<std::wstring, PDFObj*>& XRefTable::GetTrailerContent(int revision) {
  return m_trailerContents[Absolute(revision, "GetTrailerContent")];
}

std::map<std::wstring, PDFObj*>& XRefTable::FindLastTrailerContent(int revision) {
  const int abs = Absolute(revision, "FindLastTrailerContent");
  for (int cur = abs; cur >= 0; --cur)
    if (!m_trailerContents[cur].empty()) return m_trailerContents[cur];
  return m_trailerContents[abs];
}

}  // namespace JVOPDFCoreLib
