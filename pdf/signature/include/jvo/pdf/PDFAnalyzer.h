// Whether one incremental update of a document adds nothing but one signature
// of the kind the signing facade writes: the field with its widget, signature
// dictionary and invisible appearance, and the entries of the catalog, the
// interactive form and page 1 that refer to it; and the kinds of change any
// revision makes (signatures, time stamps, validation data, form values,
// annotations, metadata, content), which verification judges signatures by.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace JVOPDFCoreLib {

class Logger;
class PDFArray;
class PDFDictionary;
class PDFDoc;
class PDFFormXO;
class PDFName;
class PDFObj;
class PDFPage;
class PDFSignatureDictionary;
class XRefTable;
namespace revisions {
class ReadCache;
}

class PDFAnalyzer {
 public:
  explicit PDFAnalyzer(PDFDoc* doc);
  ~PDFAnalyzer();
  PDFAnalyzer(const PDFAnalyzer&) = delete;
  PDFAnalyzer& operator=(const PDFAnalyzer&) = delete;

  // True when the revision after `revision` (negative: counted from the
  // newest) only adds such a signature; the first reason against it is logged
  // at Error. PDFException for a revision out of range ("Incorrect revision
  // number", code 3, when no revision of the file follows it) and for what
  // reading the objects raises.
  bool AnalyzeIncrementalUpdate(int revision);

  // What a revision changes against the one before it, as bits: a revision may hold several.
  enum Change : unsigned {
    chSignature = 1,        // a signature (field, widget, dictionary, appearance), any tool's
    chTimeStamp = 2,        // a document time stamp
    chValidationData = 4,   // the document security store (/DSS, /VRI) and its /Extensions
    chFormFill = 8,         // values of form fields with their appearances
    chAnnotation = 16,      // annotations added, changed or removed
    chMetadata = 32,        // the document information dictionary, the catalog's /Metadata
    chContent = 64,         // anything else: pages, content, resources, fields' definitions
  };
  // The changes of the absolute revision (1 or later) against the one before it. Every object
  // the revision writes with a new value is accounted for by one of them; what none accounts
  // for is content. An object is also judged by what it was used for in the revision before:
  // one that a page, the page tree or anything else but the document information, metadata,
  // validation data, form values and annotations reached there is content whatever the
  // revision makes of it; one that nothing reaches in the revision changes nothing. Revisions
  // judged one after the other read each revision's uses once. PDFException for what reading
  // the objects raises.
  unsigned ClassifyRevision(int revision);
  // The fully qualified names of the form fields whose value or appearance the last classified
  // revision changes (signature fields signed included), as they were named before it.
  const std::set<std::wstring>& ChangedFields() const { return m_changedFields; }
  // The fully qualified names of every field of the absolute revision.
  std::vector<std::wstring> FieldNames(int revision);
  // One past the last byte of the input that reading the objects of the revision's uses takes
  // (of those one reading visits, for a revision beyond its bound).
  uint64_t BytesRead(int revision);

  // What the objects of one revision are used for (defined with the analyzer).
  struct Usage;

 private:
  // One object the revision changed, with what it is found to be.
  unsigned ClassifyObject(int num);
  unsigned ClassifyCatalog(PDFDictionary* root, PDFDictionary* previous);
  unsigned ClassifyForm(PDFDictionary* form, PDFDictionary* previous);
  unsigned ClassifyPage(PDFDictionary* page, PDFDictionary* previous);
  unsigned ClassifyField(int num, PDFDictionary* field, PDFDictionary* previous);
  // An array of fields or annotations: what is taken out or put in that is not new gives
  // `kind`; new elements account for themselves.
  unsigned ClassifyMembers(PDFObj* members, PDFObj* previous, unsigned kind);
  // A change of the form's default resources (`now`: the value that holds them now, whose new
  // objects it accounts for): chFormFill when a name draws otherwise or is added, else 0. The
  // fields drawn with a name that draws otherwise count as changed.
  unsigned ClassifyFormResources(PDFObj* now);
  void NoteFieldsDrawnWith(const std::set<std::wstring>& fonts, bool every);
  // chTimeStamp for a field whose value is a document time stamp, else chSignature.
  unsigned SignatureKind(PDFDictionary* field);
  // The uses of the absolute revision, read on first need (from those of the revision before it,
  // given the objects it changes, where it only adds to them); the last two are kept.
  const Usage& UsageOf(int revision, const std::set<int>* changed = nullptr);
  // The field's name as the revision before the classified one knew it (else as it is now),
  // with those of the fields that shared the given objects as value or appearance.
  void NoteFieldChanged(int num, PDFDictionary* field, const std::set<int>& shared);
  // Accounts the new objects reachable from obj (and those of `existing`) as part of `kind`.
  void Walk(PDFObj* obj, unsigned kind, const std::set<int>& existing);
  void WalkLater(PDFObj* obj, unsigned kind, std::set<int> existing = {});
  void Reachable(PDFObj* obj, int revision, std::set<int>& out);
  bool IsNew(int num);
  bool IsChanged(int num) const { return m_changedObjs.count(num) != 0; }
  PDFObj* Object(int num, int revision);
  int NumberOf(PDFObj* value) const;
  std::wstring FieldType(PDFDictionary* field);

