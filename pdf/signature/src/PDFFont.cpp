/*
 * Builds, checks and fills the font dictionaries for embedded text: the Type0 font, its CIDFont,
 * the CIDSystemInfo and the descriptor that holds the font program. A Type0 font is loaded first,
 * then hands out codes as text is shown, and at the end FinishShownText writes the missing font
 * data and the /ToUnicode map for itself and its fallback fonts. Setters test that the object may
 * be changed, and the VerifyDictEntry methods ask their base class before applying their own
 * rules. Large compressed streams go through a cache that the threads of the process share.
 */
#include "jvo/pdf/PDFFont.h"

#include "InstalledFonts.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "jvo/pdf/CryptHash.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

namespace {

// The editability test of a setter and, for setters that make objects of the
// document, the document test.
void RequireSettable(PDFObj* obj, const char* cls, const char* method, bool needsDoc) {
  if (!obj->isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, cls, method, nullptr);
  if (needsDoc && !obj->GetDoc())
    throw PDFException("Parent doc not set", ERR_GENERAL, cls, method, nullptr);
}

// Stores a value object; it is deleted when the entry rules refuse it.
void StoreEntry(PDFDictionary* dict, const std::wstring& key, PDFObj* value, bool deleteReplaced) {
  try {
    dict->SetDictEntry(key, value, deleteReplaced);
  } catch (...) {
    // The dictionary has not taken the value, so without this a refused entry would leak.
    delete value;
    throw;
  }
}

// Compressed font streams of the process, for the next signature with the same font: the font
// program (and its CID map) of a font file come out the same every time, and compressing them is
// most of the work of a visible appearance. Found by the SHA-256 of the bytes themselves, so that
// a font file changed under the same name (or a file of the same size and time) is never
// mistaken for the one compressed before; hashing the bytes costs far less than compressing them.
class PackedFontStreams {
 public:
  using Packed = SharedBytes;
  using Digest = std::array<unsigned char, 32>;

  // The static is initialised once even when threads race for it. As the object is not destroyed,
  // code that still runs while the process exits can use it.
  static PackedFontStreams& Instance() {
    static PackedFontStreams* cache = new PackedFontStreams();  // kept for the process's life
    return *cache;
  }
  // Streams smaller than this are compressed every time.
  static constexpr size_t kSmallest = 16 * 1024;

  // False when the bytes cannot be hashed (then nothing is kept).
  static bool DigestOf(const unsigned char* plain, size_t size, Digest& digest) {
    try {
      CryptHash hash(CryptHash::cptHashSHA256);
      hash.Update(plain, size);
      std::vector<unsigned char> out;
      // The length is checked before the copy, because the array holds exactly 32 bytes and a
      // longer result would be written past its end.
      if (hash.Finish(out) != static_cast<int>(digest.size())) return false;
      std::copy(out.begin(), out.end(), digest.begin());
      return true;
    } catch (const PDFException&) {
      return false;
    }
  }
  // Null data in the result means nothing was found. A hit shares the bytes with the entry, so it
  // stays usable after the entry has been pushed out.
  Packed Find(const std::wstring& key, const Digest& digest, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
      if (e.key == key && e.size == size && e.digest == digest) return e.packed;
    return Packed();
  }
  // The bytes kept for these streams from now on: those another thread kept meanwhile for the
  // same bytes (both documents then share them, and no copy pushes out another font), else packed.
  Packed Keep(const std::wstring& key, const Digest& digest, size_t size, Packed packed) {
    // Compression runs between Find and Keep without the lock, so another thread may have stored
    // the same bytes by now; hence the second search.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
      if (e.key == key && e.size == size && e.digest == digest) return e.packed;
    // The streams of the last two fonts (each font has a program and a map).
    if (m_entries.size() >= 4) m_entries.pop_front();
    // Age counts from insertion, and a hit in Find does not renew it. With two fonts of two
    // streams each the cache is full; the first stream of a third font drops the oldest entry, its
    // second stream the next oldest.
    m_entries.push_back({key, digest, size, packed});
    return packed;
  }

