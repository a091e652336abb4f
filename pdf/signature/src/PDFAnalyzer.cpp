// The analysis of one incremental update (ISO 32000-1 7.5.6): every object the
// revision writes must be accounted for by the signature it adds (12.7.4.5
// field and widget, 12.8.1 signature dictionary, 12.7.3.1 interactive form);
// and what any revision changes, for the signatures before it (ISO 32000-2
// 12.8.2.2 DocMDP, 12.8.4.3 document security store).
#include "jvo/pdf/PDFAnalyzer.h"

#include <algorithm>
#include <sstream>

#include "PDFCoreGuard.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

namespace {

typedef std::vector<std::wstring> Keys;

bool Contains(const Keys& keys, const wchar_t* key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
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

bool IsName(PDFName* name, const wchar_t* text) { return name && name->GetValue() == text; }

}  // namespace

PDFAnalyzer::PDFAnalyzer(PDFDoc* doc)
    : m_doc(doc), m_xref(doc->GetXRefTable()), m_logger(new Logger(L"JVOPDFCore.PDFAnalyzer")) {}

bool PDFAnalyzer::Fail(const char* reason) {
  m_logger->Error(reason);
  return false;
}

bool PDFAnalyzer::Missing(int revision, const wchar_t* label, const wchar_t* key) {
  m_logger->Logf(Logger::eError, L"Revision %d: %ls does not contain the %ls entry", revision, label, key);
  return false;
}

bool PDFAnalyzer::CheckAllowedEntries(const Keys& keys, const Keys& allowed) {
  for (const std::wstring& key : keys)
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  return true;
}

void PDFAnalyzer::EraseFromChangedObjs(PDFObj* obj) {
  if (obj && !obj->GetIsDirect()) m_changedObjs.erase(static_cast<int>(obj->GetObjectNumber()));
}

bool PDFAnalyzer::AnalyzeIncrementalUpdate(int revision) {
  m_logger->Info("Entering <AnalyzeIncrementalUpdate>");
  const int r = m_xref->GetAbsoluteRevNum(revision);
  if (r + 1 >= m_xref->GetUpdatesRevisionNum())
    throw PDFException("Incorrect revision number", ERR_BAD_ARGUMENT, "PDFAnalyzer", "AnalyzeIncrementalUpdate",
                       nullptr);
  m_revision = r + 1;
  m_logger->Logf(Logger::eInfo, "Analyzing incremental update from revision %d to revision %d.", r, r + 1);
  if (m_xref->IsRevisionDeletingObjs(m_revision)) return Fail("This revision includes deleted objects.");
  m_changedObjs = m_xref->GetChangedObjs(m_revision);
  if (!AnalyzeRootObject()) return false;
  EraseXRefStream();
  if (m_changedObjs.empty()) {
    m_logger->Info("Exiting <AnalyzeIncrementalUpdate>");
    return true;
  }
  m_logger->Error("This revision includes modified or added objects unrelated to the signature creation.");
  LogRemainingObjects();
  return false;
}

bool PDFAnalyzer::AnalyzeRootObject() {
  PDFDictionary* root = m_doc->GetRoot(m_revision);
  PDFDictionary* previous = m_doc->GetRoot(m_revision - 1);
  EraseFromChangedObjs(root);
  Keys added, changed, removed;
  root->Compare(previous, added, changed, removed);
  const Keys allowed = {L"AcroForm", L"Version"};
  if (!removed.empty() || !CheckAllowedEntries(added, allowed) || !CheckAllowedEntries(changed, allowed))
    return Fail("Catalog contains disallowed changes.");
  if (Contains(added, L"Version") || Contains(changed, L"Version")) {
    if (!root->GetDictEntry(L"Version")) return Missing(m_revision, L"Catalog", L"Version");
    if (!CheckVersion(Entry<PDFName>(root, L"Version", m_doc))) return false;
  }
  PDFDictionary* acroForm = Entry<PDFDictionary>(root, L"AcroForm", m_doc);
  if (!acroForm) return Missing(m_revision, L"Catalog", L"AcroForm");
  if (Contains(added, L"AcroForm")) {
    if (!CheckNewAcroForm(acroForm)) return false;
  } else {
    PDFDictionary* previousForm = Entry<PDFDictionary>(previous, L"AcroForm", m_doc);
    if (!previousForm) return Missing(m_revision - 1, L"Catalog", L"AcroForm");
    if (!AnalyzeAcroForm(acroForm, previousForm)) return false;
  }
  PDFPage* page = m_doc->GetPage(1, m_revision);
  PDFPage* previousPage = m_doc->GetPage(1, m_revision - 1);
  if (!page || !previousPage) return Fail("Failed to obtain Page 1 from this or previous revision.");
  return AnalyzePage(page, previousPage);
}

bool PDFAnalyzer::CheckVersion(PDFName* version) {
  if (!IsName(version, L"1.4")) return Fail("Catalog: unexpected value of the Version entry.");
  return true;
}

bool PDFAnalyzer::CheckNewAcroForm(PDFDictionary* acroForm) {
  EraseFromChangedObjs(acroForm);
  if (acroForm->GetDict().size() != 2) return Fail("Unexpected number of entries in the AcroForm dictionary.");
  if (!acroForm->GetDictEntry(L"SigFlags")) return Missing(m_revision, L"Acroform", L"SigFlags");
  PDFInteger* flags = Entry<PDFInteger>(acroForm, L"SigFlags", m_doc);
  if (!flags || flags->GetValue() != 3) return Fail("AcroForm: unexpected value of the SigFlags entry.");
  PDFArray* fields = Entry<PDFArray>(acroForm, L"Fields", m_doc);
  if (!fields) return Missing(m_revision, L"Acroform", L"Fields");
  return CheckNewFieldsEntry(fields);
}

bool PDFAnalyzer::AnalyzeAcroForm(PDFDictionary* acroForm, PDFDictionary* previousAcroForm) {
  EraseFromChangedObjs(acroForm);
  Keys added, changed, removed;
  acroForm->Compare(previousAcroForm, added, changed, removed);
  const Keys allowed = {L"Fields", L"SigFlags"};
  if (!removed.empty() || !CheckAllowedEntries(added, allowed) || !CheckAllowedEntries(changed, allowed))
    return Fail("AcroForm contains disallowed changes.");
  if (!acroForm->GetDictEntry(L"SigFlags")) return Missing(m_revision, L"AcroForm", L"SigFlags");
  PDFInteger* flags = Entry<PDFInteger>(acroForm, L"SigFlags", m_doc);
  if (!flags || flags->GetValue() != 3) return Fail("AcroForm: unexpected value of the SigFlags entry.");
  PDFArray* fields = Entry<PDFArray>(acroForm, L"Fields", m_doc);
  if (!fields) return Missing(m_revision, L"AcroForm", L"Fields");
  if (Contains(added, L"Fields")) return CheckNewFieldsEntry(fields);
  PDFArray* previousFields = Entry<PDFArray>(previousAcroForm, L"Fields", m_doc);
  if (!previousFields) return Missing(m_revision - 1, L"AcroForm", L"Fields");
  return AnalyzeFieldsEntry(fields, previousFields);
}

bool PDFAnalyzer::CheckNewFieldsEntry(PDFArray* fields) {
  EraseFromChangedObjs(fields);
  if (fields->Size() != 1) return Fail("AcroForm: unexpected size of the Fields array.");
  PDFDictionary* field = Resolved<PDFDictionary>(fields->Back(), m_doc);
  if (!field) return Fail("AcroForm: the added field is not a dictionary.");
  return CheckSignatureField(field);
}

bool PDFAnalyzer::AnalyzeFieldsEntry(PDFArray* fields, PDFArray* previousFields) {
  EraseFromChangedObjs(fields);
  std::vector<int> changedIndexes;
  int sizeDifference = 0;
  fields->Compare(previousFields, changedIndexes, sizeDifference);
  if (!changedIndexes.empty()) return Fail("AcroForm: Some of the older fields have been modified.");
  if (sizeDifference != 1) {
    m_logger->Logf(Logger::eError,
                   L"AcroForm: Wrong number of added fields. Expected: 1 added field. Found: %d added fields.",
                   sizeDifference);
    return false;
  }
  PDFDictionary* field = Resolved<PDFDictionary>(fields->Back(), m_doc);
  if (!field) return Fail("AcroForm: the added field is not a dictionary.");
  return CheckSignatureField(field);
}

bool PDFAnalyzer::CheckSignatureField(PDFDictionary* field) {
  static const wchar_t kLabel[] = L"Signature field";
  EraseFromChangedObjs(field);
  m_signatureField = field->GetIsDirect() ? 0 : static_cast<int>(field->GetObjectNumber());
  struct NameRule {
    const wchar_t* key;
    const wchar_t* value;
    const char* message;
  } static const names[] = {
      {L"FT", L"Sig", "Signature field: unexpected value of the FT entry."},
      {L"Type", L"Annot", "Signature field: unexpected value of the Type entry."},
      {L"Subtype", L"Widget", "Signature field: unexpected value of the Subtype entry."},
  };
  for (const NameRule& rule : names) {
    if (!field->GetDictEntry(rule.key)) return Missing(m_revision, kLabel, rule.key);
    if (!IsName(Entry<PDFName>(field, rule.key, m_doc), rule.value)) return Fail(rule.message);
  }
  if (!Entry<PDFString>(field, L"T", m_doc)) return Fail("Signature field: unexpected type of the T entry.");
  if (!field->GetDictEntry(L"F")) return Missing(m_revision, kLabel, L"F");
  PDFInteger* flags = Entry<PDFInteger>(field, L"F", m_doc);
  if (!flags || flags->GetValue() != 132) return Fail("Signature field: unexpected value of the F entry.");

  if (!field->GetDictEntry(L"V")) return Missing(m_revision, kLabel, L"V");
  PDFSignatureDictionary* signature = Entry<PDFSignatureDictionary>(field, L"V", m_doc);
  if (!signature) return Fail("Signature field: the V entry is not a signature dictionary.");
  if (!CheckSignatureDictionary(signature)) return false;

  if (!field->GetDictEntry(L"Rect")) return Missing(m_revision, kLabel, L"Rect");
  PDFArray* rect = Entry<PDFArray>(field, L"Rect", m_doc);
  if (!rect || !rect->IsRectangle()) return Fail("Signature field: the Rect entry is not a rectangle.");

  if (!field->GetDictEntry(L"AP")) return Missing(m_revision, kLabel, L"AP");
  PDFDictionary* appearance = Entry<PDFDictionary>(field, L"AP", m_doc);
  if (!appearance) return Fail("Signature field: the AP entry is not a dictionary.");
  if (!CheckAppearanceDictionary(appearance)) return false;

  PDFObj* page = field->GetDictEntry(L"P");
  if (!page || !m_doc->IsPage(page)) return Fail("Signature field: the P entry is not a Page.");
  return true;
}

bool PDFAnalyzer::CheckSignatureDictionary(PDFSignatureDictionary* signature) {
  static const wchar_t kLabel[] = L"Signature dictionary";
  EraseFromChangedObjs(signature);
  struct NameRule {
    const wchar_t* key;
    const wchar_t* value;
    const char* message;
  } static const names[] = {
      {L"SubFilter", L"ETSI.CAdES.detached", "Signature dictionary: unexpected value of the SubFilter entry."},
      {L"Filter", L"Adobe.PPKMS", "Signature dictionary: unexpected value of the Filter entry."},
  };
  // ISO 32000-1 12.8.1: /Type is optional; one that is there names a signature.
  PDFObj* type = signature->GetDictEntry(L"Type");
  if (!PDFSignatureDictionary::IsTypeAbsent(type, m_doc) && !IsName(Entry<PDFName>(signature, L"Type", m_doc), L"Sig"))
    return Fail("Signature dictionary: unexpected value of the Type entry.");
  for (const NameRule& rule : names) {
    if (!signature->GetDictEntry(rule.key)) return Missing(m_revision, kLabel, rule.key);
    if (!IsName(Entry<PDFName>(signature, rule.key, m_doc), rule.value)) return Fail(rule.message);
  }
  if (!signature->GetDictEntry(L"ByteRange")) return Missing(m_revision, kLabel, L"ByteRange");
  PDFArray* byteRange = Entry<PDFArray>(signature, L"ByteRange", m_doc);
  if (!byteRange) return Fail("Unexpected size of the ByteRange array");
  if (!CheckByteRange(byteRange)) return false;
  if (!Entry<PDFString>(signature, L"M", m_doc)) return Fail("Signature field: unexpected type of the M entry.");
  struct OptionalText {
    const wchar_t* key;
    const char* message;
  } static const texts[] = {
      {L"Name", "Signature field: unexpected type of the Name entry."},
      {L"Reason", "Signature field: unexpected type of the Reason entry."},
      {L"Location", "Signature field: unexpected type of the Location entry."},
  };
  for (const OptionalText& text : texts)
    if (signature->GetDictEntry(text.key) && !Entry<PDFString>(signature, text.key, m_doc))
      return Fail(text.message);
  if (!Entry<PDFHexString>(signature, L"Contents", m_doc))
    return Fail("Signature field: unexpected type of the Contents entry.");
  return true;
}

bool PDFAnalyzer::CheckByteRange(PDFArray* byteRange) {
  if (byteRange->Size() != 4) return Fail("Unexpected size of the ByteRange array");
  for (PDFObj* element : byteRange->GetValue())
    if (!Resolved<PDFInteger>(element, m_doc)) return Fail("Unexpected type of an entry in the ByteRange array.");
  return true;
}

bool PDFAnalyzer::CheckAppearanceDictionary(PDFDictionary* appearance) {
  PDFFormXO* form = Entry<PDFFormXO>(appearance, L"N", m_doc);
  if (!form) return Missing(m_revision, L"Appearance dictionary", L"N");
  return CheckSignatureAppearance(form);
}

bool PDFAnalyzer::CheckSignatureAppearance(PDFFormXO* form) {
  EraseFromChangedObjs(form);
  PDFDictionary* resources = Entry<PDFDictionary>(form, L"Resources", m_doc);
  if (!resources) return Missing(m_revision, L"Signature appearance", L"Resources");
  if (!CheckResources(resources)) return false;
  if (!Entry<PDFInteger>(form, L"Length", m_doc))
    return Fail("Signature Appearance: Unexpected type of the Length entry.");
  if (!form->GetDictEntry(L"FormType")) return Missing(m_revision, L"Signature dictionary", L"FormType");
  PDFInteger* formType = Entry<PDFInteger>(form, L"FormType", m_doc);
  if (!formType || formType->GetValue() != 1)
    return Fail("Signature Appearance: Unexpected value of the FormType entry.");
  PDFDictionary* dr = Entry<PDFDictionary>(form, L"DR", m_doc);
  if (!dr || !dr->GetDict().empty()) return Fail("Signature Appearance: the DR entry is not an empty dictionary.");
  return true;
}

bool PDFAnalyzer::CheckResources(PDFDictionary* resources) {
  if (resources->GetDict().size() != 1)
    return Fail("Signature appearance stream: Unexpected number of entries in the Resources dictionary.");
  PDFArray* procSet = Entry<PDFArray>(resources, L"ProcSet", m_doc);
  if (!procSet) return Missing(m_revision, L"Resources", L"ProcSet");
  if (procSet->Size() != 5)
    return Fail("Resources (in the signature appearance stream): unexpected size of the ProcSet array.");
  Keys names;
  for (PDFObj* element : procSet->GetValue()) {
    PDFName* name = Resolved<PDFName>(element, m_doc);
    if (!name)
      return Fail("Resources (in the signature appearance stream): ProcSet array contains an entry of a wrong type.");
    names.push_back(name->GetValue());
  }
  for (const wchar_t* wanted : {L"PDF", L"Text", L"ImageB", L"ImageC", L"ImageI"})
    if (!Contains(names, wanted))
      return Fail("Resources (in the signature appearance stream): unexpected contents of the ProcSet array.");
  return true;
}

bool PDFAnalyzer::AnalyzePage(PDFPage* page, PDFPage* previousPage) {
  EraseFromChangedObjs(page);
  Keys added, changed, removed;
  page->Compare(previousPage, added, changed, removed);
  const Keys allowed = {L"Annots"};
  if (!removed.empty() || !CheckAllowedEntries(added, allowed) || !CheckAllowedEntries(changed, allowed))
    return Fail("Page object contains disallowed changes.");
  PDFArray* annots = Entry<PDFArray>(page, L"Annots", m_doc);
  if (!annots) return Missing(m_revision, L"Page object", L"Annots");
  if (Contains(added, L"Annots")) return CheckPageAnnotation(annots);
  PDFArray* previousAnnots = Entry<PDFArray>(previousPage, L"Annots", m_doc);
  if (!previousAnnots) return Missing(m_revision - 1, L"Page object", L"Annots");
  return AnalyzePageAnnots(annots, previousAnnots);
}

bool PDFAnalyzer::IsSignatureField(PDFObj* annotation) {
  PDFDictionary* resolved = Resolved<PDFDictionary>(annotation, m_doc);
  return resolved && !resolved->GetIsDirect() && m_signatureField != 0 &&
         static_cast<int>(resolved->GetObjectNumber()) == m_signatureField;
}

bool PDFAnalyzer::CheckPageAnnotation(PDFArray* annots) {
  EraseFromChangedObjs(annots);
  if (annots->Size() != 1) return Fail("Page object: unexpected size of the Annots array.");
  if (!IsSignatureField(annots->Back()))
    return Fail("Page annotation does not refer to the signature field created in this revision.");
  return true;
}

bool PDFAnalyzer::AnalyzePageAnnots(PDFArray* annots, PDFArray* previousAnnots) {
  EraseFromChangedObjs(annots);
  std::vector<int> changedIndexes;
  int sizeDifference = 0;
  annots->Compare(previousAnnots, changedIndexes, sizeDifference);
  if (!changedIndexes.empty()) return Fail("Page object: Some of the older annotations have been modified.");
  if (sizeDifference != 1) {
    m_logger->Logf(Logger::eError,
                   L"Page object: Wrong number of added annotations. Expected: 1 added annotation. Found: %d "
                   L"added annotations.",
                   sizeDifference);
    return false;
  }
  if (!IsSignatureField(annots->Back()))
    return Fail("Page annotation does not refer to the signature field created in this revision.");
  return true;
}

void PDFAnalyzer::EraseXRefStream() {
  std::vector<int> streams;
  for (int num : m_changedObjs) {
    try {
      PDFStreamContent* stream =
          dynamic_cast<PDFStreamContent*>(m_doc->GetObject(static_cast<unsigned int>(num), m_revision, true));
      if (stream && IsName(Entry<PDFName>(stream, L"Type", m_doc), L"XRef")) streams.push_back(num);
    } catch (const std::exception&) {
      // Its /Type cannot be read: it stays unaccounted for.
    }
  }
  for (int num : streams) m_changedObjs.erase(num);
}

void PDFAnalyzer::LogRemainingObjects() {
  std::ostringstream text;
  text << "List of their object numbers: ";
  const char* separator = "";
  for (int num : m_changedObjs) {
    text << separator << num;
    separator = ", ";
  }
  text << ".";
  m_logger->Info(text.str());
}

// ------------------------------------------------------------ what a revision changes

namespace {

// Objects a walk from one revision's parts may visit: a revision of any size is judged in one
// bounded pass; what is left unvisited counts as content.
const size_t kRevWalkBudget = 200000;
const int kRevMaxParents = 20;
// Of a revision that changes the document information in /ModDate alone, until the revision is
// known to add a document time stamp or not.
const unsigned kInfoDateOnly = 1u << 7;

typedef std::vector<std::wstring> RevKeyList;

RevKeyList RevChangedKeys(PDFDictionary* now, PDFDictionary* before) {
  RevKeyList added, changed, removed;
  if (!before) {
    for (const auto& entry : now->GetEntries()) added.push_back(entry.first);
    return added;
  }
  now->Compare(before, added, changed, removed);
  added.insert(added.end(), changed.begin(), changed.end());
  added.insert(added.end(), removed.begin(), removed.end());
  return added;
}

bool RevOnlyAmong(const RevKeyList& keys, std::initializer_list<const wchar_t*> allowed) {
  for (const std::wstring& key : keys) {
    bool found = false;
    for (const wchar_t* a : allowed) found = found || key == a;
    if (!found) return false;
  }
  return true;
}

std::wstring RevNameOf(PDFDictionary* dict, const wchar_t* key, PDFDoc* doc) {
  PDFName* name = Entry<PDFName>(dict, key, doc);
  return name ? name->GetValue() : std::wstring();
}

bool RevIsNull(PDFObj* obj) { return !obj || obj->GetObjKind() == PDFObj::PDF_NULL; }

}  // namespace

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
  bool complete = true;  // read to the end within the budget

