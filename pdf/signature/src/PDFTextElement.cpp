#include "jvo/pdf/PDFTextElement.h"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <cmath>
#include <locale>
#include <map>
#include <memory>
#include <sstream>

#include "FormContent.h"
#include "InstalledFonts.h"
#include "TextLayout.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

const char kTextClass[] = "PDFTextElement";

// The most marks that end a cluster drawn as outlines.
const size_t kOutlinedMarks = 4;

bool IsLineBreak(const std::wstring& word) { return word == PDFTextElement::kLineBreak; }

std::wstring Number(double value) { return FormatContentNumber(value); }

// The value a reader takes from the number as written.
double Written(double value) {
  std::wistringstream in(FormatContentNumber(value));
  in.imbue(std::locale::classic());
  double read = 0;
  in >> read;
  return read;
}

// The codes as a string operand: 2 bytes each, high byte first (Identity-H).
std::wstring StringOperand(const std::vector<unsigned int>& codes) {
  std::wstring bytes;
  for (unsigned int code : codes) {
    bytes += static_cast<wchar_t>((code >> 8) & 0xFF);
    bytes += static_cast<wchar_t>(code & 0xFF);
  }
  std::unique_ptr<PDFLiteralString> text(PDFLiteralString::CreateDirect(bytes, PDFString::ENC_BYTES));
  return text->EncodeToWstring(false);
}

// A text as UTF-16BE in hexadecimal, with its byte order mark (a text string, ISO 32000-1 7.9.2.2).
std::wstring TextString(const std::u32string& text) {
  std::wstring hex = L"<FEFF";
  wchar_t unit[8];
  auto put = [&](unsigned int u) {
    std::swprintf(unit, 8, L"%04X", u);
    hex += unit;
  };
  for (char32_t c : text) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u > 0xFFFF) {
      u -= 0x10000;
      put(0xD800 + (u >> 10));
      put(0xDC00 + (u & 0x3FF));
    } else {
      put(u);
    }
  }
  return hex + L">";
}

// A glyph's outline as path operators in font units, drawn by HarfBuzz.
struct OutlineWriter {
  std::wstring path;
  void Point(float x, float y) { path += Number(x) + L" " + Number(y); }
};

std::wstring Outline(const FontFace& face, unsigned int glyph) {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          w->Point(x, y);
          w->path += L" m\n";
        }, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          w->Point(x, y);
          w->path += L" l\n";
        }, nullptr, nullptr);
    // A quadratic curve is the cubic one with its control points two thirds of the way.
    hb_draw_funcs_set_quadratic_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float cx, float cy, float x, float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          w->Point(st->current_x + 2.0f / 3 * (cx - st->current_x), st->current_y + 2.0f / 3 * (cy - st->current_y));
          w->path += L" ";
          w->Point(x + 2.0f / 3 * (cx - x), y + 2.0f / 3 * (cy - y));
          w->path += L" ";
          w->Point(x, y);
          w->path += L" c\n";
        }, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
          auto* w = static_cast<OutlineWriter*>(data);
          w->Point(c1x, c1y);
          w->path += L" ";
          w->Point(c2x, c2y);
          w->path += L" ";
          w->Point(x, y);
          w->path += L" c\n";
        }, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { static_cast<OutlineWriter*>(data)->path += L"h\n"; },
        nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  OutlineWriter writer;
  hb_font_get_glyph_shape(face.Font(), glyph, funcs, &writer);
  return writer.path;
}