 private:
  // The digest and the size are those of the plain bytes, not of the packed ones. The key is the
  // dictionary key the stream is stored under, so equal bytes under two keys make two entries.
  struct Entry {
    std::wstring key;
    Digest digest;
    size_t size;
    Packed packed;
  };
  // Guards m_entries; both Find and Keep hold it for their whole search.
  std::mutex m_mutex;
  std::deque<Entry> m_entries;
};

// Set while a subset's streams are written: they serve one signature only, and kept they would
// push the whole fonts' streams out of the cache.
thread_local bool t_fontStreamsOfASubset = false;

// The embedded-stream protocol of the font classes: the stream under key
// (reused when asked and present, else a new indirect stream of the
// document), its /DecodeParms dropped when asked, the bytes stored through
// FlateDecode, /Length1 when asked, and a fresh reference under key.
void SetEmbeddedStream(PDFDictionary* dict, const std::wstring& key, const unsigned char* bytes,
                       size_t size, bool reuse, bool dropDecodeParms, bool setLength1) {
  // The callers have run RequireSettable with needsDoc set, so the document is not null here.
  PDFDoc* doc = dict->GetDoc();
  PDFStreamContent* stream = nullptr;
  // The type is tested first because the entry may hold a name instead, such as /Identity for a
  // CID map; then a new stream is made.
  if (reuse && PDFObjHelper::IsTypeof<PDFStreamContent>(dict->GetDictEntry(key), doc, 0))
    stream = dict->GetDictEntryResolved<PDFStreamContent>(key);
  // A new stream, without /DecodeParms, holds exactly the compressed bytes: those of an earlier
  // signature of the process serve again.
  PackedFontStreams::Digest digest{};
  // The digest comes last, so bytes that fail a cheaper test are not hashed. A stream of 16384
  // bytes qualifies, one of 16383 does not. When hashing fails, the bytes are simply compressed
  // without the cache.
  const bool fresh = !stream && dropDecodeParms && !t_fontStreamsOfASubset &&
                     size >= PackedFontStreams::kSmallest &&
                     PackedFontStreams::DigestOf(bytes, size, digest);
  if (!stream) {
    // The unique_ptr frees the stream if the document cannot register it, and lets go only after
    // the registration.
    std::unique_ptr<PDFStreamContent> created(new PDFStreamContent(0, 0, nullptr));
    doc->CreateIndirectObj(created.get());
    stream = created.release();
  }
  // Parameters left on a reused stream, a predictor for instance, would make readers decode the
  // new bytes wrongly.
  if (dropDecodeParms) stream->Delete(L"DecodeParms");
  stream->SetFilter(L"FlateDecode", true);
  if (fresh) {
    // The stream and the kept copy share the compressed bytes (as SetDecodedData would make
    // them: FlateDecode without parameters).
    PackedFontStreams::Packed packed = PackedFontStreams::Instance().Find(key, digest, size);
    if (!packed.data) {
      // The result of Keep is used, not the bytes just compressed: it may be the copy another
      // thread stored first.
      packed = PackedFontStreams::Instance().Keep(key, digest, size, FlateDecodeFilter::CompressShared(bytes, size));
    }
    stream->SetData(packed);
  } else {
    stream->SetDecodedData(bytes, size, doc);
  }
  // /Length1 is the size before compression: a font of 200000 bytes packed into 120000 gets
  // 200000.
  if (setLength1) stream->SetDictEntry<PDFInteger, int>(L"Length1", static_cast<int>(size), true);
  StoreEntry(dict, key, PDFReferenceObj::CreateDirect(stream), true);
}

// Reads the bytes in the code set of the current locale, so the result for text outside ASCII
// depends on the locale the process has set.
std::wstring LocaleToWide(const std::string& text) {
  return StringUtils::MultiByte2WideChar(text, nl_langinfo(CODESET));
}

}  // namespace

// ----------------------------------------------------------------- PDFFont

PDFFont::PDFFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token), m_logger(new Logger(L"JVOPDFCore.PDFont")) {
  // Sets the entries of PDFFont only. While this constructor runs the object is not yet of its
  // derived class, so PDFFontType0 sets its own fixed entries in its own constructor.
  PDFFont::CreateImmutableDictObjs();
}

PDFFont::PDFFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                 unsigned int generationNumber, bool isInObjectStream, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_logger(new Logger(L"JVOPDFCore.PDFont")) {
  PDFFont::CreateImmutableDictObjs();
}

// The copied dictionary is left to the base class, and the fixed entries are not created again.
// The copy gets a logger of its own.
PDFFont::PDFFont(const PDFFont& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFont")) {}

PDFFont::~PDFFont() = default;

PDFObj* PDFFont::MakeCopy() { return new PDFFont(*this); }

void PDFFont::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
}

// Keys not named here pass, and derived classes narrow them after calling this. /Subtype, for
// example, may be any name here, but only Type0 in PDFFontType0.
bool PDFFont::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"Font");
  if (key == L"Subtype" || key == L"BaseFont") return IsEntryOfType<PDFName>(value);
  return true;
}

bool PDFFont::VerifyDict(const Entries& entries) {
  // The keys first: most dictionaries are refused by them, before any entry is resolved.
  return HasKeys(entries, {L"Type", L"Subtype", L"BaseFont"}) && PDFDictionary::VerifyDict(entries);
}

// Lists the same keys as VerifyDict above; a key added to one belongs in the other too.
bool PDFFont::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"Subtype" || key == L"BaseFont";
}

PDFFont* PDFFont::ResolvePDFFont(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFont>(obj, doc, 0, true);
}

void PDFFont::SetSubtype(const std::wstring& subtype, bool deleteReplaced) {
  RequireSettable(this, "PDFFont", "SetSubtype", true);
  StoreEntry(this, L"Subtype", PDFName::CreateDirect(subtype), deleteReplaced);
}

void PDFFont::SetBaseFont(const std::wstring& baseFont, bool deleteReplaced) {
  RequireSettable(this, "PDFFont", "SetBaseFont", true);
  StoreEntry(this, L"BaseFont", PDFName::CreateDirect(baseFont), deleteReplaced);
}

PDFName* PDFFont::GetType() { return GetDictEntryResolved<PDFName>(L"Type"); }
PDFName* PDFFont::GetSubtype() { return GetDictEntryResolved<PDFName>(L"Subtype"); }
PDFName* PDFFont::GetBaseFont() { return GetDictEntryResolved<PDFName>(L"BaseFont"); }

// ------------------------------------------------------------ PDFFontType0

PDFFontType0::PDFFontType0(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFFont(byteOffset, byteSize, token), m_type0Logger(new Logger(L"JVOPDFCore.PDFFontType0")) {
  PDFFontType0::CreateImmutableDictObjs();
}

PDFFontType0::PDFFontType0(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                           unsigned int generationNumber, bool isInObjectStream, PDFToken* token)
    : PDFFont(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_type0Logger(new Logger(L"JVOPDFCore.PDFFontType0")) {
  PDFFontType0::CreateImmutableDictObjs();
}

// Copies the dictionary part only. The face, the facade, the codes handed out and the fallback
// list start afresh, so a copy has to load a font before it can measure or show text.
PDFFontType0::PDFFontType0(const PDFFontType0& other)
    : PDFFont(other), m_type0Logger(new Logger(L"JVOPDFCore.PDFFontType0")) {}

PDFFontType0::~PDFFontType0() = default;

PDFObj* PDFFontType0::MakeCopy() { return new PDFFontType0(*this); }

void PDFFontType0::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::CreateDirect(L"Type0"), true);
}

