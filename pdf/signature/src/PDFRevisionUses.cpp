// The uses of the objects of one revision: what the catalog, the page tree, the pages, their
// annotations, the interactive form and its fields name, and what everything else they reach
// serves (ISO 32000-1 7.7 document structure, 12.5 annotations, 12.7 interactive forms).
#include "PDFRevisionUses.h"

#include <algorithm>
#include <map>
#include <memory>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

namespace revisions {

namespace {

// Reads the uses of one revision.
class UsageReader {
 public:
  typedef PDFAnalyzer::Usage Usage;

  UsageReader(PDFDoc* doc, XRefTable* xref, int revision, ReadCache& cache, Usage& out)
      : m_doc(doc), m_xref(xref), m_revision(revision), m_cache(cache), m_out(out) {
    m_out.revision = revision;
    m_cache.Next();
  }

  // The whole revision, from its trailer.
  void Read() {
    if (const unsigned root = m_xref->FindLastRootObjNum(m_revision))
      Structure(static_cast<int>(root), Usage::kCatalog);
    if (const unsigned info = m_xref->FindLastInfoObjNum(m_revision))
      m_roles.push_back({static_cast<int>(info), PDFAnalyzer::chMetadata});
    for (const auto& entry : m_xref->FindLastTrailerContent(m_revision)) Role(entry.second, PDFAnalyzer::chContent);
    Drain();
    m_out.visited = std::max(m_out.visited, kWalkBudget - m_budget);
    m_out.dropped = 0;
  }

  // The uses of the revision from those of the revision before it, which the output holds: when
  // the revision keeps its trailer, only what the objects it changes name now is read (each as
  // what it was). An object they no longer name keeps its use (which judges its change more
  // strictly, never less), until the references dropped so since the last whole reading
  // outnumber kDroppedPerVisited times the most objects a whole reading visited: each reading
  // costs what dropping many references cost before it. False when the revision is to be read
  // whole.
  bool Update(const std::set<int>& changed) {
    const int before = m_revision - 1;
    if (m_xref->FindLastRootObjNum(m_revision) != m_xref->FindLastRootObjNum(before) ||
        m_xref->FindLastInfoObjNum(m_revision) != m_xref->FindLastInfoObjNum(before) ||
        Names(m_xref->FindLastTrailerContent(m_revision)) != Names(m_xref->FindLastTrailerContent(before)))
      return false;
    for (int num : changed) {
      PDFObj* was = At(num, before);
      if (!was) continue;
      PDFObj* now = At(num, m_revision);
      const std::set<int> then = NamesIn(was), still = now ? NamesIn(now) : std::set<int>();
      for (int name : then) m_out.dropped += still.count(name) == 0;
    }
    if (m_out.dropped > std::max(kDroppedPerVisited * m_out.visited, kMinDropped)) return false;
    for (int num : changed) {
      const Usage::Use* use = m_out.Find(num);
      if (!use || !use->reached) continue;  // named by nothing (yet)
      PDFObj* now = At(num, m_revision);
      if (!now) continue;
      if (use->kind != Usage::kNone) Entries(now, num, use->kind);
      else Role(now, use->roles);
    }
    Drain();
    return true;
  }

 private:
  void Drain() {
    while (!m_structure.empty() && Spend()) {
      const std::pair<int, Usage::Kind> next = m_structure.back();
      m_structure.pop_back();
      Visit(next.first, next.second);
    }
    while (!m_roles.empty() && Spend()) {
      const std::pair<int, unsigned> next = m_roles.back();
      m_roles.pop_back();
      Spread(next.first, next.second);
    }
  }

  // The numbers of every reference in a value.
  static std::set<int> NamesIn(PDFObj* value) {
    std::set<int> names;
    std::vector<PDFObj*> pending{value};
    while (!pending.empty()) {
      PDFObj* current = pending.back();
      pending.pop_back();
      if (const int num = NumberOf(current)) {
        names.insert(num);
      } else if (PDFDictionary* dict = AsDictionary(current)) {
        for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
      } else if (PDFArray* array = AsArray(current)) {
        for (PDFObj* element : array->GetElements()) pending.push_back(element);
      }
    }
    return names;
  }
  static std::set<int> Names(const XRefTable::TrailerContent& trailer) {
    std::set<int> names;
    for (const auto& entry : trailer) {
      const std::set<int> some = NamesIn(entry.second);
      names.insert(some.begin(), some.end());
    }
    return names;
  }

  bool Spend() {
    if (m_budget == 0) {
      m_out.complete = false;
      return false;
    }
    --m_budget;
    return true;
  }

