#include "TextLayout.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "jvo/pdf/Logger.h"

namespace JVOPDFCoreLib {

namespace {

struct BiDiCloser {
  void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};
using BiDiPtr = std::unique_ptr<UBiDi, BiDiCloser>;
struct BreakCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
using BreakPtr = std::unique_ptr<UBreakIterator, BreakCloser>;
struct BufferCloser {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using BufferPtr = std::unique_ptr<hb_buffer_t, BufferCloser>;

// A script of its own for emoji clusters, which take their font apart from the text around them.
const UScriptCode kEmojiScript = USCRIPT_SYMBOLS_EMOJI;

bool IsBlank(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

bool IsIgnorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Characters that cannot be drawn (controls, line and paragraph separators) are laid out as blanks.
char32_t Drawable(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return U' ';
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

// An emoji cluster (UTS #51): a character shown as emoji by default, one asked for as emoji
// (U+FE0F), a flag, a keycap, a skin tone or a ZWJ sequence of pictographs.
bool IsEmojiCluster(const std::u32string& text, size_t from, size_t to) {
  const UChar32 first = static_cast<UChar32>(text[from]);
  bool zwj = false, pictograph = u_hasBinaryProperty(first, UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
  for (size_t i = from; i < to; ++i) {
    const UChar32 c = static_cast<UChar32>(text[i]);
    if (c == 0xFE0E) return false;
    if (c == 0xFE0F || c == 0x20E3 || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) return true;
    zwj = zwj || c == 0x200D;
  }
  return u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(first, UCHAR_REGIONAL_INDICATOR) ||
         (zwj && pictograph);
}

UScriptCode ScriptOf(const std::u32string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(text[i]), &error);
    if (U_SUCCESS(error) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_UNKNOWN)
      return script;
  }
  return USCRIPT_COMMON;
}

// The language of a locale ("cs_CZ.UTF-8", "zh-tw") as fontconfig names it ("cs", "zh-tw").
std::string FontconfigLanguage(const char* locale) {
  char language[16] = {0}, country[16] = {0};
  UErrorCode error = U_ZERO_ERROR;
  uloc_getLanguage(locale, language, sizeof(language) - 1, &error);
  if (U_FAILURE(error) || !language[0]) return "";
  std::string name = language;
  error = U_ZERO_ERROR;
  uloc_getCountry(locale, country, sizeof(country) - 1, &error);
  if (name == "zh" && U_SUCCESS(error) && country[0]) {
    name += '-';
    for (const char* c = country; *c; ++c) name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
  }
  return name;
}

bool LocaleWritesScript(const std::string& language, UScriptCode script) {
  UScriptCode codes[8];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t count = uscript_getCode(language.c_str(), codes, 8, &error);
  if (U_FAILURE(error)) return false;
  for (int32_t i = 0; i < count; ++i)
    if (codes[i] == script) return true;
  return false;
}

// The language a run of a script is in: Han taken as Japanese in a text with kana and as Korean
// in one with hangul; else the process's language where it is written in the script; else the language
// most likely written in it (ICU's likely subtags: und-Thai is th, und-Hani zh-Hani-CN).
std::string LanguageOf(UScriptCode script, bool kana, bool hangul) {
  const std::string process = ProcessLanguage();
  if (script == USCRIPT_COMMON || script == kEmojiScript) return process;
  const std::string primary = process.substr(0, process.find('-'));
  if (script == USCRIPT_HAN) {
    if (kana) return "ja";
    if (hangul) return "ko";
    if (primary == "ja" || primary == "ko" || primary == "zh") return process;
  } else if (LocaleWritesScript(primary, script)) {
    return process;
  }
  const char* name = uscript_getShortName(script);
  char likely[64] = {0};
  UErrorCode error = U_ZERO_ERROR;
  uloc_addLikelySubtags((std::string("und_") + (name ? name : "Zyyy")).c_str(), likely, sizeof(likely) - 1,
                        &error);
  const std::string language = U_SUCCESS(error) ? FontconfigLanguage(likely) : std::string();
  return language.empty() || language == "und" ? process : language;
}

hb_script_t HarfBuzzScript(UScriptCode script) {
  if (script == USCRIPT_COMMON || script == kEmojiScript) return HB_SCRIPT_COMMON;
  const char* name = uscript_getShortName(script);
  return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

// A paragraph in UTF-16 (what ICU reads) with the character of every unit.
struct Utf16 {
  std::vector<UChar> units;
  std::vector<int32_t> unitOf;     // character -> its first unit (one more at the end)
  std::vector<size_t> characterOf;  // unit -> its character (one more at the end)
};

Utf16 ToUtf16(const std::u32string& text) {
  Utf16 out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.unitOf.push_back(static_cast<int32_t>(out.units.size()));
    const UChar32 c = static_cast<UChar32>(text[i]);
    if (c > 0xFFFF) {
      out.units.push_back(static_cast<UChar>(U16_LEAD(c)));
      out.units.push_back(static_cast<UChar>(U16_TRAIL(c)));
      out.characterOf.push_back(i);
      out.characterOf.push_back(i);
    } else {
      out.units.push_back(static_cast<UChar>(c));
      out.characterOf.push_back(i);
    }
  }
  out.unitOf.push_back(static_cast<int32_t>(out.units.size()));
  out.characterOf.push_back(text.size());
  return out;
}

// The boundaries (character indexes, past 0) that an ICU break iterator finds.
std::vector<size_t> Boundaries(UBreakIteratorType type, const Utf16& text) {
  std::vector<size_t> out;
  UErrorCode error = U_ZERO_ERROR;
  BreakPtr iterator(ubrk_open(type, "", text.units.data(), static_cast<int32_t>(text.units.size()), &error));
  if (U_SUCCESS(error) && iterator) {
    for (int32_t at = ubrk_following(iterator.get(), 0); at != UBRK_DONE; at = ubrk_next(iterator.get()))
      out.push_back(text.characterOf[static_cast<size_t>(at)]);
  }
  if (out.empty() || out.back() != text.characterOf.back()) out.push_back(text.characterOf.back());
  return out;
}

// The characters of a cluster that need a glyph (not joiners, variation selectors and the like).
std::u32string Needed(const std::u32string& text, size_t from, size_t to) {
  std::u32string needed;
  for (size_t i = from; i < to; ++i)
    if (!IsIgnorable(text[i])) needed += text[i];
  return needed;
}

bool Covers(const FontFace& face, const std::u32string& needed) {
  for (char32_t c : needed)
    if (face.Glyph(c) == 0) return false;
  return true;
}

// Whether the face draws the whole cluster as one glyph (an emoji sequence it knows).
bool OneGlyph(const FontFace& face, const std::u32string& cluster) {
  BufferPtr buffer(hb_buffer_create());
  hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(cluster.data()),
                      static_cast<int>(cluster.size()), 0, static_cast<int>(cluster.size()));
  hb_buffer_set_flags(buffer.get(), HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(face.Font(), buffer.get(), nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  return count == 1 && info[0].codepoint != 0;
}

// The ink of a glyph whose origin lies at x, y (thousandths of the size from the line's start and
// baseline); nothing for a glyph without ink (a blank).
InkExtent GlyphInk(const FontFace& face, unsigned int glyph, double x, double y) {
  InkExtent ink;
  hb_glyph_extents_t extents{};
  if (!hb_font_get_glyph_extents(face.Font(), glyph, &extents) || (extents.width == 0 && extents.height == 0))
    return ink;
  const double k = 1000.0 / face.UnitsPerEm();
  // y_bearing is the top of the ink; height and width are signed (height down, width right).
  const double top = y + extents.y_bearing * k, bottom = top + extents.height * k;
  const double left = x + extents.x_bearing * k, right = left + extents.width * k;
  ink.top = std::max(top, bottom);
  ink.bottom = -std::min(top, bottom);
  ink.left = std::min(left, right);
  ink.right = std::max(left, right);
  return ink;
}

}  // namespace

void InkExtent::Add(const InkExtent& other) {
  top = std::max(top, other.top);
  bottom = std::max(bottom, other.bottom);
  left = std::min(left, other.left);
  right = std::max(right, other.right);
}

double LinesExtent::Height() const {
  const double nominal = 1000.0 * static_cast<double>(lines);
  if (lines == 0 || above == -InkExtent::kNowhere) return nominal;
  return std::max(nominal, above + 1000.0 * static_cast<double>(lines - 1) + below);
}

// ------------------------------------------------------------ paragraphs

struct TextLayout::Paragraph {
  struct Item {
    size_t from = 0, to = 0;
    int face = 0;
    UScriptCode script = USCRIPT_COMMON;
    std::string language;
    UBiDiLevel level = 0;
  };
  std::u32string text;
  Utf16 utf16;
  BiDiPtr bidi;
  bool rightToLeft = false;
  std::vector<Item> items;  // covering the text, in logical order
  std::vector<Segment> segments;
  std::vector<size_t> clusters;  // where each cluster of characters ends
  std::vector<double> advance;   // of each character: the advance of the glyphs it begins
  std::vector<InkExtent> ink;    // of each character: top and bottom of the glyphs it begins
};

namespace {

// Chooses the face of each cluster and remembers the faces chosen.
class FaceChooser {
 public:
  FaceChooser(std::shared_ptr<const FontFace> font, bool installed) : m_installed(installed) {
    m_faces.push_back(std::move(font));
  }
  const std::shared_ptr<const FontFace>& Face(int index) const { return m_faces[static_cast<size_t>(index)]; }
  const std::vector<std::shared_ptr<const FontFace>>& Faces() const { return m_faces; }

  // The face for a cluster, -1 when none has its characters.
  int Choose(const std::u32string& cluster, const std::u32string& needed, const std::string& language,
             bool emoji) {
    const auto key = std::make_tuple(needed, language, emoji, emoji ? cluster : std::u32string());
    const auto known = m_chosen.find(key);
    if (known != m_chosen.end()) return known->second;
    const int chosen = emoji ? ChooseEmoji(cluster, needed) : ChooseText(needed, language);
    m_chosen.emplace(key, chosen);
    return chosen;
  }
  bool Covers(int face, const std::u32string& needed) const {
    return face >= 0 && JVOPDFCoreLib::Covers(*Face(face), needed);
  }

 private:
  FaceQuery Query(const std::u32string& needed, const std::string& language, bool emoji) const {
    FaceQuery query;
    query.characters = needed;
    query.language = language;
    query.weight = m_faces[0]->Weight();
    query.italic = m_faces[0]->Italic();
    query.emoji = emoji;
    return query;
  }
  int ChooseText(const std::u32string& needed, const std::string& language) {
    if (Covers(0, needed)) return 0;
    if (!m_installed) return -1;
    for (const InstalledCandidate& candidate : InstalledFacesFor(Query(needed, language, false), 4))
      if (const int face = Add(candidate); face >= 0) return face;
    return -1;
  }
  // An outline face that draws the sequence as one glyph, else a colour bitmap face that does,
  // else the first face with every character.
  int ChooseEmoji(const std::u32string& cluster, const std::u32string& needed) {
    std::vector<int> faces;
    if (Covers(0, needed)) faces.push_back(0);
    if (m_installed)
      for (const InstalledCandidate& candidate : InstalledFacesFor(Query(needed, "", true), 12))
        if (const int face = Add(candidate); face >= 0) faces.push_back(face);
    const bool single = needed.size() <= 1 && cluster.size() <= 1;
    for (bool colour : {false, true})
      for (int face : faces)
        if ((Face(face)->Kind() == FontFace::Outlines::kColourBitmap) == colour &&
            (single || OneGlyph(*Face(face), cluster)))
          return face;
    for (int face : faces)
      if (Face(face)->Kind() != FontFace::Outlines::kColourBitmap) return face;
    return faces.empty() ? -1 : faces.front();
  }
  int Add(const InstalledCandidate& candidate) {
    std::shared_ptr<const FontFace> face = InstalledFace(candidate.file, candidate.index);
    if (!face) return -1;
    for (size_t i = 0; i < m_faces.size(); ++i)
      if (m_faces[i]->Bytes().data == face->Bytes().data && m_faces[i]->Index() == face->Index())
        return static_cast<int>(i);
    m_faces.push_back(std::move(face));
    return static_cast<int>(m_faces.size() - 1);
  }

  bool m_installed;
  std::vector<std::shared_ptr<const FontFace>> m_faces;
  std::map<std::tuple<std::u32string, std::string, bool, std::u32string>, int> m_chosen;
};

struct Shaped {
  std::vector<hb_glyph_info_t> info;
  std::vector<hb_glyph_position_t> position;
};

Shaped Shape(const std::u32string& text, size_t from, size_t to, const FontFace& face, UScriptCode script,
             const std::string& language, bool rightToLeft) {
  BufferPtr buffer(hb_buffer_create());
  // The whole paragraph is the context: joining and reordering see the characters around the piece.
  hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()),
                      static_cast<unsigned int>(from), static_cast<int>(to - from));
  hb_buffer_set_direction(buffer.get(), rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer.get(), HarfBuzzScript(script));
  hb_buffer_set_language(buffer.get(), hb_language_from_string(language.c_str(), -1));
  hb_buffer_set_flags(buffer.get(), static_cast<hb_buffer_flags_t>(
                                        (from == 0 ? HB_BUFFER_FLAG_BOT : 0) | (to == text.size() ? HB_BUFFER_FLAG_EOT : 0)));
  hb_shape(face.Font(), buffer.get(), nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer.get(), &count);
  Shaped out;
  out.info.assign(info, info + count);
  out.position.assign(position, position + count);
  return out;
}

std::string CodePointName(char32_t c) {
  char name[16];
  std::snprintf(name, sizeof(name), "U+%04X", static_cast<unsigned>(c));
  return name;
}

}  // namespace

// ------------------------------------------------------------ the layout

TextLayout::TextLayout(const std::vector<std::u32string>& paragraphs, std::shared_ptr<const FontFace> font,
                       bool installedFonts)
    : m_font(font), m_logger(new Logger(L"JVOPDFCore.TextLayout")) {
  FaceChooser chooser(std::move(font), installedFonts);
  std::set<char32_t> missing;
  // Han is taken as Japanese in a text that has kana, as Korean in one that has hangul.
  bool kana = false, hangul = false;
  for (const std::u32string& typed : paragraphs)
    for (char32_t c : typed) {
      UErrorCode error = U_ZERO_ERROR;
      const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &error);
      kana = kana || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
      hangul = hangul || script == USCRIPT_HANGUL;
    }
  for (const std::u32string& typed : paragraphs) {
    std::unique_ptr<Paragraph> p(new Paragraph());
    for (char32_t c : typed) p->text += Drawable(c);
    const std::u32string& text = p->text;
    p->utf16 = ToUtf16(text);
    UErrorCode error = U_ZERO_ERROR;
    p->bidi.reset(ubidi_openSized(static_cast<int32_t>(p->utf16.units.size()), 0, &error));
    if (U_SUCCESS(error) && p->bidi)
      ubidi_setPara(p->bidi.get(), p->utf16.units.data(), static_cast<int32_t>(p->utf16.units.size()),
                    UBIDI_DEFAULT_LTR, nullptr, &error);
    if (U_FAILURE(error)) p->bidi.reset();
    p->rightToLeft = p->bidi && (ubidi_getParaLevel(p->bidi.get()) & 1) != 0;

    // Clusters, their scripts (a cluster of common characters takes the script before it, the
    // first ones the script after them) and their faces.
    const std::vector<size_t> ends = Boundaries(UBRK_CHARACTER, p->utf16);
    std::vector<UScriptCode> scripts;
    std::vector<bool> emoji;
    for (size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) {
      emoji.push_back(IsEmojiCluster(text, from, ends[k]));
      scripts.push_back(emoji.back() ? kEmojiScript : ScriptOf(text, from, ends[k]));
    }
    UScriptCode last = USCRIPT_COMMON;
    for (size_t k = 0; k < scripts.size(); ++k)
      if (scripts[k] == USCRIPT_COMMON) scripts[k] = last;
      else if (scripts[k] != kEmojiScript) last = scripts[k];
    for (size_t k = scripts.size(); k-- > 0;)
      if (scripts[k] == USCRIPT_COMMON) scripts[k] = last;
      else if (scripts[k] != kEmojiScript) last = scripts[k];

    std::vector<int> clusterFace(ends.size(), 0);
    std::vector<std::string> clusterLanguage(ends.size());
    for (size_t k = 0; k < ends.size();) {
      // A run of one script: its face is that of its first cluster of the script itself.
      size_t end = k;
      while (end < ends.size() && scripts[end] == scripts[k]) ++end;
      const std::string language = LanguageOf(scripts[k], kana, hangul);
      int runFace = -1;
      for (size_t j = k; j < end; ++j) {
        const size_t from = j ? ends[j - 1] : 0;
        const std::u32string cluster = text.substr(from, ends[j] - from);
        const std::u32string needed = Needed(text, from, ends[j]);
        clusterLanguage[j] = language;
        int face = !emoji[j] && chooser.Covers(runFace, needed) ? runFace
                                                                 : chooser.Choose(cluster, needed, language, emoji[j]);
        if (face < 0) {
          face = runFace >= 0 ? runFace : 0;
          for (char32_t c : needed)
            if (chooser.Face(face)->Glyph(c) == 0 && missing.insert(c).second) m_missing += c;
        }
        if (!emoji[j] && (runFace < 0 || ScriptOf(text, from, ends[j]) == scripts[j])) runFace = face;
        clusterFace[j] = face;
      }
      k = end;
    }

    // Items: pieces of one face, script, language and level, shaped once to measure the text.
    std::vector<double>& advance = p->advance;
    advance.assign(text.size(), 0);
    p->ink.assign(text.size(), InkExtent());
    for (size_t k = 0; k < ends.size(); ++k) {
      const size_t from = k ? ends[k - 1] : 0;
      for (size_t i = from; i < ends[k]; ++i) {
        const UBiDiLevel level =
            p->bidi ? ubidi_getLevelAt(p->bidi.get(), p->utf16.unitOf[i]) : static_cast<UBiDiLevel>(0);
        Paragraph::Item* item = p->items.empty() ? nullptr : &p->items.back();
        if (!item || item->face != clusterFace[k] || item->script != scripts[k] || item->level != level ||
            item->language != clusterLanguage[k]) {
          p->items.push_back({i, i, clusterFace[k], scripts[k], clusterLanguage[k], level});
          item = &p->items.back();
        }
        item->to = i + 1;
      }
    }
    for (const Paragraph::Item& item : p->items) {
      const FontFace& face = *chooser.Face(item.face);
      const Shaped shaped = Shape(text, item.from, item.to, face, item.script, item.language, item.level & 1);
      const double k = 1000.0 / face.UnitsPerEm();
      for (size_t g = 0; g < shaped.info.size(); ++g) {
        const uint32_t c = shaped.info[g].cluster;
        if (c >= text.size()) continue;
        advance[c] += shaped.position[g].x_advance * k;
        InkExtent ink = GlyphInk(face, shaped.info[g].codepoint, 0, shaped.position[g].y_offset * k);
        ink.left = InkExtent::kNowhere;
        ink.right = -InkExtent::kNowhere;
        p->ink[c].Add(ink);
      }
    }
    p->clusters = ends;
    // The pieces between two places where a line may break.
    size_t from = 0;
    for (size_t end : Boundaries(UBRK_LINE, p->utf16)) {
      if (end <= from) continue;
      Segment segment;
      segment.end = end;
      size_t trimmedEnd = end;
      while (trimmedEnd > from && IsBlank(text[trimmedEnd - 1])) --trimmedEnd;
      segment.trimmedEnd = trimmedEnd;
      for (size_t i = from; i < end; ++i) {
        segment.width += advance[i];
        if (i < trimmedEnd) segment.trimmed += advance[i];
        segment.ink.Add(p->ink[i]);
      }
      p->segments.push_back(segment);
      from = end;
    }
    m_paragraphs.push_back(std::move(p));
  }
  m_faces = chooser.Faces();
}

TextLayout::~TextLayout() = default;

void TextLayout::WarnOfMissing() const {
  for (char32_t c : m_missing)
    m_logger->Warn("No installed font has the character " + CodePointName(c) + "; it is drawn as the font's .notdef glyph");
}

std::vector<TextLayout::Break> TextLayout::Breaks(const Paragraph& paragraph, double scale, double width,
                                                  bool anywhere, bool& fits) const {
  std::vector<Break> lines;
  Break line;
  double lineWidth = 0;
  bool started = false;
  size_t previous = 0;
  for (const Segment& segment : paragraph.segments) {
    const double trimmed = segment.trimmed * scale, full = segment.width * scale;
    if (trimmed > width && anywhere) {
      // On lines of its own, as many clusters on each as it takes (a line takes the first
      // cluster, however wide).
      if (started) {
        line.end = previous;
        lines.push_back(line);
      }
      started = true;
      line = Break();
      lineWidth = 0;
      auto next = std::upper_bound(paragraph.clusters.begin(), paragraph.clusters.end(), previous);
      for (size_t from = previous; from < segment.end;) {
        const size_t to = next != paragraph.clusters.end() && *next < segment.end ? *next++ : segment.end;
        double clusterWidth = 0, clusterTrimmed = 0;
        InkExtent ink;
        for (size_t i = from; i < to; ++i) {
          clusterWidth += paragraph.advance[i];
          if (i < segment.trimmedEnd) clusterTrimmed += paragraph.advance[i];
          ink.Add(paragraph.ink[i]);
        }
        clusterWidth *= scale;
        clusterTrimmed *= scale;
        if (clusterTrimmed > width) fits = false;
        if (lineWidth > 0 && !(lineWidth + clusterTrimmed < width)) {
          line.end = from;
          lines.push_back(line);
          line = Break();
          lineWidth = 0;
        }
        lineWidth += clusterWidth;
        line.ink.Add(ink);
        from = to;
      }
      previous = segment.end;
      continue;
    }
    if (trimmed > width) fits = false;
    if (!started) {
      started = true;
      lineWidth = full;
      line.ink = segment.ink;
    } else if (lineWidth + trimmed < width) {
      lineWidth += full;
      line.ink.Add(segment.ink);
    } else {
      line.end = previous;
      lines.push_back(line);
      line = Break();
      line.ink = segment.ink;
      lineWidth = full;
    }
    previous = segment.end;
  }
  line.end = paragraph.text.size();
  lines.push_back(line);
  return lines;
}

LinesExtent TextLayout::Measure(double scale, double width, bool anywhere) const {
  std::vector<InkExtent> inks;
  bool fits = true;
  for (const auto& p : m_paragraphs) {
    for (const Break& line : Breaks(*p, scale, width, anywhere, fits)) inks.push_back(line.ink);
    if (!fits) return LinesExtent();
  }
  LinesExtent out;
  out.lines = inks.size();
  for (size_t i = 0; i < inks.size(); ++i) {
    if (inks[i].Empty()) continue;
    out.above = std::max(out.above, inks[i].top - 1000.0 * static_cast<double>(i));
    out.below = std::max(out.below, inks[i].bottom - 1000.0 * static_cast<double>(inks.size() - 1 - i));
  }
  return out;
}

std::vector<LaidOutLine> TextLayout::Lines(double scale, double width, bool anywhere) const {
  std::vector<LaidOutLine> lines;
  bool fits = true;
  for (const auto& p : m_paragraphs) {
    size_t from = 0;
    for (const Break& line : Breaks(*p, scale, width, anywhere, fits)) {
      lines.push_back(Line(*p, from, line.end));
      from = line.end;
    }
  }
  return lines;
}

LaidOutLine TextLayout::Line(const Paragraph& p, size_t from, size_t to) const {
  LaidOutLine line;
  line.rightToLeft = p.rightToLeft;
  // Blanks at the end of a line are not drawn (a right-aligned line ends at the box's edge).
  while (to > from && IsBlank(p.text[to - 1])) --to;
  if (to == from) return line;

  // The pieces of the line in visual order: its bidirectional runs (the paragraph's levels,
  // reordered for this line), each cut where its items change.
  struct Piece {
    size_t from, to;
    const Paragraph::Item* item;
    bool rightToLeft;
  };
  std::vector<Piece> pieces;
  BiDiPtr bidi;
  if (p.bidi) {
    UErrorCode error = U_ZERO_ERROR;
    bidi.reset(ubidi_openSized(p.utf16.unitOf[to] - p.utf16.unitOf[from], 0, &error));
    if (U_SUCCESS(error) && bidi) ubidi_setLine(p.bidi.get(), p.utf16.unitOf[from], p.utf16.unitOf[to], bidi.get(), &error);
    if (U_FAILURE(error)) bidi.reset();
  }
  std::vector<std::tuple<size_t, size_t, bool>> runs;
  if (bidi) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t count = ubidi_countRuns(bidi.get(), &error);
    for (int32_t i = 0; i < count; ++i) {
      int32_t start = 0, length = 0;
      const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
      const int32_t base = p.utf16.unitOf[from];
      runs.emplace_back(p.utf16.characterOf[static_cast<size_t>(base + start)],
                        p.utf16.characterOf[static_cast<size_t>(base + start + length)], direction == UBIDI_RTL);
    }
  } else {
    runs.emplace_back(from, to, false);
  }
  for (const auto& run : runs) {
    std::vector<Piece> inRun;
    for (const Paragraph::Item& item : p.items) {
      const size_t a = std::max(item.from, std::get<0>(run)), b = std::min(item.to, std::get<1>(run));
      if (a < b) inRun.push_back({a, b, &item, std::get<2>(run)});
    }
    if (std::get<2>(run)) std::reverse(inRun.begin(), inRun.end());
    pieces.insert(pieces.end(), inRun.begin(), inRun.end());
  }

