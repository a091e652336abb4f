/*
 * Finds, opens and subsets the fonts installed on the machine so that they can be embedded in a
 * PDF. InstalledFacesFor takes a sorted list from fontconfig, keeps the faces that have every
 * character of the query and ranks them, opening a face through InstalledFace only when its style
 * is needed. InstalledFace maps the file with MappedFontFile and has FontFace::Open check it;
 * SubsetFace reduces an opened face to the glyphs in use. Mapped files, opened faces and sorted
 * lists are cached for the life of the process, all under the single lock of CatalogMutex.
 */
#include "InstalledFonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

namespace JVOPDFCoreLib {

namespace {

// A big-endian number of a table; 0 past its end.
unsigned int TableNumber(const char* data, unsigned int length, unsigned int at, unsigned int bytes) {
  // A missing or short table therefore reads as 0, which the callers treat as "not stated": an
  // fsType of 0, for instance, restricts nothing.
  if (at + bytes > length) return 0;
  unsigned int value = 0;
  for (unsigned int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

// HarfBuzz answers a request for a missing table with an empty blob, so the length tells whether
// it exists. The blob is a reference and has to be given back either way.
bool HasTable(hb_face_t* face, hb_tag_t tag) {
  hb_blob_t* blob = hb_face_reference_table(face, tag);
  const bool has = hb_blob_get_length(blob) > 0;
  hb_blob_destroy(blob);
  return has;
}

void ReleaseBytes(void* user) { delete static_cast<SharedBytes*>(user); }

}  // namespace

// Builds a face over the bytes and decides whether it can be embedded. The first reason found
// against it is kept, since later checks run only while reason is empty; any reason gives a null
// result, with the text in why when the caller passed one. The half-built face is then released by
// its destructor.
std::shared_ptr<const FontFace> FontFace::Open(SharedBytes bytes, unsigned int index, std::string file,
                                               std::string* why) {
  std::string reason;
  std::shared_ptr<FontFace> face(new FontFace());
  if (!bytes.data || bytes.size == 0 || bytes.size > 0x7FFFFFFF) {
    reason = "it is empty or cannot be read";
  } else {
    // HarfBuzz gets its own heap copy of the SharedBytes. It keeps the font data alive until the
    // last user of the blob is gone, when ReleaseBytes deletes it.
    SharedBytes* held = new SharedBytes(bytes);
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(held->data.get()),
                                     static_cast<unsigned int>(held->size), HB_MEMORY_MODE_READONLY, held,
                                     ReleaseBytes);
    face->m_face = hb_face_create(blob, index);
    // Drops only this function's reference; the face holds its own.
    hb_blob_destroy(blob);
    face->m_bytes = std::move(bytes);
    face->m_index = index;
    face->m_file = std::move(file);
    face->m_glyphCount = hb_face_get_glyph_count(face->m_face);
    face->m_upem = hb_face_get_upem(face->m_face);
    hb_face_t* f = face->m_face;
    // The order of the branches matters: glyf with loca wins over CFF, and PNG bitmaps count only
    // for a face that has none of the outline tables tested before them.
    if (face->m_glyphCount == 0) {
      reason = "it is not a TrueType or OpenType font (Type 1, WOFF and bitmap fonts are not embedded)";
    } else if (HasTable(f, HB_TAG('g', 'l', 'y', 'f')) && HasTable(f, HB_TAG('l', 'o', 'c', 'a'))) {
      face->m_outlines = Outlines::kTrueType;
    } else if (HasTable(f, HB_TAG('C', 'F', 'F', ' '))) {
      face->m_outlines = Outlines::kCff;
    } else if (HasTable(f, HB_TAG('C', 'F', 'F', '2'))) {
      reason = "its outlines are CFF2, which a PDF cannot embed";
    } else if (hb_ot_color_has_png(f)) {
      face->m_outlines = Outlines::kColourBitmap;
    } else {
      reason = "it has no TrueType or CFF outlines";
    }
    if (reason.empty() && !HasTable(f, HB_TAG('c', 'm', 'a', 'p'))) reason = "it has no character map";
    hb_blob_t* os2 = hb_face_reference_table(f, HB_TAG('O', 'S', '/', '2'));
    unsigned int length = 0;
    const char* data = hb_blob_get_data(os2, &length);
    // OS/2: fsType (8), panose (32: family kind, serif style, weight, proportion), fsSelection (62).
    const unsigned int fsType = TableNumber(data, length, 8, 2);
    // The low four bits must be exactly 2 (restricted licence) to refuse, so 0x0004 and 0x0006
    // both pass. Bit 0x0200 allows embedding of bitmaps only, which rules out the outlines as
    // well.
    if (reason.empty() && ((fsType & 0x000F) == 0x0002 || (fsType & 0x0200) != 0))
      reason = "its licence (OS/2 fsType) forbids embedding its outlines";
    // fsSelection occupies bytes 62 and 63, so 64 bytes cover every field read here. A shorter
    // table leaves the members at their defaults.
    if (length >= 64) {
      face->m_weight = static_cast<int>(TableNumber(data, length, 4, 2));
      // Bit 0 of fsSelection marks italic and bit 9 oblique; either one counts as italic here.
      face->m_italic = (TableNumber(data, length, 62, 2) & 0x0201) != 0;
      const unsigned int kind = TableNumber(data, length, 32, 1);
      const unsigned int serif = TableNumber(data, length, 33, 1);
      const unsigned int proportion = TableNumber(data, length, 35, 1);
      // Panose kind 2 is Latin text. Proportion 9 is monospaced and is tested first, so a
      // monospaced face with serifs gets class 2, not 1; serif styles 2 to 10 are the ones with
      // serifs.
      if (kind == 2 && proportion == 9)
        face->m_styleClass = 2;
      else if (kind == 2 && serif >= 2 && serif <= 10)
        face->m_styleClass = 1;
    }
    hb_blob_destroy(os2);
    // A weight that is missing or outside 1 to 1000 counts as regular.
    if (face->m_weight <= 0 || face->m_weight > 1000) face->m_weight = 400;
    if (face->m_upem < 16) reason = reason.empty() ? "its units per em are out of range" : reason;
    face->m_font = hb_font_create(face->m_face);
    // With the scale equal to the units per em, Advance returns plain font units: in a face of
    // 2048 units, a glyph half an em wide gives 1024.
    hb_font_set_scale(face->m_font, static_cast<int>(face->m_upem), static_cast<int>(face->m_upem));
    // The same face is handed to every caller through the cache, so its scale must not change
    // after this point.
    hb_font_make_immutable(face->m_font);
  }
  if (!reason.empty()) {
    if (why) *why = reason;
    return nullptr;
  }
  return face;
}

// Either handle can still be null, because Open also destroys faces it refused before creating
// them.
FontFace::~FontFace() {
  if (m_font) hb_font_destroy(m_font);
  if (m_face) hb_face_destroy(m_face);
}

// Returns 0, the .notdef glyph, for a character the face does not map, so callers cannot tell the
// two apart.
unsigned int FontFace::Glyph(uint32_t codePoint) const {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(m_font, codePoint, &glyph) ? glyph : 0;
}

// A character map may list characters that lead only to glyph 0. The walk over the listed
// characters stops at the first one with a real glyph.
bool FontFace::MapsCharacters() const {
  hb_set_t* characters = hb_set_create();
  hb_face_collect_unicodes(m_face, characters);
  // This value makes hb_set_next start with the smallest member of the set.
  hb_codepoint_t first = HB_SET_VALUE_INVALID;
  bool mapped = false;
  while (!mapped && hb_set_next(characters, &first)) mapped = Glyph(first) != 0;
  hb_set_destroy(characters);
  return mapped;
}

int FontFace::Advance(unsigned int glyph) const { return hb_font_get_glyph_h_advance(m_font, glyph); }

// ------------------------------------------------------------ mapped files

namespace {

// Tells whether a path still names the same unchanged file. Replacing the file changes the inode,
// and rewriting it in place normally changes the size or the time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
  }
};

bool IdentityOf(const std::string& file, FileIdentity& identity) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  // Seconds and nanoseconds in one number, 2 s and 5 ns giving 2000000005, so that two writes
  // within one second can still differ.
  identity.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// One lock for all the caches here. It is not recursive, so nothing that holds it may call
// MappedFontFile or InstalledFace, which take it themselves.
std::mutex& CatalogMutex() {
  static std::mutex* mutex = new std::mutex();  // kept for the process's life
  return *mutex;
}

struct MappedFile {
  FileIdentity identity;
  SharedBytes bytes;
};

struct OpenedFace {
  const unsigned char* bytes = nullptr;  // the mapping it was opened from
  std::shared_ptr<const FontFace> face;
};

}  // namespace

