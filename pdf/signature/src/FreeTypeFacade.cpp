/*
 * Loads a TrueType or CFF font from memory through FreeType and fills the PDF dictionaries that
 * embed it as a Type0 font with two-byte codes. LoadFromMemory has to succeed first, since the
 * other methods read its face and bytes. Filling runs from the Type0 dictionary to its CIDFont,
 * then to the widths, system info and descriptor, each new object being registered with the
 * document and linked by reference. While a subset is being filled, m_subset switches the names,
 * glyph map, widths and font bytes from the whole font to the subset. Text measuring, ToUnicode
 * CMaps and colour bitmaps are separate services beside that chain.
 */
#include "jvo/pdf/FreeTypeFacade.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_CID_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <langinfo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace JVOPDFCoreLib {

namespace {

const char kFreeTypeClass[] = "FreeTypeFacade";
const int kCodeCount = 65536;  // the 2-byte codes of Identity-H

// Appends a new direct object to the array; deleted when the array refuses it.
void Append(PDFArray* array, PDFObj* value) {
  try {
    array->Add(value);
  } catch (...) {
    delete value;
    throw;
  }
}

// Floor of a 26.6 value in whole pixels.
long FloorPixels(FT_Pos value) { return static_cast<long>(std::floor(value / 64.0)); }

// ISO 32000-1 9.7.4.3: "c_first c_last w" for a run of equal widths, "c [w1 w2 ...]" for
// consecutive CIDs of differing widths; widths less than one unit apart are equal. width(c)
// gives the width of CID c (0 where the font has no glyph), asked in ascending CIDs.
template <typename Width>
void AppendRuns(PDFArray* w, Width width, int low, int high) {
  int start = low;
  while (start <= high) {
    // The whole run is compared with its first width, not with the neighbour. Widths 500, 500.6,
    // 501.2 therefore end the run before the third, which is 1.2 away from the first.
    const double first = width(start);
    int end = start;
    while (end < high && static_cast<long long>(width(end + 1) - first) == 0) ++end;
    // The last run is written as a range even for a single CID. A call with low <= high thus ends
    // in a number, and the next call on the same array cannot continue a list from this one.
    if (end == high) {
      Append(w, PDFInteger::CreateDirect(start));
      Append(w, PDFInteger::CreateDirect(high));
      Append(w, PDFReal::CreateDirect(first));
    } else if (end > start) {
      Append(w, PDFInteger::CreateDirect(start));
      Append(w, PDFInteger::CreateDirect(end));
      Append(w, PDFReal::CreateDirect(first));
    } else if (PDFArray* list = dynamic_cast<PDFArray*>(w->Back())) {
      // A list at the end means the CID before this one was written alone, so this width takes the
      // next place in it. Widths 500, 600, 700, 700 for CIDs 0 to 3 give "0 [500 600] 2 3 700".
      Append(list, PDFReal::CreateDirect(first));
    } else {
      Append(w, PDFInteger::CreateDirect(start));
      PDFArray* single = new PDFArray();
      // The list joins w before it is filled, so w already owns it if adding the width throws.
      Append(w, single);
      Append(single, PDFReal::CreateDirect(first));
    }
    start = end + 1;
  }
}

}  // namespace

// Used when no face is loaded or when the face yields no usable name.
const wchar_t FreeTypeFacade::kFallbackFontName[] = L"JVOEmbeddedFont";

FreeTypeFacade::FreeTypeFacade() : m_logger(new Logger(L"JVOPDFCore.FreeTypeFacade")) {}

// The face goes before the library, because FT_Done_FreeType also destroys the faces still open in
// it. m_library is null if no font was ever loaded.
FreeTypeFacade::~FreeTypeFacade() {
  ReleaseFace();
  if (m_library) FT_Done_FreeType(m_library);
}

// Clears everything derived from the face, so the next font cannot inherit its kind or its cached
// advances. The size -1 matches no size that GetTextWidth asks for. The font bytes stay until
// LoadFromMemory replaces them.
void FreeTypeFacade::ReleaseFace() {
  if (m_face) FT_Done_Face(m_face);
  m_face = nullptr;
  m_cff = false;
  m_cidKeyed = false;
  m_measuredSize = -1;
  m_measuredAdvances.clear();
}

// Converts font units to the thousandths of an em that PDF uses: 1024 units at 2048 per em give
// 500. Needs a loaded face; LoadFromMemory refuses one with 0 units per em, which would divide by
// zero here.
double FreeTypeFacade::ToGlyphSpace(double fontUnits) const {
  return fontUnits * 1000.0 / static_cast<double>(m_face->units_per_EM);
}