// Text operators of the lines: fonts, positions (TJ adjustments from the pen to each glyph's
// origin), rise for glyphs above or below the baseline, and invisible glyphs.
class TextWriter {
 public:
  TextWriter(std::wstring& out, double size, const std::wstring& font) : m_out(out), m_size(size), m_font(font) {}
  void SetFont(const std::wstring& name) {
    if (name == m_font) return;
    Flush();
    m_out += L"/" + name + L" " + Number(m_size) + L" Tf\n";
    m_font = name;
  }
  void NewLine(const std::wstring& move) {
    Flush();
    m_out += move;
    m_pen = 0;
  }
  // A code whose glyph's origin lies at x, y (thousandths of the size from the line's start and
  // baseline), `width` its /W.
  void Show(unsigned int code, double x, double y, double width) {
    if (std::fabs(y - m_rise) > 1e-3) {
      Flush();
      m_rise = Written(y * m_size / 1000) * 1000 / m_size;
      m_out += Number(y * m_size / 1000) + L" Ts\n";
    }
    const double dx = x - m_pen;
    if (std::fabs(dx) > 1e-3) {
      PendingCodes();
      const double n = Written(-dx * 100 / m_scale);
      m_elements.push_back(Number(n));
      m_pen -= n * m_scale / 100;
    }
    m_codes.push_back(code);
    m_pen += width * m_scale / 100;
  }
  // The horizontal scale (percent) of the glyphs that follow.
  void Scale(double scale) {
    if (std::fabs(scale - m_scale) < 1e-6) return;
    Flush();
    m_scale = Written(scale);
    m_out += Number(m_scale) + L" Tz\n";
  }
  // ISO 32000-1 14.9.4: what a span of glyphs stands for, when their codes cannot say it.
  void BeginActualText(const std::u32string& text) {
    Flush();
    m_out += L"/Span <</ActualText " + TextString(text) + L">> BDC\n";
  }
  void EndActualText() {
    Flush();
    m_out += L"EMC\n";
  }
  void Flush() {
    PendingCodes();
    if (m_elements.empty()) return;
    m_out += L"[";
    for (size_t i = 0; i < m_elements.size(); ++i) m_out += (i ? L" " : L"") + m_elements[i];
    m_out += L"] TJ\n";
    m_elements.clear();
  }

 private:
  void PendingCodes() {
    if (m_codes.empty()) return;
    m_elements.push_back(StringOperand(m_codes));
    m_codes.clear();
  }
  std::wstring& m_out;
  double m_size;
  std::wstring m_font;
  double m_pen = 0;  // thousandths of the size from the line's start
  double m_rise = 0;
  double m_scale = 100;
  std::vector<std::wstring> m_elements;
  std::vector<unsigned int> m_codes;
};

// The canonical decomposition of a text (NFD), ICU's.
std::u32string Decomposed(const std::u32string& text) {
  std::vector<UChar> units;
  for (char32_t c : text) {
    if (c > 0xFFFF) {
      units.push_back(static_cast<UChar>(U16_LEAD(c)));
      units.push_back(static_cast<UChar>(U16_TRAIL(c)));
    } else {
      units.push_back(static_cast<UChar>(c));
    }
  }
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
  std::vector<UChar> out(units.size() * 4 + 8);
  const int32_t length = U_SUCCESS(error) ? unorm2_normalize(nfd, units.data(), static_cast<int32_t>(units.size()),
                                                             out.data(), static_cast<int32_t>(out.size()), &error)
                                          : 0;
  if (U_FAILURE(error)) return text;
  std::u32string decomposed;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(out.data(), i, length, c);
    decomposed += static_cast<char32_t>(c);
  }
  return decomposed;
}

std::u32string Characters(const std::wstring& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // A surrogate pair (text from UTF-16) is its one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out += static_cast<char32_t>(c);
  }
  return out;
}

}  // namespace

// A colour glyph drawn as an image: its face and glyph, and the placement matrix [w 0 0 h x y].
struct PDFTextElement::Image {
  std::shared_ptr<const FontFace> face;
  unsigned int glyph = 0;
  double width = 0, height = 0, x = 0, y = 0;
};

const wchar_t PDFTextElement::kLineBreak[] = L"\n ";

PDFTextElement::PDFTextElement() = default;
PDFTextElement::~PDFTextElement() = default;
PDFTextElement::PDFTextElement(const PDFTextElement& other) = default;
PDFTextElement& PDFTextElement::operator=(const PDFTextElement& other) = default;

std::wstring PDFTextElement::FallbackFontName(const std::wstring& fontName, size_t index) {
  return fontName + L"_" + std::to_wstring(index + 1);
}

void PDFTextElement::CheckParameters(const char* method) const {
  if (!m_font || !(m_height > 0) || !(m_width > 0) || !std::isfinite(m_height))
    throw PDFException("Bad parameter", ERR_BAD_ARGUMENT, kTextClass, method, nullptr);
}