// Returns the cached mapping while the file's identity is unchanged and maps the file anew
// otherwise. Empty bytes mean that the file is missing, not a regular file, empty or cannot be
// mapped.
SharedBytes MappedFontFile(const std::string& file) {
  FileIdentity identity;
  if (!IdentityOf(file, identity)) return SharedBytes();
  static auto* mapped = new std::map<std::string, MappedFile>();
  {
    std::lock_guard<std::mutex> lock(CatalogMutex());
    const auto known = mapped->find(file);
    if (known != mapped->end() && known->second.identity == identity) return known->second.bytes;
  }
  // HarfBuzz maps the file (read-only, private); its pages are read only where a face needs them.
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (!blob) return SharedBytes();
  unsigned int length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  if (!data || length == 0) {
    hb_blob_destroy(blob);
    return SharedBytes();
  }
  SharedBytes bytes;
  // The deleter holds the blob, so the mapping lasts as long as any copy of these bytes. Replacing
  // the cache entry for a changed file leaves faces opened from the old mapping intact.
  bytes.data = std::shared_ptr<const unsigned char>(reinterpret_cast<const unsigned char*>(data),
                                                    [blob](const unsigned char*) { hb_blob_destroy(blob); });
  bytes.size = length;
  std::lock_guard<std::mutex> lock(CatalogMutex());
  (*mapped)[file] = MappedFile{identity, bytes};
  return bytes;
}