// Returns false for data that cannot be used and throws only when FreeType itself fails to start.
// Empty data leaves the font loaded before in place; a later failure leaves no face at all.
bool FreeTypeFacade::LoadFromMemory(SharedBytes bytes, long faceIndex) {
  if (!bytes.data || bytes.size == 0) {
    m_logger->Error("Loading font from empty data");
    return false;
  }
  // FreeType starts with the first font (a font dictionary read from a document, or the
  // parser's prototype of one, never needs it).
  if (!m_library) {
    // A local handle, so m_library is set only after a successful start and a later call can try
    // again.
    FT_Library library = nullptr;
    m_lastError = FT_Init_FreeType(&library);
    if (m_lastError != 0)
      throw PDFException("An error occured during FreeType initialization", ERR_GENERAL, kFreeTypeClass,
                         "LoadFromMemory", nullptr);
    m_library = library;
  }
  // The old face must be closed before its bytes are replaced, because FT_New_Memory_Face reads
  // from the caller's buffer without copying it. For the same reason m_fontBytes has to live as
  // long as the face.
  ReleaseFace();
  m_fontBytes = std::move(bytes);
  FT_Face face = nullptr;
  m_faceIndex = faceIndex;
  m_lastError = FT_New_Memory_Face(m_library, m_fontBytes.data.get(),
                                   static_cast<FT_Long>(m_fontBytes.size), faceIndex, &face);
  if (m_lastError == FT_Err_Unknown_File_Format) {
    m_logger->Error("Unknown font format");
    return false;
  }
  if (m_lastError != 0) {
    m_logger->Error("An error occured during creating Face from font data");
    return false;
  }
  // TrueType outlines ('glyf', /FontFile2) or CFF ones (/FontFile3); a Type 1 or bitmap face, or
  // CFF2, would make a font that readers cannot draw.
  FT_ULong length = 0;
  // With no buffer and a length of 0, FT_Load_Sfnt_Table only reports the table's size, so success
  // means that the table exists.
  const bool glyf = FT_IS_SFNT(face) && FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &length) == 0;
  length = 0;
  const bool cff = FT_IS_SFNT(face) && !glyf && FT_Load_Sfnt_Table(face, TTAG_CFF, 0, nullptr, &length) == 0;
  if (face->units_per_EM == 0 || (!glyf && !cff)) {
    // m_face is not set yet, so a refused face has to be closed here.
    FT_Done_Face(face);
    m_logger->Error("Font has no TrueType or CFF outlines");
    return false;
  }
  m_cff = cff;
  FT_Bool cidKeyed = 0;
  // The FreeType call fails for faces that are not CID-keyed, which counts as no.
  m_cidKeyed = cff && FT_Get_CID_Is_Internally_CID_Keyed(face, &cidKeyed) == 0 && cidKeyed;
  m_face = face;
  m_logger->Info("Font has been loaded");
  return true;
}

// Both BaseFont entries and the descriptor's FontName are taken from here, which keeps them equal.
// The tag appears only during FillSubsetType0Dictionary, as in "ABCDEF+Name".
std::wstring FreeTypeFacade::FontName() const {
  // A subset's names carry its tag (ISO 32000-1 9.9.2).
  return m_subset && m_face ? m_subset->tag + L"+" + FaceName() : FaceName();
}

// Tries the PostScript name, then family and style, then the fallback. Family "My Font" with style
// "Bold" gives "MyFontBold".
std::wstring FreeTypeFacade::FaceName() const {
  if (!m_face) return kFallbackFontName;
  const char* codeSet = nl_langinfo(CODESET);
  if (const char* ps = FT_Get_Postscript_Name(m_face)) {
    std::wstring name = StringUtils::MultiByte2WideChar(ps, codeSet);
    if (!name.empty()) return name;
  }
  // A PDF name has no blanks; family and style joined without them.
  std::string joined;
  for (const char* part : {m_face->family_name, m_face->style_name})
    if (part)
      for (const char* c = part; *c; ++c)
        if (*c != ' ') joined += *c;
  std::wstring name = StringUtils::MultiByte2WideChar(joined, codeSet);
  return name.empty() ? kFallbackFontName : name;
}