  // The object as the revision has it; null when it has none (absent, free or null).
  PDFObj* At(int num) { return At(num, m_revision); }
  PDFObj* At(int num, int revision) {
    if (num <= 0) return nullptr;
    const unsigned n = static_cast<unsigned>(num);
    const int written = m_xref->FindNotBeforeRevision(n, revision);
    if (written < 0) return nullptr;
    // Read without stream data where the document holds it not yet: images and content stay
    // on the disk.
    std::unique_ptr<PDFObj>& peeked = m_cache.Slot(num, written);
    if (!peeked) peeked = m_doc->PeekObject(n, written);
    PDFObj* obj = peeked ? peeked.get() : m_doc->GetObject(n, written, true);
    m_out.reads = std::max<uint64_t>(m_out.reads, m_doc->ReadEnd(obj, n, written));
    return IsNull(obj) ? nullptr : obj;
  }
  static int NumberOf(PDFObj* value) {
    PDFReferenceObj* ref = AsReference(value);
    return ref ? static_cast<int>(ref->GetValue().GetObjectNum()) : 0;
  }
  // A value followed to what it names in the revision.
  PDFObj* Resolve(PDFObj* value) {
    for (int depth = 0; depth < 8 && value; ++depth) {
      const int num = NumberOf(value);
      if (num == 0) return value;
      value = At(num);
    }
    return nullptr;
  }
  PDFDictionary* Dict(PDFObj* value) {
    PDFObj* resolved = Resolve(value);
    return resolved ? AsDictionary(resolved) : nullptr;
  }
  std::wstring Name(PDFDictionary* dict, const wchar_t* key) {
    PDFName* name = dict ? dynamic_cast<PDFName*>(Resolve(dict->GetDictEntry(key))) : nullptr;
    return name ? name->GetValue() : std::wstring();
  }

  // A reference to an object read already as a part of the structure, or reached with these
  // roles: naming it again changes nothing (its value is not read again to tell what it is).
  bool Known(PDFObj* value, unsigned roles) const {
    const int num = NumberOf(value);
    const Usage::Use* use = num ? m_out.Find(num) : nullptr;
    return use && use->reached && (use->kind != Usage::kNone || (roles & ~use->roles) == 0);
  }

  // A part of the structure, named by a reference (read later) or held directly (read now).
  void Node(PDFObj* value, Usage::Kind kind) {
    if (const int num = NumberOf(value)) {
      Structure(num, kind);
    } else if (value) {
      Entries(value, 0, kind);
    }
  }
  void Structure(int num, Usage::Kind kind) {
    if (m_out.Reached(num) || (m_out.Find(num) && m_out.Find(num)->kind != Usage::kNone))
      return;  // read already, as this or else
    Usage::Use& use = m_out.Edit(num);
    use.kind = kind;
    use.reached = true;
    m_structure.push_back({num, kind});
  }
  void Visit(int num, Usage::Kind kind) {
    PDFObj* obj = At(num);
    if (!obj) {
      // Named but not there: what a later revision puts there changes what names it.
      m_out.Edit(num).roles |= kind == Usage::kSignatureValue ? PDFAnalyzer::chSignature : PDFAnalyzer::chContent;
      return;
    }
    Entries(obj, num, kind);
  }

