// Whether one incremental update of a document adds nothing but one signature
// of the kind the signing facade writes: the field with its widget, signature
// dictionary and invisible appearance, and the entries of the catalog, the
// interactive form and page 1 that refer to it.
#pragma once

#include <memory>
#include <set>
#include <string>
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

 private:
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
};

}  // namespace JVOPDFCoreLib