// Returns 0 when there is no face, no glyph or a code outside 32 bits. Symbol fonts keep their
// characters from U+F000 up, so with such a charmap 0x41 is looked up as 0xF041, and a code
// already in that range stays as it is. Other fonts use the charmap currently active in the face.
unsigned int FreeTypeFacade::GetGlyphId(int64_t code) {
  if (!m_face || code < 0 || code > 0xFFFFFFFFLL) return 0;
  for (int i = 0; i < m_face->num_charmaps; ++i) {
    FT_CharMap map = m_face->charmaps[i];
    if (map->encoding == FT_ENCODING_MS_SYMBOL) {
      FT_Set_Charmap(m_face, map);
      return FT_Get_Char_Index(m_face, static_cast<FT_ULong>(code) | 0xF000);
    }
  }
  return FT_Get_Char_Index(m_face, static_cast<FT_ULong>(code));
}

double FreeTypeFacade::GetGlyphWidth(unsigned int gid) {
  if (!m_face) return 0;
  // The unscaled advance as the glyph's load gives it, read from the metrics table alone
  // (loading every glyph's outline for it made most of the width table's time).
  FT_Fixed advance = 0;
  // FT_LOAD_NO_SCALE gives the advance in font units, so the result does not depend on the size
  // GetTextWidth last set on the face.
  if (FT_Get_Advance(m_face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP, &advance) != 0) return 0;
  return ToGlyphSpace(static_cast<double>(advance));
}

// Works with a library and face of its own and leaves the loaded font untouched. Returns true only
// for a glyph that renders as a BGRA bitmap with at least one pixel.
bool FreeTypeFacade::ColourGlyph(const SharedBytes& bytes, long faceIndex, unsigned int glyph, ColourBitmap* out) {
  FT_Library library = nullptr;
  if (!bytes.data || FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool made = false;
  if (FT_New_Memory_Face(library, bytes.data.get(), static_cast<FT_Long>(bytes.size), faceIndex, &face) == 0) {
    // The largest strike: the image is scaled down where it is drawn.
    int strike = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i)
      if (strike < 0 || face->available_sizes[i].y_ppem > face->available_sizes[strike].y_ppem) strike = i;
    // A strike is selected only when the font has any; a failed selection skips the load.
    if ((strike < 0 || FT_Select_Size(face, strike) == 0) && FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) == 0 &&
        face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      out->width = static_cast<int>(bitmap.width);
      out->height = static_cast<int>(bitmap.rows);
      out->rgb.resize(3 * static_cast<size_t>(bitmap.width) * bitmap.rows);
      out->alpha.resize(static_cast<size_t>(bitmap.width) * bitmap.rows);
      for (unsigned int y = 0; y < bitmap.rows; ++y) {
        // Rows are stepped by pitch and not by 4 * width, because a row may be padded; pitch is
        // signed, hence ptrdiff_t.
        const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        for (unsigned int x = 0; x < bitmap.width; ++x) {
          // Premultiplied BGRA: the colour divided back by its coverage.
          const unsigned char* p = row + 4 * x;
          // Alpha 128 with a stored blue of 64 gives (64 * 255 + 64) / 128 = 128; adding a / 2
          // rounds to nearest. Alpha 0 would divide by zero and gives black, and the cap handles a
          // colour stored larger than its alpha. The index 2 - c turns BGR into RGB.
          const unsigned int a = p[3];
          const size_t at = static_cast<size_t>(y) * bitmap.width + x;
          for (int c = 0; c < 3; ++c)
            out->rgb[3 * at + static_cast<size_t>(c)] =
                static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (p[2 - c] * 255u + a / 2) / a));
          out->alpha[at] = static_cast<unsigned char>(a);
        }
      }
      made = out->width > 0 && out->height > 0;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return made;
}

// A CID-keyed CFF font numbers its glyphs by its own CIDs, which can differ from the glyph index.
// For other fonts, or when the lookup fails, the glyph index itself is the CID.
unsigned int FreeTypeFacade::CidOf(unsigned int glyph) {
  FT_UInt cid = 0;
  if (m_cidKeyed && FT_Get_CID_From_Glyph_Index(m_face, glyph, &cid) == 0) return cid;
  return glyph;
}

unsigned int FreeTypeFacade::GlyphCount() const {
  return m_face ? static_cast<unsigned int>(m_face->num_glyphs) : 0;
}