  const Use* Find(int num) const {
    auto it = uses.find(num);
    return it == uses.end() ? nullptr : &it->second;
  }
  bool Reached(int num) const {
    const Use* use = Find(num);
    return use && use->reached;
  }
};

namespace {

// Reads the uses of one revision.
class UsageReader {
 public:
  typedef PDFAnalyzer::Usage Usage;

  UsageReader(PDFDoc* doc, XRefTable* xref, int revision, Usage& out)
      : m_doc(doc), m_xref(xref), m_revision(revision), m_out(out) {
    m_out.revision = revision;
  }

  // The whole revision, from its trailer.
  void Read() {
    if (const unsigned root = m_xref->FindLastRootObjNum(m_revision))
      Structure(static_cast<int>(root), Usage::kCatalog);
    if (const unsigned info = m_xref->FindLastInfoObjNum(m_revision))
      m_roles.push_back({static_cast<int>(info), PDFAnalyzer::chMetadata});
    for (const auto& entry : m_xref->FindLastTrailerContent(m_revision)) Role(entry.second, PDFAnalyzer::chContent);
    Drain();
  }

  // The uses of the revision from those of the revision before it, which the output holds: when
  // the revision keeps its trailer and each object it changes still names everything it named,
  // only what those objects name now is read (each as what it was). False when it does not:
  // the revision is to be read whole.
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
      if (!now) return false;
      const std::set<int> then = NamesIn(was), still = NamesIn(now);
      if (!std::includes(still.begin(), still.end(), then.begin(), then.end())) return false;
    }
    for (int num : changed) {
      auto use = m_out.uses.find(num);
      if (use == m_out.uses.end() || !use->second.reached) continue;  // named by nothing (yet)
      PDFObj* now = At(num, m_revision);
      if (!now) continue;
      if (use->second.kind != Usage::kNone) Entries(now, num, use->second.kind);
      else Role(now, use->second.roles);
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
      } else if (PDFDictionary* dict = dynamic_cast<PDFDictionary*>(current)) {
        for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
      } else if (PDFArray* array = dynamic_cast<PDFArray*>(current)) {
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
    std::unique_ptr<PDFObj>& peeked = m_peeked[std::make_pair(num, written)];
    if (!peeked) peeked = m_doc->PeekObject(n, written);
    if (peeked) return peeked.get();
    PDFObj* obj = m_doc->GetObject(n, written, true);
    return RevIsNull(obj) ? nullptr : obj;
  }
  static int NumberOf(PDFObj* value) {
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(value);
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
  PDFDictionary* Dict(PDFObj* value) { return dynamic_cast<PDFDictionary*>(Resolve(value)); }
  std::wstring Name(PDFDictionary* dict, const wchar_t* key) {
    PDFName* name = dict ? dynamic_cast<PDFName*>(Resolve(dict->GetDictEntry(key))) : nullptr;
    return name ? name->GetValue() : std::wstring();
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
    Usage::Use& use = m_out.uses[num];
    if (use.kind != Usage::kNone || use.reached) return;  // read already, as this or else
    use.kind = kind;
    use.reached = true;
    m_structure.push_back({num, kind});
  }
  void Visit(int num, Usage::Kind kind) {
    PDFObj* obj = At(num);
    if (!obj) {
      // Named but not there: what a later revision puts there changes what names it.
      m_out.uses[num].roles |= kind == Usage::kSignatureValue ? PDFAnalyzer::chSignature : PDFAnalyzer::chContent;
      return;
    }
    Entries(obj, num, kind);
  }

  // The entries of one part of the structure.
  void Entries(PDFObj* obj, int num, Usage::Kind kind) {
    PDFDictionary* dict = dynamic_cast<PDFDictionary*>(obj);
    PDFArray* array = dynamic_cast<PDFArray*>(obj);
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
          else if (entry.first == L"DR" || entry.first == L"CO") Role(entry.second, 0);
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
    for (int depth = 0; node && depth < kRevMaxParents; ++depth) {
      if (type.empty()) type = Name(node, L"FT");
      PDFString* part = dynamic_cast<PDFString*>(Resolve(node->GetDictEntry(L"T")));
      if (part) name = name.empty() ? part->GetText() : part->GetText() + L"." + name;
      node = Dict(node->GetDictEntry(L"Parent"));
    }
    const bool signature = type == L"Sig";
    const bool signed_ = signature && field->GetDictEntry(L"V");
    if (num) m_out.fieldNames[num] = name;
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
  // Records the objects a field's value or appearance names (an appearance: through its
  // appearance and state dictionaries) as that field's.
  void Shows(PDFObj* value, int field, int levels) {
    if (const int num = NumberOf(value)) {
      PDFObj* obj = At(num);
      std::vector<int>& fields = m_out.appearanceOf[num];
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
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
      } else if (PDFDictionary* dict = dynamic_cast<PDFDictionary*>(current)) {
        for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
      } else if (PDFArray* array = dynamic_cast<PDFArray*>(current)) {
        for (PDFObj* element : array->GetElements()) pending.push_back(element);
      }
    }
  }
  void Spread(int num, unsigned roles) {
    Usage::Use& use = m_out.uses[num];
    // The structure is judged entry by entry; its parts were read as such.
    if (use.kind != Usage::kNone) return;
    if (use.reached && (roles & ~use.roles) == 0) return;
    use.reached = true;
    use.roles |= roles;
    const unsigned all = use.roles;
    if (PDFObj* obj = At(num)) Role(obj, all);
  }

  PDFDoc* m_doc;
  XRefTable* m_xref;
  int m_revision;
  Usage& m_out;
  std::vector<std::pair<int, Usage::Kind>> m_structure;
  std::vector<std::pair<int, unsigned>> m_roles;
  std::map<std::pair<int, int>, std::unique_ptr<PDFObj>> m_peeked;  // read for the reading alone
  size_t m_budget = kRevWalkBudget;
};

}  // namespace