// /Encoding may be the name of a predefined CMap or a stream with one of its own, which is why
// there are two SetEncoding overloads.
bool PDFFontType0::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFont::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Type0");
  if (key == L"Encoding") return IsEntryOfType<PDFName>(value) || IsEntryOfType<PDFStreamContent>(value);
  if (key == L"DescendantFonts") return IsEntryOfType<PDFArray>(value);
  if (key == L"ToUnicode") return IsEntryOfType<PDFStreamContent>(value);
  return true;
}

// The two keys that mark a Type0 font are looked for first, so other fonts are refused before the
// base class does its checks.
bool PDFFontType0::VerifyDict(const Entries& entries) {
  return HasKeys(entries, {L"Encoding", L"DescendantFonts"}) && PDFFont::VerifyDict(entries);
}

bool PDFFontType0::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFFont::VerifyIsEntryMandatory(key) || key == L"Encoding" || key == L"DescendantFonts";
}

PDFFontType0* PDFFontType0::ResolvePDFFontType0(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontType0>(obj, doc, 0, true);
}

// Tries what loading and finishing will need and returns the reason for the first failure, or an
// empty string when the font can be used. It works on local objects and leaves the fonts of a
// document alone.
std::string PDFFontType0::Unusable(const SharedBytes& bytes) {
  std::string why;
  const std::shared_ptr<const FontFace> face = FontFace::Open(bytes, 0, std::string(), &why);
  if (!face) return why;
  if (face->Kind() == FontFace::Outlines::kColourBitmap) return "its glyphs are colour bitmaps, not outlines";
  // What embedding takes: glyphs for characters, and a subset of the face (a CFF face or one of
  // a collection travels as one, a TrueType font as one where it draws none of the text).
  if (!face->MapsCharacters()) return "its character map is damaged or maps no character";
  FreeTypeFacade facade;
  if (!facade.LoadFromMemory(bytes, 0)) return "FreeType cannot open it";
  // A trial run of the call FinishShownText makes, with no glyphs asked for, so that damaged
  // tables show up before any text is laid out.
  if (SubsetFace(*face, std::set<unsigned int>(), !facade.CidKeyed()).empty())
    return "no subset of it can be made (its tables are damaged)";
  return std::string();
}

// Meant for a font that is complete at once: a single TrueType font gets its dictionary filled
// during the call.
bool PDFFontType0::LoadFromMemory(SharedBytes bytes) { return Load(std::move(bytes), false); }

// Puts off filling a whole TrueType font until FinishShownText knows whether any of its glyphs
// were shown.
bool PDFFontType0::LoadForText(SharedBytes bytes) { return Load(std::move(bytes), true); }

// Opens the bytes twice, as a FontFace for glyph lookup and subsets and in the FreeType facade for
// widths and dictionaries. Both are needed for success. A PDFException on the way gives false,
// other exceptions pass through.
bool PDFFontType0::Load(SharedBytes bytes, bool forText) {
  if (!isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, "PDFFontType0", "LoadFromMemory",
                       nullptr);
  bool loaded = false;
  try {
    // Filling fails without a face; with empty data the previous face stays and fills.
    if (bytes.data && bytes.size > 0) {
      std::string why;
      m_face = FontFace::Open(bytes, 0, std::string(), &why);
      if (!m_face || m_face->Kind() == FontFace::Outlines::kColourBitmap) {
        // A colour bitmap face does open, so it has to be dropped here explicitly. The reason is
        // empty in that case, which is why the message supplies its own.
        m_face.reset();
        m_type0Logger->Error("The font cannot draw text: " + (why.empty() ? std::string("colour bitmap glyphs") : why));
      }
    }
    // Has to be read before the bytes are moved away on the next line. The size test keeps memcmp
    // from reading past a file shorter than the four-byte tag, with which font collections begin.
    const bool collection = bytes.size >= 4 && std::memcmp(bytes.data.get(), "ttcf", 4) == 0;
    m_facade.LoadFromMemory(std::move(bytes));
    // When FreeType has a face but m_face is null, neither branch runs and loaded stays false.
    // That is how a font refused above ends up as not loaded.
    if (m_face && m_facade.HasFace()) {
      // A TrueType font file travels whole; CFF outlines and a collection's face as a subset.
      m_whole = !m_facade.IsCff() && !collection;
      m_wholeIfShown = m_whole && forText;
      // Only a whole font loaded outside of text is filled now. In the other cases the load counts
      // as done and the dictionary is written by FinishShownText.
      loaded = m_whole && !forText ? m_facade.FillType0Dictionary(this) : true;
      // Extra codes start just past the glyph numbers: with 3000 glyphs, numbered 0 to 2999, the
      // first one is 3000.
      m_nextCode = m_facade.GlyphCount();
    } else if (!m_facade.HasFace()) {
      loaded = m_facade.FillType0Dictionary(this);  // logs that no font is loaded
    }
    SetDirtyInternal();
  } catch (const PDFException&) {
    loaded = false;
  }
  // GetTextWidth and FinishShownText go by this flag, so a failed load blocks the one and is
  // skipped by the other.
  m_loaded = loaded;
  return loaded;
}

// Loads a face that is already open, for a fallback font. The index matters for collections, where
// several faces share the same bytes. As m_whole is false, FinishShownText embeds it as a subset;
// no dictionary is filled here.
bool PDFFontType0::LoadSubsetFace(const std::shared_ptr<const FontFace>& face) {
  if (!m_facade.LoadFromMemory(face->Bytes(), static_cast<long>(face->Index()))) return false;
  m_face = face;
  m_whole = false;
  m_loaded = true;
  m_nextCode = m_facade.GlyphCount();
  return true;
}

