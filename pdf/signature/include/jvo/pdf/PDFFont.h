// Font dictionaries of the embedded signature fonts: Type0 font, its CIDFontType2 (TrueType) or
// CIDFontType0 (CFF) descendant, CIDSystemInfo and font descriptor; the codes a text shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/FreeTypeFacade.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

class PDFArray;
class PDFReferenceObj;
class PDFStreamContent;

// Setters first require an editable dictionary ("Object is not editable",
// code 6); those that make new objects of the document also require one
// ("Parent doc not set", code 6). The entry rules of VerifyDictEntry then apply
// ("Not allowed value for this key", code 3). The last boolean of a value
// setter says whether a replaced value is deleted (true) or only detached; that
// of an embedded-stream setter whether the stream already there is reused.
class PDFFont : public PDFDictionary {
 public:
  // A font holding /Type /Font.
  PDFFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
          unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFont(const PDFFont& other);
  ~PDFFont() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // Puts the entries that make the class: /Type /Font.
  virtual void CreateImmutableDictObjs();

  static PDFFont* ResolvePDFFont(PDFObj* obj, PDFDoc* doc);

  void SetSubtype(const std::wstring& subtype, bool deleteReplaced);
  void SetBaseFont(const std::wstring& baseFont, bool deleteReplaced);
  // The names, references followed; null when absent.
  PDFName* GetType();
  PDFName* GetSubtype();
  PDFName* GetBaseFont();

 private:
  std::unique_ptr<Logger> m_logger;
};

class FontFace;
class PDFFontCIDFont;