const PDFAnalyzer::Usage& PDFAnalyzer::UsageOf(int revision, const std::set<int>* changed) {
  ++m_usageClock;
  for (const std::unique_ptr<Usage>& usage : m_usage)
    if (usage && usage->revision == revision) {
      usage->lastUse = m_usageClock;
      return *usage;
    }
  // The one asked for longest ago gives way.
  std::unique_ptr<Usage>& slot = !m_usage[0] ? m_usage[0]
                                 : !m_usage[1] || m_usage[1]->lastUse < m_usage[0]->lastUse ? m_usage[1]
                                                                                            : m_usage[0];
  // The revision's uses from those of the one before it when they are at hand, else read whole.
  const Usage* before = nullptr;
  for (const std::unique_ptr<Usage>& usage : m_usage)
    if (usage && usage->revision == revision - 1 && usage->complete && changed) before = usage.get();
  if (before && slot.get() != before) {
    slot.reset(new Usage(*before));
    slot->revision = revision;
    slot->lastUse = m_usageClock;
    if (UsageReader(m_doc, m_xref, revision, *slot).Update(*changed) && slot->complete) return *slot;
  }
  slot.reset(new Usage());
  slot->lastUse = m_usageClock;
  UsageReader(m_doc, m_xref, revision, *slot).Read();
  if (!slot->complete)
    m_logger->Logf(Logger::eInfo, "Revision %d has more objects than one reading of its uses visits.", revision);
  return *slot;
}

