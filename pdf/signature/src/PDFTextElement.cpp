#include "jvo/pdf/PDFTextElement.h"

#include <cmath>
#include <memory>

#include "FormContent.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

const char kTextClass[] = "PDFTextElement";

bool IsLineBreak(const std::wstring& word) { return word == PDFTextElement::kLineBreak; }

// The codes as a string operand: 2 bytes each, high byte first (Identity-H).
std::wstring StringOperand(const std::wstring& codes) {
  std::wstring bytes;
  for (wchar_t c : codes) {
    const uint32_t u = static_cast<uint32_t>(c);
    bytes += static_cast<wchar_t>((u >> 8) & 0xFF);
    bytes += static_cast<wchar_t>(u & 0xFF);
  }
  std::unique_ptr<PDFLiteralString> text(PDFLiteralString::CreateDirect(bytes, PDFString::ENC_BYTES));
  return text->EncodeToWstring(false);
}

}  // namespace

const wchar_t PDFTextElement::kLineBreak[] = L"\n ";

std::wstring PDFTextElement::FallbackFontName(const std::wstring& fontName, size_t index) {
  return fontName + L"_" + std::to_wstring(index + 1);
}

void PDFTextElement::CheckParameters(const char* method) const {
  if (!m_font || !(m_height > 0) || !(m_width > 0) || !std::isfinite(m_height))
    throw PDFException("Bad parameter", ERR_BAD_ARGUMENT, kTextClass, method, nullptr);
}

double PDFTextElement::WordWidth(const std::wstring& word, double size) {
  if (IsLineBreak(word)) return 0;
  return m_font->GetTextWidth(word, size) * 72.0 / m_userUnit;
}

bool PDFTextElement::Fits(double size) {
  std::vector<double> widths;
  widths.reserve(m_words.size());
  for (const std::wstring& word : m_words) widths.push_back(WordWidth(word, size));
  double lines = 1;
  double lineWidth = 0;
  for (size_t i = 0; i < m_words.size(); ++i) {
    if (IsLineBreak(m_words[i])) {
      lines += 1;
      lineWidth = 0;
    } else if (lineWidth + widths[i] < m_width) {
      lineWidth += widths[i];
    } else if (widths[i] > m_width) {
      return false;
    } else {
      lines += 1;
      lineWidth = widths[i];
    }
  }
  return m_height > lines * size;
}

void PDFTextElement::AproximateMaxFontSize() {
  CheckParameters("AproximateMaxFontSize");
  double size = m_height;
  if (size < 1) {
    size = 1;
  } else {
    // Halved to a whole size until the text fits (the box's own height never
    // does), then the largest quarter step above it that still fits, found by
    // bisection below the size that failed.
    double failed = size;
    while (!Fits(size)) {
      failed = size;
      size = std::floor(size / 2);
      if (size == 0) break;
    }
    if (size == 0) {
      size = 1;
    } else {
      // Quarter steps above size: step `fits` fits, step `fails` does not.
      double fits = 0;
      double fails = std::ceil((failed - size) * 4);
      while (fails - fits > 1) {
        const double middle = std::floor(fits + (fails - fits) / 2);
        if (middle <= fits || middle >= fails) break;  // past double precision
        if (Fits(size + middle * 0.25))
          fits = middle;
        else
          fails = middle;
      }
      size += fits * 0.25;
    }
  }
  m_fontSize = size;
  m_fontSizeComputed = true;
}

std::wstring PDFTextElement::BuildElement(const std::wstring& fontName) {
  CheckParameters("BuildElement");
  if (!m_fontSizeComputed) AproximateMaxFontSize();
  double size = m_fontSize;
  if (m_maxFontSize > 0 && m_maxFontSize < size) size = m_maxFontSize;

  // ISO 32000-1 9.3.5 (TL), 9.4.2 (Tm, T*), 9.4.3 (Tj).
  std::wstring out;
  out += FormatContentNumber(size) + L" TL\n";
  out += L"/" + fontName + L" " + FormatContentNumber(size) + L" Tf\n";
  out += L"BT\n";
  out += L"1 0 0 1 " + FormatContentNumber(m_x) + L" " +
         FormatContentNumber(m_y + m_height - size) + L" Tm\n";

  std::wstring line;
  double lineWidth = 0;
  bool firstLine = true;
  std::wstring shownFont = fontName;
  // Each piece with the font that draws it, the font set where it changes.
  auto show = [&]() {
    for (const PDFFontType0::Run& run : m_font->Runs(line)) {
      const std::wstring name = run.font < 0 ? fontName : FallbackFontName(fontName, run.font);
      if (name != shownFont) out += L"/" + name + L" " + FormatContentNumber(size) + L" Tf\n";
      shownFont = name;
      out += StringOperand(run.codes) + L" Tj\n";
    }
  };
  auto finishLine = [&]() {
    if (!firstLine) out += L"T*\n";
    if (!line.empty()) show();
  };
  for (const std::wstring& word : m_words) {
    const bool marker = IsLineBreak(word);
    const double width = WordWidth(word, size);
    if (!marker && lineWidth + width < m_width) {
      line += word;
      lineWidth += width;
      continue;
    }
    lineWidth = width;
    finishLine();
    line = marker ? std::wstring() : word;
    firstLine = false;
  }
  if (!line.empty()) finishLine();
  out += L"ET";
  return out;
}

void PDFTextElement::WriteElement(PDFFormXO* form, const std::wstring& fontName) {
  CheckParameters("WriteElement");
  if (!form)
    throw PDFException("writeToFormXO can't be null", ERR_BAD_ARGUMENT, kTextClass, "WriteElement",
                       nullptr);
  AddFormResource(form, L"Font", fontName, m_font, kTextClass, "Choosen fontName already exists");
  const std::wstring content = BuildElement(fontName);
  const std::vector<PDFFontType0*>& fallbacks = m_font->FallbackFonts();
  for (size_t i = 0; i < fallbacks.size(); ++i)
    AddFormResource(form, L"Font", FallbackFontName(fontName, i), fallbacks[i], kTextClass,
                    "Choosen fontName already exists");
  AppendFormContent(form, content);
  m_font->FinishShownText();
}

}  // namespace JVOPDFCoreLib