const TextLayout& PDFTextElement::Layout() {
  if (!m_font->IsLoaded() || !m_font->Face())
    throw PDFException("Font not loaded", ERR_GENERAL, "PDFFontType0", "GetTextWidth", nullptr);
  if (!m_layout || m_layoutWords != m_words || m_layoutFont != m_font) {
    // The words between two line breaks make a paragraph.
    std::vector<std::u32string> paragraphs(1);
    for (const std::wstring& word : m_words) {
      if (IsLineBreak(word))
        paragraphs.emplace_back();
      else
        paragraphs.back() += Characters(word);
    }
    m_layout = std::make_shared<TextLayout>(paragraphs, m_font->Face(), m_font->FallbackEnabled());
    m_layoutWords = m_words;
    m_layoutFont = m_font;
    m_linesSize = -1;
  }
  return *m_layout;
}

void PDFTextElement::AdoptLayout(const PDFTextElement& laidOut) {
  PDFFontType0* font = m_font;
  *this = laidOut;
  m_font = font;
  m_layoutFont = font;
}

std::u32string PDFTextElement::MissingCharacters() {
  if (!m_font || !m_font->IsLoaded()) return std::u32string();
  return Layout().Missing();
}

bool PDFTextElement::Fits(double size) { return FitsAt(size, m_anywhere); }

bool PDFTextElement::FitsAt(double size, bool anywhere) {
  const LinesExtent lines = Layout().Measure(size / 1000 / m_userUnit, m_width, anywhere);
  return lines.lines > 0 && m_height > lines.Height() * size / 1000;
}

bool PDFTextElement::FitsReadably() const { return m_fontSizeComputed && m_fitted && m_fontSize >= m_minReadableSize; }

double PDFTextElement::Search(bool anywhere, bool* fitted) {
  // Halved to a whole size until the text fits (the box's own height never does), then the
  // largest quarter step above it that still fits, found by bisection below the size that failed.
  double size = m_height;
  double failed = size;
  while (!FitsAt(size, anywhere)) {
    failed = size;
    size = std::floor(size / 2);
    if (size == 0) {
      *fitted = false;
      return 1;
    }
  }
  // Quarter steps above size: step `fits` fits, step `fails` does not.
  double fits = 0;
  double fails = std::ceil((failed - size) * 4);
  while (fails - fits > 1) {
    const double middle = std::floor(fits + (fails - fits) / 2);
    if (middle <= fits || middle >= fails) break;  // past double precision
    if (FitsAt(size + middle * 0.25, anywhere))
      fits = middle;
    else
      fails = middle;
  }
  *fitted = true;
  return size + fits * 0.25;
}

void PDFTextElement::AproximateMaxFontSize() {
  CheckParameters("AproximateMaxFontSize");
  double size = 1;
  m_anywhere = false;
  m_fitted = false;
  if (m_height >= 1) {
    size = Search(false, &m_fitted);
    // A piece too wide for the box at a readable size is broken between its clusters instead.
    if (!m_fitted || size < m_minReadableSize) {
      bool fitted = false;
      const double broken = Search(true, &fitted);
      if (fitted && (!m_fitted || broken > size)) {
        size = broken;
        m_fitted = m_anywhere = true;
      }
    }
    // The glyphs as each line is shaped on its own may reach a little further than measured.
    while (m_fitted && !Place(size, nullptr, nullptr)) {
      size -= 0.25;
      if (size < 0.25) {
        size = 1;
        m_fitted = false;
      }
    }
  }
  m_fontSize = size;
  m_fontSizeComputed = true;
}

const std::vector<LaidOutLine>& PDFTextElement::LinesAt(double size) {
  const TextLayout& layout = Layout();
  if (size != m_linesSize || m_anywhere != m_linesAnywhere) {
    m_lines = layout.Lines(size / 1000 / m_userUnit, m_width, m_anywhere);
    m_linesSize = size;
    m_linesAnywhere = m_anywhere;
  }
  return m_lines;
}

