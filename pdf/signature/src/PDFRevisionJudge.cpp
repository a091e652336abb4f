// What a revision changes, for the signatures before it (ISO 32000-2 12.8.2.2 DocMDP, 12.8.4.3
// document security store): every object the revision writes with a new value, judged by what it
// is now and by what it served in the revision before.
#include "jvo/pdf/PDFAnalyzer.h"

#include <algorithm>
#include <sstream>

#include "PDFRevisionUses.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

using namespace revisions;

namespace revisions {

Keys ChangedKeys(PDFDictionary* now, PDFDictionary* before) {
  Keys added, changed, removed;
  if (!before) {
    for (const auto& entry : now->GetEntries()) added.push_back(entry.first);
    return added;
  }
  now->Compare(before, added, changed, removed);
  added.insert(added.end(), changed.begin(), changed.end());
  added.insert(added.end(), removed.begin(), removed.end());
  return added;
}

bool OnlyAmong(const Keys& keys, std::initializer_list<const wchar_t*> allowed) {
  for (const std::wstring& key : keys) {
    bool found = false;
    for (const wchar_t* a : allowed) found = found || key == a;
    if (!found) return false;
  }
  return true;
}

}  // namespace revisions

namespace {

// Of a revision that changes the document information in /ModDate alone, until the revision is
// known to add a document time stamp or not.
const unsigned kInfoDateOnly = 1u << 7;

}  // namespace