class PDFFontType0 : public PDFFont {
 public:
  // A font holding /Type /Font and /Subtype /Type0.
  PDFFontType0(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontType0(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
               unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  // A copy has the same entries and is not loaded (a page copied into the
  // updates revision may hold a direct Type0 font).
  PDFFontType0(const PDFFontType0& other);
  ~PDFFontType0() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateImmutableDictObjs() override;

  // Loads face 0 of the font file (TrueType or CFF outlines, a collection's first face) from the
  // bytes, shared (a mapped font file), and fills this font and its descendants (new indirect
  // objects of its document): a TrueType font file travels whole; any other (CFF, a collection)
  // as the subset of the glyphs shown, written by FinishShownText. True when loaded.
  bool LoadFromMemory(SharedBytes bytes);
  // The same for a text to be shown: a TrueType font file is written whole by FinishShownText when
  // it shows part of the text, as the subset of its .notdef when the text is all drawn by other
  // fonts.
  bool LoadForText(SharedBytes bytes);
  // The text's width in inches at a size in points, measured in this font's face alone (FreeType,
  // hinted at 1000 dpi); PDFException "Font not loaded" (code 6) before a successful load.
  virtual double GetTextWidth(const std::wstring& text, double size);

  // The reason the font bytes cannot draw a visible signature's text; empty when they can: its
  // first face opens with outlines a PDF embeds, its character map gives glyphs, its licence
  // allows embedding and a subset of it can be made.
  static std::string Unusable(const SharedBytes& bytes);

  // Characters this font lacks are then drawn from installed fonts (the text layout's choice).
  void EnableFallback() { m_fallback = true; }
  bool FallbackEnabled() const { return m_fallback; }
  // The face the text is shaped with; null before a successful load.
  const std::shared_ptr<const FontFace>& Face() const { return m_face; }
  // The font of the document that draws a face: this one for its own face, else a Type0 font of
  // the document for the face (made on first use; FallbackFonts() in that order), embedding the
  // subset it shows. Null for a colour bitmap face, which is drawn as images.
  PDFFontType0* FontFor(const std::shared_ptr<const FontFace>& face);
  const std::vector<PDFFontType0*>& FallbackFonts() const { return m_fallbacks; }

  // The 2-byte code that shows a glyph standing for the text (the codes and texts go into the
  // font's /CIDToGIDMap, /W and /ToUnicode): the glyph's number, or another code of a TrueType
  // font for the same glyph when it stands for another text elsewhere. `exact` is false when the
  // font cannot give the glyph a code of its own for this text (a CFF font has one code a glyph).
  unsigned int Code(unsigned int glyph, const std::u32string& text, bool* exact);
  // A code of this font (TrueType only) of its blank glyph (the space's) that stands for the
  // text, drawn where characters lie that no glyph of theirs can stand for. False when the font
  // cannot have one.
  bool CarrierCode(const std::u32string& text, unsigned int* code);
  // A code's width in glyph space (its /W entry: the advance of its glyph).
  double CodeWidth(unsigned int code);
  // Writes what depends on the codes shown: /ToUnicode of this font and of its fallback fonts,
  // the subsets and the codes' glyphs and widths. Throws PDFException "Font loading failed"
  // (code 6) when a subset cannot be made.
  void FinishShownText();

  static PDFFontType0* ResolvePDFFontType0(PDFObj* obj, PDFDoc* doc);

  void SetEncoding(const std::wstring& name, bool deleteReplaced);
  void SetEncoding(const std::vector<unsigned char>& cmap, bool reuse);
  void SetDescendantFonts(PDFArray* fonts, bool deleteReplaced);
  void SetToUnicode(const std::vector<unsigned char>& cmap, bool reuse);
  // The raw /Encoding entry.
  PDFObj* GetEncoding();
  PDFArray* GetDescendantFonts();
  PDFReferenceObj* GetToTunicode();
  bool IsLoaded() const { return m_loaded; }

 private:
  bool Load(SharedBytes bytes, bool forText);
  // Loads a face into a font that embeds a subset of it.
  bool LoadSubsetFace(const std::shared_ptr<const FontFace>& face);
  // The glyph of a code (its CID through /CIDToGIDMap or the CFF charset).
  unsigned int GlyphOf(unsigned int code) const;

  struct Shown {
    unsigned int glyph = 0;
    std::u32string text;
  };
  std::unique_ptr<Logger> m_type0Logger;
  FreeTypeFacade m_facade;
  std::shared_ptr<const FontFace> m_face;
  bool m_loaded = false;
  bool m_whole = false;           // the font file travels whole (its codes are glyph numbers)
  bool m_wholeIfShown = false;    // LoadForText: whole or not is decided by FinishShownText
  bool m_fallback = false;        // EnableFallback was called
  bool m_finished = false;        // FinishShownText wrote this font
  size_t m_writtenCodes = 0;      // the codes it wrote
  std::map<unsigned int, Shown> m_shown;                           // code -> glyph and text
  std::map<std::pair<unsigned int, std::u32string>, unsigned int> m_codes;  // glyph and text -> code
  unsigned int m_nextCode = 0;    // the next code of a glyph shown for a second text
  std::vector<PDFFontType0*> m_fallbacks;  // indirect objects of the document
};

// What the two kinds of CID font share: a CIDFontType2 (TrueType outlines) and a CIDFontType0
// (CFF outlines).
class PDFFontCIDFont : public PDFFont {
 public:
  PDFFontCIDFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token, const char* className);
  PDFFontCIDFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                 unsigned int generationNumber, bool isInObjectStream, PDFToken* token, const char* className);
  PDFFontCIDFont(const PDFFontCIDFont& other);
  ~PDFFontCIDFont() override;

  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  void SetCIDSystemInfo(PDFReferenceObj* info, bool deleteReplaced);
  void SetFontDescriptor(PDFReferenceObj* descriptor, bool deleteReplaced);
  void SetDW(PDFInteger* width, bool deleteReplaced);
  void SetW(PDFArray* widths, bool deleteReplaced);
  void SetDW2(PDFArray* metrics, bool deleteReplaced);
  void SetW2(PDFArray* metrics, bool deleteReplaced);
  PDFReferenceObj* GetCIDSystemInfo();
  PDFReferenceObj* GetFontDescriptor();
  PDFInteger* GetDW();
  PDFArray* GetW();
  PDFArray* GetDW2();
  PDFArray* GetW2();