// The result is in inches: the face is set to 1000 dpi, so one pixel is a thousandth of an inch.
// At 72 points an em is 1000 pixels, and an advance of half an em returns 0.5.
double FreeTypeFacade::GetTextWidth(const std::wstring& text, double size) {
  // Written as a negation so that a NaN size is refused too.
  if (text.empty() || !(size > 0))
    throw PDFException("Wrong arguments", ERR_BAD_ARGUMENT, kFreeTypeClass, "GetTextWidth", nullptr);
  if (!m_face)
    throw PDFException(
        "Font not loaded. Font has to be loaded into class instance in order to be able to get "
        "text width",
        ERR_GENERAL, kFreeTypeClass, "GetTextWidth", nullptr);
  // 26.6 points; beyond FreeType's range the size is capped.
  double points64 = std::min(size * 64.0, static_cast<double>(INT_MAX));
  const FT_F26Dot6 charSize = static_cast<FT_F26Dot6>(points64);
  // A layout measures every word at one size after another: the size is set (which runs the
  // font's own size program) and each glyph loaded (hinted) once per size.
  if (charSize != m_measuredSize) {
    m_measuredAdvances.clear();
    // Stays -1 if setting the size fails. The next call then tries again, and no advance is cached
    // under a size that was not set.
    m_measuredSize = -1;
    m_lastError = FT_Set_Char_Size(m_face, charSize, 0, 1000, 1000);
    if (m_lastError == 0) m_measuredSize = charSize;
  }
  const bool kerning = FT_HAS_KERNING(m_face);
  int64_t total = 0;
  unsigned int previous = 0;
  for (wchar_t c : text) {
    // The same lookup as the drawn text's CIDs go through; 0 (.notdef) where the face has none.
    unsigned int gid = GetGlyphId(static_cast<uint32_t>(c));
    // Kerning needs a real glyph on both sides, so none is applied at the start of the text or
    // next to .notdef.
    if (kerning && previous != 0 && gid != 0) {
      FT_Vector delta;
      if (FT_Get_Kerning(m_face, previous, gid, FT_KERNING_DEFAULT, &delta) == 0)
        total += FloorPixels(delta.x);
    }
    long advance = 0;
    const auto known = m_measuredAdvances.find(gid);
    if (known != m_measuredAdvances.end()) {
      // Failed loads are cached with their error, so a glyph that cannot be loaded is not tried
      // again at this size.
      m_lastError = known->second.first;
      advance = known->second.second;
    } else {
      m_lastError = FT_Load_Glyph(m_face, gid, FT_LOAD_DEFAULT);
      if (m_lastError == 0) advance = FloorPixels(m_face->glyph->advance.x);
      if (m_measuredSize >= 0) m_measuredAdvances.emplace(gid, std::make_pair(m_lastError, advance));
    }
    // A glyph that fails to load adds no advance and does not become the left side of the next
    // kerning pair.
    if (m_lastError != 0) continue;
    total += advance;
    previous = gid;
  }
  return static_cast<double>(total) / 1000.0;
}

// Checks the face for the whole chain below, since FillWidths reads m_face without a test of its
// own.
bool FreeTypeFacade::FillType0Dictionary(PDFFontType0* font) {
  if (!m_face) {
    m_logger->Error(
        "No font loaded. Font has to be loaded into class instance in order to be able to get "
        "text width");
    return false;
  }
  return FillFontType0(font);
}

// Entries are written as it goes, so a false result can leave the dictionary partly filled.
bool FreeTypeFacade::FillFontType0(PDFFontType0* font) {
  if (!font) {
    m_logger->Error("Invalid null argument");
    return false;
  }
  PDFFontCIDFont* cidFont = nullptr;
  try {
    font->SetBaseFont(FontName(), false);
    // Under Identity-H each two-byte code is used directly as the CID.
    font->SetEncoding(std::wstring(L"Identity-H"), true);
    // The array is attached while still empty; from then on the font owns it, and the later
    // handlers need to clean up only the reference and the CIDFont.
    PDFArray* descendants = new PDFArray();
    try {
      font->SetDescendantFonts(descendants, true);
    } catch (...) {
      delete descendants;
      throw;
    }
    // The CIDFont's class follows the outlines: CFF takes CIDFontType0, TrueType takes
    // CIDFontType2. The unique_ptr holds it until the document has accepted it.
    std::unique_ptr<PDFFontCIDFont> created;
    if (m_cff)
      created.reset(new PDFFontCIDFontType0(0, 0, nullptr));
    else
      created.reset(new PDFFontCIDFontType2(0, 0, nullptr));
    font->GetDoc()->CreateIndirectObj(created.get());
    cidFont = created.release();
    PDFReferenceObj* ref = PDFReferenceObj::CreateDirect(cidFont);
    try {
      descendants->Add(ref);
    } catch (...) {
      delete ref;
      // Taken out of the document before the delete, or the document would keep a pointer to a
      // freed object.
      font->GetDoc()->RemoveIndirectObj(cidFont);
      delete cidFont;
      throw;
    }
  } catch (const PDFException& e) {
    m_logger->Error(e.ToString());
    return false;
  }
  return FillFontCIDFont(cidFont);
}