std::vector<std::wstring> PDFAnalyzer::FieldNames(int revision) {
  std::vector<std::wstring> names;
  UsageOf(m_xref->GetAbsoluteRevNum(revision)).ForEachField([&](int, const std::wstring& name) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

uint64_t PDFAnalyzer::BytesRead(int revision) { return UsageOf(m_xref->GetAbsoluteRevNum(revision)).reads; }

PDFObj* PDFAnalyzer::Object(int num, int revision) {
  return m_doc->GetObject(static_cast<unsigned int>(num), revision, true);
}

bool PDFAnalyzer::IsNew(int num) { return IsNull(Object(num, m_revision - 1)); }

int PDFAnalyzer::NumberOf(PDFObj* value) const {
  if (!value) return 0;
  if (PDFReferenceObj* ref = AsReference(value)) return static_cast<int>(ref->GetValue().GetObjectNum());
  return value->GetIsDirect() ? 0 : static_cast<int>(value->GetObjectNumber());
}

std::wstring PDFAnalyzer::FieldType(PDFDictionary* field) {
  PDFDictionary* node = field;
  for (int depth = 0; node && depth < kMaxParents; ++depth) {
    const std::wstring type = NameOf(node, L"FT", m_doc);
    if (!type.empty()) return type;
    node = Entry<PDFDictionary>(node, L"Parent", m_doc);
  }
  return std::wstring();
}

void PDFAnalyzer::WalkLater(PDFObj* obj, unsigned kind, std::set<int> existing) {
  if (obj) m_walkRoots.push_back(WalkRoot{obj, kind, std::move(existing)});
}

void PDFAnalyzer::Walk(PDFObj* obj, unsigned kind, const std::set<int>& existing) {
  std::vector<PDFObj*> pending{obj};
  while (!pending.empty()) {
    if (m_walkBudget == 0) return;
    --m_walkBudget;
    PDFObj* current = pending.back();
    pending.pop_back();
    if (!current) continue;
    if (PDFReferenceObj* ref = AsReference(current)) {
      const int num = static_cast<int>(ref->GetValue().GetObjectNum());
      // Only objects of this revision that nothing else names, new or of the given ones.
      if (!IsChanged(num) || m_identified.count(num) || m_walked.count(num)) continue;
      if (!existing.count(num) && !IsNew(num)) continue;
      m_walked.insert(num);
      m_identified[num] = kind;
      pending.push_back(Object(num, m_revision));
    } else if (PDFDictionary* dict = AsDictionary(current)) {
      for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
    } else if (PDFArray* array = AsArray(current)) {
      for (PDFObj* element : array->GetElements()) pending.push_back(element);
    }
  }
}

void PDFAnalyzer::Reachable(PDFObj* obj, int revision, std::set<int>& out) {
  std::vector<PDFObj*> pending{obj};
  size_t budget = kWalkBudget;
  while (!pending.empty() && budget-- > 0) {
    PDFObj* current = pending.back();
    pending.pop_back();
    if (!current) continue;
    if (PDFReferenceObj* ref = AsReference(current)) {
      const int num = static_cast<int>(ref->GetValue().GetObjectNum());
      if (out.insert(num).second) pending.push_back(Object(num, revision));
    } else if (PDFDictionary* dict = AsDictionary(current)) {
      for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
    } else if (PDFArray* array = AsArray(current)) {
      for (PDFObj* element : array->GetElements()) pending.push_back(element);
    }
  }
}

unsigned PDFAnalyzer::ClassifyRevision(int revision) {
  m_revision = m_xref->GetAbsoluteRevNum(revision);
  if (m_revision < 1 || m_revision >= m_xref->GetUpdatesRevisionNum())
    throw PDFException("Incorrect revision number", ERR_BAD_ARGUMENT, "PDFAnalyzer", "ClassifyRevision", nullptr);
  m_identified.clear();
  m_walked.clear();
  m_walkRoots.clear();
  m_unused.clear();
  m_changedFields.clear();
  m_formLook = -1;
  m_walkBudget = kWalkBudget;
  unsigned changes = m_xref->IsRevisionDeletingObjs(m_revision) ? static_cast<unsigned>(chContent) : 0u;
  m_changedObjs = m_xref->GetChangedObjs(m_revision);
  m_before = &UsageOf(m_revision - 1);
  m_now = &UsageOf(m_revision, &m_changedObjs);

  // The parts of the catalog, which may change without the catalog.
  PDFDictionary* root = m_doc->GetRoot(m_revision);
  PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", m_doc) : nullptr;
  m_formNum = root ? NumberOf(root->GetDictEntry(L"AcroForm")) : 0;
  m_fieldsNum = form ? NumberOf(form->GetDictEntry(L"Fields")) : 0;
  m_dssNum = root ? NumberOf(root->GetDictEntry(L"DSS")) : 0;
  m_metadataNum = root ? NumberOf(root->GetDictEntry(L"Metadata")) : 0;
  m_infoNum = static_cast<int>(m_xref->FindLastInfoObjNum(m_revision));

  for (int num : m_changedObjs) {
    const unsigned change = ClassifyObject(num);
    if (change != ~0u) m_identified[num] = change;
  }
  for (const WalkRoot& walk : m_walkRoots) Walk(walk.obj, walk.kind, walk.existing);
  // A change of an object changes whatever used it: what it was used for before counts too.
  for (auto& identified : m_identified) {
    const int num = identified.first;
    if (!m_unused.count(num)) {
      unsigned before = 0;
      if (const Usage::Use* use = m_before->Find(num)) before = use->roles;
      else if (!m_before->complete && !IsNew(num)) before = chContent;
      if (identified.second & kInfoDateOnly) before &= ~static_cast<unsigned>(chMetadata);
      identified.second |= before;
    }
    changes |= identified.second;
  }
  std::vector<int> unaccounted;
  for (int num : m_changedObjs)
    if (!m_identified.count(num)) unaccounted.push_back(num);
  if (!unaccounted.empty()) {
    changes |= chContent;
    std::ostringstream text;
    text << "Revision " << m_revision << " changes objects of the content:";
    for (size_t i = 0; i < unaccounted.size() && i < 20; ++i) text << " " << unaccounted[i];
    m_logger->Info(text.str());
  }
  for (const auto& identified : m_identified)
    if (identified.second & chContent)
      m_logger->Logf(Logger::eInfo, "Revision %d changes the content in object %d.", m_revision, identified.first);
  if (changes & kInfoDateOnly) {
    // ISO 32000-2 12.8.2.2: the update that adds a document time stamp may carry what that
    // addition needs; /ModDate (14.3.3) records when the document was last changed, which it is.
    changes &= ~kInfoDateOnly;
    changes |= (changes & chTimeStamp) && !(changes & chSignature) ? chTimeStamp : chMetadata;
  }
  return changes;
}

// The change of one object of the revision; ~0u when it is not found to be anything (a walk from
// another part may account for it, else it is content).
unsigned PDFAnalyzer::ClassifyObject(int num) {
  // Nothing of the revision names it: its value shows nowhere (a writer's leftover).
  if (m_now->complete && !m_now->Reached(num)) {
    m_unused.insert(num);
    return 0;
  }
  PDFObj* now = Object(num, m_revision);
  PDFObj* before = Object(num, m_revision - 1);
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(now);
  PDFDictionary* previous = IsNull(before) ? nullptr : dynamic_cast<PDFDictionary*>(before);
  // A part of the structure is judged as what it was, whatever the revision calls it now.
  if (const Usage::Use* was = IsNull(before) ? nullptr : m_before->Find(num)) {
    switch (was->kind) {
      case Usage::kPageTree:
      case Usage::kSignatureValue:
        return chContent;
      case Usage::kPage:
        return dict && previous ? ClassifyPage(dict, previous) : chContent;
      case Usage::kField:
        return dict && previous ? ClassifyField(num, dict, previous) : chContent;
      case Usage::kCatalog:
        if (static_cast<unsigned>(num) != m_xref->FindLastRootObjNum(m_revision)) return chContent;
        break;
      case Usage::kForm:
        if (num != m_formNum) return chContent;
        break;
      default:
        break;
    }
  }
  // The form's default resources, or a category of them: judged by the names they hold.
  if (!IsNull(before) && m_before->IsFormResource(num)) return ClassifyFormResources(now);
  if (dict && static_cast<unsigned>(num) == m_xref->FindLastRootObjNum(m_revision))
    return ClassifyCatalog(dict, m_doc->GetRoot(m_revision - 1));
  if (num == m_infoNum) {
    WalkLater(now, chMetadata);
    const Keys keys = dict ? ChangedKeys(dict, previous) : Keys();
    if (keys.size() == 1 && keys[0] == L"ModDate") return kInfoDateOnly;
    return chMetadata;
  }
  if (num == m_metadataNum) return chMetadata;
  if (num == m_formNum && dict) return ClassifyForm(dict, Entry<PDFDictionary>(m_doc->GetRoot(m_revision - 1), L"AcroForm", m_doc));
  if (num == m_fieldsNum) {
    PDFDictionary* oldForm = Entry<PDFDictionary>(m_doc->GetRoot(m_revision - 1), L"AcroForm", m_doc);
    return ClassifyMembers(now, oldForm ? oldForm->GetDictEntry(L"Fields") : nullptr, chContent);
  }
  if (num == m_dssNum) {
    // Validation data may grow in the objects that held it before.
    std::set<int> existing;
    PDFDictionary* oldRoot = m_doc->GetRoot(m_revision - 1);
    if (PDFObj* oldDss = oldRoot->GetDictEntry(L"DSS")) Reachable(oldDss, m_revision - 1, existing);
    WalkLater(now, chValidationData, existing);
    return chValidationData;
  }
  if (PDFArray* array = dynamic_cast<PDFArray*>(now)) {
    // An array of fields or annotations that was there before (a page's /Annots, a field's
    // /Kids); a new one is accounted for by what names it.
    if (IsNull(before)) return ~0u;
    bool members = !array->GetElements().empty();
    for (PDFObj* element : array->GetElements()) {
      PDFDictionary* item = Resolved<PDFDictionary>(element, m_doc);
      const std::wstring type = item ? NameOf(item, L"Type", m_doc) : std::wstring();
      members = members && item && type != L"Page" && type != L"Pages" &&
                (item->GetDictEntry(L"Subtype") || item->GetDictEntry(L"FT") || item->GetDictEntry(L"T"));
    }
    return members ? ClassifyMembers(now, before, chAnnotation) : ~0u;
  }
  if (!dict) return ~0u;
  const std::wstring type = NameOf(dict, L"Type", m_doc);
  if (dynamic_cast<PDFStreamContent*>(dict) && (type == L"XRef" || type == L"ObjStm")) return 0;
  if (type == L"Page") return ClassifyPage(dict, previous);
  if (type == L"Pages" || type == L"Catalog") return chContent;
  if (type == L"Sig" || type == L"DocTimeStamp" ||
      (!dynamic_cast<PDFStreamContent*>(dict) && dict->GetDictEntry(L"ByteRange") && dict->GetDictEntry(L"Contents") &&
       dict->GetDictEntry(L"Filter"))) {
    // A signature is new; one whose dictionary changes is not the one that was signed.
    if (previous) return chContent;
    const unsigned kind =
        type == L"DocTimeStamp" || NameOf(dict, L"SubFilter", m_doc) == L"ETSI.RFC3161" ? chTimeStamp : chSignature;
    WalkLater(now, kind);
    return kind;
  }
  const std::wstring subtype = NameOf(dict, L"Subtype", m_doc);
  if (!dynamic_cast<PDFStreamContent*>(dict) &&
      (subtype == L"Widget" || dict->GetDictEntry(L"FT") || dict->GetDictEntry(L"Parent") || dict->GetDictEntry(L"T")) &&
      (subtype == L"Widget" || !FieldType(dict).empty()))
    return ClassifyField(num, dict, previous);
  if (!dynamic_cast<PDFStreamContent*>(dict) && (type == L"Annot" || (!subtype.empty() && dict->GetDictEntry(L"Rect")))) {
    WalkLater(now, chAnnotation);
    return chAnnotation;
  }
  return ~0u;
}

unsigned PDFAnalyzer::ClassifyCatalog(PDFDictionary* root, PDFDictionary* previous) {
  unsigned changes = 0;
  for (const std::wstring& key : ChangedKeys(root, previous)) {
    PDFObj* value = root->GetDictEntry(key);
    if (!value) {
      changes |= chContent;  // nothing is taken out of a signed catalog
    } else if (key == L"AcroForm") {
      PDFDictionary* form = Entry<PDFDictionary>(root, L"AcroForm", m_doc);
      if (!form) changes |= chContent;
      else if (form->GetIsDirect()) changes |= ClassifyForm(form, Entry<PDFDictionary>(previous, L"AcroForm", m_doc));
    } else if (key == L"DSS" || key == L"Extensions") {
      changes |= chValidationData;
      WalkLater(value, chValidationData);
    } else if (key == L"Metadata") {
      changes |= chMetadata;
      WalkLater(value, chMetadata);
    } else if (key != L"Version") {
      changes |= chContent;
    }
  }
  return changes;
}

unsigned PDFAnalyzer::ClassifyForm(PDFDictionary* form, PDFDictionary* previous) {
  unsigned changes = 0;
  Keys added, changed, removed;
  if (previous) form->Compare(previous, added, changed, removed);
  else for (const auto& entry : form->GetEntries()) added.push_back(entry.first);
  if (!removed.empty()) changes |= chContent;
  for (const std::wstring& key : added) {
    if (key == L"DR") changes |= ClassifyFormResources(form->GetDictEntry(key));
    else if (key == L"NeedAppearances") changes |= chFormFill;
    else if (key != L"Fields" && key != L"SigFlags" && key != L"DA") changes |= chContent;
  }
  for (const std::wstring& key : changed) {
    if (key == L"DR") changes |= ClassifyFormResources(form->GetDictEntry(key));
    else if (key == L"NeedAppearances") changes |= chFormFill;
    else if (key != L"Fields" && key != L"SigFlags") changes |= chContent;
  }
  PDFObj* fields = form->GetDictEntry(L"Fields");
  if (fields && NumberOf(fields) == 0)
    changes |= ClassifyMembers(fields, previous ? previous->GetDictEntry(L"Fields") : nullptr, chContent);
  return changes;
}

unsigned PDFAnalyzer::ClassifyMembers(PDFObj* members, PDFObj* previous, unsigned kind) {
  PDFArray* now = Resolved<PDFArray>(members, m_doc);
  PDFArray* before = previous ? Resolved<PDFArray>(previous, m_doc) : nullptr;
  if (!now) return kind;
  std::set<int> old;
  if (before)
    for (PDFObj* element : before->GetElements()) old.insert(NumberOf(element));
  std::set<int> current;
  unsigned changes = 0;
  const std::vector<PDFObj*>& elements = now->GetElements();
  for (size_t i = 0; i < elements.size(); ++i) {
    PDFObj* element = elements[i];
    const int num = NumberOf(element);
    current.insert(num);
    if (num == 0) {
      // A direct element as it was is no change; a direct signature field with its value is a
      // signature added; anything else direct changes the list.
      if (before && i < before->GetElements().size() && element->IsEqual(before->GetElements()[i])) continue;
      PDFDictionary* field = dynamic_cast<PDFDictionary*>(element);
      if (field && FieldType(field) == L"Sig" && field->GetDictEntry(L"V")) {
        const unsigned signature = SignatureKind(field);
        changes |= signature;
        WalkLater(field, signature);
      } else {
        changes |= kind;
      }
    } else if (!old.count(num) && (!IsChanged(num) || !IsNew(num))) {
      // One put in that was there before elsewhere changes the list.
      changes |= kind;
    }
  }
  if (before && elements.size() < before->GetElements().size()) changes |= kind;
  old.erase(0);
  for (int num : old)
    if (!current.count(num)) changes |= kind;
  return changes;
}

unsigned PDFAnalyzer::ClassifyPage(PDFDictionary* page, PDFDictionary* previous) {
  if (!previous) return chContent;  // a page added
  unsigned changes = 0;
  for (const std::wstring& key : ChangedKeys(page, previous)) {
    if (key != L"Annots") {
      changes |= chContent;
      continue;
    }
    PDFObj* annots = page->GetDictEntry(L"Annots");
    if (const int num = NumberOf(annots)) {
      if (IsChanged(num) && !m_identified.count(num) && IsNew(num)) m_identified[num] = 0;
    }
    changes |= ClassifyMembers(annots, previous->GetDictEntry(L"Annots"), chAnnotation);
  }
  return changes;
}

unsigned PDFAnalyzer::SignatureKind(PDFDictionary* field) {
  PDFDictionary* value = Entry<PDFDictionary>(field, L"V", m_doc);
  return value && (NameOf(value, L"Type", m_doc) == L"DocTimeStamp" ||
                   NameOf(value, L"SubFilter", m_doc) == L"ETSI.RFC3161")
             ? chTimeStamp
             : chSignature;
}

void PDFAnalyzer::NoteFieldChanged(int num, PDFDictionary* field, const std::set<int>& shared) {
  if (const std::wstring* known = m_before->FieldName(num)) {
    m_changedFields.insert(*known);
  } else {
    std::wstring name;
    PDFDictionary* node = field;
    for (int depth = 0; node && depth < kMaxParents; ++depth) {
      const std::wstring part = PDFString::ResolveStringValue(node->GetDictEntry(L"T"), m_doc);
      if (!part.empty()) name = name.empty() ? part : part + L"." + name;
      node = Entry<PDFDictionary>(node, L"Parent", m_doc);
    }
    m_changedFields.insert(name);
  }
  // An appearance or value several fields showed changes them all.
  for (int object : shared) {
    const std::vector<int>* owners = m_before->FieldsShowing(object);
    if (!owners) continue;
    for (int owner : *owners) {
      const std::wstring* name = m_before->FieldName(owner);
      if (owner != num && name && IsChanged(object)) m_changedFields.insert(*name);
    }
  }
}

unsigned PDFAnalyzer::ClassifyField(int num, PDFDictionary* field, PDFDictionary* previous) {
  const bool signatureField = FieldType(field) == L"Sig";
  if (!previous) {
    // A new signature field or widget; a new field of another type changes the form.
    if (!signatureField) return chContent;
    const unsigned kind = SignatureKind(field);
    WalkLater(field, kind);
    return kind;
  }
  const Keys keys = ChangedKeys(field, previous);
  // Its former appearance streams (and value) may be rewritten with it.
  std::set<int> appearances;
  if (PDFDictionary* ap = Entry<PDFDictionary>(previous, L"AP", m_doc)) {
    for (const auto& entry : ap->GetEntries()) {
      appearances.insert(NumberOf(entry.second));
      if (PDFDictionary* states = Resolved<PDFDictionary>(entry.second, m_doc))
        if (!dynamic_cast<PDFStreamContent*>(states))
          for (const auto& state : states->GetEntries()) appearances.insert(NumberOf(state.second));
    }
  }
  appearances.erase(0);
  std::set<int> shown = appearances;
  if (const int value = NumberOf(previous->GetDictEntry(L"V"))) shown.insert(value);
  if (signatureField) {
    // An empty signature field signed; a signed one stays as it was.
    if (previous->GetDictEntry(L"V") || !field->GetDictEntry(L"V") ||
        !OnlyAmong(keys, {L"V", L"AP", L"AS", L"F", L"MK", L"DA", L"Lock", L"SV"}))
      return chContent;
    const unsigned kind = SignatureKind(field);
    WalkLater(field, kind, appearances);
    NoteFieldChanged(num, field, shown);
    return kind;
  }
  if (!OnlyAmong(keys, {L"V", L"AP", L"AS", L"I", L"RV", L"M"})) return chContent;
  WalkLater(field, chFormFill, appearances);
  NoteFieldChanged(num, field, shown);
  return chFormFill;
}

namespace {

// What each name of a revision's form resources (ISO 32000-1 12.7.3.3 /DR) draws, by category
// and name: a reference or a direct value; a category that holds no names stands under "".
typedef std::map<std::pair<std::wstring, std::wstring>, PDFObj*> ResourceNames;

ResourceNames DefaultResources(PDFDoc* doc, int revision) {
  ResourceNames names;
  PDFDictionary* root = doc->GetRoot(revision);
  PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", doc) : nullptr;
  PDFDictionary* resources = form ? Entry<PDFDictionary>(form, L"DR", doc) : nullptr;
  if (!resources) return names;
  for (const auto& category : resources->GetEntries()) {
    PDFDictionary* held = Resolved<PDFDictionary>(category.second, doc);
    if (!held || dynamic_cast<PDFStreamContent*>(held)) {
      names[{category.first, std::wstring()}] = category.second;
      continue;
    }
    for (const auto& name : held->GetEntries()) names[{category.first, name.first}] = name.second;
  }
  return names;
}

// The font a default appearance string sets ("/Helv 12 Tf 0 g": Helv); empty when none.
std::wstring DefaultAppearanceFont(const std::wstring& da) {
  std::wistringstream in(da);
  std::vector<std::wstring> tokens;
  std::wstring font;
  for (std::wstring token; in >> token;) {
    if (token == L"Tf" && tokens.size() >= 2 && tokens[tokens.size() - 2].size() > 1 &&
        tokens[tokens.size() - 2][0] == L'/')
      font = tokens[tokens.size() - 2].substr(1);
    tokens.push_back(token);
  }
  return font;
}

}  // namespace

unsigned PDFAnalyzer::ClassifyFormResources(PDFObj* now) {
  if (m_formLook < 0) {
    // A name of the revision before must draw what it drew; names may be added where the form
    // may be filled.
    const ResourceNames before = DefaultResources(m_doc, m_revision - 1), after = DefaultResources(m_doc, m_revision);
    auto same = [this](PDFObj* a, PDFObj* b) {
      const int numA = NumberOf(a), numB = NumberOf(b);
      return numA != 0 || numB != 0 ? numA == numB : a->IsEqual(b);
    };
    std::set<std::wstring> fonts;
    bool others = false, added = false;
    for (const auto& name : before) {
      auto it = after.find(name.first);
      if (it != after.end() && same(it->second, name.second)) continue;
      if (name.first.first == L"Font" && !name.first.second.empty()) fonts.insert(name.first.second);
      else others = true;
    }
    for (const auto& name : after) added = added || !before.count(name.first);
    m_formLook = fonts.empty() && !others && !added ? 0 : static_cast<int>(chFormFill);
    if (!fonts.empty() || others) NoteFieldsDrawnWith(fonts, others);
  }
  // What it names anew draws the fields as it does.
  WalkLater(now, static_cast<unsigned>(m_formLook));
  return static_cast<unsigned>(m_formLook);
}

void PDFAnalyzer::NoteFieldsDrawnWith(const std::set<std::wstring>& fonts, bool every) {
  // A field's default appearance (12.7.3.3), inherited from its parents, else the form's.
  PDFDictionary* root = m_doc->GetRoot(m_revision - 1);
  PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", m_doc) : nullptr;
  const std::wstring formDa = form ? PDFString::ResolveStringValue(form->GetDictEntry(L"DA"), m_doc) : std::wstring();
  m_before->ForEachField([&](int num, const std::wstring& name) {
    std::wstring da;
    PDFDictionary* node = dynamic_cast<PDFDictionary*>(Object(num, m_revision - 1));
    for (int depth = 0; node && da.empty() && depth < kMaxParents; ++depth) {
      if (node->GetDictEntry(L"DA")) da = PDFString::ResolveStringValue(node->GetDictEntry(L"DA"), m_doc);
      node = Entry<PDFDictionary>(node, L"Parent", m_doc);
    }
    if (every || fonts.count(DefaultAppearanceFont(da.empty() ? formDa : da))) m_changedFields.insert(name);
  });
}

}  // namespace JVOPDFCoreLib
