// Font faces opened with HarfBuzz over mapped font files, the installed fonts fontconfig knows
// (which face draws a cluster of characters in a language and a style), and subsets of faces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jvo/pdf/PDFFilter.h"

struct hb_face_t;
struct hb_font_t;

namespace JVOPDFCoreLib {

// One face of a font file, opened once and shared (read-only, any thread).
class FontFace {
 public:
  enum class Outlines { kTrueType, kCff, kColourBitmap };

  // The face `index` of the bytes, or null with the reason it cannot draw text into a PDF.
  static std::shared_ptr<const FontFace> Open(SharedBytes bytes, unsigned int index, std::string file,
                                              std::string* why);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  hb_face_t* Face() const { return m_face; }
  hb_font_t* Font() const { return m_font; }  // scaled to font units
  const SharedBytes& Bytes() const { return m_bytes; }
  unsigned int Index() const { return m_index; }
  const std::string& File() const { return m_file; }
  Outlines Kind() const { return m_outlines; }
  unsigned int UnitsPerEm() const { return m_upem; }
  unsigned int GlyphCount() const { return m_glyphCount; }
  // The nominal glyph of a character, 0 when the face has none.
  unsigned int Glyph(uint32_t codePoint) const;
  // Whether its character map gives any character a glyph (one that cannot be read gives none).
  bool MapsCharacters() const;
  // The advance in font units.
  int Advance(unsigned int glyph) const;
  // OpenType weight class (400 regular, 700 bold) and whether the face is italic or oblique.
  int Weight() const { return m_weight; }
  bool Italic() const { return m_italic; }
  // From the face's own description (OS/2): 0 sans-serif or not said, 1 serif, 2 monospaced.
  int StyleClass() const { return m_styleClass; }

 private:
  FontFace() = default;
  SharedBytes m_bytes;
  unsigned int m_index = 0;
  std::string m_file;
  hb_face_t* m_face = nullptr;
  hb_font_t* m_font = nullptr;
  Outlines m_outlines = Outlines::kTrueType;
  unsigned int m_upem = 1000;
  unsigned int m_glyphCount = 0;
  int m_weight = 400;
  bool m_italic = false;
  int m_styleClass = 0;
};

// A font file mapped into memory once per process (the same file, unchanged, is mapped once);
// empty when it cannot be read.
SharedBytes MappedFontFile(const std::string& file);
// The face of an installed font file, opened once per process; null when it cannot be used.
std::shared_ptr<const FontFace> InstalledFace(const std::string& file, unsigned int index);

// What a face is asked for: the characters of a cluster, in a language (BCP 47, lower case, as
// fontconfig writes it: "ja", "zh-cn"), in the weight and slant of the signature font.
struct FaceQuery {
  std::u32string characters;  // the cluster's characters that need a glyph
  std::string language;
  int weight = 400;
  bool italic = false;
  bool emoji = false;  // an emoji cluster: emoji fonts first, colour bitmap fonts allowed
};

// The installed faces (fontconfig) that have every character of the query, best first: faces
// made for the language (a name in it, or the configuration prefers them for it), then
// sans-serif before serif before monospaced (as the faces describe themselves), then families
// named sans-serif, then fontconfig's order for the language and style.
// Colour bitmap faces come only for emoji, and last for anything else. Looked up once per
// language and style in a process; the answer holds the file and face index of each.
struct InstalledCandidate {
  std::string file;
  unsigned int index = 0;
  bool colour = false;
};
std::vector<InstalledCandidate> InstalledFacesFor(const FaceQuery& query, size_t atMost);

// The language of the process's locale as fontconfig takes it (FC_LANG, LC_ALL, LC_CTYPE, LANG):
// "cs", "ja", "zh-tw"; "en" when none is set.
std::string ProcessLanguage();

// The face reduced to the glyphs (and .notdef with its outline), without what only shaping
// needs: a TrueType font, or the CFF table of a CFF face. With keepGlyphNumbers every glyph keeps
// its number (a CID-keyed CFF face keeps its CIDs either way). Empty on failure.
std::vector<unsigned char> SubsetFace(const FontFace& face, const std::set<unsigned int>& glyphs,
                                      bool keepGlyphNumbers);

}  // namespace JVOPDFCoreLib
