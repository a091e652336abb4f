#include "jvo/pdf/XRefTable.h"

#include <iostream>
#include <memory>
#include <vector>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

namespace {

const char kXRefClass[] = "XRefTable";

// Runs fn; a PDFException of a callee comes out wrapped under `method`
// (keeping its code), other exceptions pass unchanged.
template <typename Fn>
auto Wrapped(const char* method, Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const PDFException& e) {
    throw PDFException(e.what(), kXRefClass, method, &e);
  }
}

// The values of obj as the parser counts them: each array and dictionary one,
// and each of its elements one more, nested ones included.
uint64_t CountValues(const PDFObj* obj) {
  uint64_t count = 0;
  std::vector<const PDFObj*> pending{obj};
  while (!pending.empty()) {
    const PDFObj* cur = pending.back();
    pending.pop_back();
    if (!cur) continue;
    ++count;
    if (const auto* array = dynamic_cast<const PDFArray*>(cur)) {
      pending.insert(pending.end(), array->GetElements().begin(), array->GetElements().end());
    } else if (const auto* dict = dynamic_cast<const PDFDictionary*>(cur)) {
      for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
    }
  }
  return count;
}

}  // namespace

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
    throw PDFException("RevisionNumber out of bounds", ERR_GENERAL, kXRefClass, "GetAbsoluteRevNum",
                       nullptr);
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
  m_revisions.emplace_back(&m_pool);
  m_rootObjNums.push_back(0);
  m_infoObjNums.push_back(0);
  m_trailerContents.emplace_back();
  return static_cast<int>(m_revisions.size()) - 1;
}

void XRefTable::AddOldRevision() {
  m_revisions.emplace_front(&m_pool);
  m_rootObjNums.insert(m_rootObjNums.begin(), 0);
  m_infoObjNums.insert(m_infoObjNums.begin(), 0);
  m_trailerContents.emplace_front();
}

int XRefTable::Absolute(int revision, const char* method) const {
  return Wrapped(method, [&] { return GetAbsoluteRevNum(revision); });
}

XRefTableData* XRefTable::FindRecord(int absolute, unsigned int num) {
  auto it = m_revisions[absolute].find(num);
  return it == m_revisions[absolute].end() ? nullptr : &it->second;
}

void XRefTable::AddXRefData(unsigned int num, const XRefTableData& data, int revision) {
  Records& records = m_revisions[Absolute(revision, "AddXRefData")];
  // Sections list their rows in ascending order: each goes to the end.
  if (records.empty() || records.rbegin()->first < num)
    records.emplace_hint(records.end(), num, data);
  else
    records.emplace(num, data);
}

bool XRefTable::XRefRecordExists(unsigned int num, int revision) const {
  return m_revisions[Absolute(revision, "XRefRecordExists")].count(num) != 0;
}

XRefTableData* XRefTable::GetXRefRecord(unsigned int num, int revision, bool searchOlder) {
  return Wrapped("GetXRefRecord", [&]() -> XRefTableData* {
    const int abs = GetAbsoluteRevNum(revision);
    for (int cur = abs; cur >= 0; --cur) {
      if (FindRecord(cur, num)) {
        if (cur != abs) CopyXRefRecord(cur, abs, static_cast<int>(num));
        return FindRecord(abs, num);
      }
      if (!searchOlder) break;
    }
    return nullptr;
  });
}

void XRefTable::CopyXRefRecord(int from, int to, int num) {
  const unsigned int n = static_cast<unsigned int>(num);
  // Created first: the revision it appends must not move what is copied.
  const int updates = GetUpdatesRevisionNum();
  const XRefTableData* source = FindRecord(from, n);
  if (!source) return;
  XRefTableData copy = *source;
  copy.object = nullptr;
  if (source->object) {
    // Every revision asked for keeps its own copy: each counts like a parse.
    if (m_doc) m_doc->CountParsedValues(CountValues(source->object));
    PDFObj* object = source->object->MakeCopy();
    try {
      object->SetRevision(to);
    } catch (...) {
      delete object;
      throw;
    }
    copy.object = object;
  }
  // A copy keeps the revision that wrote it, except in the updates revision,
  // whose records all carry its number.
  if (to == updates) copy.revision = to;
  XRefTableData& target = m_revisions[to][n];
  if (target.object && target.object != copy.object) delete target.object;
  target = copy;
}