bool FreeTypeFacade::FillFontCIDFontType2(PDFFontCIDFontType2* cidFont) { return FillFontCIDFont(cidFont); }

// Writes the entries kept in the CIDFont itself first, then creates the system info and the
// descriptor as indirect objects. Stops at the first step that fails.
bool FreeTypeFacade::FillFontCIDFont(PDFFontCIDFont* cidFont) {
  if (!cidFont) {
    m_logger->Error("Invalid null argument");
    return false;
  }
  try {
    cidFont->SetSubtype(m_cff ? L"CIDFontType0" : L"CIDFontType2", true);
    cidFont->SetBaseFont(FontName(), false);
    // Only a TrueType CIDFont has a CIDToGIDMap; a CFF one is left without it.
    if (auto* trueType = dynamic_cast<PDFFontCIDFontType2*>(cidFont)) {
      if (m_subset) {
        // The glyph of each code shown, 0 for the codes between them.
        std::vector<unsigned char> map;
        // Two bytes for each code from 0 to the highest one shown: a highest code of 5 needs 12
        // bytes. An empty subset map leaves the table empty, as rbegin() would have no entry to
        // read.
        if (!m_subset->codeGlyphs.empty()) map.resize(2 * (static_cast<size_t>(m_subset->codeGlyphs.rbegin()->first) + 1));
        for (const auto& entry : m_subset->codeGlyphs) {
          // High byte first, as the PDF map requires: code 3 with glyph 0x0102 puts 01 at byte 6
          // and 02 at byte 7.
          map[2 * entry.first] = static_cast<unsigned char>(entry.second >> 8);
          map[2 * entry.first + 1] = static_cast<unsigned char>(entry.second);
        }
        trueType->SetCIDToGIDMap(map, false);
      } else {
        // With the whole font embedded, the CID is already the glyph index.
        trueType->SetCIDToGIDMap(std::wstring(L"Identity"), true);
      }
    }
    if (!FillWidths(cidFont)) return false;

    PDFDoc* doc = cidFont->GetDoc();
    // The unique_ptr keeps the object until the reference to it is stored. If that fails, the
    // object leaves the document first and is then deleted during unwinding.
    std::unique_ptr<PDFFontCIDSystemInfo> info(new PDFFontCIDSystemInfo(0, 0, nullptr));
    doc->CreateIndirectObj(info.get());
    PDFReferenceObj* infoRef = PDFReferenceObj::CreateDirect(info.get());
    try {
      cidFont->SetCIDSystemInfo(infoRef, true);
    } catch (...) {
      delete infoRef;
      doc->RemoveIndirectObj(info.get());
      throw;  // info is deleted by its owner
    }
    PDFFontCIDSystemInfo* infoObj = info.release();
    if (!FillFontCIDSystemInfo(infoObj)) return false;

    // Same ownership steps as for the system info: released only once the CIDFont refers to it.
    std::unique_ptr<PDFFontDescriptor> descriptor(new PDFFontDescriptor(0, 0, nullptr));
    doc->CreateIndirectObj(descriptor.get());
    PDFReferenceObj* descriptorRef = PDFReferenceObj::CreateDirect(descriptor.get());
    try {
      cidFont->SetFontDescriptor(descriptorRef, true);
    } catch (...) {
      delete descriptorRef;
      doc->RemoveIndirectObj(descriptor.get());
      throw;
    }
    return FillFontDescriptor(descriptor.release());
  } catch (const PDFException& e) {
    m_logger->Error(e.ToString());
    return false;
  }
}

bool FreeTypeFacade::FillFontCIDSystemInfo(PDFFontCIDSystemInfo* info) {
  if (!info) {
    m_logger->Error("Invalid null argument");
    return false;
  }
  try {
    // Adobe-Identity-0 names no real character collection, which fits CIDs that are merely codes
    // or glyph indexes.
    info->SetRegistry("Adobe", false);
    info->SetOrdering("Identity", false);
    info->SetSupplement(0, false);
    return true;
  } catch (const PDFException& e) {
    m_logger->Error(e.ToString());
    return false;
  }
}

