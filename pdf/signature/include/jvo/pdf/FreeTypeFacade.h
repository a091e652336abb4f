// A TrueType font opened with FreeType: fills the Type0 / CIDFontType2 font
// dictionaries that embed it whole (Identity-H, CID = Unicode code point of the
// Basic Multilingual Plane), or a subset of it for the codes a text shows, and
// measures text for the appearance layout.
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

  // Opens face 0 of the font file. False for empty data (the current face
  // stays), for data FreeType cannot open and for faces without TrueType
  // outlines (CFF-flavoured OpenType, Type 1), which /FontFile2 cannot carry.
  // Throws PDFException (code 6) when FreeType cannot be initialised (at the first font).
  // The bytes are shared: they must stay unchanged while the face is open.
  bool LoadFromMemory(SharedBytes bytes, long faceIndex = 0);
  bool HasFace() const { return m_face != nullptr; }
  const SharedBytes& Bytes() const { return m_fontBytes; }

  // Fills the Type0 font and the whole descendant tree, which become new
  // indirect objects of the font's document. False (logged) on failure.
  bool FillType0Dictionary(PDFFontType0* font);
  bool FillFontType0(PDFFontType0* font);
  bool FillFontCIDFontType2(PDFFontCIDFontType2* cidFont);
  bool FillFontCIDSystemInfo(PDFFontCIDSystemInfo* info);
  bool FillFontDescriptor(PDFFontDescriptor* descriptor);
  // Fills the Type0 font with a subset of the face holding the glyphs of the shown codes
  // (CID -> Unicode code point): /CIDToGIDMap, /W and /FontFile2 of those glyphs alone, the
  // names with a subset tag. False (logged) on failure.
  bool FillSubsetType0Dictionary(PDFFontType0* font, const std::map<unsigned int, uint32_t>& shown);

  // Appends the /W runs of widths[low..high] (CIDs as indexes) to w. For the tests: the fonts
  // write their /W through the same runs with the face's widths.
  static void AppendWidthRuns(PDFArray* w, const std::vector<double>& widths, int low, int high);
  // A ToUnicode CMap mapping every 2-byte code to the same Unicode value.
  bool CreateToUnicodeCMap(std::vector<unsigned char>& out);
  // A ToUnicode CMap of the shown codes: each CID to its code point (UTF-16BE, a surrogate
  // pair outside the Basic Multilingual Plane).
  static std::vector<unsigned char> ShownCodesCMap(const std::map<unsigned int, uint32_t>& shown);

  // The glyph of a code point (a symbol font's code | 0xF000); 0 when none.
  unsigned int GetGlyphId(int64_t code);
  // Advance width in glyph space (thousandths of an em); 0 when the glyph cannot be loaded.
  double GetGlyphWidth(unsigned int gid);
  // Width of the text in inches at a size in points (1000 dpi, whole pixels,
  // kerning when the face has it); a character the face lacks is measured as
  // its .notdef glyph. Throws PDFException: code 3 for an empty text or a size
  // not above 0, code 6 without a face.
  double GetTextWidth(const std::wstring& text, double size);

  // The name for /BaseFont and /FontName: the PostScript name; else family and
  // style without blanks; else kFallbackFontName.
  std::wstring FontName() const;
  int LastError() const { return m_lastError; }

 private:
  struct Subset;
  void ReleaseFace();
  std::wstring FaceName() const;
  // Font units to glyph space.
  double ToGlyphSpace(double fontUnits) const;

  // The CID-to-glyph map of the face, 2 bytes (big-endian glyph id) per CID 0..highest mapped:
  // the glyph GetGlyphId finds for each 2-byte code.
  std::vector<unsigned char> CodeMap();
  // The CID-to-glyph map of a subset: its new glyph ids for the shown CIDs, 0 elsewhere.
  static std::vector<unsigned char> SubsetCodeMap(const Subset& subset);
  // Builds /W of the CID font from the glyph advances of the glyphs of the map.
  bool FillWidths(PDFFontCIDFontType2* cidFont, const std::vector<unsigned char>& map);

  // While a subset is filled: the subset's bytes, tag and the new glyph of each shown CID.
  struct Subset {
    std::vector<unsigned char> bytes;
    std::wstring tag;
    std::map<unsigned int, unsigned int> cidGlyphs;
    std::map<unsigned int, double> cidWidths;
  };

  std::unique_ptr<Logger> m_logger;
  SharedBytes m_fontBytes;
  long m_faceIndex = 0;
  const Subset* m_subset = nullptr;
  FT_LibraryRec_* m_library = nullptr;
  FT_FaceRec_* m_face = nullptr;
  int m_lastError = 0;
  // GetTextWidth's size (26.6 points) set on the face, -1 for none, and the glyphs it loaded
  // at that size: FreeType's error and the advance in whole pixels.
  long m_measuredSize = -1;
  std::unordered_map<unsigned int, std::pair<int, long>> m_measuredAdvances;
};

}  // namespace JVOPDFCoreLib