PDFObj* XRefTable::CopyReadVersion(unsigned int num, int revision) {
  XRefTableData* target = FindRecord(revision, num);
  if (!target || target->object || target->free || target->inObjectStream) return nullptr;
  const int files = GetRevisionsCount(true);
  const PDFObj* read = nullptr;
  for (int cur = revision + 1; cur < files && !read; ++cur) {
    const XRefTableData* later = FindRecord(cur, num);
    if (!later) continue;
    if (later->revision != target->revision) return nullptr;  // another version from there on
    read = later->object;
  }
  // The newest version of the file: the updates revision's copy serves while nothing edited it
  // and nothing was saved (its records carry their own revision number; a new object there has a
  // number of its own; a save leaves the edited ones clean).
  if (!read && m_hasUpdatesRevision && m_doc && !m_doc->IsSaved()) {
    const XRefTableData* updated = FindRecord(files, num);
    if (updated && !updated->free && updated->object && !updated->object->GetDirty()) read = updated->object;
  }
  if (!read) return nullptr;
  if (m_doc) m_doc->CountParsedValues(CountValues(read));
  std::unique_ptr<PDFObj> object(const_cast<PDFObj*>(read)->MakeCopy());
  object->SetRevision(revision);
  target->object = object.release();
  return target->object;
}

const XRefTable::Records& XRefTable::GetRecords(int revision) const {
  return m_revisions[Absolute(revision, "GetRecords")];
}

void XRefTable::CreateNewObject(PDFObj* obj) {
  if (!obj) throw PDFException("obj is null", ERR_BAD_ARGUMENT, kXRefClass, "CreateNewObject", nullptr);
  const int updates = GetUpdatesRevisionNum();
  const unsigned int last = GetLastObjNum(-1);
  // Object numbers are positive 31-bit values in every reader.
  if (last >= 0x7FFFFFFFu)
    throw PDFException("No object number left", ERR_GENERAL, kXRefClass, "CreateNewObject", nullptr);
  const unsigned int num = last + 1;
  // The setters refuse a read-only object before the table takes it.
  obj->SetObjectNumber(num);
  obj->SetDirty();
  XRefTableData record;
  record.revision = updates;
  record.object = obj;
  m_revisions[updates][num] = record;
  obj->SetRevision(updates);
}

void XRefTable::RemoveObject(PDFObj* obj) {
  const int updates = GetUpdatesRevisionNum();
  auto fail = [](const char* message) {
    throw PDFException(message, ERR_BAD_ARGUMENT, kXRefClass, "DeleteObject", nullptr);
  };
  if (!obj) fail("obj is null");
  if (obj->GetIsDirect()) fail("obj is direct");
  auto it = m_revisions[updates].find(obj->GetObjectNumber());
  if (it == m_revisions[updates].end() || it->second.object != obj)
    fail("obj is not in update revision");
  m_revisions[updates].erase(it);
}

int XRefTable::FindNotBeforeRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotBeforeRevision");
  if (abs == 0) return 0;
  for (int cur = abs; cur >= 0; --cur)
    if (const XRefTableData* record = FindRecord(cur, num)) return record->revision;
  return -1;
}

int XRefTable::FindNotAfterRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotAfterRevision");
  const int updates = Wrapped("FindNotAfterRevision", [&] { return GetUpdatesRevisionNum(); });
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

unsigned int XRefTable::FindLastNumber(const std::vector<unsigned int>& numbers, int revision,
                                       const char* method) const {
  for (int cur = Absolute(revision, method); cur >= 0; --cur)
    if (numbers[cur] != 0) return numbers[cur];
  return 0;
}

unsigned int XRefTable::FindLastRootObjNum(int revision) const {
  return FindLastNumber(m_rootObjNums, revision, "FindLastRootObjNum");
}

unsigned int XRefTable::GetInfoObjNum(int revision) const {
  return m_infoObjNums[Absolute(revision, "GetInfoObjNum")];
}

void XRefTable::SetInfoObjNum(unsigned int num, int revision) {
  m_infoObjNums[Absolute(revision, "SetInfoObjNum")] = num;
}

unsigned int XRefTable::FindLastInfoObjNum(int revision) const {
  return FindLastNumber(m_infoObjNums, revision, "FindLastInfoObjNum");
}

XRefTable::TrailerContent& XRefTable::GetTrailerContent(int revision) {
  return m_trailerContents[Absolute(revision, "GetTrailerContent")];
}

XRefTable::TrailerContent& XRefTable::FindLastTrailerContent(int revision) {
  const int abs = Absolute(revision, "FindLastTrailerContent");
  for (int cur = abs; cur >= 0; --cur)
    if (!m_trailerContents[cur].empty()) return m_trailerContents[cur];
  return m_trailerContents[abs];
}