  bool AnalyzeRootObject();
  bool CheckVersion(PDFName* version);
  bool CheckNewAcroForm(PDFDictionary* acroForm);
  bool AnalyzeAcroForm(PDFDictionary* acroForm, PDFDictionary* previousAcroForm);
  bool CheckNewFieldsEntry(PDFArray* fields);
  bool AnalyzeFieldsEntry(PDFArray* fields, PDFArray* previousFields);
  bool CheckSignatureField(PDFDictionary* field);
  bool CheckSignatureDictionary(PDFSignatureDictionary* signature);
  bool CheckByteRange(PDFArray* byteRange);
  bool CheckAppearanceDictionary(PDFDictionary* appearance);
  bool CheckSignatureAppearance(PDFFormXO* form);
  bool CheckResources(PDFDictionary* resources);
  bool AnalyzePage(PDFPage* page, PDFPage* previousPage);
  bool CheckPageAnnotation(PDFArray* annots);
  bool AnalyzePageAnnots(PDFArray* annots, PDFArray* previousAnnots);
  // Whether the annotation is the signature field found in this revision.
  bool IsSignatureField(PDFObj* annotation);

  // True when every key is among the allowed ones.
  static bool CheckAllowedEntries(const std::vector<std::wstring>& keys,
                                  const std::vector<std::wstring>& allowed);
  // The object is accounted for (direct objects are not in the set).
  void EraseFromChangedObjs(PDFObj* obj);
  // The revision's own cross-reference stream is accounted for.
  void EraseXRefStream();
  void LogRemainingObjects();
  // Log the reason and answer false.
  bool Fail(const char* reason);
  bool Missing(int revision, const wchar_t* label, const wchar_t* key);

  PDFDoc* m_doc;
  XRefTable* m_xref;
  std::unique_ptr<Logger> m_logger;
  int m_revision = 0;  // absolute index of the revision under analysis
  std::set<int> m_changedObjs;
  int m_signatureField = 0;
  // ClassifyRevision: objects found to be what they are, with their change (0: neutral);
  // objects accounted for by a walk; the numbers of the catalog's parts in the revision.
  std::map<int, unsigned> m_identified;
  std::set<int> m_walked;
  std::set<int> m_unused;  // changed objects nothing of the revision names
  struct WalkRoot {
    PDFObj* obj;
    unsigned kind;
    std::set<int> existing;  // objects that existed before and may change with it
  };
  std::vector<WalkRoot> m_walkRoots;
  int m_formNum = 0, m_fieldsNum = 0, m_dssNum = 0, m_metadataNum = 0, m_infoNum = 0;
  int m_formLook = -1;  // the change of the form's default resources; -1 until judged
  size_t m_walkBudget = 0;
  std::unique_ptr<Usage> m_usage[2];  // the uses of the last two revisions read
  std::unique_ptr<revisions::ReadCache> m_reads;  // what reading them read
  unsigned long m_usageClock = 0;
  const Usage* m_before = nullptr;    // of the revision before the classified one
  const Usage* m_now = nullptr;       // of the classified one
  std::set<std::wstring> m_changedFields;
};

}  // namespace JVOPDFCoreLib
