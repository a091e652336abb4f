// The visible appearances (text, image and text, image), drawn by the
// appearance builder from the settings of the next signature.
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/SignatureAppearance.h"

namespace JVOPDFCoreLib {

PDFFormXO* PDFCore::prepareVisibleSignatureAppearance() {
  SignatureAppearanceSettings settings;
  settings.appearance = m_pdfSig_appearance;
  settings.rectX = m_pdfSig_rectX;
  settings.rectY = m_pdfSig_rectY;
  settings.rectWidth = m_pdfSig_rectWidth;
  settings.rectHeight = m_pdfSig_rectHeight;
  settings.signaturePage = m_pdfSig_signaturePage;
  settings.description = m_pdfSig_description;
  settings.fontFile = m_pdfSig_fontFile;
  settings.signatureImage = m_pdfSig_signatureImage;
  settings.backgroundImage = m_pdfSig_backgroundImage;
  VisibleSignatureAppearance appearance(
      m_pdfDoc.get(), settings,
      [this](e_errCodes code, const std::wstring& information) { HandleError(code, information); },
      [](const std::wstring& path) { return FileUtils::MapFile(path, FileUtils::kFontFileLimit); });
  PDFFormXO* form = appearance.Build();
  m_pdfSig_missingCharacters = appearance.MissingCharacters();
  return form;
}

}  // namespace JVOPDFCoreLib
