// A TrueType or CFF font opened with FreeType: fills the Type0 font dictionaries that embed it,
// with Identity-H codes that select glyphs: a TrueType font whole (CIDFontType2, the glyph numbers
// as CIDs), or a subset of the glyphs a text shows (CIDFontType2 over a TrueType subset, or
// CIDFontType0 over a CFF table), and measures text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jvo/pdf/PDFFilter.h"

// FreeType's handle types, so that this header does not pull in FreeType's.
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace JVOPDFCoreLib {

class Logger;
class PDFArray;
class PDFFontCIDFont;
class PDFFontCIDFontType2;
class PDFFontCIDSystemInfo;
class PDFFontDescriptor;
class PDFFontType0;

class FreeTypeFacade {
 public:
  // One range of the ToUnicode CMap: its first code and the destinations of
  // consecutive codes.
  struct TBFRange {
    int32_t first = 0;
    std::vector<int32_t> destinations;
  };

  // Name written for a face that has neither a PostScript name nor a family name.
  static const wchar_t kFallbackFontName[];

  FreeTypeFacade();
  ~FreeTypeFacade();
  FreeTypeFacade(const FreeTypeFacade&) = delete;
  FreeTypeFacade& operator=(const FreeTypeFacade&) = delete;

  // Opens a face of the font file. False for empty data (the current face stays), for data
  // FreeType cannot open and for faces with neither TrueType nor CFF outlines (Type 1, bitmaps).
  // Throws PDFException (code 6) when FreeType cannot be initialised (at the first font).
  // The bytes are shared: they must stay unchanged while the face is open.
  bool LoadFromMemory(SharedBytes bytes, long faceIndex = 0);
  bool HasFace() const { return m_face != nullptr; }
  const SharedBytes& Bytes() const { return m_fontBytes; }
  // A face of CFF outlines; one whose glyphs are keyed by CIDs (its charset), as CJK fonts are.
  bool IsCff() const { return m_cff; }
  bool CidKeyed() const { return m_cidKeyed; }
  // The CID of a glyph of a CID-keyed CFF face; else the glyph's number.
  unsigned int CidOf(unsigned int glyph);
  unsigned int GlyphCount() const;

  // Fills the Type0 font and the whole descendant tree, which become new indirect objects of the
  // font's document: the font file whole, CID = glyph number (/CIDToGIDMap /Identity), /W of
  // every glyph. False (logged) on failure.
  bool FillType0Dictionary(PDFFontType0* font);
  bool FillFontType0(PDFFontType0* font);
  bool FillFontCIDFontType2(PDFFontCIDFontType2* cidFont);
  bool FillFontCIDSystemInfo(PDFFontCIDSystemInfo* info);
  bool FillFontDescriptor(PDFFontDescriptor* descriptor);

  // A subset of the face: its font program (a TrueType font, or a CFF table), its tag and the
  // glyph of each code shown (CIDs of a CFF face: its own).
  struct Subset {
    std::vector<unsigned char> bytes;
    std::wstring tag;
    std::map<unsigned int, unsigned int> codeGlyphs;
  };
  // The tag of a subset: six capitals that follow from its codes and glyphs (ISO 32000-1 9.9.2).
  static std::wstring SubsetTag(const std::map<unsigned int, unsigned int>& codeGlyphs);
  // Fills the Type0 font with the subset: a CIDFontType2 (/CIDToGIDMap of the codes, /FontFile2)
  // or a CIDFontType0 (/FontFile3 /CIDFontType0C), /W of the codes, the names with the tag.
  bool FillSubsetType0Dictionary(PDFFontType0* font, const Subset& subset);
  // Codes of a whole font past its glyph numbers (other codes for glyphs shown for a second
  // text): its /CIDToGIDMap becomes a stream holding them, its /W gets their widths.
  bool AddCodes(PDFFontCIDFontType2* cidFont, const std::map<unsigned int, unsigned int>& extra);

  // Appends the /W runs of widths[low..high] (CIDs as indexes) to w. For the tests: the fonts
  // write their /W through the same runs with the face's widths.
  static void AppendWidthRuns(PDFArray* w, const std::vector<double>& widths, int low, int high);
  // A ToUnicode CMap mapping every 2-byte code to the same Unicode value.
  bool CreateToUnicodeCMap(std::vector<unsigned char>& out);
  // A ToUnicode CMap of the shown codes: each code to its characters (UTF-16BE, surrogate pairs
  // outside the Basic Multilingual Plane).
  static std::vector<unsigned char> ShownCodesCMap(const std::map<unsigned int, std::u32string>& shown);

  // A glyph of a colour bitmap face (a CBDT or sbix strike, the largest) as 8-bit RGB samples
  // and their alpha, rows top down. False when it has none.
  struct ColourBitmap {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb, alpha;
  };
  static bool ColourGlyph(const SharedBytes& bytes, long faceIndex, unsigned int glyph, ColourBitmap* out);

  // The glyph of a code point (a symbol font's code | 0xF000); 0 when none.
  unsigned int GetGlyphId(int64_t code);
  // Advance width in glyph space (thousandths of an em); 0 when the glyph cannot be loaded.
  double GetGlyphWidth(unsigned int gid);
  // Width of the text in inches at a size in points (1000 dpi, whole pixels,
  // kerning when the face has it), each character's glyph of the character map in turn (no
  // shaping); a character the face lacks is measured as its .notdef glyph. Throws PDFException: code 3 for an empty text or a size
  // not above 0, code 6 without a face.
  double GetTextWidth(const std::wstring& text, double size);

  // The name for /BaseFont and /FontName: the PostScript name; else family and
  // style without blanks; else kFallbackFontName.
  std::wstring FontName() const;
  int LastError() const { return m_lastError; }

 private:
  void ReleaseFace();
  std::wstring FaceName() const;
  // Font units to glyph space.
  double ToGlyphSpace(double fontUnits) const;
  // The descendant: a CIDFontType2 or CIDFontType0, by the outlines.
  bool FillFontCIDFont(PDFFontCIDFont* cidFont);
  // Builds /W of the CID font: every glyph of a whole font, the codes of a subset.
  bool FillWidths(PDFFontCIDFont* cidFont);

  std::unique_ptr<Logger> m_logger;
  SharedBytes m_fontBytes;
  long m_faceIndex = 0;
  bool m_cff = false;
  bool m_cidKeyed = false;
  const Subset* m_subset = nullptr;  // while a subset is filled
  FT_LibraryRec_* m_library = nullptr;
  FT_FaceRec_* m_face = nullptr;
  int m_lastError = 0;
  // GetTextWidth's size (26.6 points) set on the face, -1 for none, and the glyphs it loaded
  // at that size: FreeType's error and the advance in whole pixels.
  long m_measuredSize = -1;
  std::unordered_map<unsigned int, std::pair<int, long>> m_measuredAdvances;
};

}  // namespace JVOPDFCoreLib