  // The entries of one part of the structure.
  void Entries(PDFObj* obj, int num, Usage::Kind kind) {
    PDFDictionary* dict = AsDictionary(obj);
    PDFArray* array = AsArray(obj);
    switch (kind) {
      case Usage::kCatalog:
        if (!dict) return Role(obj, PDFAnalyzer::chContent);
        for (const auto& entry : dict->GetEntries()) {
          const std::wstring& key = entry.first;
          if (key == L"Pages") Node(entry.second, Usage::kPageTree);
          else if (key == L"AcroForm") Node(entry.second, Usage::kForm);
          else if (key == L"Metadata") Role(entry.second, PDFAnalyzer::chMetadata);
          else if (key == L"DSS" || key == L"Extensions") Role(entry.second, PDFAnalyzer::chValidationData);
          else Role(entry.second, PDFAnalyzer::chContent);
        }
        return;
      case Usage::kPageTree:
        if (array) {
          for (PDFObj* kid : array->GetElements()) {
            if (Known(kid, 0)) continue;
            PDFDictionary* child = Dict(kid);
            Node(kid, child && (child->GetDictEntry(L"Kids") || Name(child, L"Type") == L"Pages") ? Usage::kPageTree
                                                                                                 : Usage::kPage);
          }
          return;
        }
        if (!dict) return Role(obj, PDFAnalyzer::chContent);
        for (const auto& entry : dict->GetEntries()) {
          if (entry.first == L"Kids") Node(entry.second, Usage::kPageTree);
          else if (entry.first == L"Parent") Role(entry.second, 0);
          else Role(entry.second, PDFAnalyzer::chContent);
        }
        return;
      case Usage::kPage:
        if (!dict) return Role(obj, PDFAnalyzer::chContent);
        for (const auto& entry : dict->GetEntries()) {
          if (entry.first == L"Annots") Node(entry.second, Usage::kAnnots);
          else if (entry.first == L"Parent") Role(entry.second, 0);
          else Role(entry.second, PDFAnalyzer::chContent);
        }
        return;
      case Usage::kAnnots:
        if (!array) return Role(obj, PDFAnalyzer::chContent);
        for (PDFObj* element : array->GetElements()) {
          if (Known(element, PDFAnalyzer::chAnnotation)) continue;
          PDFDictionary* annotation = Dict(element);
          if (annotation && (Name(annotation, L"Subtype") == L"Widget" || annotation->GetDictEntry(L"FT")))
            Node(element, Usage::kField);
          else
            Role(element, PDFAnalyzer::chAnnotation);
        }
        return;
      case Usage::kForm:
        if (!dict) return Role(obj, PDFAnalyzer::chContent);
        for (const auto& entry : dict->GetEntries()) {
          if (entry.first == L"Fields") Node(entry.second, Usage::kFieldList);
          else if (entry.first == L"DR") FormResources(entry.second);
          else if (entry.first == L"CO") Role(entry.second, 0);
          else Role(entry.second, PDFAnalyzer::chContent);
        }
        return;
      case Usage::kFieldList:
        if (!array) return Role(obj, PDFAnalyzer::chContent);
        for (PDFObj* element : array->GetElements()) Node(element, Usage::kField);
        return;
      case Usage::kField:
        if (!dict) return Role(obj, PDFAnalyzer::chContent);
        return Field(dict, num);
      case Usage::kSignatureValue:
        Role(obj, PDFAnalyzer::chContent);
        return;
      case Usage::kNone:
        return;
    }
  }

  // A field or widget: its kids and parent are fields, its value and appearance what it shows.
  void Field(PDFDictionary* field, int num) {
    std::wstring type, name;
    PDFDictionary* node = field;
    for (int depth = 0; node && depth < kMaxParents; ++depth) {
      if (type.empty()) type = Name(node, L"FT");
      PDFString* part = dynamic_cast<PDFString*>(Resolve(node->GetDictEntry(L"T")));
      if (part) name = name.empty() ? part->GetText() : part->GetText() + L"." + name;
      node = Dict(node->GetDictEntry(L"Parent"));
    }
    const bool signature = type == L"Sig";
    const bool signed_ = signature && field->GetDictEntry(L"V");
    if (num) m_out.SetFieldName(num, name);
    for (const auto& entry : field->GetEntries()) {
      const std::wstring& key = entry.first;
      if (key == L"Kids") {
        Node(entry.second, Usage::kFieldList);
      } else if (key == L"Parent") {
        Node(entry.second, Usage::kField);
      } else if (key == L"P") {
        Role(entry.second, 0);
      } else if (key == L"V" && signature) {
        Node(entry.second, Usage::kSignatureValue);
      } else if (key == L"V" || key == L"RV" || key == L"AP") {
        // A signed field shows what its signer signed; an empty one what signing it replaces.
        const unsigned role = !signature ? PDFAnalyzer::chFormFill
                                         : signed_ ? PDFAnalyzer::chContent : PDFAnalyzer::chSignature;
        Role(entry.second, role);
        if (num) Shows(entry.second, num, key == L"AP" ? 2 : 0);
      } else {
        Role(entry.second, PDFAnalyzer::chContent);
      }
    }
  }
  // The form's default resources: the objects that hold its names (itself and its categories)
  // are judged by what each name draws; everything is reached.
  void FormResources(PDFObj* value) {
    if (const int num = NumberOf(value)) m_out.AddFormResource(num);
    if (PDFDictionary* dict = Dict(value))
      for (const auto& category : dict->GetEntries())
        if (const int num = NumberOf(category.second)) m_out.AddFormResource(num);
    Role(value, 0);
  }