// Opens a face once for each mapping of its file. A refused face is remembered as null too, so an
// unusable font is not parsed again at every query.
std::shared_ptr<const FontFace> InstalledFace(const std::string& file, unsigned int index) {
  const SharedBytes bytes = MappedFontFile(file);
  if (!bytes.data) return nullptr;
  static auto* opened = new std::map<std::pair<std::string, unsigned int>, OpenedFace>();
  const auto key = std::make_pair(file, index);
  {
    std::lock_guard<std::mutex> lock(CatalogMutex());
    const auto known = opened->find(key);
    // A different address means that the file was mapped again since, so the cached face describes
    // old contents and is opened anew.
    if (known != opened->end() && known->second.bytes == bytes.data.get()) return known->second.face;
  }
  // Runs without the lock. Two threads may both open the face; the later one replaces the entry,
  // and each keeps a working face through its shared pointer.
  std::shared_ptr<const FontFace> face = FontFace::Open(bytes, index, file, nullptr);
  std::lock_guard<std::mutex> lock(CatalogMutex());
  (*opened)[key] = OpenedFace{bytes.data.get(), face};
  return face;
}

// ------------------------------------------------------- the font catalog

namespace {

// One installed face as fontconfig describes it.
struct CatalogFace {
  std::string file;
  unsigned int index = 0;
  std::shared_ptr<FcCharSet> charset;
  bool colour = false;
  bool monospaced = false;  // fontconfig's spacing
  bool specific = false;    // made for the language of the list
  bool namedSans = false;   // its makers call its family sans-serif ("Noto Sans Arabic", "FreeSans")
  int styleClass = -1;      // from the face (FontFace::StyleClass), -1 until asked
};

std::vector<std::string> Strings(FcPattern* pattern, const char* object) {
  std::vector<std::string> values;
  FcChar8* value = nullptr;
  // fontconfig numbers the values of a property from 0 and reports something other than a match
  // past the last one.
  for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i)
    values.emplace_back(reinterpret_cast<const char*>(value));
  return values;
}