double PDFFontType0::GetTextWidth(const std::wstring& text, double size) {
  if (!m_loaded)
    throw PDFException("Font not loaded", ERR_GENERAL, "PDFFontType0", "GetTextWidth", nullptr);
  return m_facade.GetTextWidth(text, size);
}

// Returns the font that draws from this face: this one, a fallback made earlier, or a new
// fallback. Null means the face cannot be embedded and the caller has to draw its glyphs some
// other way. A new fallback needs this font to belong to a document.
PDFFontType0* PDFFontType0::FontFor(const std::shared_ptr<const FontFace>& face) {
  if (!face || face->Kind() == FontFace::Outlines::kColourBitmap) return nullptr;
  // Faces are the same when they share the very same bytes in memory and the same index. Equal
  // contents at two addresses count as two faces, and so do two faces of one collection.
  auto same = [&face](const std::shared_ptr<const FontFace>& other) {
    return other && other->Bytes().data == face->Bytes().data && other->Index() == face->Index();
  };
  if (same(m_face)) return this;
  for (PDFFontType0* fallback : m_fallbacks)
    if (same(fallback->m_face)) return fallback;
  std::unique_ptr<PDFFontType0> font(new PDFFontType0(0, 0, nullptr));
  // Loading comes before the object is registered, so a face FreeType cannot open leaves no unused
  // font object in the document.
  if (!font->LoadSubsetFace(face)) {
    m_type0Logger->Warn("FreeType cannot open " + face->File() + "; its glyphs are drawn as outlines");
    return nullptr;
  }
  GetDoc()->CreateIndirectObj(font.get());
  m_type0Logger->Info("Characters the signature font lacks are drawn from " + face->File());
  // The list holds plain pointers, so the font is released from the unique_ptr once the document
  // has registered it.
  m_fallbacks.push_back(font.release());
  return m_fallbacks.back();
}

// Gives each pair of glyph and text a code, since /ToUnicode can hold only one text per code. In a
// TrueType font of 3000 glyphs, glyph 36 first shown for one text gets code 36; shown again for
// another text it gets code 3000. The flag exact tells whether the returned code stands for the
// text asked for.
unsigned int PDFFontType0::Code(unsigned int glyph, const std::u32string& text, bool* exact) {
  *exact = true;
  const auto key = std::make_pair(glyph, text);
  const auto known = m_codes.find(key);
  // Pairs are stored only once they have a code that stands for their text, so exact is rightly
  // still true here.
  if (known != m_codes.end()) return known->second;
  // The glyph's own number (its CID in a CID-keyed CFF face), unless it stands for another text.
  unsigned int code = m_facade.IsCff() ? m_facade.CidOf(glyph) : glyph;
  const auto taken = m_shown.find(code);
  if (taken != m_shown.end()) {
    while (!m_facade.IsCff() && m_nextCode <= 0xFFFF && m_shown.count(m_nextCode)) ++m_nextCode;
    // Codes are two bytes long, so 0xFFFF is the last one. With CFF outlines the code is the CID
    // that picks the glyph, so a spare number cannot be given to the same glyph.
    if (m_facade.IsCff() || m_nextCode > 0xFFFF) {
      // No code of its own: the glyph's own one, whose /ToUnicode keeps its first text.
      *exact = taken->second.text == text;
      // Returns without recording the pair, so the entry of the first text stays as it is and a
      // later call for this pair arrives here again.
      return code;
    }
    code = m_nextCode++;
  }
  // The two maps mirror each other: m_shown leads from a code to its glyph and text for writing
  // the font, m_codes from the pair to its code for reuse. Both must be filled together.
  m_shown[code] = Shown{glyph, text};
  m_codes.emplace(key, code);
  return code;
}

// Finds a code that draws the blank of the space character but stands for the given text in
// /ToUnicode, so that text can be found without being visibly drawn by this font. Fails without a
// space glyph (0 is .notdef), for CFF outlines, which have no spare codes, and for empty text.
bool PDFFontType0::CarrierCode(const std::u32string& text, unsigned int* code) {
  const unsigned int blank = m_face ? m_face->Glyph(U' ') : 0;
  if (blank == 0 || m_facade.IsCff() || text.empty()) return false;
  bool exact = false;
  *code = Code(blank, text, &exact);
  // False when the codes have run out: the code then written to the caller's variable belongs to
  // another text and must not be used.
  return exact;
}

// A code that was not handed out is taken as a glyph number. With the codes above, 3000 leads back
// to glyph 36, while an unused 50 stays 50.
unsigned int PDFFontType0::GlyphOf(unsigned int code) const {
  const auto shown = m_shown.find(code);
  return shown != m_shown.end() ? shown->second.glyph : code;
}

// Goes through GlyphOf so that an extra code is as wide as the glyph it draws; 3000 itself is no
// glyph of the font.
double PDFFontType0::CodeWidth(unsigned int code) { return m_facade.GetGlyphWidth(GlyphOf(code)); }