// Metrics are scaled to thousandths of an em, while the italic angle stays in degrees.
bool FreeTypeFacade::FillFontDescriptor(PDFFontDescriptor* descriptor) {
  if (!descriptor) {
    m_logger->Error("Invalid null argument");
    return false;
  }
  if (!m_face) {
    m_logger->Error("No font loaded");
    return false;
  }
  try {
    descriptor->SetFontName(FontName(), true);
    descriptor->SetFlags(32, true);  // ISO 32000-1 9.8.2: nonsymbolic
    descriptor->SetFontBBox(ToGlyphSpace(static_cast<double>(m_face->bbox.xMin)),
                            ToGlyphSpace(static_cast<double>(m_face->bbox.yMin)),
                            ToGlyphSpace(static_cast<double>(m_face->bbox.xMax)),
                            ToGlyphSpace(static_cast<double>(m_face->bbox.yMax)), true);
    // 16.16 fixed point to whole degrees (toward zero); 0 without a "post" table.
    int italicAngle = 0;
    // An angle of -12.5 degrees is stored as -819200, and the division gives -12.
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_POST)))
      italicAngle = static_cast<int>(post->italicAngle / 65536);
    descriptor->SetItalicAngle(italicAngle, true);
    descriptor->SetAscent(ToGlyphSpace(m_face->ascender), false);
    descriptor->SetDescent(ToGlyphSpace(m_face->descender), false);
    descriptor->SetCapHeight(ToGlyphSpace(m_face->ascender), false);
    descriptor->SetStemV(1, false);
    if (m_subset) {
      // The subset belongs to the caller and is const, so its bytes are copied once here; the copy
      // is then moved into the shared buffer.
      std::vector<unsigned char> bytes = m_subset->bytes;
      if (m_cff)
        descriptor->SetFontFile3(SharedBytes::Of(std::move(bytes)), false);
      else
        descriptor->SetFontFile2(SharedBytes::Of(std::move(bytes)), false);
    } else {
      descriptor->SetFontFile2(m_fontBytes, false);
    }
    return true;
  } catch (const PDFException& e) {
    m_logger->Error(e.ToString());
    return false;
  }
}

// Builds the W array anew and sets DW. Subset widths are keyed by code, whole-font widths by glyph
// index.
bool FreeTypeFacade::FillWidths(PDFFontCIDFont* cidFont) {
  if (!cidFont) {
    m_logger->Error("Invalid null argument");
    return false;
  }
  PDFArray* w = new PDFArray();
  try {
    // Attached before it is filled, so the CIDFont owns it if a later step throws.
    cidFont->SetW(w, true);
  } catch (...) {
    delete w;
    throw;
  }
  // A code without a glyph draws .notdef, at its own advance (not 0 nor the default 1000).
  const double notdef = GetGlyphWidth(0);
  // DW is a whole number: a .notdef advance of 1229 units at 2048 per em is 600.098 and becomes
  // 600.
  cidFont->SetDW(PDFInteger::CreateDirect(static_cast<int>(std::lround(notdef))), true);
  if (m_subset) {
    // Runs over each group of consecutive codes.
    const std::map<unsigned int, unsigned int>& glyphs = m_subset->codeGlyphs;
    std::map<unsigned int, double> widths;
    for (const auto& entry : glyphs) widths[entry.first] = GetGlyphWidth(entry.second);
    // Codes 32, 33 and 65 make the groups 32-33 and 65. AppendRuns asks for every code between its
    // bounds, and widths.at throws for a missing one, so a group must have no gaps. Codes in the
    // gaps fall back to DW.
    for (auto at = widths.begin(); at != widths.end();) {
      auto end = at;
      while (std::next(end) != widths.end() && std::next(end)->first == end->first + 1) ++end;
      AppendRuns(w, [&widths](int c) { return widths.at(static_cast<unsigned int>(c)); },
                 static_cast<int>(at->first), static_cast<int>(end->first));
      at = std::next(end);
    }
    return true;
  }
  // Every glyph of the whole font, its number the CID; the runs ask in ascending order, most twice.
  const int glyphs = static_cast<int>(std::min<FT_Long>(m_face->num_glyphs, kCodeCount));
  if (glyphs <= 0) return true;
  // AppendRuns asks for the CID that ends a run and then again when that CID starts the next;
  // remembering the last answer saves the second FreeType call.
  int last = -1;
  double lastWidth = 0;
  AppendRuns(
      w,
      [&](int c) {
        if (c != last) {
          lastWidth = GetGlyphWidth(static_cast<unsigned int>(c));
          last = c;
        }
        return lastWidth;
      },
      0, glyphs - 1);
  return true;
}

