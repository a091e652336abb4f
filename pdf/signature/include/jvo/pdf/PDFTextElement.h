// The description text of a visible signature laid out in a box: the text laid out (shaped, in
// reading order, broken into lines where the Unicode rules allow) at the largest font size (in
// quarter steps) at which every line fits the box, written as text operators into a form. Lines
// lie one font size apart; the lines take their size each, or the reach of their glyphs' ink
// where it goes further, so that every glyph is drawn inside the box. A piece of text that
// cannot be broken and is too wide for the box at a readable size is broken between its
// clusters of characters.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class PDFFontType0;
class PDFFormXO;
class TextLayout;
struct LaidOutLine;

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
  // and the lines its height (as the size search breaks them).
  bool Fits(double size);
  // After the size search: whether the text is drawn whole inside the box at the size found, and
  // that size is m_minReadableSize or more.
  bool FitsReadably() const;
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
  // Takes the layout, size and lines of an element of the same words and box whose font was
  // loaded from the same bytes (another font object), instead of laying the text out again.
  void AdoptLayout(const PDFTextElement& laidOut);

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
  // The smallest size a reader can read: below it a piece of text too wide for the box is
  // broken between its clusters; 0: only where it fits no size.
  double m_minReadableSize = 0;

 private:
  struct Image;
  // "Bad parameter" (code 3) without a font or a positive box of finite height.
  void CheckParameters(const char* method) const;
  // The layout of the words (made once for them); PDFException "Font not loaded" (code 6) for a
  // font that did not load.
  const TextLayout& Layout();
  std::wstring Build(const std::wstring& fontName, std::vector<Image>* images);
  bool FitsAt(double size, bool anywhere);
  // The largest quarter size at which the text fits (1 when none, `fitted` false).
  double Search(bool anywhere, bool* fitted);
  // The lines at a size (kept for the last size asked for), and where the first baseline and each
  // line's start lie so that their ink stays in the box: false when it cannot.
  const std::vector<LaidOutLine>& LinesAt(double size);
  bool Place(double size, double* baseline, std::vector<double>* starts);

  bool m_anywhere = false;  // pieces too wide are broken between clusters
  bool m_fitted = false;    // the size search found a size at which the text fits
  std::vector<LaidOutLine> m_lines;
  double m_linesSize = -1;
  bool m_linesAnywhere = false;
  std::shared_ptr<TextLayout> m_layout;
  std::vector<std::wstring> m_layoutWords;
  const PDFFontType0* m_layoutFont = nullptr;
};

}  // namespace JVOPDFCoreLib
