// The appearance entry of a prepared signature and the invisible form.
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

PDFFormXO* PDFCore::prepareSignatureAppearance() {
  m_logger->Info(L"Setting appearance");
  m_pdfSig_missingCharacters.clear();
  if (m_pdfSig_appearance == saInvisible) return prepareInvisibleSignatureAppearance();
  return prepareVisibleSignatureAppearance();
}

// An empty form with a zero bounding box (ISO 32000-1 12.7.4.5: a signature
// field needs no visible appearance, but its widget has one).
PDFFormXO* PDFCore::prepareInvisibleSignatureAppearance() {
  PDFFormXO* form = new PDFFormXO(0, 0, nullptr);
  try {
    m_pdfDoc->CreateIndirectObj(form);
  } catch (...) {
    delete form;
    throw;
  }
  form->SetFormType(1, true);
  form->SetBBox(0, 0, 0, 0, true);
  form->SetMatrix(1, 0, 0, 1, 0, 0, true);
  PDFDictionary* resources = new PDFDictionary(0, 0, nullptr);
  form->SetResources(resources, true);
  form->SetDictEntry(L"DR", new PDFDictionary(0, 0, nullptr), true);
  auto* procSet = new PDFSingleTypeArray<PDFName, std::wstring>();
  procSet->Add(L"PDF")->Add(L"Text")->Add(L"ImageB")->Add(L"ImageC")->Add(L"ImageI");
  resources->SetDictEntry(L"ProcSet", procSet, true);
  return form;
}

}  // namespace JVOPDFCoreLib