  // Each piece shaped and placed left to right; its clusters kept in logical order.
  double pen = 0;
  std::vector<std::pair<size_t, GlyphRun>> placed;  // logical start, run
  for (const Piece& piece : pieces) {
    const std::shared_ptr<const FontFace>& face = m_faces[static_cast<size_t>(piece.item->face)];
    const Shaped shaped = Shape(p.text, piece.from, piece.to, *face, piece.item->script, piece.item->language,
                                piece.rightToLeft);
    const double k = 1000.0 / face->UnitsPerEm();
    std::map<uint32_t, GlyphCluster> clusters;
    for (size_t g = 0; g < shaped.info.size(); ++g) {
      GlyphCluster& cluster = clusters[shaped.info[g].cluster];
      PlacedGlyph glyph;
      glyph.glyph = shaped.info[g].codepoint;
      glyph.x = pen + shaped.position[g].x_offset * k;
      glyph.y = shaped.position[g].y_offset * k;
      glyph.advance = shaped.position[g].x_advance * k;
      line.ink.Add(GlyphInk(*face, glyph.glyph, glyph.x, glyph.y));
      if (cluster.glyphs.empty()) cluster.left = pen;
      cluster.left = std::min(cluster.left, pen);
      pen += glyph.advance;
      cluster.right = std::max(cluster.right, pen);
      cluster.glyphs.push_back(glyph);
    }
    GlyphRun run;
    run.face = face;
    for (auto at = clusters.begin(); at != clusters.end(); ++at) {
      const size_t start = std::max<size_t>(at->first, piece.from);
      const size_t end = std::next(at) == clusters.end() ? piece.to : std::next(at)->first;
      GlyphCluster cluster = std::move(at->second);
      cluster.text = p.text.substr(start, end > start ? end - start : 0);
      cluster.rightToLeft = piece.rightToLeft;
      if (piece.rightToLeft) std::reverse(cluster.glyphs.begin(), cluster.glyphs.end());
      run.clusters.push_back(std::move(cluster));
    }
    placed.emplace_back(piece.from, std::move(run));
  }
  line.width = pen;
  std::stable_sort(placed.begin(), placed.end(),
                   [](const std::pair<size_t, GlyphRun>& a, const std::pair<size_t, GlyphRun>& b) {
                     return a.first < b.first;
                   });
  for (auto& run : placed) line.runs.push_back(std::move(run.second));
  return line;
}

}  // namespace JVOPDFCoreLib