// Gives a wholly embedded TrueType font further codes, each mapped to a glyph of choice. The map
// and the widths are rebuilt on each call, so extra must also contain the codes added earlier, or
// they lose their glyphs. Nothing to add counts as success.
bool FreeTypeFacade::AddCodes(PDFFontCIDFontType2* cidFont, const std::map<unsigned int, unsigned int>& extra) {
  if (!cidFont || !m_face || extra.empty()) return cidFont != nullptr;
  try {
    const size_t glyphs = static_cast<size_t>(std::min<FT_Long>(m_face->num_glyphs, kCodeCount));
    // Covers all glyphs and the highest extra code: 1000 glyphs and code 57344 need 2 * 57345 =
    // 114690 bytes. Codes in between stay 0, which is .notdef.
    std::vector<unsigned char> map(2 * (std::max<size_t>(glyphs, extra.rbegin()->first + 1)));
    for (size_t c = 0; c < glyphs; ++c) {
      map[2 * c] = static_cast<unsigned char>(c >> 8);
      map[2 * c + 1] = static_cast<unsigned char>(c);
    }
    std::map<unsigned int, double> widths;
    for (const auto& entry : extra) {
      // Written after the identity entries, so an extra code below the glyph count takes the place
      // of that entry.
      map[2 * entry.first] = static_cast<unsigned char>(entry.second >> 8);
      map[2 * entry.first + 1] = static_cast<unsigned char>(entry.second);
      widths[entry.first] = GetGlyphWidth(entry.second);
    }
    // This table replaces the name Identity that FillFontCIDFont had set.
    cidFont->SetCIDToGIDMap(map, false);
    // The glyphs' widths again (a later text may add codes), then those of the codes.
    if (!FillWidths(cidFont)) return false;
    PDFArray* w = cidFont->GetW();
    if (!w) return false;
    for (auto at = widths.begin(); at != widths.end();) {
      auto end = at;
      while (std::next(end) != widths.end() && std::next(end)->first == end->first + 1) ++end;
      // A run of its own: the array before it may end in a list of the whole font's last CIDs.
      Append(w, PDFInteger::CreateDirect(static_cast<int>(at->first)));
      PDFArray* list = new PDFArray();
      Append(w, list);
      // The end is inclusive: codes 60000 and 60001 with widths 500 and 1000 give "60000 [500
      // 1000]".
      for (auto c = at;; ++c) {
        Append(list, PDFReal::CreateDirect(c->second));
        if (c == end) break;
      }
      at = std::next(end);
    }
    return true;
  } catch (const PDFException& e) {
    m_logger->Error(e.ToString());
    return false;
  }
}

// The vector is indexed by CID and not from low, so it needs at least high + 1 elements; the
// access is unchecked. Nothing is added when low > high.
void FreeTypeFacade::AppendWidthRuns(PDFArray* w, const std::vector<double>& widths, int low,
                                     int high) {
  AppendRuns(w, [&widths](int c) { return widths[c]; }, low, high);
}

// The tag depends only on the codes and their glyphs, and the map's sorted order makes equal maps
// give equal tags. The multiplication wraps at 64 bits, which is well defined for unsigned values.
std::wstring FreeTypeFacade::SubsetTag(const std::map<unsigned int, unsigned int>& codeGlyphs) {
  uint64_t hash = 1469598103934665603ULL;
  for (const auto& entry : codeGlyphs)
    for (uint64_t part : {static_cast<uint64_t>(entry.first), static_cast<uint64_t>(entry.second)})
      hash = (hash ^ part) * 1099511628211ULL;
  std::wstring tag;
  // Six base-26 digits, lowest first: a hash of 27 would give "BBAAAA".
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<wchar_t>(L'A' + hash % 26);
  return tag;
}

// Refuses a missing face or an empty subset before anything is written to the font.
bool FreeTypeFacade::FillSubsetType0Dictionary(PDFFontType0* font, const Subset& subset) {
  if (!m_face) {
    m_logger->Error("No font loaded");
    return false;
  }
  if (subset.bytes.empty()) {
    m_logger->Error("The font's subset could not be made");
    return false;
  }
  // Borrowed for this call only; the fill methods and FontName read it to describe the subset.
  m_subset = &subset;
  const bool filled = FillType0Dictionary(font);
  // Cleared so that later names and fills describe the whole font again.
  m_subset = nullptr;
  return filled;
}