bool PDFTextElement::Place(double size, double* baseline, std::vector<double>* starts) {
  const std::vector<LaidOutLine>& lines = LinesAt(size);
  const double k = size / 1000 / m_userUnit;
  bool inside = true;
  // The first baseline one size below the top, moved down or up as little as the ink needs.
  double above = -InkExtent::kNowhere, below = -InkExtent::kNowhere;
  for (size_t i = 0; i < lines.size(); ++i) {
    const InkExtent& ink = lines[i].ink;
    if (ink.Empty()) continue;
    above = std::max(above, ink.top - 1000.0 * static_cast<double>(i));
    below = std::max(below, ink.bottom + 1000.0 * static_cast<double>(i));
  }
  const double top = m_y + m_height;
  double first = top - size;
  if (above != -InkExtent::kNowhere) {
    const double highest = top - above * size / 1000, lowest = m_y + below * size / 1000;
    inside = lowest <= highest;
    first = std::min(std::max(first, lowest), highest);
  }
  if (baseline) *baseline = first;
  // A right-to-left paragraph's lines end at the box's right edge; a line whose ink would leave
  // the box at a side is moved in.
  if (starts) starts->clear();
  for (const LaidOutLine& line : lines) {
    double start = line.rightToLeft ? std::max(0.0, m_width - line.width * k) : 0;
    if (!line.ink.Empty()) {
      const double left = start + line.ink.left * k, right = start + line.ink.right * k;
      if (right - left > m_width) inside = false;
      if (left < 0)
        start -= left;
      else if (right > m_width)
        start -= std::min(right - m_width, left);
    }
    if (starts) starts->push_back(start);
  }
  return inside;
}

std::wstring PDFTextElement::BuildElement(const std::wstring& fontName) {
  CheckParameters("BuildElement");
  return Build(fontName, nullptr);
}