// Writes what the text shown so far needs, for this font and its fallbacks. Call it after the text
// has been given its codes; it may be called again after more text, and then writes the fonts that
// gained codes. Throws when one of them cannot be filled.
void PDFFontType0::FinishShownText() {
  std::vector<PDFFontType0*> fonts = {this};
  fonts.insert(fonts.end(), m_fallbacks.begin(), m_fallbacks.end());
  for (PDFFontType0* font : fonts) {
    if (!font->m_loaded) continue;
    std::map<unsigned int, unsigned int> glyphs;  // code -> glyph
    std::map<unsigned int, std::u32string> texts;
    for (const auto& shown : font->m_shown) {
      glyphs[shown.first] = shown.second.glyph;
      texts[shown.first] = shown.second.text;
    }
    // Written again only when a later text showed more codes.
    if (!font->m_finished || glyphs.size() != font->m_writtenCodes) {
      bool filled = true;
      if (font->m_wholeIfShown) {
        // Whole when it shows part of the text, else as the subset of its .notdef.
        font->m_wholeIfShown = false;
        // Decided once, at the first finish. A font that had shown nothing by then stays a subset
        // font, even if later text uses it.
        font->m_whole = !glyphs.empty();
        if (font->m_whole && !font->m_facade.FillType0Dictionary(font))
          throw PDFException("Font loading failed", ERR_GENERAL, "PDFFontType0", "FinishShownText", nullptr);
      }
      if (font->m_whole) {
        // The filled dictionary already covers codes that equal glyph numbers, so only those past
        // the glyph count have to be added. Of the codes 36 and 3000, just 3000 is passed on, with
        // its glyph 36.
        std::map<unsigned int, unsigned int> extra;
        for (const auto& entry : glyphs)
          if (entry.first >= font->m_facade.GlyphCount()) extra.insert(entry);
        PDFArray* descendants = font->GetDescendantFonts();
        // The size is tested because the first element is read directly; this code expects the
        // CIDFont there.
        auto* cidFont = descendants && descendants->Size() > 0
                            ? PDFFontCIDFontType2::ResolvePDFFontCIDFontType2(descendants->GetElements()[0], GetDoc())
                            : nullptr;
        filled = extra.empty() || font->m_facade.AddCodes(cidFont, extra);
      } else {
        // A guard object, so that the flag is cleared even when filling throws. Left set, it would
        // keep later whole fonts of this thread out of the cache.
        struct SubsetStreams {
          SubsetStreams() { t_fontStreamsOfASubset = true; }
          ~SubsetStreams() { t_fontStreamsOfASubset = false; }
        } writing;
        // Collects glyphs, not codes: 36 and 3000 both draw glyph 36, which is kept once, while
        // codeGlyphs still carries both codes.
        std::set<unsigned int> kept;
        for (const auto& entry : glyphs) kept.insert(entry.second);
        FreeTypeFacade::Subset subset;
        subset.bytes = SubsetFace(*font->m_face, kept, !font->m_facade.CidKeyed());
        subset.codeGlyphs = glyphs;
        subset.tag = FreeTypeFacade::SubsetTag(glyphs);
        filled = font->m_facade.FillSubsetType0Dictionary(font, subset);
      }
      // Thrown before m_finished and m_writtenCodes are updated, so a later call tries to write
      // the font again.
      if (!filled)
        throw PDFException("Font loading failed", ERR_GENERAL, "PDFFontType0", "FinishShownText", nullptr);
      font->m_finished = true;
      // The count is enough to notice new text, because Code adds entries to m_shown but does not
      // change those already there.
      font->m_writtenCodes = glyphs.size();
      font->SetDirtyInternal();
    }
    // Written on each call, also when the font itself was up to date. Reusing the stream keeps
    // repeated calls from adding a new object each time.
    if (!texts.empty()) font->SetToUnicode(FreeTypeFacade::ShownCodesCMap(texts), true);
  }
}

void PDFFontType0::SetEncoding(const std::wstring& name, bool deleteReplaced) {
  RequireSettable(this, "PDFFontType0", "SetEncoding", true);
  StoreEntry(this, L"Encoding", PDFName::CreateDirect(name), deleteReplaced);
}

void PDFFontType0::SetEncoding(const std::vector<unsigned char>& cmap, bool reuse) {
  RequireSettable(this, "PDFFontType0", "SetEncoding", true);
  // The decode parameters are kept here, which also means that the stream does not go through the
  // cache of compressed fonts. /Length1 is set to the plain size of the CMap.
  SetEmbeddedStream(this, L"Encoding", cmap.data(), cmap.size(), reuse, false, true);
}

void PDFFontType0::SetDescendantFonts(PDFArray* fonts, bool deleteReplaced) {
  RequireSettable(this, "PDFFontType0", "SetDescendantFonts", false);
  // The array is stored without StoreEntry, so it is not deleted here when the entry rules refuse
  // it; that remains with the caller.
  SetDictEntry(L"DescendantFonts", fonts, deleteReplaced);
}

void PDFFontType0::SetToUnicode(const std::vector<unsigned char>& cmap, bool reuse) {
  RequireSettable(this, "PDFFontType0", "SetToUnicode", true);
  SetEmbeddedStream(this, L"ToUnicode", cmap.data(), cmap.size(), reuse, false, false);
}

// Returned unresolved, since the entry may be a name or lead to a stream; the caller has to test
// which.
PDFObj* PDFFontType0::GetEncoding() { return GetDictEntry(L"Encoding"); }
PDFArray* PDFFontType0::GetDescendantFonts() { return GetDictEntryResolved<PDFArray>(L"DescendantFonts"); }
PDFReferenceObj* PDFFontType0::GetToTunicode() {
  return GetDictEntryResolved<PDFReferenceObj>(L"ToUnicode");
}

// ---------------------------------------------------------- PDFFontCIDFont

PDFFontCIDFont::PDFFontCIDFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token,
                               const char* className)
    : PDFFont(byteOffset, byteSize, token),
      m_className(className),
      m_cidLogger(new Logger(L"JVOPDFCore." + std::wstring(className, className + std::strlen(className)))) {}