// Lists only the codes shown, each with its full text, so one glyph can stand for several
// characters: code 5 for "fi" becomes "<0005> <00660069>".
std::vector<unsigned char> FreeTypeFacade::ShownCodesCMap(const std::map<unsigned int, std::u32string>& shown) {
  std::string text =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n"
      "<< /Registry (Adobe)\n/Ordering (UCS)\n/Supplement 0\n>> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n"
      "<0000> <FFFF>\nendcodespacerange\n";
  char hex[16];
  // At most 100 entries per bfchar block, a destination of at most 512 bytes (Adobe TN 5411).
  for (auto at = shown.begin(); at != shown.end();) {
    // Entries are collected apart because their number has to be written before them.
    std::string block;
    size_t count = 0;
    for (; at != shown.end() && count < 100; ++at) {
      std::string destination;
      for (char32_t c : at->second) {
        uint32_t u = static_cast<uint32_t>(c);
        // Lone surrogates and values above 10FFFF have no valid UTF-16 form and become U+FFFD.
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
        if (u > 0xFFFF) {
          // Characters above FFFF are written as a surrogate pair: 1F600 leaves F600, which gives
          // D83D and DE00.
          u -= 0x10000;
          std::snprintf(hex, sizeof(hex), "%04X%04X", 0xD800 + (u >> 10), 0xDC00 + (u & 0x3FF));
        } else {
          std::snprintf(hex, sizeof(hex), "%04X", u);
        }
        // 1024 hex digits are 512 bytes. The test takes a whole character at a time, so a
        // surrogate pair is not cut in half.
        if (destination.size() + std::strlen(hex) > 1024) break;
        destination += hex;
      }
      // A code without text gets no entry and does not count toward the 100.
      if (destination.empty()) continue;
      std::snprintf(hex, sizeof(hex), "<%04X> <", at->first);
      block += hex + destination + ">\n";
      ++count;
    }
    // The count is 0 when the remaining codes all lacked text; no empty block is written then.
    if (count > 0) text += std::to_string(count) + " beginbfchar\n" + block + "endbfchar\n";
  }
  text += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Maps each two-byte code to the same Unicode value, so it suits text whose codes are themselves
// UTF-16 units. Previous content of out is dropped.
bool FreeTypeFacade::CreateToUnicodeCMap(std::vector<unsigned char>& out) {
  out.clear();
  // 256 ranges of 256 codes, because the codes of one bfrange may differ only in their last byte.
  // Range 1 runs from 0100 to 01FF.
  std::vector<TBFRange> ranges(kCodeCount / 256);
  for (size_t r = 0; r < ranges.size(); ++r) {
    ranges[r].first = static_cast<int32_t>(r * 256);
    for (int32_t c = 0; c < 256; ++c) ranges[r].destinations.push_back(ranges[r].first + c);
  }
  std::string text =
      "/CIDInit /ProcSet findresource begin\n10000 dict begin\nbegincmap\n/CIDSystemInfo\n"
      "<< /Registry (Adobe)\n/Ordering (UCS)\n/Supplement 0\n>> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n"
      "<0000> <FFFF>\nendcodespacerange\n";
  char hex[8];
  // At most 100 entries per bfrange block (Adobe TN 5411); blocks of 99.
  for (size_t block = 0; block < ranges.size(); block += 99) {
    // The 256 ranges fall into blocks of 99, 99 and 58.
    size_t count = std::min<size_t>(99, ranges.size() - block);
    text += std::to_string(count) + " beginbfrange\n";
    for (size_t r = block; r < block + count; ++r) {
      const TBFRange& range = ranges[r];
      std::snprintf(hex, sizeof(hex), "%04X", static_cast<unsigned>(range.first));
      text += std::string("<") + hex + "> <";
      std::snprintf(hex, sizeof(hex), "%04X",
                    static_cast<unsigned>(range.first + range.destinations.size() - 1));
      text += std::string(hex) + "> [ ";
      for (int32_t d : range.destinations) {
        std::snprintf(hex, sizeof(hex), "%04X", static_cast<unsigned>(d));
        text += std::string("<") + hex + "> ";
      }
      text += "]\n";
    }
    text += "endbfrange\n";
  }
  text += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  out.assign(text.begin(), text.end());
  return true;
}

}  // namespace JVOPDFCoreLib