// The families a pattern asks for once the configuration has added its preferences.
std::vector<std::string> PreferredFamilies(const std::string& language, int weight, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return {};
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  std::vector<std::string> families = Strings(pattern, FC_FAMILY);
  FcPatternDestroy(pattern);
  return families;
}

// Whether fontconfig's name of a language (a family's name language) is the list's language.
bool SameLanguage(const std::string& name, const std::string& language) {
  if (name == language) return true;
  // Without a hyphen, find gives npos and the whole name is the primary part. "ja" thus fits a
  // list for "ja-jp", while "zh-tw" does not fit one for "zh-cn".
  const std::string primary = language.substr(0, language.find('-'));
  // "ja" and "ko" name one written form; Chinese names its forms by territory.
  return primary != "zh" && name == primary;
}

// Every usable installed face in fontconfig's order for a language and style.
std::vector<CatalogFace> SortedFaces(const std::string& language, int weight, bool italic) {
  std::vector<CatalogFace> faces;
  if (!FcInit()) return faces;
  const std::vector<std::string> preferred = PreferredFamilies(language, weight, italic);
  // Families that the configuration also prefers for an undetermined language say nothing about
  // this one. What remains after removing them was added for the language itself.
  const std::vector<std::string> neutral = PreferredFamilies("und", weight, italic);
  std::set<std::string> specificFamilies;
  for (const std::string& family : preferred)
    if (std::find(neutral.begin(), neutral.end(), family) == neutral.end()) specificFamilies.insert(family);

  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return faces;
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off: faces whose characters are all covered by earlier ones stay in the
  // list, since the ranking may still prefer them.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!sorted) return faces;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    FcBool outline = FcFalse, colour = FcFalse;
    int index = 0, spacing = FC_PROPORTIONAL;
    const std::vector<std::string> format = Strings(font, FC_FONTFORMAT);
    if (format.empty() || (format[0] != "TrueType" && format[0] != "CFF")) continue;
    FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(font, FC_COLOR, 0, &colour);
    if ((!outline && !colour) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch)
      continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // The upper 16 bits of the index number a named instance; the lower ones give the face within
    // a collection, which is what FontFace::Open expects.
    if (index < 0 || (index >> 16) != 0) continue;  // a variable font's named instances
    FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
    CatalogFace face;
    face.file = reinterpret_cast<const char*>(file);
    face.index = static_cast<unsigned int>(index);
    // FcFontSetDestroy below releases the patterns, so the character set needs its own reference;
    // the file name is copied into a string for the same reason.
    face.charset = std::shared_ptr<FcCharSet>(FcCharSetCopy(charset), FcCharSetDestroy);
    // A colour font that also has outlines counts as an ordinary face.
    face.colour = colour && !outline;
    face.monospaced = spacing == FC_MONO || spacing == FC_CHARCELL;
    for (const std::string& family : Strings(font, FC_FAMILY)) {
      face.specific = face.specific || specificFamilies.count(family) != 0;
      face.namedSans = face.namedSans || family.find("Sans") != std::string::npos;
    }
    // A family name given in the list's language marks a face made for it. English is left out
    // because fonts of every script carry English names.
    for (const std::string& name : Strings(font, FC_FAMILYLANG))
      face.specific = face.specific || (name != "en" && SameLanguage(name, language));
    faces.push_back(std::move(face));
  }
  FcFontSetDestroy(sorted);
  return faces;
}

}  // namespace

