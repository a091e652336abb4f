// The description text of a visible signature laid out in a box: words
// wrapped to the box's width at the largest font size (in quarter steps) at
// which every line fits its height, written as text operators into a form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class PDFFontType0;
class PDFFormXO;

class PDFTextElement {
 public:
  // The line-break marker among the words.
  static const wchar_t kLineBreak[];
  // The resource name of the font's fallback font `index`: fontName "_" index + 1.
  static std::wstring FallbackFontName(const std::wstring& fontName, size_t index);

  // Runs the size search and stores its result in m_fontSize.
  void AproximateMaxFontSize();
  // The content-stream text that draws the words with the font under the
  // resource name; searches the size first when it is not computed yet.
  std::wstring BuildElement(const std::wstring& fontName);
  // Enters the font under the name in the form's /Resources /Font and appends
  // the text of BuildElement to the form's content; the font's fallback fonts
  // go in under FallbackFontName, and the font writes what depends on the
  // codes shown (FinishShownText).
  void WriteElement(PDFFormXO* form, const std::wstring& fontName);

  // Each word ends with one space; a line break is kLineBreak.
  std::vector<std::wstring> m_words;
  PDFFontType0* m_font = nullptr;  // not owned
  double m_x = 0;
  double m_y = 0;
  double m_height = 0;
  double m_width = 0;
  double m_userUnit = 1;
  double m_maxFontSize = 0;  // 0: no limit
  double m_fontSize = 0;
  bool m_fontSizeComputed = false;

 private:
  // "Bad parameter" (code 3) without a font or a positive box of finite height.
  void CheckParameters(const char* method) const;
  // A word's width in the form's units at a size; 0 for a marker.
  double WordWidth(const std::wstring& word, double size);
  bool Fits(double size);
};

}  // namespace JVOPDFCoreLib
