#include "InstalledFonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <fstream>
#include <iterator>

namespace JVOPDFCoreLib {

bool InstalledFace::Has(uint32_t codePoint) const {
  return charset && FcCharSetHasChar(static_cast<FcCharSet*>(charset.get()), codePoint);
}

std::vector<InstalledFace> InstalledTrueTypeFaces() {
  std::vector<InstalledFace> faces;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return faces;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!sorted) return faces;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcChar8* format = nullptr;
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    int index = 0;
    FcBool outline = FcFalse;
    // /FontFile2 carries TrueType outlines only: CFF-flavoured OpenType and bitmap faces are left out.
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        std::string(reinterpret_cast<const char*>(format)) != "TrueType" ||
        FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch)
      continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    InstalledFace face;
    face.file = reinterpret_cast<const char*>(file);
    face.index = index & 0xFFFF;  // the upper bits name a variable font's instance
    face.charset = std::shared_ptr<void>(FcCharSetCopy(charset),
                                         [](void* set) { FcCharSetDestroy(static_cast<FcCharSet*>(set)); });
    faces.push_back(std::move(face));
  }
  FcFontSetDestroy(sorted);
  return faces;
}

SharedBytes ReadFontFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return SharedBytes();
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return SharedBytes();
  return SharedBytes::Of(std::move(bytes));
}

std::vector<unsigned char> SubsetTrueType(const SharedBytes& font, long index,
                                          const std::vector<uint32_t>& codePoints,
                                          std::map<unsigned int, unsigned int>& glyphs) {
  std::vector<unsigned char> out;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data.get()),
                                   static_cast<unsigned int>(font.size), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned int>(index));
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) {
    hb_face_destroy(face);
    return out;
  }
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  for (uint32_t c : codePoints) hb_set_add(unicodes, c);
  hb_set_t* kept = hb_subset_input_glyph_set(input);
  for (const auto& glyph : glyphs) hb_set_add(kept, glyph.first);
  // Only the glyphs drawn: no substitutions, positioning or their alternates.
  hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('m', 'o', 'r', 'x'), HB_TAG('k', 'e', 'r', 'x'), HB_TAG('B', 'A', 'S', 'E'),
                       HB_TAG('J', 'S', 'T', 'F'), HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'),
                       HB_TAG('V', 'O', 'R', 'G')})
    hb_set_add(dropped, tag);
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face, input);
  if (plan) {
    const hb_map_t* oldToNew = hb_subset_plan_old_to_new_glyph_mapping(plan);
    bool mapped = true;
    for (auto& glyph : glyphs) {
      if (!hb_map_has(oldToNew, glyph.first)) mapped = false;
      glyph.second = hb_map_get(oldToNew, glyph.first);
    }
    hb_face_t* subset = mapped ? hb_subset_plan_execute_or_fail(plan) : nullptr;
    if (subset) {
      hb_blob_t* result = hb_face_reference_blob(subset);
      unsigned int length = 0;
      const char* data = hb_blob_get_data(result, &length);
      if (data && length > 0) out.assign(data, data + length);
      hb_blob_destroy(result);
      hb_face_destroy(subset);
    }
    hb_subset_plan_destroy(plan);
  }
  hb_subset_input_destroy(input);
  hb_face_destroy(face);
  return out;
}

}  // namespace JVOPDFCoreLib