// Worked out once, so later changes to the environment have no effect. "ja_JP.UTF-8" becomes
// "ja-jp" and then "ja", while "zh_TW.UTF-8" stays "zh-tw".
std::string ProcessLanguage() {
  // As fontconfig takes the language of the process: FC_LANG, else the locale's variables.
  static const std::string language = [] {
    for (const char* name : {"FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (!value || !*value) continue;
      std::string text = value;
      // The C locale ends the search instead of passing on to the next variable: LC_ALL=C gives
      // "en" even when LANG names Japanese.
      if (text == "C" || text == "POSIX" || text.compare(0, 2, "C.") == 0) break;
      text = text.substr(0, text.find_first_of(".@:"));
      for (char& c : text) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The language alone; Chinese with its territory, which names its written form.
      if (text.compare(0, 3, "zh-") != 0) text = text.substr(0, text.find('-'));
      if (!text.empty()) return text;
    }
    return std::string("en");
  }();
  return language;
}

// Returns at most atMost faces, best first, each having all characters of the query. Without
// characters in the query every listed face qualifies.
std::vector<InstalledCandidate> InstalledFacesFor(const FaceQuery& query, size_t atMost) {
  using Key = std::tuple<std::string, int, bool>;
  static auto* lists = new std::map<Key, std::vector<CatalogFace>>();
  const std::string language = query.emoji ? std::string("und-zsye") : query.language;
  const Key key(language, query.weight, query.italic);
  std::vector<CatalogFace>* faces = nullptr;
  {
    std::lock_guard<std::mutex> lock(CatalogMutex());
    const auto known = lists->find(key);
    if (known != lists->end()) faces = &known->second;
  }
  if (!faces) {
    std::vector<CatalogFace> sorted = SortedFaces(language, query.weight, query.italic);
    std::lock_guard<std::mutex> lock(CatalogMutex());
    // The pointer stays valid after the lock is released, because a std::map does not move its
    // elements and nothing here erases any.
    faces = &lists->emplace(key, std::move(sorted)).first->second;  // another thread's list stays
  }
  // The faces that have every character, ranked. A face's own style class (which needs the face
  // opened) is read once, and only for the faces that can still come first.
  struct Ranked {
    int colour, specific, sans;
    size_t order;
    CatalogFace* face;
  };
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < faces->size(); ++i) {
    CatalogFace& face = (*faces)[i];
    bool all = true;
    for (char32_t c : query.characters)
      all = all && FcCharSetHasChar(face.charset.get(), static_cast<FcChar32>(c));
    if (!all) continue;
    // Smaller is better in each field. Colour faces come last for ordinary text; for emoji, colour
    // and sans-serif names make no difference, which leaves the language and fontconfig's order.
    ranked.push_back({query.emoji ? 0 : face.colour ? 1 : 0, face.specific ? 0 : 1,
                      face.namedSans || query.emoji ? 0 : 1, i, &face});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.colour, a.specific, a.sans, a.order) < std::tie(b.colour, b.specific, b.sans, b.order);
  });
  auto styleOf = [&](CatalogFace& face) {
    if (query.emoji) return 0;
    {
      std::lock_guard<std::mutex> lock(CatalogMutex());
      if (face.styleClass >= 0) return face.styleClass;
    }
    // Called without the lock, because InstalledFace takes it. Two threads may both do this work
    // and store the result one after the other.
    const std::shared_ptr<const FontFace> opened = InstalledFace(face.file, face.index);
    // Class 3 marks a face that cannot be opened. fontconfig's monospaced flag outranks the class
    // read from the face itself.
    const int style = !opened ? 3 : face.monospaced ? 2 : opened->StyleClass();
    std::lock_guard<std::mutex> lock(CatalogMutex());
    face.styleClass = style;
    return style;
  };
  std::vector<InstalledCandidate> out;
  std::vector<bool> taken(ranked.size(), false);
  for (size_t start = 0; out.size() < atMost && start < ranked.size();) {
    // Within the first group of colour and language left, the least style class wins, the first
    // in the group's order among equals: the first sans-serif face ends the search.
    size_t best = ranked.size();
    // Starting at 3 with a strict comparison keeps unusable faces from ever being chosen. If a
    // group has classes 1, 3, 0, the third face is taken first and the first one next; the second
    // is then skipped with the rest of the group.
    int bestStyle = 3;
    for (size_t i = start; i < ranked.size() && ranked[i].colour == ranked[start].colour &&
                           ranked[i].specific == ranked[start].specific;
         ++i) {
      if (taken[i]) continue;
      const int style = styleOf(*ranked[i].face);
      if (style < bestStyle) {
        bestStyle = style;
        best = i;
      }
      if (style == 0) break;
    }
    if (best == ranked.size()) {
      // Nothing usable left in the group.
      const int colour = ranked[start].colour, specific = ranked[start].specific;
      while (start < ranked.size() && ranked[start].colour == colour && ranked[start].specific == specific) ++start;
      continue;
    }
    taken[best] = true;
    out.push_back({ranked[best].face->file, ranked[best].face->index, ranked[best].face->colour});
    while (start < ranked.size() && taken[start]) ++start;
  }
  return out;
}

