// What the analysis of revisions shares: the lookups of a revision's objects by the typed
// resolution of the object model, and the uses of the objects of one revision (what each object
// serves), read from its trailer down.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jvo/pdf/PDFAnalyzer.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"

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

// The keys added, changed and removed (all of them when there is nothing before).
Keys ChangedKeys(PDFDictionary* now, PDFDictionary* before);
bool OnlyAmong(const Keys& keys, std::initializer_list<const wchar_t*> allowed);

// Objects a walk from one revision's parts may visit: a revision of any size is judged in one
// bounded pass; what is left unvisited counts as content.
const size_t kWalkBudget = 200000;
// Parents followed up a field's tree at most.
const int kMaxParents = 20;
// References the revisions may drop between two whole readings of their uses at least.
const size_t kMinDropped = 64;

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
  std::unordered_map<int, Use> uses;
  std::unordered_map<int, std::wstring> fieldNames;        // field or widget: its full name
  std::unordered_map<int, std::vector<int>> appearanceOf;  // value or appearance: its fields
  std::unordered_set<int> formResources;  // the form's /DR and its categories (/Font...), by name
  bool complete = true;  // read to the end within the budget
  size_t visited = 0;    // objects the last whole reading visited
  size_t dropped = 0;    // references the revisions dropped since

  const Use* Find(int num) const {
    auto it = uses.find(num);
    return it == uses.end() ? nullptr : &it->second;
  }
  bool Reached(int num) const {
    const Use* use = Find(num);
    return use && use->reached;
  }
};

namespace revisions {

// Reads the uses of the whole revision, from its trailer, into `out`.
void ReadUses(PDFDoc* doc, XRefTable* xref, int revision, PDFAnalyzer::Usage& out);
// The uses of the revision from those of the revision before it, which `out` holds: when the
// revision keeps its trailer, only what the objects it changes name now is read (each as what it
// was); an object they no longer name keeps its use until the references dropped since the last
// whole reading outnumber what that reading visited. False when the revision is to be read whole.
bool UpdateUses(PDFDoc* doc, XRefTable* xref, int revision, const std::set<int>& changed,
                PDFAnalyzer::Usage& out);

}  // namespace revisions

}  // namespace JVOPDFCoreLib
