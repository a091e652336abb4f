// Readers of the judges of drawn text: HarfBuzz's own shaping (hb-shape), the glyphs mutool
// traces on a page, the visual order FriBidi gives a line (fribidi), the text poppler and
// mutool read back, and what tesseract reads in a screenshot.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace jvo_testkit {

// One glyph of hb-shape's output, in visual order: its number, its cluster (a character index),
// its offset and advance in font units.
struct ShapedGlyph {
  unsigned glyph = 0;
  unsigned cluster = 0;
  double dx = 0, dy = 0, ax = 0;
};
// hb-shape of a text (UTF-8) in face `index` of a font file, in a language ("" for hb-shape's
// guess) and a direction ("ltr", "rtl" or "" for its guess).
std::vector<ShapedGlyph> HbShape(const std::string& font, unsigned index, const std::string& text,
                                 const std::string& language = "", const std::string& direction = "");

// One glyph of `mutool trace`: the span's font name and size, whether it is painted (not an
// invisible text render mode), the glyph (its name, else its number), the characters it stands
// for (UTF-8), its origin on the page and its advance in text space units.
struct TracedGlyph {
  std::string font;
  double size = 0;
  bool visible = true;
  std::string glyph;
  std::string character;
  double x = 0, y = 0, advance = 0;
  bool Notdef() const { return glyph == ".notdef" || glyph == "0"; }
};
std::vector<TracedGlyph> TracedGlyphs(const std::string& pdf, int page = 1);
// The number of images mutool traces on the page.
int TracedImages(const std::string& pdf, int page = 1);

// FriBidi's visual order of a line (UTF-8): for each position from the left, the index of the
// character (code point) shown there; the paragraph's direction from its first strong character.
std::vector<int> VisualToLogical(const std::string& text);

// A word tesseract reads in a picture: its text (UTF-8), its line (counted from 0 in reading
// order) and its box in the picture's pixels.
struct OcrWord {
  std::string text;
  int line = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
// The words tesseract reads in an area of a PNG ("WxH+X+Y", "" the whole picture) in the
// languages given ("eng", "heb+eng"), the area enlarged `scale` times first (screen text is
// small); boxes in the picture's own pixels.
std::vector<OcrWord> OcrWords(const std::string& png, const std::string& area = "",
                              const std::string& languages = "eng", int scale = 3);
// Their text: the words of a line apart by one blank, lines by "\n".
std::string OcrText(const std::vector<OcrWord>& words);

// The words of a text, blanks and line breaks apart.
std::vector<std::string> Words(const std::string& text);
// The text of page 1 as pdftotext and as mutool read it.
std::string PopplerText(const std::string& pdf);
std::string MupdfText(const std::string& pdf);

// The code points of UTF-8 text, and back.
std::u32string CodePoints(const std::string& utf8);
std::string Utf8(const std::u32string& text);

}  // namespace jvo_testkit