// Returns the bytes of a font holding the given glyphs, or an empty vector when the subsetter
// fails.
std::vector<unsigned char> SubsetFace(const FontFace& face, const std::set<unsigned int>& glyphs,
                                      bool keepGlyphNumbers) {
  std::vector<unsigned char> out;
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) return out;
  hb_set_t* kept = hb_subset_input_glyph_set(input);
  // Glyph 0 is .notdef, which a font program has to contain whether or not the text uses it.
  hb_set_add(kept, 0);
  for (unsigned int glyph : glyphs) hb_set_add(kept, glyph);
  const bool cff = face.Kind() == FontFace::Outlines::kCff;
  // A CFF program is its charstrings alone, without subroutines to keep apart.
  unsigned int flags = HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
  // Keeps each glyph at its old number, for callers whose text refers to those numbers. Without
  // the flag the kept glyphs are packed together, so that 5 and 9 could become 1 and 2.
  if (keepGlyphNumbers) flags |= HB_SUBSET_FLAGS_RETAIN_GIDS;
  if (cff) flags |= HB_SUBSET_FLAGS_DESUBROUTINIZE;
  hb_subset_input_set_flags(input, flags);
  // What only shaping, vertical text and colour bitmaps need: the glyphs are positioned already.
  // Of a CFF face only its CFF table travels (and what the subsetter needs to make it).
  hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  if (cff) {
    hb_tag_t tags[64];
    // Reads the tags in pages of 64; HarfBuzz sets count to the number it delivered. A full page
    // means there may be more: 70 tables come as 64 and then 6, which ends the loop.
    for (unsigned int at = 0, count = 64; count == 64; at += count) {
      count = 64;
      hb_face_get_table_tags(face.Face(), at, &count, tags);
      for (unsigned int i = 0; i < count; ++i)
        if (tags[i] != HB_TAG('C', 'F', 'F', ' ') && tags[i] != HB_TAG('h', 'e', 'a', 'd') &&
            tags[i] != HB_TAG('m', 'a', 'x', 'p'))
          hb_set_add(dropped, tags[i]);
    }
  }
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('m', 'o', 'r', 'x'), HB_TAG('k', 'e', 'r', 'x'), HB_TAG('B', 'A', 'S', 'E'),
                       HB_TAG('J', 'S', 'T', 'F'), HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'),
                       HB_TAG('V', 'O', 'R', 'G'), HB_TAG('C', 'B', 'D', 'T'), HB_TAG('C', 'B', 'L', 'C'),
                       HB_TAG('s', 'b', 'i', 'x')})
    hb_set_add(dropped, tag);
  hb_face_t* subset = hb_subset_or_fail(face.Face(), input);
  hb_subset_input_destroy(input);
  if (!subset) return out;
  // A CFF face travels as its CFF table alone (FontFile3 /CIDFontType0C).
  hb_blob_t* result = cff
                          ? hb_face_reference_table(subset, HB_TAG('C', 'F', 'F', ' '))
                          : hb_face_reference_blob(subset);
  unsigned int length = 0;
  const char* data = hb_blob_get_data(result, &length);
  if (data && length > 0) out.assign(data, data + length);
  hb_blob_destroy(result);
  hb_face_destroy(subset);
  return out;
}

}  // namespace JVOPDFCoreLib
