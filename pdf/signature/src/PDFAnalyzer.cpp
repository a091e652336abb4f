// The analysis of one incremental update (ISO 32000-1 7.5.6): every object the
// revision writes must be accounted for by the signature it adds (12.7.4.5
// field and widget, 12.8.1 signature dictionary, 12.7.3.1 interactive form).
#include "jvo/pdf/PDFAnalyzer.h"

#include <algorithm>
#include <sstream>

#include "PDFCoreGuard.h"
#include "PDFRevisionUses.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

using namespace revisions;

// The document and its cross-reference table are borrowed, so both must outlive the analyzer. The
// table is taken from doc at once, which rules out a null document.
PDFAnalyzer::PDFAnalyzer(PDFDoc* doc)
    : m_doc(doc),
      m_xref(doc->GetXRefTable()),
      m_logger(new Logger(L"JVOPDFCore.PDFAnalyzer")),
      m_reads(new revisions::ReadCache()) {}

// Logs the reason and returns false, so that a check can report and give up in one return
// statement. Callers pass the false straight on, so the first failure ends the analysis.
bool PDFAnalyzer::Fail(const char* reason) {
  m_logger->Error(reason);
  return false;
}

// The counterpart of Fail for an entry that cannot be found. Callers give m_revision - 1 when the
// older revision is the one that lacks it.
bool PDFAnalyzer::Missing(int revision, const wchar_t* label, const wchar_t* key) {
  m_logger->Logf(Logger::eError, L"Revision %d: %ls does not contain the %ls entry", revision, label, key);
  return false;
}

// Passes when keys is a subset of allowed, so an empty list passes too. For the catalog,
// {AcroForm, Lang} against {AcroForm, Version} fails because of Lang.
bool PDFAnalyzer::CheckAllowedEntries(const Keys& keys, const Keys& allowed) {
  for (const std::wstring& key : keys)
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  return true;
}

// Strikes an object off the list of changes once a check has accounted for it. A direct object has
// no number of its own and belongs to the object that contains it, so it is skipped, as is null; a
// number that is not in the list is ignored.
void PDFAnalyzer::EraseFromChangedObjs(PDFObj* obj) {
  if (obj && !obj->GetIsDirect()) m_changedObjs.erase(static_cast<int>(obj->GetObjectNumber()));
}

// Works by elimination: m_changedObjs starts as the list of objects the update wrote, the checks
// strike off those they recognise as part of the signature, and the update passes only when
// nothing is left. A disallowed change returns false, while a revision with no update after it
// throws.
bool PDFAnalyzer::AnalyzeIncrementalUpdate(int revision) {
  m_logger->Info("Entering <AnalyzeIncrementalUpdate>");
  // The update examined is the one after r. With GetUpdatesRevisionNum() at 3, r may be 0 or 1;
  // for 2 the sum is 3 and there is nothing to compare.
  const int r = m_xref->GetAbsoluteRevNum(revision);
  if (r + 1 >= m_xref->GetUpdatesRevisionNum())
    throw PDFException("Incorrect revision number", ERR_BAD_ARGUMENT, "PDFAnalyzer", "AnalyzeIncrementalUpdate",
                       nullptr);
  m_revision = r + 1;
  m_logger->Logf(Logger::eInfo, "Analyzing incremental update from revision %d to revision %d.", r, r + 1);
  if (m_xref->IsRevisionDeletingObjs(m_revision)) return Fail("This revision includes deleted objects.");
  m_changedObjs = m_xref->GetChangedObjs(m_revision);
  if (!AnalyzeRootObject()) return false;
  // The walk from the catalog does not strike off the update's cross-reference stream, so it gets
  // a pass of its own. This runs before the test for an empty list, which would otherwise refuse
  // files that use such streams.
  EraseXRefStream();
  if (m_changedObjs.empty()) {
    m_logger->Info("Exiting <AnalyzeIncrementalUpdate>");
    return true;
  }
  m_logger->Error("This revision includes modified or added objects unrelated to the signature creation.");
  LogRemainingObjects();
  return false;
}

// Walks from the catalog to the form, its new field and the signature, then to page 1, comparing
// this revision with the one before it at each level that existed already.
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
  // A form that is new to the catalog is checked entry by entry. Otherwise the two forms are
  // compared even if the catalog entry itself is unchanged, since an indirect form can be
  // rewritten under the same reference.
  if (Contains(added, L"AcroForm")) {
    if (!CheckNewAcroForm(acroForm)) return false;
  } else {
    PDFDictionary* previousForm = Entry<PDFDictionary>(previous, L"AcroForm", m_doc);
    if (!previousForm) return Missing(m_revision - 1, L"Catalog", L"AcroForm");
    if (!AnalyzeAcroForm(acroForm, previousForm)) return false;
  }
  // Has to follow the form checks: they set m_signatureField, which the annotation check compares
  // with. Page 1 is the only page compared, so the widget of the new signature must be there.
  PDFPage* page = m_doc->GetPage(1, m_revision);
  PDFPage* previousPage = m_doc->GetPage(1, m_revision - 1);
  if (!page || !previousPage) return Fail("Failed to obtain Page 1 from this or previous revision.");
  return AnalyzePage(page, previousPage);
}

bool PDFAnalyzer::CheckVersion(PDFName* version) {
  if (!IsName(version, L"1.4")) return Fail("Catalog: unexpected value of the Version entry.");
  return true;
}

