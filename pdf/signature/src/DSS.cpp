#include "jvo/pdf/DSS.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFObjHelper.h"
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

// (object number, revision that wrote the version read) of the objects a
// step read; the step's result holds while none of them is written again.
typedef std::vector<std::pair<unsigned int, int>> Versions;

struct DSS::ArrayWalk {
  bool computed = false;
  Versions versions;                      // the objects read to reach the array (none when direct)
  std::string failure;                    // why the array cannot be had, as logged
  PDFArray* array = nullptr;              // held by the document
  unsigned int generation = 0;            // bumped when the walk starts over
  bool walked = false;
  std::vector<unsigned int> refs;         // per element: the number it refers to, 0 when direct
  std::vector<std::vector<unsigned int>> reads;  // per element: the objects its resolution read
  std::set<size_t> dirty;                 // elements with an object written since they were walked

  void Reset() {
    computed = true;
    versions.clear();
    failure.clear();
    array = nullptr;
    ++generation;
    walked = false;
    refs.clear();
    reads.clear();
    dirty.clear();
  }
};

namespace {

// Runs fn; the text logged for its failure, empty when it succeeds.
template <typename Fn>
std::string FailureOf(Fn fn) {
  try {
    fn();
  } catch (const PDFException& e) {
    return "PDFException occured: " + e.ToString();
  } catch (const PDFArrayException& e) {
    return std::string("PDFArrayException occured: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception occured: ") + e.what();
  }
  return std::string();
}

}  // namespace

struct DSS::LoadState {
  // A /DSS dictionary: its entries for the three kinds.
  struct StoreWalk {
    bool computed = false;
    Versions versions;
    std::string failure;
    bool present[3] = {false, false, false};
    unsigned int refNum[3] = {0, 0, 0};   // the array referred to; 0: held directly
    ArrayWalk* direct[3] = {nullptr, nullptr, nullptr};
  };

  // Per object number: the revision that wrote the version visible in the
  // revision being walked, and every later revision of the file that writes
  // it. The first revision (the original file, often most of the objects) is
  // not copied into them: it is looked up in its own records.
  const XRefTable::Records* first = nullptr;
  std::unordered_map<unsigned int, int> version;
  std::unordered_map<unsigned int, std::vector<int>> writes;
  // Per object number: the array elements whose resolution read it.
  struct Reader {
    ArrayWalk* walk;
    unsigned int generation;
    size_t pos;
  };
  std::unordered_map<unsigned int, std::vector<Reader>> readers;
  unsigned int rootNum = 0;
  // The catalog version last read and its /DSS entry.
  bool catalogKnown = false;
  unsigned int catalogNum = 0;
  int catalogVersion = -1;
  bool hasStore = false;
  unsigned int storeRef = 0;              // 0: the store is held directly by the catalog
  std::map<unsigned int, StoreWalk> stores;
  StoreWalk directStore;
  std::map<unsigned int, ArrayWalk> arrays;
  std::deque<ArrayWalk> directArrays;

  int Version(unsigned int num) const {
    auto it = version.find(num);
    if (it != version.end()) return it->second;
    auto own = first ? first->find(num) : XRefTable::Records::const_iterator();
    return first && own != first->end() && own->second.revision == 0 ? 0 : -1;
  }
  bool Current(const Versions& versions) const {
    for (const auto& v : versions)
      if (Version(v.first) != v.second) return false;
    return true;
  }
  void Note(Versions& versions, unsigned int num) const { versions.emplace_back(num, Version(num)); }
  // The revision's own records: what it writes is now the visible version,
  // and the elements that read it are walked again.
  void Written(const XRefTable::Records& records, int revision) {
    if (revision == 0) {
      first = &records;  // nothing is read before it
      return;
    }
    for (const auto& record : records) {
      if (record.second.revision != revision) continue;  // a copy of an older version
      version[record.first] = revision;
      auto it = readers.find(record.first);
      if (it == readers.end()) continue;
      std::vector<Reader>& list = it->second;
      size_t kept = 0;
      for (const Reader& reader : list)
        if (reader.generation == reader.walk->generation) {
          reader.walk->dirty.insert(reader.pos);
          list[kept++] = reader;
        }
      list.resize(kept);
    }
  }
};

