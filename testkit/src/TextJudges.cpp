/*
 * Runs external text tools such as hb-shape, mutool, fribidi and tesseract, and turns what they
 * print into structs and strings that a test can compare. The output is scanned as plain text,
 * without a JSON or XML parser, so the code depends on the layout in which the tools print.
 * Nothing is kept between calls. The words from OcrWords carry line numbers, from which OcrText
 * rebuilds the lines. Utf8 also serves the attribute reader, which needs it for numeric character
 * references.
 */
#include "jvo_testkit/TextJudges.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

namespace {

// The number after `"name":` in a JSON object's text.
double JsonNumber(const std::string& object, const std::string& name) {
  // Both quotes and the colon belong to the search, so a name cannot match inside a longer one.
  // They are also the 3 added below: for "cl" the number starts 5 characters after the match. A
  // missing name reads as 0, just like a written 0.
  const size_t at = object.find("\"" + name + "\":");
  return at == std::string::npos ? 0 : std::atof(object.c_str() + at + name.size() + 3);
}

// The value of an XML attribute of a line.
std::string Attribute(const std::string& line, const std::string& name) {
  // The leading space keeps "x" from matching the end of a longer attribute name. Space, equals
  // sign and quote make up the 3 added to the name's length.
  const size_t at = line.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 3;
  std::string value = line.substr(from, line.find('"', from) - from);
  // mutool writes &amp; &lt; &gt; &quot; and numeric references for the characters it escapes.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const size_t end = value.find(';', i);
    const std::string entity = value.substr(i + 1, end - i - 1);
    // For "&#x41;" the entity is "#x41": the digits from offset 2 are read in base 16 and give 65,
    // "A". "&#65;" gives the same, read in base 10 from offset 1.
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (!entity.empty() && entity[0] == '#')
      out += Utf8(std::u32string(1, static_cast<char32_t>(entity[1] == 'x' ? std::strtoul(entity.c_str() + 2, nullptr, 16)
                                                                          : std::strtoul(entity.c_str() + 1, nullptr, 10))));
    // Goes to the semicolon; the loop's own step then moves past it.
    i = end;
  }
  return out;
}

}  // namespace

std::vector<ShapedGlyph> HbShape(const std::string& font, unsigned index, const std::string& text,
                                 const std::string& language, const std::string& direction) {
  // Without --no-glyph-names hb-shape would print names under "g", and JsonNumber needs numbers
  // there.
  std::vector<std::string> argv = {"hb-shape", "--font-file=" + font, "--face-index=" + std::to_string(index),
                                   "--no-glyph-names", "--output-format=json", "--text=" + text};
  if (!language.empty()) argv.push_back("--language=" + language);
  if (!direction.empty()) argv.push_back("--direction=" + direction);
  const std::string out = RunOk(argv).out;
  std::vector<ShapedGlyph> glyphs;
  // The glyph objects hold no nested objects, so the first closing brace after an opening one ends
  // the same glyph.
  for (size_t at = out.find('{'); at != std::string::npos; at = out.find('{', at + 1)) {
    const std::string object = out.substr(at, out.find('}', at) - at);
    ShapedGlyph g;
    g.glyph = static_cast<unsigned>(JsonNumber(object, "g"));
    g.cluster = static_cast<unsigned>(JsonNumber(object, "cl"));
    g.dx = JsonNumber(object, "dx");
    g.dy = JsonNumber(object, "dy");
    g.ax = JsonNumber(object, "ax");
    glyphs.push_back(g);
  }
  return glyphs;
}

std::vector<TracedGlyph> TracedGlyphs(const std::string& pdf, int page) {
  std::vector<TracedGlyph> glyphs;
  std::istringstream lines(RunOk({"mutool", "trace", pdf, std::to_string(page)}).out);
  // Font, size and visibility stand on the lines around the glyphs, not on the glyph lines, so
  // they are carried from line to line until the next one changes them.
  std::string font;
  double size = 0;
  bool visible = true;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<fill_text") != std::string::npos || line.find("<stroke_text") != std::string::npos) visible = true;
    if (line.find("<ignore_text") != std::string::npos || line.find("<clip_text") != std::string::npos) visible = false;
    if (line.find("<span ") != std::string::npos) {
      font = Attribute(line, "font");
      // The attribute is a matrix, and atof stops at the first space: "12 0 0 12" gives 12.
      size = std::atof(Attribute(line, "trm").c_str());
    }
    if (line.find("<g ") == std::string::npos) continue;
    // A glyph that stands for several characters: mutool adds one entry without a glyph for each
    // character after its first.
    if (line.find(" glyph=\"") == std::string::npos || Attribute(line, "glyph").empty() ||
        Attribute(line, "glyph") == "-1") {
      // A ligature "fi" comes as an entry with a glyph for "f" and one without for "i"; the two
      // become one glyph whose character is "fi". Such an entry before the first glyph is dropped.
      if (!glyphs.empty()) glyphs.back().character += Attribute(line, "unicode");
      continue;
    }
    TracedGlyph g;
    g.font = font;
    g.size = size;
    g.visible = visible;
    g.glyph = Attribute(line, "glyph");
    g.character = Attribute(line, "unicode");
    g.x = std::atof(Attribute(line, "x").c_str());
    g.y = std::atof(Attribute(line, "y").c_str());
    g.advance = std::atof(Attribute(line, "adv").c_str());
    glyphs.push_back(g);
  }
  return glyphs;
}

