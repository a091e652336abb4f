// The description text of a visible signature laid out in a box: the text laid out (shaped, in
// reading order, broken into lines where the Unicode rules allow) at the largest font size (in
// quarter steps) at which every line fits the box, written as text operators into a form.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class PDFFontType0;
class PDFFormXO;
class TextLayout;

class PDFTextElement {
 public:
  // The line-break marker among the words.
  static const wchar_t kLineBreak[];
  // The resource name of the font's fallback font `index`: fontName "_" index + 1.
  static std::wstring FallbackFontName(const std::wstring& fontName, size_t index);

  PDFTextElement();
  ~PDFTextElement();
  PDFTextElement(const PDFTextElement& other);
  PDFTextElement& operator=(const PDFTextElement& other);

  // Runs the size search and stores its result in m_fontSize.
  void AproximateMaxFontSize();
  // Whether the text fits the box at a size: every piece that cannot be broken fits its width,
  // and the lines its height.
  bool Fits(double size);
  // The content-stream text that draws the words with the font under the resource name (and its
  // fallback fonts under FallbackFontName); searches the size first when it is not computed yet.
  // Glyphs that carry no text of their own are drawn as outlines after the text.
  std::wstring BuildElement(const std::wstring& fontName);
  // Enters the font under the name in the form's /Resources /Font and appends the text of
  // BuildElement to the form's content; the font's fallback fonts go in under
  // FallbackFontName, glyphs of colour bitmap fonts as images (/XObject "Em1", "Em2" ...), and
  // the font writes what depends on the codes shown (FinishShownText).
  void WriteElement(PDFFormXO* form, const std::wstring& fontName);
  // The characters of the words that no installed font draws (each once, in order), drawn as
  // .notdef; known once the text is laid out.
  std::u32string MissingCharacters();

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
  struct Image;
  // "Bad parameter" (code 3) without a font or a positive box of finite height.
  void CheckParameters(const char* method) const;
  // The layout of the words (made once for them); PDFException "Font not loaded" (code 6) for a
  // font that did not load.
  const TextLayout& Layout();
  std::wstring Build(const std::wstring& fontName, std::vector<Image>* images);

  std::shared_ptr<TextLayout> m_layout;
  std::vector<std::wstring> m_layoutWords;
  const PDFFontType0* m_layoutFont = nullptr;
};

}  // namespace JVOPDFCoreLib
