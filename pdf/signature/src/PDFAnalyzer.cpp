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

PDFAnalyzer::~PDFAnalyzer() = default;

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
  m_walkBudget = kRevWalkBudget;
  unsigned changes = m_xref->IsRevisionDeletingObjs(m_revision) ? static_cast<unsigned>(chContent) : 0u;
  m_changedObjs = m_xref->GetChangedObjs(m_revision);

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
    if (change != ~0u) {
      m_identified[num] = change;
      changes |= change;
    }
  }
  for (const WalkRoot& walk : m_walkRoots) Walk(walk.obj, walk.kind, walk.existing);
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
  return changes;
}

// The change of one object of the revision; ~0u when it is not found to be anything (a walk from
// another part may account for it, else it is content).
unsigned PDFAnalyzer::ClassifyObject(int num) {
  PDFObj* now = Object(num, m_revision);
  PDFObj* before = Object(num, m_revision - 1);
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(now);
  PDFDictionary* previous = RevIsNull(before) ? nullptr : dynamic_cast<PDFDictionary*>(before);
  if (dict && static_cast<unsigned>(num) == m_xref->FindLastRootObjNum(m_revision))
    return ClassifyCatalog(dict, m_doc->GetRoot(m_revision - 1));
  if (num == m_infoNum) {
    WalkLater(now, chMetadata);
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
    WalkLater(now, chSignature);
    return type == L"DocTimeStamp" || RevNameOf(dict, L"SubFilter", m_doc) == L"ETSI.RFC3161" ? chTimeStamp : chSignature;
  }
  const std::wstring subtype = RevNameOf(dict, L"Subtype", m_doc);
  if (!dynamic_cast<PDFStreamContent*>(dict) &&
      (subtype == L"Widget" || dict->GetDictEntry(L"FT") || dict->GetDictEntry(L"Parent") || dict->GetDictEntry(L"T")) &&
      (subtype == L"Widget" || !FieldType(dict).empty()))
    return ClassifyField(dict, previous);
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
        changes |= chSignature;
        WalkLater(field, chSignature);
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

unsigned PDFAnalyzer::ClassifyField(PDFDictionary* field, PDFDictionary* previous) {
  const bool signatureField = FieldType(field) == L"Sig";
  if (!previous) {
    // A new signature field or widget; a new field of another type changes the form.
    if (!signatureField) return chContent;
    WalkLater(field, chSignature);
    return chSignature;
  }
  const RevKeyList keys = RevChangedKeys(field, previous);
  // Its former appearance streams may be rewritten with it.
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
  if (signatureField) {
    // An empty signature field signed; a signed one stays as it was.
    if (previous->GetDictEntry(L"V") || !field->GetDictEntry(L"V") ||
        !RevOnlyAmong(keys, {L"V", L"AP", L"AS", L"F", L"MK", L"DA", L"Lock", L"SV"}))
      return chContent;
    WalkLater(field, chSignature, appearances);
    return chSignature;
  }
  if (!RevOnlyAmong(keys, {L"V", L"AP", L"AS", L"I", L"RV", L"M"})) return chContent;
  WalkLater(field, chFormFill, appearances);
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

std::vector<unsigned> PDFCore::JudgeRevisionsAfter(int revision) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    const int count = m_pdfDoc->GetTotalRevisionCount();
    std::vector<unsigned> changes(static_cast<size_t>(count > 0 ? count : 0), 0);
    for (int r = revision < 0 ? 1 : revision + 1; r < count; ++r) {
      try {
        PDFAnalyzer analyzer(m_pdfDoc.get());
        changes[static_cast<size_t>(r)] = analyzer.ClassifyRevision(r);
      } catch (const std::exception& e) {
        m_logger->Logf(Logger::eError, "Revision %d could not be judged: %s", r, e.what());
        changes[static_cast<size_t>(r)] = PDFAnalyzer::chContent;
      }
    }
    return changes;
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
    // The revision that first wrote it as it is, when later ones wrote it again unchanged.
    while (revision > 0) {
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