int TracedImages(const std::string& pdf, int page) {
  std::istringstream lines(RunOk({"mutool", "trace", pdf, std::to_string(page)}).out);
  int images = 0;
  // Counts lines, not occurrences. The search text has no closing space, so an element whose name
  // goes on after it, such as fill_image_mask, counts too.
  for (std::string line; std::getline(lines, line);) images += line.find("<fill_image") != std::string::npos;
  return images;
}

std::vector<int> VisualToLogical(const std::string& text) {
  CommandOptions options;
  options.input = text + "\n";
  // With --novisual only the index map is printed, so the loop below can read plain numbers until
  // the output ends. Entry i is the logical index of the character shown at visual position i:
  // three Hebrew letters give 2 1 0.
  std::istringstream out(RunOk({"fribidi", "--nopad", "--nobreak", "--vtol", "--novisual"}, options).out);
  std::vector<int> order;
  for (int index; out >> index;) order.push_back(index);
  return order;
}

std::vector<OcrWord> OcrWords(const std::string& png, const std::string& area, const std::string& languages,
                              int scale) {
  TempDir dir("ocr");
  const std::string big = dir / "big.png";
  std::vector<std::string> convert = {"convert", png};
  // The crop leaves its offset in the image's page data; +repage drops it, so that positions count
  // from the cropped corner.
  if (!area.empty()) convert.insert(convert.end(), {"-crop", area, "+repage"});
  // Grey, enlarged and framed in white: tesseract reads small screen text best so.
  convert.insert(convert.end(), {"-colorspace", "Gray", "-resize", std::to_string(scale * 100) + "%", "-bordercolor",
                                 "white", "-border", "20", big});
  RunOk(convert);
  int left = 0, top = 0;
  // An area such as "200x50+30+40" gives left 30 and top 40. It must name both offsets, as they
  // are found by their plus signs.
  if (!area.empty()) {
    const size_t plus = area.find('+');
    left = std::atoi(area.c_str() + plus + 1);
    top = std::atoi(area.c_str() + area.find('+', plus + 1) + 1);
  }
  // TSV: level page block paragraph line word left top width height confidence text
  std::istringstream rows(RunOk({"tesseract", big, "-", "-l", languages, "--psm", "6", "tsv"}).out);
  std::vector<OcrWord> words;
  std::string row, lastLine;
  int line = -1;
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) {
    std::vector<std::string> f;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    // Level 5 rows are words; the lower levels describe pages, blocks, paragraphs and lines. The
    // size test comes first because it guards the access to f[11]. A row with empty text ends in a
    // tab, yields 11 cells and is skipped by it.
    if (f.size() < 12 || f[0] != "5" || f[11].find_first_not_of(' ') == std::string::npos) continue;
    const std::string lineKey = f[2] + "." + f[3] + "." + f[4];
    if (lineKey != lastLine) ++line;
    lastLine = lineKey;
    OcrWord w;
    w.text = f[11];
    w.line = line;
    // Undoes the steps of convert in reverse: frame, scale, crop. With scale 3 and left 30, a
    // tesseract position of 80 becomes 30 + (80 - 20) / 3 = 50. Width and height need only the
    // division.
    w.x = left + (std::atoi(f[6].c_str()) - 20) / scale;
    w.y = top + (std::atoi(f[7].c_str()) - 20) / scale;
    w.width = std::atoi(f[8].c_str()) / scale;
    w.height = std::atoi(f[9].c_str()) / scale;
    words.push_back(w);
  }
  return words;
}

std::string OcrText(const std::vector<OcrWord>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) text += words[i].line == words[i - 1].line ? " " : "\n";
    text += words[i].text;
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  // Splitting at white space makes the result independent of how a tool breaks lines or pads
  // columns.
  for (std::string word; in >> word;) {
    // Bidirectional embedding marks that pdftotext puts around right-to-left text are not words.
    for (const char* mark : {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\x8E", "\xE2\x80\x8F"})
      for (size_t at = word.find(mark); at != std::string::npos; at = word.find(mark)) word.erase(at, 3);
    // A word made up of marks alone is empty by now and is dropped.
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

std::string PopplerText(const std::string& pdf) { return RunOk({"pdftotext", "-f", "1", "-l", "1", pdf, "-"}).out; }

std::string MupdfText(const std::string& pdf) { return RunOk({"mutool", "draw", "-F", "txt", pdf, "1"}).out; }

std::u32string CodePoints(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length, and the mask below keeps its payload bits. For E2 82 AC the
    // length is 3 and the value grows from 0x2 over 0x82 to 0x20AC. The input is expected to be
    // valid UTF-8; for a sequence cut off at the end, the inner loop stops at the last byte.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t u = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < utf8.size(); ++k) u = u << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += u;
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the bit operators: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29
      // = A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace jvo_testkit