// With exactly two entries and both SigFlags and Fields found, there is no room for a third key
// such as DA or XFA.
bool PDFAnalyzer::CheckNewAcroForm(PDFDictionary* acroForm) {
  EraseFromChangedObjs(acroForm);
  if (acroForm->GetDict().size() != 2) return Fail("Unexpected number of entries in the AcroForm dictionary.");
  if (!acroForm->GetDictEntry(L"SigFlags")) return Missing(m_revision, L"Acroform", L"SigFlags");
  PDFInteger* flags = Entry<PDFInteger>(acroForm, L"SigFlags", m_doc);
  // In PDF, 3 is bit 1 (the document has signatures, value 1) plus bit 2 (changes must be
  // appended, value 2).
  if (!flags || flags->GetValue() != 3) return Fail("AcroForm: unexpected value of the SigFlags entry.");
  PDFArray* fields = Entry<PDFArray>(acroForm, L"Fields", m_doc);
  if (!fields) return Missing(m_revision, L"Acroform", L"Fields");
  return CheckNewFieldsEntry(fields);
}

// For a form that was there before. SigFlags and Fields are the only entries that may differ, but
// SigFlags is checked in its final state, so one left at 1 fails even though the update did not
// touch it.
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
  // The older form had no Fields, so the array must hold the new field alone; there is no earlier
  // array to compare with.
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

// Accepts one field appended to the old array. Going from [5 0 R, 6 0 R] to [5 0 R, 6 0 R, 9 0 R]
// gives no changed index and a size difference of 1, so the last element is the new field.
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

// Field and widget are expected merged in one dictionary: the field keys FT, T and V and the
// annotation keys Subtype, Rect, AP and P are read from it. The checks go down into the signature
// and the appearance, which strike off their own objects.
bool PDFAnalyzer::CheckSignatureField(PDFDictionary* field) {
  static const wchar_t kLabel[] = L"Signature field";
  EraseFromChangedObjs(field);
  // Remembered for IsSignatureField. A direct field is stored as 0, which matches no annotation,
  // so such a field is refused later at the page.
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
  // 132 is 4 (print) plus 128 (locked), the annotation flags of the PDF standard; a combination
  // with other bits is refused.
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

  // A reference to any page satisfies this step; AnalyzePage then ties the field to page 1 through
  // Annots.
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
  // An absent text passes; one that is there must be a string.
  for (const OptionalText& text : texts)
    if (signature->GetDictEntry(text.key) && !Entry<PDFString>(signature, text.key, m_doc))
      return Fail(text.message);
  if (!Entry<PDFHexString>(signature, L"Contents", m_doc))
    return Fail("Signature field: unexpected type of the Contents entry.");
  return true;
}

// Checks the shape, two pairs of offset and length, and leaves the values alone.
bool PDFAnalyzer::CheckByteRange(PDFArray* byteRange) {
  if (byteRange->Size() != 4) return Fail("Unexpected size of the ByteRange array");
  for (PDFObj* element : byteRange->GetValue())
    if (!Resolved<PDFInteger>(element, m_doc)) return Fail("Unexpected type of an entry in the ByteRange array.");
  return true;
}

// N has to be a form XObject itself; a dictionary of appearance states is reported as missing. An
// AP dictionary that the update writes as an object of its own is not struck off, so it stays in
// m_changedObjs and fails the update at the end.
bool PDFAnalyzer::CheckAppearanceDictionary(PDFDictionary* appearance) {
  PDFFormXO* form = Entry<PDFFormXO>(appearance, L"N", m_doc);
  if (!form) return Missing(m_revision, L"Appearance dictionary", L"N");
  return CheckSignatureAppearance(form);
}

// Accepts a form with ProcSet as its sole resource, an integer Length, FormType 1 and an empty DR.
// DR is required, so leaving it out fails just like a filled one.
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
  // Order does not matter. Five elements that include all five different names leave no room for a
  // duplicate or an unknown name.
  for (const wchar_t* wanted : {L"PDF", L"Text", L"ImageB", L"ImageC", L"ImageI"})
    if (!Contains(names, wanted))
      return Fail("Resources (in the signature appearance stream): unexpected contents of the ProcSet array.");
  return true;
}

// Annots is the only page entry that may differ, so a change of Contents or MediaBox fails. It is
// examined even if the page object was not rewritten, as an indirect array can change alone.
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

// Compares object numbers after resolving the annotation. A direct dictionary never matches, on
// either side, because it has no number to compare.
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

// The page's side of the rule in AnalyzeFieldsEntry: older annotations untouched, one appended,
// and that one must be the field CheckSignatureField recorded.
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

// Collects first and erases afterwards, because erasing the current number inside the loop would
// invalidate the iterator the loop stands on.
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

// For the objects 12 and 15 the line reads "List of their object numbers: 12, 15."; the separator
// is empty before the first number.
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

PDFAnalyzer::~PDFAnalyzer() = default;

// ------------------------------------------------------------ the facade

bool PDFCore::IsIncrementalUpdateOnlySignature(int revision) {
  m_logger->Info(L"Entering<IsIncrementalUpdateOnlySignature>");
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    // A new analyzer for each call, so neither the list of changes nor the recorded field carries
    // over from an earlier one. A bad revision number leaves AnalyzeIncrementalUpdate as an
    // exception for Guarded to handle, not as false.
    PDFAnalyzer analyzer(m_pdfDoc.get());
    return analyzer.AnalyzeIncrementalUpdate(revision);
  });
}

}  // namespace JVOPDFCoreLib
