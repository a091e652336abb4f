#include "jvo/pdf/XRefTable.h"

#include <algorithm>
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
    // By kind: every value of a copy is asked.
    const PDFObj::PDFObjKind kind = cur->GetObjKind();
    if (kind == PDFObj::PDF_ARRAY) {
      const auto* array = static_cast<const PDFArray*>(cur);
      pending.insert(pending.end(), array->GetElements().begin(), array->GetElements().end());
    } else if (kind == PDFObj::PDF_DICTIONARY || kind == PDFObj::PDF_STREAM) {
      const auto* dict = static_cast<const PDFDictionary*>(cur);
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
  m_newestRoot.clear();
  m_newestInfo.clear();
  m_newestTrailer.clear();
  m_revisions.emplace_back(&m_pool);
  m_rootObjNums.push_back(0);
  m_infoObjNums.push_back(0);
  m_trailerContents.emplace_back();
  return static_cast<int>(m_revisions.size()) - 1;
}

void XRefTable::AddOldRevision() {
  ForgetIndexes();
  m_revisions.emplace_front(&m_pool);
  m_rootObjNums.push_front(0);
  m_infoObjNums.push_front(0);
  m_trailerContents.emplace_front();
}

int XRefTable::Absolute(int revision, const char* method) const {
  return Wrapped(method, [&] { return GetAbsoluteRevNum(revision); });
}

void XRefTable::ForgetIndexes() {
  m_holders.clear();
  m_holdersMade = false;
  m_newestRoot.clear();
  m_newestInfo.clear();
  m_newestTrailer.clear();
}

void XRefTable::MakeHolders() const {
  if (m_holdersMade) return;
  m_holders.clear();
  for (size_t r = 0; r < m_revisions.size(); ++r)
    for (const auto& record : m_revisions[r]) m_holders[record.first].push_back(static_cast<int>(r));
  m_holdersMade = true;
}

const std::vector<int>* XRefTable::Holders(unsigned int num) const {
  MakeHolders();
  auto it = m_holders.find(num);
  return it == m_holders.end() || it->second.empty() ? nullptr : &it->second;
}

int XRefTable::NewestHolder(unsigned int num, int revision) const {
  const std::vector<int>* holders = Holders(num);
  if (!holders) return -1;
  auto after = std::upper_bound(holders->begin(), holders->end(), revision);
  return after == holders->begin() ? -1 : *(after - 1);
}

void XRefTable::NoteHolder(unsigned int num, int revision) {
  if (!m_holdersMade) return;
  std::vector<int>& holders = m_holders[num];
  auto at = std::lower_bound(holders.begin(), holders.end(), revision);
  if (at == holders.end() || *at != revision) holders.insert(at, revision);
}

void XRefTable::DropHolder(unsigned int num, int revision) {
  if (!m_holdersMade) return;
  auto it = m_holders.find(num);
  if (it == m_holders.end()) return;
  auto at = std::lower_bound(it->second.begin(), it->second.end(), revision);
  if (at != it->second.end() && *at == revision) it->second.erase(at);
}

XRefTableData* XRefTable::FindRecord(int absolute, unsigned int num) {
  auto it = m_revisions[absolute].find(num);
  return it == m_revisions[absolute].end() ? nullptr : &it->second;
}

void XRefTable::AddXRefData(unsigned int num, const XRefTableData& data, int revision) {
  const int absolute = Absolute(revision, "AddXRefData");
  Records& records = m_revisions[absolute];
  // Sections list their rows in ascending order: each goes to the end.
  if (records.empty() || records.rbegin()->first < num)
    records.emplace_hint(records.end(), num, data);
  else
    records.emplace(num, data);
  NoteHolder(num, absolute);
}

bool XRefTable::XRefRecordExists(unsigned int num, int revision) const {
  return m_revisions[Absolute(revision, "XRefRecordExists")].count(num) != 0;
}

