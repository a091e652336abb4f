// What the analysis of revisions shares: the lookups of a revision's objects by the typed
// resolution of the object model, and the uses of the objects of one revision (what each object
// serves), read from its trailer down.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jvo/pdf/PDFAnalyzer.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace JVOPDFCoreLib {

class PDFDoc;
class XRefTable;

namespace revisions {

typedef std::vector<std::wstring> Keys;

inline bool Contains(const Keys& keys, const wchar_t* key) {
  for (const std::wstring& k : keys)
    if (k == key) return true;
  return false;
}

// The entry resolved to a T; null when it is absent or of another type.
template <typename T>
T* Entry(PDFDictionary* dict, const wchar_t* key, PDFDoc* doc) {
  PDFObj* value = dict->GetDictEntry(key);
  if (!value || !PDFObjHelper::IsTypeof<T>(value, doc, 0)) return nullptr;
  return PDFObjHelper::ResolvePDFObj<T>(value, doc, 0, true);
}

template <typename T>
T* Resolved(PDFObj* value, PDFDoc* doc) {
  if (!value || !PDFObjHelper::IsTypeof<T>(value, doc, 0)) return nullptr;
  return PDFObjHelper::ResolvePDFObj<T>(value, doc, 0, true);
}

inline bool IsName(PDFName* name, const wchar_t* text) { return name && name->GetValue() == text; }

inline std::wstring NameOf(PDFDictionary* dict, const wchar_t* key, PDFDoc* doc) {
  PDFName* name = Entry<PDFName>(dict, key, doc);
  return name ? name->GetValue() : std::wstring();
}

inline bool IsNull(PDFObj* obj) { return !obj || obj->GetObjKind() == PDFObj::PDF_NULL; }

// A value as a dictionary (a stream's included), an array or a reference, by its kind: the walks
// over every value of a revision ask each of them.
inline PDFDictionary* AsDictionary(PDFObj* obj) {
  const PDFObj::PDFObjKind kind = obj->GetObjKind();
  return kind == PDFObj::PDF_DICTIONARY || kind == PDFObj::PDF_STREAM ? static_cast<PDFDictionary*>(obj) : nullptr;
}
inline PDFArray* AsArray(PDFObj* obj) {
  return obj->GetObjKind() == PDFObj::PDF_ARRAY ? static_cast<PDFArray*>(obj) : nullptr;
}
inline PDFReferenceObj* AsReference(PDFObj* obj) {
  return obj && obj->GetObjKind() == PDFObj::PDF_REFERENCE ? static_cast<PDFReferenceObj*>(obj) : nullptr;
}

// The keys added, changed and removed (all of them when there is nothing before).
Keys ChangedKeys(PDFDictionary* now, PDFDictionary* before);
bool OnlyAmong(const Keys& keys, std::initializer_list<const wchar_t*> allowed);

// Objects a walk from one revision's parts may visit: a revision of any size is judged in one
// bounded pass; what is left unvisited counts as content.
const size_t kWalkBudget = 200000;
// Parents followed up a field's tree at most.
const int kMaxParents = 20;
// References the revisions may drop between two whole readings of their uses: at least
// kMinDropped, and kDroppedPerVisited for each object of the largest whole reading.
const size_t kMinDropped = 64;
const size_t kDroppedPerVisited = 8;
// Objects read for the uses kept at least.
const size_t kMinCached = 4096;

}  // namespace revisions

// What the objects of one revision are used for, read from its trailer down: the structure
// (catalog, page tree, pages and their /Annots, the interactive form, its fields and the
// signatures' values), which is judged entry by entry, and the uses of every other object it
// reaches (Change bits: what a change of the object changes). Each object is read as the
// revision has it, by number: no copy of an object is made for the revision.
struct PDFAnalyzer::Usage {
  enum Kind : unsigned char {
    kNone,  // no part of the structure
    kCatalog,
    kPageTree,
    kPage,
    kAnnots,
    kForm,
    kFieldList,
    kField,
    kSignatureValue,
  };
  struct Use {
    Kind kind = kNone;
    unsigned roles = 0;    // Change bits of whatever uses it
    bool reached = false;  // something of the revision names it
  };
  int revision = -1;
  unsigned long lastUse = 0;  // when the analyzer last asked for it
  bool complete = true;  // read to the end within the budget
  size_t visited = 0;    // the most objects a whole reading visited
  size_t dropped = 0;    // references the revisions dropped since
  // One past the last byte of the input that reading the objects read for it takes (those it no
  // longer names included, as their uses are).
  uint64_t reads = 0;
  // The uses of the revision this one derives from, for what it does not hold itself: a revision
  // holds only what it changes, until the one after it takes over (Absorb).
  Usage* base = nullptr;

