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

// How far the ink of glyphs reaches, in thousandths of the font size: up from the baseline
// (top), down from it (bottom), and left and right from the line's start; a line without ink
// reaches nowhere (-infinity).
struct InkExtent {
  double top = -kNowhere, bottom = -kNowhere, left = kNowhere, right = -kNowhere;
  static constexpr double kNowhere = 1e300;
  bool Empty() const { return top == -kNowhere; }
  void Add(const InkExtent& other);
};

struct LaidOutLine {
  double width = 0;  // from the left end of the first glyph's advance to the right end of the last
  bool rightToLeft = false;  // the paragraph's direction: its lines are set flush right
  std::vector<GlyphRun> runs;  // in logical order
  InkExtent ink;
};

// Lines one font size apart as the layout would take them at a size: how many, and how far their
// ink reaches above the first baseline and below the last one (thousandths of the size).
struct LinesExtent {
  size_t lines = 0;  // 0: a piece of text is wider than the box
  double above = -InkExtent::kNowhere;
  double below = -InkExtent::kNowhere;
  // The height the lines take in sizes: one size per line, or the reach of their ink where it
  // goes further.
  double Height() const;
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
  // `scale` units; 0 lines when a piece of text that cannot be broken is wider than the box. A
  // line takes pieces while it stays narrower than the box (blanks at its end not counted). With
  // `anywhere`, a piece wider than the box is broken between its clusters of characters (as
  // CSS's overflow-wrap: anywhere does), and only a cluster wider than the box does not fit.
  LinesExtent Measure(double scale, double width, bool anywhere) const;
  std::vector<LaidOutLine> Lines(double scale, double width, bool anywhere) const;
  // The characters that no face draws, each once, in the order of the text.
  const std::u32string& Missing() const { return m_missing; }
  // A warning in the log for each of them, where the text is drawn.
  void WarnOfMissing() const;

 private:
  struct Paragraph;
  struct Segment {
    size_t end = 0;         // the piece ends before this character
    size_t trimmedEnd = 0;  // and its blanks at the end begin here
    double width = 0;       // its advance
    double trimmed = 0;     // its advance without the blanks at its end
    InkExtent ink;          // top and bottom of its characters' ink
  };
  struct Break {
    size_t end = 0;  // the line ends before this character
    InkExtent ink;   // top and bottom of its characters' ink
  };
  // Where the lines of a paragraph end.
  std::vector<Break> Breaks(const Paragraph& paragraph, double scale, double width, bool anywhere,
                            bool& fits) const;
  LaidOutLine Line(const Paragraph& paragraph, size_t from, size_t to) const;

  std::shared_ptr<const FontFace> m_font;
  std::vector<std::shared_ptr<const FontFace>> m_faces;  // the signature font's first
  std::vector<std::unique_ptr<Paragraph>> m_paragraphs;
  std::u32string m_missing;
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