// The pointer className is kept, not its text, so it must outlive the object; the derived classes
// pass string literals. The logger's name is widened character by character, which suits ASCII
// names only.
PDFFontCIDFont::PDFFontCIDFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                               unsigned int generationNumber, bool isInObjectStream, PDFToken* token,
                               const char* className)
    : PDFFont(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_className(className),
      m_cidLogger(new Logger(L"JVOPDFCore." + std::wstring(className, className + std::strlen(className)))) {}

// Takes over the class name of the original, so errors and log lines of the copy still name the
// derived class.
PDFFontCIDFont::PDFFontCIDFont(const PDFFontCIDFont& other)
    : PDFFont(other),
      m_className(other.m_className),
      m_cidLogger(new Logger(L"JVOPDFCore." + std::wstring(m_className, m_className + std::strlen(m_className)))) {}

PDFFontCIDFont::~PDFFontCIDFont() = default;

bool PDFFontCIDFont::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFont::VerifyDictEntry(key, value)) return false;
  if (key == L"CIDSystemInfo" || key == L"FontDescriptor") return IsEntryOfType<PDFDictionary>(value);
  if (key == L"DW") return IsEntryOfType<PDFInteger>(value);
  if (key == L"W" || key == L"DW2" || key == L"W2") return IsEntryOfType<PDFArray>(value);
  return true;
}

// Asks for the two keys that set a CIDFont apart before the base class checks the common ones.
bool PDFFontCIDFont::VerifyDict(const Entries& entries) {
  return HasKeys(entries, {L"CIDSystemInfo", L"FontDescriptor"}) && PDFFont::VerifyDict(entries);
}

bool PDFFontCIDFont::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFFont::VerifyIsEntryMandatory(key) || key == L"CIDSystemInfo" || key == L"FontDescriptor";
}

// Generates setters that differ only in type and key; #Method puts the setter's own name into the
// exception. The value is the caller's object and is not deleted here when it is refused.
#define JVO_CID_VALUE_SETTER(Method, Type, Key)                   \
  void PDFFontCIDFont::Method(Type* value, bool deleteReplaced) { \
    RequireSettable(this, m_className, #Method, false);           \
    SetDictEntry(Key, value, deleteReplaced);                     \
  }
// These first two take references, so the dictionaries they point to have to be indirect objects
// already.
JVO_CID_VALUE_SETTER(SetCIDSystemInfo, PDFReferenceObj, L"CIDSystemInfo")
JVO_CID_VALUE_SETTER(SetFontDescriptor, PDFReferenceObj, L"FontDescriptor")
JVO_CID_VALUE_SETTER(SetDW, PDFInteger, L"DW")
JVO_CID_VALUE_SETTER(SetW, PDFArray, L"W")
JVO_CID_VALUE_SETTER(SetDW2, PDFArray, L"DW2")
JVO_CID_VALUE_SETTER(SetW2, PDFArray, L"W2")
#undef JVO_CID_VALUE_SETTER

PDFReferenceObj* PDFFontCIDFont::GetCIDSystemInfo() {
  return GetDictEntryResolved<PDFReferenceObj>(L"CIDSystemInfo");
}
PDFReferenceObj* PDFFontCIDFont::GetFontDescriptor() {
  return GetDictEntryResolved<PDFReferenceObj>(L"FontDescriptor");
}
PDFInteger* PDFFontCIDFont::GetDW() { return GetDictEntryResolved<PDFInteger>(L"DW"); }
PDFArray* PDFFontCIDFont::GetW() { return GetDictEntryResolved<PDFArray>(L"W"); }
PDFArray* PDFFontCIDFont::GetDW2() { return GetDictEntryResolved<PDFArray>(L"DW2"); }
PDFArray* PDFFontCIDFont::GetW2() { return GetDictEntryResolved<PDFArray>(L"W2"); }

// ----------------------------------------------------- PDFFontCIDFontType2

PDFFontCIDFontType2::PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize,
                                         PDFToken* token)
    : PDFFontCIDFont(byteOffset, byteSize, token, "PDFFontCIDFontType2") {}

PDFFontCIDFontType2::PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize,
                                         unsigned int objectNumber, unsigned int generationNumber,
                                         bool isInObjectStream, PDFToken* token)
    : PDFFontCIDFont(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token,
                     "PDFFontCIDFontType2") {}

PDFFontCIDFontType2::PDFFontCIDFontType2(const PDFFontCIDFontType2& other) : PDFFontCIDFont(other) {}

PDFFontCIDFontType2::~PDFFontCIDFontType2() = default;

PDFObj* PDFFontCIDFontType2::MakeCopy() { return new PDFFontCIDFontType2(*this); }

// Sets the two entries for which the entry rules accept a single value.
void PDFFontCIDFontType2::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::CreateDirect(L"CIDFontType2"), true);
}

// A map is either a stream or a name such as /Identity, matching the two SetCIDToGIDMap overloads.
bool PDFFontCIDFontType2::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFontCIDFont::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"CIDFontType2");
  if (key == L"CIDToGIDMap")
    return IsEntryOfType<PDFStreamContent>(value) || IsEntryOfType<PDFName>(value);
  return true;
}

PDFFontCIDFontType2* PDFFontCIDFontType2::ResolvePDFFontCIDFontType2(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontCIDFontType2>(obj, doc, 0, true);
}

// A name is stored directly in the dictionary, so no document is needed, unlike for the stream
// below.
void PDFFontCIDFontType2::SetCIDToGIDMap(const std::wstring& name, bool deleteReplaced) {
  RequireSettable(this, "PDFFontCIDFontType2", "SetCIDToGIDMap", false);
  StoreEntry(this, L"CIDToGIDMap", PDFName::CreateDirect(name), deleteReplaced);
}

void PDFFontCIDFontType2::SetCIDToGIDMap(const std::vector<unsigned char>& map, bool reuse) {
  RequireSettable(this, "PDFFontCIDFontType2", "SetCIDToGIDMap", true);
  // Dropping the decode parameters lets a new stream use the cache. At two bytes for each CID, a
  // map reaches the limit of 16384 bytes with 8192 CIDs.
  SetEmbeddedStream(this, L"CIDToGIDMap", map.data(), map.size(), reuse, true, false);
}