 protected:
  const char* m_className;

 private:
  std::unique_ptr<Logger> m_cidLogger;
};

class PDFFontCIDFontType2 : public PDFFontCIDFont {
 public:
  // A font holding /Type /Font; /Subtype is set by whoever fills it.
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                      unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFontCIDFontType2(const PDFFontCIDFontType2& other);
  ~PDFFontCIDFontType2() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  // /Type /Font and /Subtype /CIDFontType2.
  void CreateImmutableDictObjs() override;

  static PDFFontCIDFontType2* ResolvePDFFontCIDFontType2(PDFObj* obj, PDFDoc* doc);

  void SetCIDToGIDMap(const std::wstring& name, bool deleteReplaced);
  void SetCIDToGIDMap(const std::vector<unsigned char>& map, bool reuse);
  // The raw /CIDToGIDMap entry.
  PDFObj* GetCIDToGIDMap();
};

// A CID font of CFF outlines (its descriptor's /FontFile3 of /Subtype /CIDFontType0C).
class PDFFontCIDFontType0 : public PDFFontCIDFont {
 public:
  // A font holding /Type /Font; /Subtype is set by whoever fills it.
  PDFFontCIDFontType0(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDFontType0(const PDFFontCIDFontType0& other);
  ~PDFFontCIDFontType0() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  // /Type /Font and /Subtype /CIDFontType0.
  void CreateImmutableDictObjs() override;
};

class PDFFontCIDSystemInfo : public PDFDictionary {
 public:
  PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDSystemInfo(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                       unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFontCIDSystemInfo(const PDFFontCIDSystemInfo& other);
  ~PDFFontCIDSystemInfo() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFFontCIDSystemInfo* ResolvePDFFontCIDSystemInfo(PDFObj* obj, PDFDoc* doc);

  // Texts in the current locale's code set, stored one byte per character.
  void SetRegistry(const std::string& registry, bool deleteReplaced);
  void SetOrdering(const std::string& ordering, bool deleteReplaced);
  void SetSupplement(int supplement, bool deleteReplaced);
  // PDFException (code 3) unless the entry is a literal string (an integer for
  // the supplement).
  std::string GetRegistry();
  std::string GetOrdering();
  int GetSupplement();

 private:
  std::unique_ptr<Logger> m_logger;
};

class PDFFontDescriptor : public PDFDictionary {
 public:
  // A descriptor holding /Type /FontDescriptor, /FontName /name, /Flags 0 and /ItalicAngle 0.
  PDFFontDescriptor(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontDescriptor(const PDFFontDescriptor& other);
  ~PDFFontDescriptor() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  void CreateMandatoryDictObj();

  static PDFFontDescriptor* ResolveFontDescriptor(PDFObj* obj, PDFDoc* doc);

  void SetFontName(const std::wstring& name, bool deleteReplaced);
  void SetFlags(int flags, bool deleteReplaced);
  void SetItalicAngle(int angle, bool deleteReplaced);
  void SetStemV(int stemV, bool deleteReplaced);
  void SetAscent(double ascent, bool deleteReplaced);
  void SetDescent(double descent, bool deleteReplaced);
  void SetCapHeight(double capHeight, bool deleteReplaced);
  void SetFontBBox(PDFArray* box, bool deleteReplaced);
  void SetFontBBox(double llx, double lly, double urx, double ury, bool deleteReplaced);
  void SetFontFile2(const SharedBytes& font, bool reuse);
  // A CFF font program (/FontFile3 of /Subtype /CIDFontType0C).
  void SetFontFile3(const SharedBytes& font, bool reuse);
  PDFArray* GetFontBBox();

 private:
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