namespace {

// Follows obj's references in the revision, noting the objects read, and
// gives the T at the end as PDFObjHelper::ResolvePDFObj does.
template <typename T>
T* ResolveNoting(PDFObj* obj, PDFDoc* doc, int revision, int depth, std::vector<unsigned int>& read) {
  while (depth <= PDFObjHelper::kMaxDepth) {
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj);
    if (!ref || ref->GetValue().GetObjectNum() == 0) break;
    const unsigned int num = ref->GetValue().GetObjectNum();
    read.push_back(num);
    obj = doc->GetObject(num, revision, true);
    ++depth;
  }
  return PDFObjHelper::ResolvePDFObj<T>(obj, doc, depth, true);
}

}  // namespace

void DSS::LoadValidationData() {
  m_logger->Info("Entering <LoadValidationData>");
  XRefTable* xref = m_doc->GetXRefTable();
  LoadState state;
  // A later write is never in the first revision.
  for (int revision = 1; revision < xref->GetRevisionsCount(false); ++revision)
    for (const auto& record : xref->GetRecords(revision))
      if (record.second.revision == revision) state.writes[record.first].push_back(revision);
  // The first validity lookup creates the updates revision, so the count is read each time.
  for (int revision = 0; revision < xref->GetRevisionsCount(false); ++revision) {
    state.Written(xref->GetRecords(revision), revision);
    if (unsigned int root = xref->GetRootObjNum(revision)) state.rootNum = root;
    try {
      LoadRevision(revision, state);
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

namespace {

const wchar_t* const kKeys[] = {L"Certs", L"CRLs", L"OCSPs"};
const char* const kWords[] = {"Cert", "CRL", "OCSP"};

}  // namespace

void DSS::LoadRevision(int revision, LoadState& state) {
  // The catalog is read again only where a revision writes it.
  PDFDictionary* root = nullptr;
  if (!state.catalogKnown || state.catalogNum != state.rootNum ||
      state.catalogVersion != state.Version(state.rootNum)) {
    state.catalogKnown = false;
    root = m_doc->GetRoot(revision);
    PDFObj* entry = root->GetDictEntry(L"DSS");
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(entry);
    state.hasStore = entry != nullptr;
    state.storeRef = ref ? ref->GetValue().GetObjectNum() : 0;
    state.directStore.computed = false;
    state.catalogNum = state.rootNum;
    state.catalogVersion = state.Version(state.rootNum);
    state.catalogKnown = true;
  }
  if (!state.hasStore) return;

  // The store, read again only where one of its objects is written.
  LoadState::StoreWalk& store = state.storeRef ? state.stores[state.storeRef] : state.directStore;
  if (!store.computed || !state.Current(store.versions)) {
    store = LoadState::StoreWalk();
    store.computed = true;
    std::vector<unsigned int> read;
    store.failure = FailureOf([&] {
      PDFDictionary* dss = nullptr;
      if (state.storeRef) {
        read.push_back(state.storeRef);
        dss = ResolveNoting<PDFDictionary>(m_doc->GetObject(state.storeRef, revision, true), m_doc,
                                           revision, 1, read);
      } else {
        if (!root) root = m_doc->GetRoot(revision);
        dss = ResolveNoting<PDFDictionary>(root->GetDictEntry(L"DSS"), m_doc, revision, 0, read);
      }
      if (!dss) return;
      for (int k = 0; k < 3; ++k) {
        PDFObj* entry = dss->GetDictEntry(kKeys[k]);
        if (!entry) continue;
        store.present[k] = true;
        PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(entry);
        store.refNum[k] = ref ? ref->GetValue().GetObjectNum() : 0;
        if (store.refNum[k]) continue;
        // Held by the store: walked again with it.
        state.directArrays.emplace_back();
        ArrayWalk& walk = state.directArrays.back();
        walk.Reset();
        store.direct[k] = &walk;
        walk.array = PDFObjHelper::ResolvePDFObj<PDFArray>(entry, m_doc, 0, true);
      }
    });
    for (unsigned int num : read) state.Note(store.versions, num);
  }
  if (!store.failure.empty()) {
    m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, %s", revision,
                   store.failure.c_str());
    return;
  }

  // The arrays, each read again only where one of its objects is written.
  ArrayWalk* walks[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < 3; ++k) {
    if (!store.present[k]) continue;
    if (!store.refNum[k]) {
      walks[k] = store.direct[k];
      continue;
    }
    ArrayWalk& walk = state.arrays[store.refNum[k]];
    if (!walk.computed || !state.Current(walk.versions)) {
      walk.Reset();
      std::vector<unsigned int> read{store.refNum[k]};
      walk.failure = FailureOf([&] {
        walk.array = ResolveNoting<PDFArray>(m_doc->GetObject(store.refNum[k], revision, true), m_doc,
                                             revision, 1, read);
      });
      for (unsigned int num : read) state.Note(walk.versions, num);
    }
    walks[k] = &walk;
  }
  // A wrong type of any of the three arrays skips the whole revision.
  for (int k = 0; k < 3; ++k)
    if (walks[k] && !walks[k]->failure.empty()) {
      m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, %s", revision,
                     walks[k]->failure.c_str());
      return;
    }
  for (int k = 0; k < 3; ++k)
    if (walks[k] && walks[k]->array) WalkArray(k, *walks[k], revision, state);
}

void DSS::WalkArray(int kind, ArrayWalk& walk, int revision, LoadState& state) {
  if (!walk.walked) {
    walk.walked = true;
    walk.dirty.clear();
    const std::vector<PDFObj*>& elements = walk.array->GetValue();
    walk.refs.assign(elements.size(), 0);
    walk.reads.assign(elements.size(), std::vector<unsigned int>());
    for (size_t pos = 0; pos < elements.size(); ++pos) {
      PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(elements[pos]);
      if (ref) walk.refs[pos] = ref->GetValue().GetObjectNum();
      LoadItem(kind, elements[pos], 0, revision, walk, pos, state);
    }
    return;
  }
  // Only the elements whose objects were written since: the others give the
  // same stream versions, all recorded already.
  std::set<size_t> dirty;
  dirty.swap(walk.dirty);
  for (size_t pos : dirty) LoadItem(kind, nullptr, walk.refs[pos], revision, walk, pos, state);
}

void DSS::LoadItem(int kind, PDFObj* element, unsigned int refNum, int revision, ArrayWalk& walk,
                   size_t pos, LoadState& state) {
  static std::vector<DSSData> DSS::*const lists[] = {&DSS::m_certs, &DSS::m_crls, &DSS::m_ocsps};
  XRefTable* xref = m_doc->GetXRefTable();
  std::vector<unsigned int> read;
  try {
    [&] {
      PDFStreamContent* stream = nullptr;
      if (element) {
        stream = ResolveNoting<PDFStreamContent>(element, m_doc, revision, 0, read);
      } else {
        read.push_back(refNum);
        stream = ResolveNoting<PDFStreamContent>(m_doc->GetObject(refNum, revision, true), m_doc,
                                                 revision, 1, read);
      }
      if (!stream) return;
      // Streams are decoded when their data is asked for, not here: a store of
      // many (or huge) items costs nothing to open. The same version of a
      // stream object, still valid here, is one item.
      const unsigned int num = stream->GetObjectNumber();
      const int notBefore = xref->FindNotBeforeRevision(num, revision);
      if (!m_loaded.insert(std::make_tuple(kind, num, notBefore)).second) return;
      // The last revision before one that writes the object again, the
      // updates revision included (created here, as the file's end).
      const int updates = xref->GetUpdatesRevisionNum();
      int notAfter = -1;
      auto writes = state.writes.find(num);
      if (writes != state.writes.end()) {
        auto next = std::upper_bound(writes->second.begin(), writes->second.end(), revision);
        if (next != writes->second.end()) notAfter = *next - 1;
      }
      if (notAfter == -1 && revision < updates && xref->XRefRecordExists(num, updates)) notAfter = updates - 1;
      (this->*lists[kind]).push_back(DSSData(stream, m_doc, notBefore, notAfter, DSSData::Deferred()));
      m_logger->Logf(Logger::eDebug, "DSS %s loaded: (objNum: %d, notBeforeRev: %d, notAfterRev: %d)",
                     kWords[kind], static_cast<int>(num), notBefore, notAfter);
    }();
  } catch (const PDFException& e) {
    m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, PDFException occured: %s",
                   revision, e.ToString().c_str());
  } catch (const std::exception& e) {
    // Damaged streams (a filter's own failure, a parse error) skip this item only.
    m_logger->Logf(Logger::eWarn, "DSS::LoadValidationData - Revision: %d, exception occured: %s",
                   revision, e.what());
  }
  // The objects read, however the resolution ended: one written later makes
  // the element worth reading again.
  std::vector<unsigned int>& known = walk.reads[pos];
  for (unsigned int num : read)
    if (std::find(known.begin(), known.end(), num) == known.end()) {
      known.push_back(num);
      state.readers[num].push_back(LoadState::Reader{&walk, walk.generation, pos});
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