PDFAnalyzer::~PDFAnalyzer() = default;

std::vector<std::wstring> PDFAnalyzer::FieldNames(int revision) {
  std::vector<std::wstring> names;
  for (const auto& field : UsageOf(m_xref->GetAbsoluteRevNum(revision)).fieldNames) names.push_back(field.second);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

PDFObj* PDFAnalyzer::Object(int num, int revision) {
  return m_doc->GetObject(static_cast<unsigned int>(num), revision, true);
}

bool PDFAnalyzer::IsNew(int num) { return RevIsNull(Object(num, m_revision - 1)); }

int PDFAnalyzer::NumberOf(PDFObj* value) const {
  if (!value) return 0;
  if (PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(value))
    return static_cast<int>(ref->GetValue().GetObjectNum());
  return value->GetIsDirect() ? 0 : static_cast<int>(value->GetObjectNumber());
}

std::wstring PDFAnalyzer::FieldType(PDFDictionary* field) {
  PDFDictionary* node = field;
  for (int depth = 0; node && depth < kRevMaxParents; ++depth) {
    const std::wstring type = RevNameOf(node, L"FT", m_doc);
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
    if (PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(current)) {
      const int num = static_cast<int>(ref->GetValue().GetObjectNum());
      // Only objects of this revision that nothing else names, new or of the given ones.
      if (!IsChanged(num) || m_identified.count(num) || m_walked.count(num)) continue;
      if (!existing.count(num) && !IsNew(num)) continue;
      m_walked.insert(num);
      m_identified[num] = kind;
      pending.push_back(Object(num, m_revision));
    } else if (PDFDictionary* dict = dynamic_cast<PDFDictionary*>(current)) {
      for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
    } else if (PDFArray* array = dynamic_cast<PDFArray*>(current)) {
      for (PDFObj* element : array->GetElements()) pending.push_back(element);
    }
  }
}

void PDFAnalyzer::Reachable(PDFObj* obj, int revision, std::set<int>& out) {
  std::vector<PDFObj*> pending{obj};
  size_t budget = kRevWalkBudget;
  while (!pending.empty() && budget-- > 0) {
    PDFObj* current = pending.back();
    pending.pop_back();
    if (!current) continue;
    if (PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(current)) {
      const int num = static_cast<int>(ref->GetValue().GetObjectNum());
      if (out.insert(num).second) pending.push_back(Object(num, revision));
    } else if (PDFDictionary* dict = dynamic_cast<PDFDictionary*>(current)) {
      for (const auto& entry : dict->GetEntries()) pending.push_back(entry.second);
    } else if (PDFArray* array = dynamic_cast<PDFArray*>(current)) {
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
  m_walkBudget = kRevWalkBudget;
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
  PDFDictionary* previous = RevIsNull(before) ? nullptr : dynamic_cast<PDFDictionary*>(before);
  // A part of the structure is judged as what it was, whatever the revision calls it now.
  if (const Usage::Use* was = RevIsNull(before) ? nullptr : m_before->Find(num)) {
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
  if (dict && static_cast<unsigned>(num) == m_xref->FindLastRootObjNum(m_revision))
    return ClassifyCatalog(dict, m_doc->GetRoot(m_revision - 1));
  if (num == m_infoNum) {
    WalkLater(now, chMetadata);
    const RevKeyList keys = dict ? RevChangedKeys(dict, previous) : RevKeyList();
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
    if (RevIsNull(before)) return ~0u;
    bool members = !array->GetElements().empty();
    for (PDFObj* element : array->GetElements()) {
      PDFDictionary* item = Resolved<PDFDictionary>(element, m_doc);
      const std::wstring type = item ? RevNameOf(item, L"Type", m_doc) : std::wstring();
      members = members && item && type != L"Page" && type != L"Pages" &&
                (item->GetDictEntry(L"Subtype") || item->GetDictEntry(L"FT") || item->GetDictEntry(L"T"));
    }
    return members ? ClassifyMembers(now, before, chAnnotation) : ~0u;
  }
  if (!dict) return ~0u;
  const std::wstring type = RevNameOf(dict, L"Type", m_doc);
  if (dynamic_cast<PDFStreamContent*>(dict) && (type == L"XRef" || type == L"ObjStm")) return 0;
  if (type == L"Page") return ClassifyPage(dict, previous);
  if (type == L"Pages" || type == L"Catalog") return chContent;
  if (type == L"Sig" || type == L"DocTimeStamp" ||
      (!dynamic_cast<PDFStreamContent*>(dict) && dict->GetDictEntry(L"ByteRange") && dict->GetDictEntry(L"Contents") &&
       dict->GetDictEntry(L"Filter"))) {
    // A signature is new; one whose dictionary changes is not the one that was signed.
    if (previous) return chContent;
    const unsigned kind =
        type == L"DocTimeStamp" || RevNameOf(dict, L"SubFilter", m_doc) == L"ETSI.RFC3161" ? chTimeStamp : chSignature;
    WalkLater(now, kind);
    return kind;
  }
  const std::wstring subtype = RevNameOf(dict, L"Subtype", m_doc);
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
  for (const std::wstring& key : RevChangedKeys(root, previous)) {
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
  RevKeyList added, changed, removed;
  if (previous) form->Compare(previous, added, changed, removed);
  else for (const auto& entry : form->GetEntries()) added.push_back(entry.first);
  if (!removed.empty()) changes |= chContent;
  for (const std::wstring& key : added) {
    if (key == L"DR") WalkLater(form->GetDictEntry(key), 0);
    else if (key == L"NeedAppearances") changes |= chFormFill;
    else if (key != L"Fields" && key != L"SigFlags" && key != L"DA") changes |= chContent;
  }
  for (const std::wstring& key : changed) {
    if (key == L"DR") WalkLater(form->GetDictEntry(key), 0);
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
  for (const std::wstring& key : RevChangedKeys(page, previous)) {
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
  return value && (RevNameOf(value, L"Type", m_doc) == L"DocTimeStamp" ||
                   RevNameOf(value, L"SubFilter", m_doc) == L"ETSI.RFC3161")
             ? chTimeStamp
             : chSignature;
}

void PDFAnalyzer::NoteFieldChanged(int num, PDFDictionary* field, const std::set<int>& shared) {
  auto known = m_before->fieldNames.find(num);
  if (known != m_before->fieldNames.end()) {
    m_changedFields.insert(known->second);
  } else {
    std::wstring name;
    PDFDictionary* node = field;
    for (int depth = 0; node && depth < kRevMaxParents; ++depth) {
      const std::wstring part = PDFString::ResolveStringValue(node->GetDictEntry(L"T"), m_doc);
      if (!part.empty()) name = name.empty() ? part : part + L"." + name;
      node = Entry<PDFDictionary>(node, L"Parent", m_doc);
    }
    m_changedFields.insert(name);
  }
  // An appearance or value several fields showed changes them all.
  for (int object : shared) {
    auto owners = m_before->appearanceOf.find(object);
    if (owners == m_before->appearanceOf.end()) continue;
    for (int owner : owners->second) {
      auto name = m_before->fieldNames.find(owner);
      if (owner != num && name != m_before->fieldNames.end() && IsChanged(object)) m_changedFields.insert(name->second);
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
  const RevKeyList keys = RevChangedKeys(field, previous);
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
        !RevOnlyAmong(keys, {L"V", L"AP", L"AS", L"F", L"MK", L"DA", L"Lock", L"SV"}))
      return chContent;
    const unsigned kind = SignatureKind(field);
    WalkLater(field, kind, appearances);
    NoteFieldChanged(num, field, shown);
    return kind;
  }
  if (!RevOnlyAmong(keys, {L"V", L"AP", L"AS", L"I", L"RV", L"M"})) return chContent;
  WalkLater(field, chFormFill, appearances);
  NoteFieldChanged(num, field, shown);
  return chFormFill;
}

// ------------------------------------------------------------ the facade

bool PDFCore::IsIncrementalUpdateOnlySignature(int revision) {
  m_logger->Info(L"Entering<IsIncrementalUpdateOnlySignature>");
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFAnalyzer analyzer(m_pdfDoc.get());
    return analyzer.AnalyzeIncrementalUpdate(revision);
  });
}

}  // namespace JVOPDFCoreLib

namespace JVOPDFCoreLib {

namespace {

// The /P of a DocMDP transform among a signature dictionary's /Reference entries; 0 for none.
int DocMdpPermission(PDFDictionary* signature, PDFDoc* doc) {
  if (!signature) return 0;
  PDFArray* references = Entry<PDFArray>(signature, L"Reference", doc);
  if (!references) return 0;
  for (PDFObj* element : references->GetElements()) {
    PDFDictionary* reference = Resolved<PDFDictionary>(element, doc);
    if (!reference || RevNameOf(reference, L"TransformMethod", doc) != L"DocMDP") continue;
    PDFDictionary* params = Entry<PDFDictionary>(reference, L"TransformParams", doc);
    PDFInteger* p = params ? Entry<PDFInteger>(params, L"P", doc) : nullptr;
    // Absent: 2; out of range: the strictest.
    if (!p) return 2;
    return p->GetValue() >= 1 && p->GetValue() <= 3 ? p->GetValue() : 1;
  }
  return 0;
}

}  // namespace

std::vector<RevisionChanges> PDFCore::JudgeRevisions(int revision) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    const int count = m_pdfDoc->GetTotalRevisionCount();
    std::vector<RevisionChanges> changes(static_cast<size_t>(count > 0 ? count : 0));
    // One analyzer for them all: each revision's uses are read once, for it and the next.
    PDFAnalyzer analyzer(m_pdfDoc.get());
    for (int r = revision < 0 ? 1 : revision + 1; r < count; ++r) {
      RevisionChanges& judged = changes[static_cast<size_t>(r)];
      try {
        judged.changes = analyzer.ClassifyRevision(r);
        judged.fields.assign(analyzer.ChangedFields().begin(), analyzer.ChangedFields().end());
      } catch (const std::exception& e) {
        m_logger->Logf(Logger::eError, "Revision %d could not be judged: %s", r, e.what());
        judged.changes = PDFAnalyzer::chContent;
        judged.fields.clear();
      }
    }
    return changes;
  });
}

std::vector<unsigned> PDFCore::JudgeRevisionsAfter(int revision) {
  std::vector<unsigned> bits;
  for (const RevisionChanges& judged : JudgeRevisions(revision)) bits.push_back(judged.changes);
  return bits;
}

namespace {

bool Within(const std::wstring& field, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names)
    if (field == name || (field.size() > name.size() && field.compare(0, name.size(), name) == 0 &&
                          field[name.size()] == L'.'))
      return true;
  return false;
}

// The permission of a lock or FieldMDP parameters: 1 to 3 (out of range: the strictest); 0 for none.
int LockPermission(PDFDictionary* lock, PDFDoc* doc) {
  PDFInteger* p = lock ? Entry<PDFInteger>(lock, L"P", doc) : nullptr;
  if (!p) return 0;
  return p->GetValue() >= 1 && p->GetValue() <= 3 ? p->GetValue() : 1;
}

int Stricter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// One lock dictionary or FieldMDP parameters as a rule (an action it does not name locks all).
void AddLockRule(PDFDictionary* lock, PDFDoc* doc, FieldLock& out) {
  if (!lock) return;
  FieldLock::Rule rule{FieldLock::All, {}};
  const std::wstring action = RevNameOf(lock, L"Action", doc);
  if (action == L"Include") rule.action = FieldLock::Include;
  if (action == L"Exclude") rule.action = FieldLock::Exclude;
  if (PDFArray* fields = Entry<PDFArray>(lock, L"Fields", doc))
    for (PDFObj* name : fields->GetElements()) {
      const std::wstring text = PDFString::ResolveStringValue(name, doc);
      if (!text.empty()) rule.fields.push_back(text);
    }
  out.rules.push_back(rule);
  out.permission = Stricter(out.permission, LockPermission(lock, doc));
}

// The signature's /Reference entries of a transform method.
std::vector<PDFDictionary*> TransformParams(PDFDictionary* signature, const wchar_t* method, PDFDoc* doc) {
  std::vector<PDFDictionary*> params;
  PDFArray* references = signature ? Entry<PDFArray>(signature, L"Reference", doc) : nullptr;
  if (!references) return params;
  for (PDFObj* element : references->GetElements()) {
    PDFDictionary* reference = Resolved<PDFDictionary>(element, doc);
    if (!reference || RevNameOf(reference, L"TransformMethod", doc) != method) continue;
    PDFDictionary* p = Entry<PDFDictionary>(reference, L"TransformParams", doc);
    params.push_back(p);
  }
  return params;
}

// The top-level signature fields of the newest revision's form whose value is a signature.
std::vector<PDFDictionary*> SignedFields(PDFDoc* doc) {
  std::vector<PDFDictionary*> signedFields;
  PDFDictionary* root = doc->GetRoot(doc->GetTotalRevisionCount() - 1);
  PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", doc) : nullptr;
  PDFArray* fields = form ? Entry<PDFArray>(form, L"Fields", doc) : nullptr;
  if (!fields) return signedFields;
  for (PDFObj* element : fields->GetElements()) {
    PDFDictionary* field = Resolved<PDFDictionary>(element, doc);
    if (field && RevNameOf(field, L"FT", doc) == L"Sig" && Entry<PDFDictionary>(field, L"V", doc))
      signedFields.push_back(field);
  }
  return signedFields;
}

}  // namespace

bool FieldLock::Locks(const std::wstring& field) const {
  const bool existed = std::binary_search(signedFields.begin(), signedFields.end(), field);
  for (const Rule& rule : rules) {
    if (rule.action == All && existed) return true;
    if (rule.action == Include && Within(field, rule.fields)) return true;
    if (rule.action == Exclude && existed && !Within(field, rule.fields)) return true;
  }
  return false;
}

FieldLock PDFCore::SignatureFieldLock(const SignatureInfo& signature) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    FieldLock lock;
    PDFDoc* doc = m_pdfDoc.get();
    PDFDictionary* value = signature.value;
    if (!value) return lock;
    for (PDFDictionary* params : TransformParams(value, L"FieldMDP", doc)) AddLockRule(params, doc, lock);
    // The field's lock as it was when the field was signed.
    PDFDictionary* root = doc->GetRoot(doc->GetTotalRevisionCount() - 1);
    PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", doc) : nullptr;
    PDFArray* fields = form ? Entry<PDFArray>(form, L"Fields", doc) : nullptr;
    for (PDFObj* element : fields ? fields->GetElements() : std::vector<PDFObj*>()) {
      PDFDictionary* field = Resolved<PDFDictionary>(element, doc);
      PDFObj* v = field ? field->GetDictEntry(L"V") : nullptr;
      PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(v);
      const bool same = ref ? !value->GetIsDirect() && ref->GetValue().GetObjectNum() == value->GetObjectNumber() : v == value;
      if (!v || !same || !field->GetDictEntry(L"Lock")) continue;
      const int revision = SignatureRevision(signature);
      PDFObj* entry = field->GetDictEntry(L"Lock");
      if (PDFReferenceObj* lockRef = dynamic_cast<PDFReferenceObj*>(entry)) {
        const unsigned num = lockRef->GetValue().GetObjectNum();
        const int written = revision < 0 ? -1 : m_pdfDoc->GetXRefTable()->FindNotBeforeRevision(num, revision);
        entry = written < 0 ? nullptr : m_pdfDoc->GetObject(num, written, true);
      }
      AddLockRule(dynamic_cast<PDFDictionary*>(entry), doc, lock);
      break;
    }
    const bool everyField = std::any_of(lock.rules.begin(), lock.rules.end(),
                                        [](const FieldLock::Rule& rule) { return rule.action != FieldLock::Include; });
    if (everyField) {
      const int revision = SignatureRevision(signature);
      if (revision >= 0) lock.signedFields = PDFAnalyzer(doc).FieldNames(revision);
    }
    return lock;
  });
}

