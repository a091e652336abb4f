// The visible appearances (text, image and text, image), drawn by the
// appearance builder from the settings of the next signature.
#include "PDFCoreGuard.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFTextElement.h"
#include "jvo/pdf/SignatureAppearance.h"

namespace JVOPDFCoreLib {

SignatureAppearanceSettings PDFCore::AppearanceSettings() const {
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
  return settings;
}

std::wstring PDFCore::CheckedAppearance(const SignatureAppearanceSettings& settings) {
  // The page's size of a unit stands for its /UserUnit, which sets the smallest size of text.
  double unit = 0;
  try {
    unit = GetPageUserUnitSizeInMetrics(settings.signaturePage);
  } catch (const PDFCoreException&) {
    return std::wstring();
  }
  return std::to_wstring(settings.appearance) + L" " + FormatContentNumber(unit) + L" " +
         FormatContentNumber(settings.rectWidth) + L" " + FormatContentNumber(settings.rectHeight) + L" " +
         std::to_wstring(settings.signatureImage.size()) + L"\n" + settings.fontFile + L"\n" + settings.description;
}

PDFFormXO* PDFCore::prepareVisibleSignatureAppearance() {
  const SignatureAppearanceSettings settings = AppearanceSettings();
  // What the check before the signature laid out is drawn, from the font bytes it read.
  const bool checked = !m_pdfSig_checkedAppearance.empty() && CheckedAppearance(settings) == m_pdfSig_checkedAppearance;
  const SharedBytes checkedFont = checked ? m_pdfSig_checkedFont : SharedBytes();
  VisibleSignatureAppearance appearance(
      m_pdfDoc.get(), settings,
      [this](e_errCodes code, const std::wstring& information) { HandleError(code, information); },
      [checkedFont](const std::wstring& path) {
        return checkedFont.data ? checkedFont : FileUtils::MapFile(path, FileUtils::kFontFileLimit);
      });
  if (checked) appearance.UseLaidOutText(m_pdfSig_checkedText);
  PDFFormXO* form = appearance.Build();
  m_pdfSig_missingCharacters = appearance.MissingCharacters();
  return form;
}

void PDFCore::PDFSig_CheckVisibleAppearance() {
  m_logger->Info(L"Entering <PDFSig_CheckVisibleAppearance>");
  RequireDocument();
  if (m_pdfSig_appearance == saInvisible) return;
  const SignatureAppearanceSettings settings = AppearanceSettings();
  const std::wstring checked = CheckedAppearance(settings);
  // What was checked and passed before is not laid out again (a signature checks before the
  // signer is asked, and again when it is made).
  if (!checked.empty() && checked == m_pdfSig_checkedAppearance) return;
  m_pdfSig_checkedAppearance.clear();
  m_pdfSig_checkedFont = SharedBytes();
  m_pdfSig_checkedText.reset();
  Guarded(L"Unknown exception occured", [&] {
    SharedBytes font;
    VisibleSignatureAppearance appearance(
        m_pdfDoc.get(), settings,
        [this](e_errCodes code, const std::wstring& information) {
          // The caller learns what and why from the exception's text.
          if (m_logger->IsErrorEnabled())
            m_logger->Logf(Logger::eError, L"Error %d | Additional information: %ls", static_cast<int>(code),
                           information.c_str());
          throw PDFCoreException(FileUtils::NarrowPath(information), code);
        },
        [&font](const std::wstring& path) { return font = FileUtils::MapFile(path, FileUtils::kFontFileLimit); });
    appearance.Check();
    m_pdfSig_checkedAppearance = checked;
    m_pdfSig_checkedFont = font;
    m_pdfSig_checkedText = appearance.LaidOutText();
  });
}

}  // namespace JVOPDFCoreLib