PDFObj* PDFFontCIDFontType2::GetCIDToGIDMap() { return GetDictEntry(L"CIDToGIDMap"); }

// ----------------------------------------------------- PDFFontCIDFontType0

PDFFontCIDFontType0::PDFFontCIDFontType0(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFFontCIDFont(byteOffset, byteSize, token, "PDFFontCIDFontType0") {}

PDFFontCIDFontType0::PDFFontCIDFontType0(const PDFFontCIDFontType0& other) : PDFFontCIDFont(other) {}

PDFFontCIDFontType0::~PDFFontCIDFontType0() = default;

PDFObj* PDFFontCIDFontType0::MakeCopy() { return new PDFFontCIDFontType0(*this); }

void PDFFontCIDFontType0::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::CreateDirect(L"CIDFontType0"), true);
}

// Has no rule for /CIDToGIDMap, which therefore passes like any unknown key: with CFF outlines the
// font program itself leads from CIDs to glyphs.
bool PDFFontCIDFontType0::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFontCIDFont::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"CIDFontType0");
  return true;
}

// ---------------------------------------------------- PDFFontCIDSystemInfo

PDFFontCIDSystemInfo::PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize,
                                           PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token),
      m_logger(new Logger(L"JVOPDFCore.PDFFontCIDSystemInfo")) {}

PDFFontCIDSystemInfo::PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize,
                                           unsigned int objectNumber, unsigned int generationNumber,
                                           bool isInObjectStream, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_logger(new Logger(L"JVOPDFCore.PDFFontCIDSystemInfo")) {}

PDFFontCIDSystemInfo::PDFFontCIDSystemInfo(const PDFFontCIDSystemInfo& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFFontCIDSystemInfo")) {}

PDFFontCIDSystemInfo::~PDFFontCIDSystemInfo() = default;

PDFObj* PDFFontCIDSystemInfo::MakeCopy() { return new PDFFontCIDSystemInfo(*this); }

// Checks the kind of value only; which registry and ordering fit together is not tested.
bool PDFFontCIDSystemInfo::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Registry" || key == L"Ordering") return IsEntryString(value);
  if (key == L"Supplement") return IsEntryOfType<PDFInteger>(value);
  return true;
}

// Demands the same three keys that VerifyIsEntryMandatory names; the two lists have to stay in
// step.
bool PDFFontCIDSystemInfo::VerifyDict(const Entries& entries) {
  return HasKeys(entries, {L"Registry", L"Ordering", L"Supplement"}) && PDFDictionary::VerifyDict(entries);
}

bool PDFFontCIDSystemInfo::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Registry" || key == L"Ordering" || key == L"Supplement";
}

PDFFontCIDSystemInfo* PDFFontCIDSystemInfo::ResolvePDFFontCIDSystemInfo(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontCIDSystemInfo>(obj, doc, 0, true);
}

void PDFFontCIDSystemInfo::SetRegistry(const std::string& registry, bool deleteReplaced) {
  RequireSettable(this, "PDFFontCIDSystemInfo", "SetRegistry", false);
  // The text is widened by the locale before it is stored, and GetRegistry narrows it again when
  // reading.
  StoreEntry(this, L"Registry",
             PDFLiteralString::CreateDirect(LocaleToWide(registry), PDFString::ENC_BYTES),
             deleteReplaced);
}

void PDFFontCIDSystemInfo::SetOrdering(const std::string& ordering, bool deleteReplaced) {
  RequireSettable(this, "PDFFontCIDSystemInfo", "SetOrdering", false);
  StoreEntry(this, L"Ordering",
             PDFLiteralString::CreateDirect(LocaleToWide(ordering), PDFString::ENC_BYTES),
             deleteReplaced);
}

void PDFFontCIDSystemInfo::SetSupplement(int supplement, bool deleteReplaced) {
  RequireSettable(this, "PDFFontCIDSystemInfo", "SetSupplement", false);
  // This form of SetDictEntry is given the plain number and not an object, so there is nothing to
  // delete here on failure.
  SetDictEntry<PDFInteger, int>(L"Supplement", supplement, deleteReplaced);
}

std::string PDFFontCIDSystemInfo::GetRegistry() {
  std::wstring text = GetDictEntryValue<PDFLiteralString, std::wstring>(L"Registry");
  return StringUtils::WideChar2String(text.c_str(), text.size());
}

std::string PDFFontCIDSystemInfo::GetOrdering() {
  std::wstring text = GetDictEntryValue<PDFLiteralString, std::wstring>(L"Ordering");
  return StringUtils::WideChar2String(text.c_str(), text.size());
}

int PDFFontCIDSystemInfo::GetSupplement() { return GetDictEntryValue<PDFInteger, int>(L"Supplement"); }

// ------------------------------------------------------- PDFFontDescriptor

PDFFontDescriptor::PDFFontDescriptor(unsigned int byteOffset, unsigned int byteSize,
                                     PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  // The logger is created only afterwards, so CreateMandatoryDictObj must not use m_logger.
  CreateMandatoryDictObj();
  m_logger.reset(new Logger(L"JVOPDFCore.PDFFontDescriptor"));
}

PDFFontDescriptor::PDFFontDescriptor(const PDFFontDescriptor& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFFontDescriptor")) {}

PDFFontDescriptor::~PDFFontDescriptor() = default;

PDFObj* PDFFontDescriptor::MakeCopy() { return new PDFFontDescriptor(*this); }

// Fills in placeholders for the four keys VerifyDict demands, so that a new descriptor is complete
// from the start. The setters are expected to replace the name and the zeros with the values of
// the real font.
void PDFFontDescriptor::CreateMandatoryDictObj() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"FontDescriptor"), true);
  SetDictEntryInternal(L"FontName", PDFName::CreateDirect(L"name"), true);
  SetDictEntryInternal(L"Flags", PDFInteger::CreateDirect(0), true);
  SetDictEntryInternal(L"ItalicAngle", PDFInteger::CreateDirect(0), true);
}