std::wstring PDFTextElement::Build(const std::wstring& fontName, std::vector<Image>* images) {
  if (!m_fontSizeComputed) AproximateMaxFontSize();
  double size = m_fontSize;
  if (m_maxFontSize > 0 && m_maxFontSize < size) size = m_maxFontSize;

  // ISO 32000-1 9.3 (TL, Tz, Tr, Ts), 9.4.2 (Tm, Td, T*), 9.4.3 (TJ).
  std::wstring out;
  out += Number(size) + L" TL\n";
  out += L"/" + fontName + L" " + Number(size) + L" Tf\n";
  out += L"BT\n";
  if (m_words.empty()) return out + L"1 0 0 1 " + Number(m_x) + L" " + Number(m_y + m_height - size) + L" Tm\nET";
  double firstBaseline = 0;
  std::vector<double> starts;
  Place(size, &firstBaseline, &starts);
  firstBaseline = Written(firstBaseline);
  out += L"1 0 0 1 " + Number(m_x) + L" " + Number(firstBaseline) + L" Tm\n";

  const std::vector<LaidOutLine> lines = LinesAt(size);
  TextWriter writer(out, size, fontName);
  std::wstring outlines;  // glyphs drawn as paths, after the text
  std::map<std::pair<const FontFace*, unsigned int>, std::wstring> paths;  // each glyph's outline
  const std::vector<PDFFontType0*>& fallbacks = m_font->FallbackFonts();
  double offset = 0;  // of the current line's start from m_x
  for (size_t i = 0; i < lines.size(); ++i) {
    const LaidOutLine& line = lines[i];
    const double start = starts[i];
    std::wstring move = i > 0 ? L"T*\n" : L"";
    if (std::fabs(start - offset) > 1e-6) {
      const double dx = Written(start - offset);
      move += Number(dx) + L" 0 Td\n";
      offset += dx;
    }
    writer.NewLine(move);
    const double originX = m_x + offset, baseline = firstBaseline - size * static_cast<double>(i);
    auto place = [&](const std::shared_ptr<const FontFace>& shared, const PlacedGlyph& g) {
      const FontFace& face = *shared;
      const double scale = size / face.UnitsPerEm();
      if (face.Kind() == FontFace::Outlines::kColourBitmap) {
        hb_glyph_extents_t extents{};
        if (!images || !hb_font_get_glyph_extents(face.Font(), g.glyph, &extents)) return;
        Image image;
        image.face = shared;
        image.glyph = g.glyph;
        image.width = extents.width * scale;
        image.height = -extents.height * scale;
        image.x = originX + g.x * size / 1000 + extents.x_bearing * scale;
        image.y = baseline + g.y * size / 1000 + (extents.y_bearing + extents.height) * scale;
        images->push_back(image);
        return;
      }
      std::wstring& path = paths[std::make_pair(&face, g.glyph)];
      if (path.empty()) path = Outline(face, g.glyph) + L"f\nQ\n";
      outlines += L"q " + Number(scale) + L" 0 0 " + Number(scale) + L" " + Number(originX + g.x * size / 1000) + L" " +
                  Number(baseline + g.y * size / 1000) + L" cm\n" + path;
    };
    for (const GlyphRun& run : line.runs) {
      PDFFontType0* font = m_font->FontFor(run.face);
      std::wstring name = fontName;
      for (size_t f = 0; font && font != m_font && f < fallbacks.size(); ++f)
        if (fallbacks[f] == font) name = FallbackFontName(fontName, f);
      for (const GlyphCluster& cluster : run.clusters) {
        // What each glyph stands for, in writing order: one character each, what is left over
        // with the last glyph (left to right: a reader keeps the order of what one glyph stands
        // for there), or on blank glyphs of their own in the cluster's right part (right to left,
        // where a reader reverses it). A vowel drawn in two parts takes its two parts
        // (canonically decomposed); glyphs still without characters would leave a gap that a
        // reader takes for a blank, so such a cluster, and one of a face the document cannot
        // embed (colour bitmaps), is drawn as outlines or images with its characters on blank
        // glyphs spread over it ("carried").
        std::u32string text = cluster.text;
        const size_t n = cluster.glyphs.size();
        if (font && n > text.size()) {
          const std::u32string parts = Decomposed(text);
          if (parts.size() == n) text = parts;
        }
        // Readers order right-to-left text by the places of its glyphs, and cannot order glyphs
        // that lie over one another (marks over their base): such a cluster is carried too.
        const bool drawn = font && n <= text.size() && !(cluster.rightToLeft && n > 1);
        std::u32string carried = drawn ? std::u32string() : text;
        size_t first = 0;
        if (drawn && cluster.rightToLeft && text.size() > n) {
          first = text.size() - n;
          carried = text.substr(0, first);
        }
        // Marks after the last glyph that moves the pen on (left to right) are drawn as outlines
        // and their characters go with that glyph: shown as text, they would leave the pen behind
        // the cluster's end, a gap that readers take for a blank. A heap of marks (none of a
        // script's own clusters) stays text, drawn as cheaply as the rest.
        size_t shown = n;
        while (drawn && !cluster.rightToLeft && shown > 1 && cluster.glyphs[shown - 1].advance == 0) --shown;
        if (n - shown > kOutlinedMarks) shown = n;
        std::vector<std::u32string> pieces(drawn ? shown : 0);
        for (size_t j = 0; j < pieces.size(); ++j)
          pieces[j] = j + 1 == shown && !cluster.rightToLeft ? text.substr(first + j) : text.substr(first + j, 1);
        // The blank glyphs: of this font if it can, else of the signature font.
        PDFFontType0* carrier = font;
        std::vector<unsigned int> carrierCodes;
        for (char32_t c : carried) {
          unsigned int code = 0;
          if (!carrier || !carrier->CarrierCode(std::u32string(1, c), &code)) {
            carrier = m_font;
            if (!carrier->CarrierCode(std::u32string(1, c), &code)) {
              carrierCodes.clear();
              break;
            }
          }
          carrierCodes.push_back(code);
        }
        // Without blank glyphs the first glyph stands for all that is left, and the span says
        // what it shows.
        bool exact = carrierCodes.size() == carried.size();
        if (!exact && !pieces.empty()) pieces[0] = carried + pieces[0];
        std::vector<unsigned int> codes(pieces.size());
        for (size_t j = 0; j < pieces.size(); ++j) {
          bool own = true;
          codes[j] = font->Code(cluster.glyphs[j].glyph, pieces[j], &own);
          exact = exact && own;
        }
        if (!exact) writer.BeginActualText(cluster.text);
        if (!carrierCodes.empty()) {
          const double share = (cluster.right - cluster.left) /
                               static_cast<double>(carrierCodes.size() + (pieces.empty() ? 0 : 1));
          std::wstring carrierName = fontName;
          for (size_t f = 0; carrier != m_font && f < fallbacks.size(); ++f)
            if (fallbacks[f] == carrier) carrierName = FallbackFontName(fontName, f);
          writer.SetFont(carrierName);
          for (size_t k = 0; k < carrierCodes.size(); ++k) {
            const double width = carrier->CodeWidth(carrierCodes[k]);
            const double x = cluster.rightToLeft ? cluster.right - static_cast<double>(k + 1) * share
                                                 : cluster.left + static_cast<double>(k) * share;
            writer.Scale(width > 0 ? share / width * 100 : 100);
            writer.Show(carrierCodes[k], x, 0, width);
          }
          writer.Scale(100);
        }
        if (!pieces.empty()) writer.SetFont(name);
        for (size_t j = 0; j < n; ++j) {
          if (j < pieces.size())
            writer.Show(codes[j], cluster.glyphs[j].x, cluster.glyphs[j].y, font->CodeWidth(codes[j]));
          else
            place(run.face, cluster.glyphs[j]);
        }
        if (!exact) writer.EndActualText();
      }
    }
  }
  writer.Flush();
  out += L"ET";
  if (!outlines.empty()) out += L"\n" + outlines.substr(0, outlines.size() - 1);
  return out;
}

