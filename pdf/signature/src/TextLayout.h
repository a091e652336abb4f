// The layout of the signature text: paragraphs cut into clusters of characters (Unicode grapheme
// clusters), runs by script and font (the signature font where it draws them, else the installed
// face fontconfig gives for the script's language and the font's style), levels by the Unicode
// bidirectional algorithm, shaping by HarfBuzz, line breaks by the Unicode line-breaking rules
// (with dictionaries for Thai, Lao, Khmer and Myanmar), all through ICU and HarfBuzz. It hands
// positioned glyphs to whoever draws them; it knows nothing of PDF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "InstalledFonts.h"

namespace JVOPDFCoreLib {

class Logger;

// A glyph of a face placed on its line: positions and advance in thousandths of the font size.
struct PlacedGlyph {
  unsigned int glyph = 0;
  double x = 0;  // origin, from the line's left end
  double y = 0;  // from the baseline, up
  double advance = 0;
};

// The glyphs that stand for some characters together (a HarfBuzz cluster), in writing order:
// along the run's direction, so that right-to-left text is written from its right end.
struct GlyphCluster {
  std::u32string text;  // the characters, as typed
  std::vector<PlacedGlyph> glyphs;
  bool rightToLeft = false;
  double left = 0;   // the cluster's extent on the line
  double right = 0;
};

// Clusters shaped together from one face, in logical order.
struct GlyphRun {
  std::shared_ptr<const FontFace> face;
  std::vector<GlyphCluster> clusters;
};

struct LaidOutLine {
  double width = 0;  // from the left end of the first glyph's advance to the right end of the last
  bool rightToLeft = false;  // the paragraph's direction: its lines are set flush right
  std::vector<GlyphRun> runs;  // in logical order
};

class TextLayout {
 public:
  // The paragraphs (no line breaks inside), drawn with the face of the signature font; with
  // installedFonts, characters it lacks come from installed faces.
  TextLayout(const std::vector<std::u32string>& paragraphs, std::shared_ptr<const FontFace> font,
             bool installedFonts);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The lines the paragraphs take in a box `width` wide when a thousandth of the font size is
  // `scale` units; 0 when a piece of text that cannot be broken is wider than the box. A line
  // takes pieces while it stays narrower than the box (blanks at its end not counted).
  size_t LineCount(double scale, double width) const;
  std::vector<LaidOutLine> Lines(double scale, double width) const;
  // The characters that no face draws, each once, in the order of the text.
  const std::u32string& Missing() const { return m_missing; }

 private:
  struct Paragraph;
  struct Segment {
    size_t end = 0;         // the piece ends before this character
    double width = 0;       // its advance
    double trimmed = 0;     // its advance without the blanks at its end
  };
  // The pieces of a paragraph on each line: the end of each line (a piece's end).
  std::vector<size_t> Breaks(const Paragraph& paragraph, double scale, double width, bool& fits) const;
  LaidOutLine Line(const Paragraph& paragraph, size_t from, size_t to) const;

  std::shared_ptr<const FontFace> m_font;
  std::vector<std::shared_ptr<const FontFace>> m_faces;  // the signature font's first
  std::vector<std::unique_ptr<Paragraph>> m_paragraphs;
  std::u32string m_missing;
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