XRefTableData* XRefTable::GetXRefRecord(unsigned int num, int revision, bool searchOlder) {
  return Wrapped("GetXRefRecord", [&]() -> XRefTableData* {
    const int abs = GetAbsoluteRevNum(revision);
    if (!searchOlder) return FindRecord(abs, num);
    const int holder = NewestHolder(num, abs);
    if (holder < 0) return static_cast<XRefTableData*>(nullptr);
    if (holder != abs) CopyXRefRecord(holder, abs, static_cast<int>(num));
    return FindRecord(abs, num);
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
  const bool created = !FindRecord(to, n);
  XRefTableData& target = m_revisions[to][n];
  if (target.object && target.object != copy.object) delete target.object;
  target = copy;
  NoteHolder(n, to);
  NoteRead(n, to, created);
}

PDFObj* XRefTable::CopyReadVersion(unsigned int num, int revision) {
  XRefTableData* target = FindRecord(revision, num);
  if (!target || target->object || target->free || target->inObjectStream) return nullptr;
  const int files = GetRevisionsCount(true);
  const PDFObj* read = nullptr;
  const std::vector<int>* holders = Holders(num);
  if (!holders) return nullptr;
  for (auto cur = std::upper_bound(holders->begin(), holders->end(), revision);
       cur != holders->end() && *cur < files && !read; ++cur) {
    const XRefTableData* later = FindRecord(*cur, num);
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
  NoteRead(num, revision, false);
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
  NoteHolder(num, updates);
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
  DropHolder(obj->GetObjectNumber(), updates);
}

int XRefTable::FindNotBeforeRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotBeforeRevision");
  if (abs == 0) return 0;
  const int holder = NewestHolder(num, abs);
  return holder < 0 ? -1 : FindRecord(holder, num)->revision;
}

int XRefTable::FindNotAfterRevision(unsigned int num, int revision) {
  const int abs = Absolute(revision, "FindNotAfterRevision");
  const int updates = Wrapped("FindNotAfterRevision", [&] { return GetUpdatesRevisionNum(); });
  const std::vector<int>* holders = Holders(num);
  if (!holders) return -1;
  auto next = std::upper_bound(holders->begin(), holders->end(), abs);
  return next != holders->end() && *next <= updates ? *next - 1 : -1;
}

unsigned int XRefTable::GetRootObjNum(int revision) const {
  return m_rootObjNums[Absolute(revision, "GetRootObjNum")];
}

void XRefTable::SetRootObjNum(unsigned int num, int revision) {
  m_rootObjNums[Absolute(revision, "SetRootObjNum")] = num;
  m_newestRoot.clear();
}

unsigned int XRefTable::FindLastNumber(const std::deque<unsigned int>& numbers, std::vector<unsigned int>& newest,
                                       int revision, const char* method) const {
  const int abs = Absolute(revision, method);
  if (newest.size() != numbers.size()) {
    newest.resize(numbers.size());
    unsigned int last = 0;
    for (size_t r = 0; r < numbers.size(); ++r) newest[r] = last = numbers[r] != 0 ? numbers[r] : last;
  }
  return newest[static_cast<size_t>(abs)];
}

unsigned int XRefTable::FindLastRootObjNum(int revision) const {
  return FindLastNumber(m_rootObjNums, m_newestRoot, revision, "FindLastRootObjNum");
}

unsigned int XRefTable::GetInfoObjNum(int revision) const {
  return m_infoObjNums[Absolute(revision, "GetInfoObjNum")];
}

void XRefTable::SetInfoObjNum(unsigned int num, int revision) {
  m_infoObjNums[Absolute(revision, "SetInfoObjNum")] = num;
  m_newestInfo.clear();
}

unsigned int XRefTable::FindLastInfoObjNum(int revision) const {
  return FindLastNumber(m_infoObjNums, m_newestInfo, revision, "FindLastInfoObjNum");
}

XRefTable::TrailerContent& XRefTable::GetTrailerContent(int revision) {
  const int abs = Absolute(revision, "GetTrailerContent");
  m_newestTrailer.clear();  // the caller may change it
  return m_trailerContents[abs];
}

XRefTable::TrailerContent& XRefTable::FindLastTrailerContent(int revision) {
  const int abs = Absolute(revision, "FindLastTrailerContent");
  if (m_newestTrailer.size() != m_trailerContents.size()) {
    m_newestTrailer.resize(m_trailerContents.size());
    int last = -1;
    for (size_t r = 0; r < m_trailerContents.size(); ++r)
      m_newestTrailer[r] = last = m_trailerContents[r].empty() ? last : static_cast<int>(r);
  }
  const int newest = m_newestTrailer[static_cast<size_t>(abs)];
  return m_trailerContents[newest < 0 ? abs : newest];
}

void XRefTable::SetTrailerContent(TrailerContent& content, int revision) {
  m_newestTrailer.clear();
  TrailerContent& target = m_trailerContents[Absolute(revision, "SetTrailerContent")];
  target.clear();
  target.insert(content.begin(), content.end());
}

unsigned int XRefTable::GetObjNumsCount(int revision) const {
  const int abs = Absolute(revision, "GetObjNumsCount");
  // A number counts when its oldest holder is not after the revision.
  MakeHolders();
  unsigned int held = 0;
  for (const auto& holders : m_holders) held += !holders.second.empty() && holders.second.front() <= abs;
  return held;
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

void XRefTable::NoteReads(bool on) {
  if (!on) ForgetReads(static_cast<int>(m_revisions.size()));
  m_noteReads = on;
}

void XRefTable::NoteRead(unsigned int num, int revision, bool created) {
  if (m_noteReads && !(m_hasUpdatesRevision && revision == m_updatesRevisionNum))
    m_reads.push_back(Read{num, revision, created});
}

void XRefTable::ForgetReads(int revision) {
  std::vector<Read> kept;
  for (const Read& read : m_reads) {
    if (read.revision >= revision) {
      kept.push_back(read);
      continue;
    }
    auto it = m_revisions[static_cast<size_t>(read.revision)].find(read.num);
    if (it == m_revisions[static_cast<size_t>(read.revision)].end()) continue;
    delete it->second.object;
    it->second.object = nullptr;
    if (read.created) {
      m_revisions[static_cast<size_t>(read.revision)].erase(it);
      DropHolder(read.num, read.revision);
    }
  }
  m_reads.swap(kept);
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
