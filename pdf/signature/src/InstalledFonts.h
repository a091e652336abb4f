// The installed fonts that draw what the signature font lacks (fontconfig), and TrueType
// subsets of them (HarfBuzz).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFFilter.h"

namespace JVOPDFCoreLib {

// One installed TrueType face and the characters it maps.
struct InstalledFace {
  std::string file;
  long index = 0;  // the face in a collection (.ttc)
  std::shared_ptr<void> charset;  // fontconfig's FcCharSet
  bool Has(uint32_t codePoint) const;
};

// The installed faces with TrueType outlines, in fontconfig's order of preference for a
// sans-serif face (the same order for the same installed fonts).
std::vector<InstalledFace> InstalledTrueTypeFaces();

// A file's bytes; empty when it cannot be read.
SharedBytes ReadFontFile(const std::string& file);

// The face `index` of the font reduced to the glyphs (and notdef), glyph ids renumbered:
// `glyphs` maps each old glyph id to its new one on return. Empty on failure.
std::vector<unsigned char> SubsetTrueType(const SharedBytes& font, long index,
                                          const std::vector<uint32_t>& codePoints,
                                          std::map<unsigned int, unsigned int>& glyphs);

}  // namespace JVOPDFCoreLib