  // Records the objects a field's value or appearance names (an appearance: through its
  // appearance and state dictionaries) as that field's.
  void Shows(PDFObj* value, int field, int levels) {
    if (const int num = NumberOf(value)) {
      PDFObj* obj = At(num);
      const std::vector<int>* shown = m_out.FieldsShowing(num);
      if (!shown || std::find(shown->begin(), shown->end(), field) == shown->end())
        m_out.EditFieldsShowing(num).push_back(field);
      if (levels == 0 || !obj || dynamic_cast<PDFStreamContent*>(obj)) return;
      value = obj;
    }
    if (PDFDictionary* dict = dynamic_cast<PDFDictionary*>(value))
      if (levels > 0 && !dynamic_cast<PDFStreamContent*>(dict))
        for (const auto& entry : dict->GetEntries()) Shows(entry.second, field, levels - 1);
  }

  // What a value (and everything it names) serves; 0: only that it is reached.
  void Role(PDFObj* value, unsigned roles) {
    std::vector<PDFObj*> pending{value};
    while (!pending.empty()) {
      PDFObj* current = pending.back();
      pending.pop_back();
      if (!current) continue;
      if (const int num = NumberOf(current)) {
        m_roles.push_back({num, roles});
      } else if (PDFDictionary* dict = AsDictionary(current)) {
        for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
      } else if (PDFArray* array = AsArray(current)) {
        for (PDFObj* element : array->GetElements()) pending.push_back(element);
      }
    }
  }
  void Spread(int num, unsigned roles) {
    const Usage::Use* known = m_out.Find(num);
    // The structure is judged entry by entry; its parts were read as such.
    if (known && known->kind != Usage::kNone) return;
    if (known && known->reached && (roles & ~known->roles) == 0) return;
    Usage::Use& use = m_out.Edit(num);
    use.reached = true;
    use.roles |= roles;
    const unsigned all = use.roles;
    if (PDFObj* obj = At(num)) Role(obj, all);
  }

  PDFDoc* m_doc;
  XRefTable* m_xref;
  int m_revision;
  ReadCache& m_cache;
  Usage& m_out;
  std::vector<std::pair<int, Usage::Kind>> m_structure;
  std::vector<std::pair<int, unsigned>> m_roles;
  size_t m_budget = kWalkBudget;
};


}  // namespace

void ReadUses(PDFDoc* doc, XRefTable* xref, int revision, ReadCache& cache, PDFAnalyzer::Usage& out) {
  UsageReader(doc, xref, revision, cache, out).Read();
  cache.Trim(2 * out.visited + kMinCached);
}

bool UpdateUses(PDFDoc* doc, XRefTable* xref, int revision, const std::set<int>& changed, ReadCache& cache,
                PDFAnalyzer::Usage& out) {
  const bool updated = UsageReader(doc, xref, revision, cache, out).Update(changed);
  cache.Trim(2 * out.visited + kMinCached);
  return updated;
}

}  // namespace revisions

const PDFAnalyzer::Usage& PDFAnalyzer::UsageOf(int revision, const std::set<int>* changed) {
  ++m_usageClock;
  for (const std::unique_ptr<Usage>& usage : m_usage)
    if (usage && usage->revision == revision) {
      usage->lastUse = m_usageClock;
      return *usage;
    }
  // The revision's uses from those of the one before it when they are at hand, else read whole.
  Usage* before = nullptr;
  for (const std::unique_ptr<Usage>& usage : m_usage)
    if (usage && usage->revision == revision - 1 && changed) before = usage.get();
  // The one asked for longest ago gives way, never the one this derives from.
  std::unique_ptr<Usage>& slot = m_usage[0].get() == before                                      ? m_usage[1]
                                 : m_usage[1].get() == before                                      ? m_usage[0]
                                 : !m_usage[0]                                                      ? m_usage[0]
                                 : !m_usage[1] || m_usage[1]->lastUse < m_usage[0]->lastUse ? m_usage[1]
                                                                                            : m_usage[0];
  if (before) {
    // The one before stands alone from now on (its own base, older, is no longer asked for).
    before->Absorb();
    slot.reset(new Usage());
    slot->base = before;
    slot->revision = revision;
    slot->lastUse = m_usageClock;
    slot->visited = before->visited;
    slot->dropped = before->dropped;
    slot->reads = before->reads;
    // One read but in part stays so: what it did not visit counts as content.
    slot->complete = before->complete;
    if (revisions::UpdateUses(m_doc, m_xref, revision, *changed, *m_reads, *slot)) return *slot;
  }
  // The most a whole reading visited so far, which the references dropped are measured by.
  const size_t visited = before ? before->visited : 0;
  slot.reset(new Usage());
  slot->lastUse = m_usageClock;
  slot->visited = visited;
  revisions::ReadUses(m_doc, m_xref, revision, *m_reads, *slot);
  if (!slot->complete)
    m_logger->Logf(Logger::eInfo, "Revision %d has more objects than one reading of its uses visits.", revision);
  return *slot;
}

}  // namespace JVOPDFCoreLib