void XRefTable::SetTrailerContent(TrailerContent& content, int revision) {
  TrailerContent& target = m_trailerContents[Absolute(revision, "SetTrailerContent")];
  target.clear();
  target.insert(content.begin(), content.end());
}

unsigned int XRefTable::GetObjNumsCount(int revision) const {
  const int abs = Absolute(revision, "GetObjNumsCount");
  // The revisions' ordered numbers merged, each distinct one counted once
  // (no set of every number is built).
  std::vector<const Records*> filled;
  for (int cur = 0; cur <= abs; ++cur)
    if (!m_revisions[cur].empty()) filled.push_back(&m_revisions[cur]);
  if (filled.size() <= 1) return filled.empty() ? 0 : static_cast<unsigned int>(filled[0]->size());
  std::vector<std::pair<Records::const_iterator, Records::const_iterator>> runs;
  for (const Records* records : filled) runs.emplace_back(records->begin(), records->end());
  unsigned int count = 0;
  for (;;) {
    bool any = false;
    unsigned int next = 0;
    for (const auto& run : runs)
      if (run.first != run.second && (!any || run.first->first < next)) {
        next = run.first->first;
        any = true;
      }
    if (!any) return count;
    ++count;
    for (auto& run : runs)
      if (run.first != run.second && run.first->first == next) ++run.first;
  }
}

unsigned int XRefTable::GetLastObjNum(int revision) const {
  // Each revision's map is ordered: its last key is its highest number.
  unsigned int last = 0;
  for (int cur = Absolute(revision, "GetLastObjNum"); cur >= 0; --cur)
    if (!m_revisions[cur].empty() && m_revisions[cur].rbegin()->first > last)
      last = m_revisions[cur].rbegin()->first;
  return last;
}

void XRefTable::InitializeRevisionNumbers() {
  for (size_t r = 0; r < m_revisions.size(); ++r)
    for (auto& record : m_revisions[r]) record.second.revision = static_cast<int>(r);
}

bool XRefTable::VerifyMissingObjNums() const {
  if (m_revisions.empty()) return true;
  const unsigned int count = GetObjNumsCount(static_cast<int>(m_revisions.size()) - 1);
  return count >= GetLastObjNum(-1);
}

bool XRefTable::IsRevisionDeletingObjs(int revision) {
  return Wrapped("IsRevisionDeletingObj", [&] {
    const int abs = GetAbsoluteRevNum(revision);
    if (abs == 0) return false;
    std::vector<unsigned int> freed;
    for (const auto& record : m_revisions[abs])
      if (record.second.free) freed.push_back(record.first);
    for (unsigned int num : freed) {
      const XRefTableData* before = GetXRefRecord(num, abs - 1, true);
      if (before && !before->free) return true;
    }
    return false;
  });
}

std::set<int> XRefTable::GetChangedObjs(int revision) {
  return Wrapped("GetChangedObjs", [&] {
    const int abs = GetAbsoluteRevNum(revision);
    std::set<int> changed;
    // Revision 0 has nothing before it to differ from.
    if (abs == 0) return changed;
    if (!m_doc) throw PDFException("doc is NULL", ERR_GENERAL, kXRefClass, "GetChangedObjs", nullptr);
    // Numbers first: the lookups below add records by copy on access.
    std::vector<unsigned int> written;
    for (const auto& record : m_revisions[abs])
      if (record.second.revision == abs) written.push_back(record.first);
    for (unsigned int num : written) {
      PDFObj* now = m_doc->GetObject(num, abs, true);
      PDFObj* before = m_doc->GetObject(num, abs - 1, true);
      if (!now->IsEqual(before)) changed.insert(static_cast<int>(num));
    }
    return changed;
  });
}

bool XRefTable::ReplaceIndirectObj(PDFObj* oldObj, PDFObj* newObj) {
  bool replaced = false;
  for (auto& revision : m_revisions)
    for (auto& record : revision)
      if (record.second.object == oldObj) {
        record.second.object = newObj;
        replaced = true;
      }
  return replaced;
}

void XRefTable::CheckXRefTableConsistency() {
  int findings = 0;
  for (size_t r = 0; r < m_revisions.size(); ++r)
    for (auto& record : m_revisions[r])
      if (record.second.object)
        findings += record.second.object->CheckConsistency(static_cast<int>(r), record.first, nullptr);
  std::cout << "Total count of errors found: " << findings << std::endl;
}

}  // namespace JVOPDFCoreLib