void PDFTextElement::WriteElement(PDFFormXO* form, const std::wstring& fontName) {
  CheckParameters("WriteElement");
  if (!form)
    throw PDFException("writeToFormXO can't be null", ERR_BAD_ARGUMENT, kTextClass, "WriteElement",
                       nullptr);
  AddFormResource(form, L"Font", fontName, m_font, kTextClass, "Choosen fontName already exists");
  std::vector<Image> images;
  const std::wstring content = Build(fontName, &images);
  Layout().WarnOfMissing();
  const std::vector<PDFFontType0*>& fallbacks = m_font->FallbackFonts();
  for (size_t i = 0; i < fallbacks.size(); ++i)
    AddFormResource(form, L"Font", FallbackFontName(fontName, i), fallbacks[i], kTextClass,
                    "Choosen fontName already exists");
  AppendFormContent(form, content);
  // Each colour glyph one image (FreeType's bitmap of it, with its alpha as the mask), placed
  // wherever it is drawn.
  std::map<std::pair<const void*, unsigned int>, std::pair<PDFImageXO*, std::wstring>> made;
  for (const Image& image : images) {
    auto& entry = made[std::make_pair(static_cast<const void*>(image.face.get()), image.glyph)];
    if (!entry.first) {
      FreeTypeFacade::ColourBitmap bitmap;
      if (!FreeTypeFacade::ColourGlyph(image.face->Bytes(), static_cast<long>(image.face->Index()), image.glyph,
                                       &bitmap))
        continue;
      std::unique_ptr<PDFImageXO> created(new PDFImageXO(0, 0, nullptr));
      m_font->GetDoc()->CreateIndirectObj(created.get());
      entry.first = created.release();
      entry.first->SetFilter(L"FlateDecode", true);
      entry.first->SetDecodedData(bitmap.rgb, m_font->GetDoc());
      entry.first->SetBPC(8, true);
      entry.first->SetColorSpace(PDFImageXO::DeviceRGB, true);
      entry.first->SetWidth(bitmap.width, true);
      entry.first->SetHeight(bitmap.height, true);
      entry.first->SetAlphaChannel(bitmap.alpha, bitmap.width, bitmap.height, 8);
      entry.second = L"Em" + std::to_wstring(made.size());
      entry.first->WriteElement(form, entry.second, image.width, 0, 0, image.height, image.x, image.y);
    } else {
      AppendFormContent(form, entry.first->BuildElement(entry.second, image.width, 0, 0, image.height, image.x,
                                                        image.y));
    }
  }
  m_font->FinishShownText();
}

}  // namespace JVOPDFCoreLib