  const Use* Find(int num) const {
    auto it = m_uses.find(num);
    return it != m_uses.end() ? &it->second : base ? base->Find(num) : nullptr;
  }
  bool Reached(int num) const {
    const Use* use = Find(num);
    return use && use->reached;
  }
  Use& Edit(int num) {
    auto it = m_uses.find(num);
    if (it != m_uses.end()) return it->second;
    const Use* inherited = base ? base->Find(num) : nullptr;
    return m_uses.emplace(num, inherited ? *inherited : Use()).first->second;
  }
  // Field or widget: its full name.
  const std::wstring* FieldName(int num) const {
    auto it = m_fieldNames.find(num);
    return it != m_fieldNames.end() ? &it->second : base ? base->FieldName(num) : nullptr;
  }
  void SetFieldName(int num, const std::wstring& name) { m_fieldNames[num] = name; }
  template <typename Fn>
  void ForEachField(Fn fn) const {
    for (const auto& field : m_fieldNames) fn(field.first, field.second);
    // A base has no base of its own while one derives from it.
    if (base)
      for (const auto& field : base->m_fieldNames)
        if (!m_fieldNames.count(field.first)) fn(field.first, field.second);
  }
  // Value or appearance: the fields that show it.
  const std::vector<int>* FieldsShowing(int num) const {
    auto it = m_appearanceOf.find(num);
    return it != m_appearanceOf.end() ? &it->second : base ? base->FieldsShowing(num) : nullptr;
  }
  std::vector<int>& EditFieldsShowing(int num) {
    auto it = m_appearanceOf.find(num);
    if (it != m_appearanceOf.end()) return it->second;
    const std::vector<int>* inherited = base ? base->FieldsShowing(num) : nullptr;
    return m_appearanceOf.emplace(num, inherited ? *inherited : std::vector<int>()).first->second;
  }
  // The form's /DR and its categories (/Font...), judged by name.
  bool IsFormResource(int num) const { return m_formResources.count(num) || (base && base->IsFormResource(num)); }
  void AddFormResource(int num) { m_formResources.insert(num); }
  // Takes over the entries of the base, which is left empty and of no revision.
  void Absorb() {
    if (!base) return;
    base->Absorb();
    for (auto& use : m_uses) base->m_uses[use.first] = use.second;
    for (auto& name : m_fieldNames) base->m_fieldNames[name.first] = name.second;
    for (auto& shown : m_appearanceOf) base->m_appearanceOf[shown.first] = shown.second;
    base->m_formResources.insert(m_formResources.begin(), m_formResources.end());
    m_uses.swap(base->m_uses);
    m_fieldNames.swap(base->m_fieldNames);
    m_appearanceOf.swap(base->m_appearanceOf);
    m_formResources.swap(base->m_formResources);
    *base = Usage();
    base = nullptr;
  }

 private:
  std::unordered_map<int, Use> m_uses;
  std::unordered_map<int, std::wstring> m_fieldNames;
  std::unordered_map<int, std::vector<int>> m_appearanceOf;
  std::unordered_set<int> m_formResources;
};

namespace revisions {

// The objects read for the uses of revisions, by number and the revision that wrote them (a
// version reads alike in every revision), without stream data, kept from one reading to the
// next: readings of the same objects one after another parse each once.
class ReadCache {
 public:
  // The place of that version, marked as used by the current reading.
  std::unique_ptr<PDFObj>& Slot(int num, int written) {
    Entry& entry = m_entries[std::make_pair(num, written)];
    entry.stamp = m_stamp;
    return entry.object;
  }
  // A reading begins.
  void Next() { ++m_stamp; }
  // Past about `bound` objects, those that neither this reading nor the one before used go.
  void Trim(size_t bound) {
    if (m_entries.size() <= bound) return;
    for (auto it = m_entries.begin(); it != m_entries.end();)
      it = it->second.stamp + 1 < m_stamp ? m_entries.erase(it) : std::next(it);
  }

 private:
  struct Entry {
    std::unique_ptr<PDFObj> object;
    unsigned long stamp = 0;
  };
  std::map<std::pair<int, int>, Entry> m_entries;
  unsigned long m_stamp = 0;
};

// Reads the uses of the whole revision, from its trailer, into `out`.
void ReadUses(PDFDoc* doc, XRefTable* xref, int revision, ReadCache& cache, PDFAnalyzer::Usage& out);
// The uses of the revision from those of the revision before it, which `out` holds: when the
// revision keeps its trailer, only what the objects it changes name now is read (each as what it
// was); an object they no longer name keeps its use until the references dropped since the last
// whole reading outnumber (kDroppedPerVisited times) what the largest reading visited. False when
// the revision is to be read whole.
bool UpdateUses(PDFDoc* doc, XRefTable* xref, int revision, const std::set<int>& changed, ReadCache& cache,
                PDFAnalyzer::Usage& out);

}  // namespace revisions

}  // namespace JVOPDFCoreLib