// The measures may be integers or reals, as the setters below write both: /StemV as an integer,
// /Ascent as a real. /Flags is a set of bits and has to be an integer.
bool PDFFontDescriptor::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"FontDescriptor");
  if (key == L"Ascent" || key == L"Descent" || key == L"CapHeight" || key == L"ItalicAngle" ||
      key == L"StemV")
    return IsEntryNumber(value);
  if (key == L"Flags") return IsEntryOfType<PDFInteger>(value);
  if (key == L"FontBBox") return IsEntryRectangle(value);
  if (key == L"FontFile2" || key == L"FontFile3") return IsEntryOfType<PDFStreamContent>(value);
  if (key == L"FontName") return IsEntryOfType<PDFName>(value);
  return true;
}

// The measures, the box and the font file are not demanded, so a descriptor without them still
// passes.
bool PDFFontDescriptor::VerifyDict(const Entries& entries) {
  return HasKeys(entries, {L"Type", L"FontName", L"Flags", L"ItalicAngle"}) && PDFDictionary::VerifyDict(entries);
}

bool PDFFontDescriptor::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"FontName" || key == L"Flags" || key == L"ItalicAngle";
}

PDFFontDescriptor* PDFFontDescriptor::ResolveFontDescriptor(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontDescriptor>(obj, doc, 0, true);
}

void PDFFontDescriptor::SetFontName(const std::wstring& name, bool deleteReplaced) {
  RequireSettable(this, "PDFFontDescriptor", "SetFontName", false);
  SetDictEntry<PDFName, std::wstring>(L"FontName", name, deleteReplaced);
}

// The value type and the object class go together: int makes a PDFInteger, double a PDFReal.
#define JVO_DESCRIPTOR_NUMBER_SETTER(Method, ValueClass, Value, Key)    \
  void PDFFontDescriptor::Method(Value value, bool deleteReplaced) {    \
    RequireSettable(this, "PDFFontDescriptor", #Method, false);         \
    SetDictEntry<ValueClass, Value>(Key, value, deleteReplaced);        \
  }
// Since the angle is an int, a fraction is lost in the conversion: -12.5 passed in is stored as
// -12.
JVO_DESCRIPTOR_NUMBER_SETTER(SetFlags, PDFInteger, int, L"Flags")
JVO_DESCRIPTOR_NUMBER_SETTER(SetItalicAngle, PDFInteger, int, L"ItalicAngle")
JVO_DESCRIPTOR_NUMBER_SETTER(SetStemV, PDFInteger, int, L"StemV")
JVO_DESCRIPTOR_NUMBER_SETTER(SetAscent, PDFReal, double, L"Ascent")
JVO_DESCRIPTOR_NUMBER_SETTER(SetDescent, PDFReal, double, L"Descent")
JVO_DESCRIPTOR_NUMBER_SETTER(SetCapHeight, PDFReal, double, L"CapHeight")
#undef JVO_DESCRIPTOR_NUMBER_SETTER

void PDFFontDescriptor::SetFontBBox(PDFArray* box, bool deleteReplaced) {
  RequireSettable(this, "PDFFontDescriptor", "SetFontBBox", false);
  SetDictEntry(L"FontBBox", box, deleteReplaced);
}

// Builds the rectangle itself and hands it to the overload above; a PDFException is wrapped in one
// that names this method and carries the cause.
void PDFFontDescriptor::SetFontBBox(double llx, double lly, double urx, double ury,
                                    bool deleteReplaced) {
  RequireSettable(this, "PDFFontDescriptor", "SetFontBBox", false);
  std::unique_ptr<PDFSingleTypeArray<PDFReal, double>> box(
      new PDFSingleTypeArray<PDFReal, double>());
  try {
    box->RectSet(llx, lly, urx, ury);
    SetFontBBox(box.get(), deleteReplaced);
    // Released only once the dictionary has accepted the box; before that, a throw lets the
    // unique_ptr free it.
    box.release();
  } catch (const PDFException& e) {
    throw PDFException("Can't set FontBBox", "PDFFontDescriptor", "SetFontBBox", &e);
  }
}

// Takes a TrueType program and records its plain size as /Length1, which readers need for this
// kind of font. A new stream of a whole font can come from the cache; that of a subset is
// compressed each time.
void PDFFontDescriptor::SetFontFile2(const SharedBytes& font, bool reuse) {
  RequireSettable(this, "PDFFontDescriptor", "SetFontFile2", true);
  SetEmbeddedStream(this, L"FontFile2", font.data.get(), font.size, reuse, true, true);
}

void PDFFontDescriptor::SetFontFile3(const SharedBytes& font, bool reuse) {
  RequireSettable(this, "PDFFontDescriptor", "SetFontFile3", true);
  // No /Length1 here. The kind of font program is told by the /Subtype set on the stream
  // afterwards, which is why the stream is fetched again from the dictionary.
  SetEmbeddedStream(this, L"FontFile3", font.data.get(), font.size, reuse, true, false);
  // ISO 32000-1 9.9, table 126: a CFF font program of a CIDFontType0.
  if (auto* stream = GetDictEntryResolved<PDFStreamContent>(L"FontFile3"))
    stream->SetDictEntry<PDFName, std::wstring>(L"Subtype", L"CIDFontType0C", true);
}

PDFArray* PDFFontDescriptor::GetFontBBox() { return GetDictEntryResolved<PDFArray>(L"FontBBox"); }

}  // namespace JVOPDFCoreLib