int PDFCore::SignedLockPermission() {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFDoc* doc = m_pdfDoc.get();
    int permission = 0;
    for (PDFDictionary* field : SignedFields(doc)) {
      permission = Stricter(permission, LockPermission(Entry<PDFDictionary>(field, L"Lock", doc), doc));
      for (PDFDictionary* params : TransformParams(Entry<PDFDictionary>(field, L"V", doc), L"FieldMDP", doc))
        permission = Stricter(permission, LockPermission(params, doc));
    }
    return permission;
  });
}

int PDFCore::SignatureRevision(const SignatureInfo& signature) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFObj* value = signature.value;
    if (!value || value->GetIsDirect() || value->GetObjectNumber() == 0) return -1;
    const unsigned int num = value->GetObjectNumber();
    XRefTable* xref = m_pdfDoc->GetXRefTable();
    int revision = xref->FindNotBeforeRevision(num, m_pdfDoc->GetTotalRevisionCount() - 1);
    // The revision that first wrote it as it is, when later ones wrote it again unchanged (one
    // that no earlier revision wrote is not read).
    auto writtenBefore = [&](int r) {
      return r > 1 ? xref->FindNotBeforeRevision(num, r - 1) >= 0 : xref->XRefRecordExists(num, 0);
    };
    while (revision > 0 && writtenBefore(revision)) {
      PDFObj* now = m_pdfDoc->GetObject(num, revision, true);
      PDFObj* before = m_pdfDoc->GetObject(num, revision - 1, true);
      if (RevIsNull(before) || !now->IsEqual(before)) break;
      revision = xref->FindNotBeforeRevision(num, revision - 1);
    }
    return revision;
  });
}

int PDFCore::CertificationPermission(const SignatureInfo& signature) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] { return DocMdpPermission(signature.value, m_pdfDoc.get()); });
}

int PDFCore::DocumentCertificationPermission() {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFDictionary* root = m_pdfDoc->GetRoot(m_pdfDoc->GetTotalRevisionCount() - 1);
    PDFDictionary* perms = root ? Entry<PDFDictionary>(root, L"Perms", m_pdfDoc.get()) : nullptr;
    PDFDictionary* certification = perms ? Entry<PDFDictionary>(perms, L"DocMDP", m_pdfDoc.get()) : nullptr;
    return DocMdpPermission(certification, m_pdfDoc.get());
  });
}

}  // namespace JVOPDFCoreLib
