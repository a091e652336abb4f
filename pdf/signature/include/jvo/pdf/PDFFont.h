// Font dictionaries of the embedded signature font: Type0 font, CIDFontType2
// descendant, CIDSystemInfo and font descriptor.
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

struct InstalledFace;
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

  // Loads the TrueType font from the bytes, shared (a mapped font file), and fills this font
  // and its descendants (new indirect objects of its document). True when loaded and filled.
  bool LoadFromMemory(SharedBytes bytes);
  // The text's width in inches at a size in points, each character measured in the font that
  // draws it (Runs); PDFException "Font not loaded" (code 6) before a successful load.
  virtual double GetTextWidth(const std::wstring& text, double size);

  // Characters this font lacks are then drawn from installed TrueType fonts that have them
  // (fontconfig's order), each such font a new Type0 font of the document embedding the subset
  // it draws. A character that no installed font has is drawn with this font's .notdef glyph
  // at its advance, and logged as a warning naming it (U+XXXX).
  void EnableFallback();
  // A piece of a text drawn with one font: -1 this font, else the index of a fallback font;
  // the characters (code points) and the 2-byte codes that show them.
  struct Run {
    int font = -1;
    std::wstring text;
    std::wstring codes;
  };
  // The text cut into runs; every character is recorded as shown by its font.
  std::vector<Run> Runs(const std::wstring& text);
  const std::vector<PDFFontType0*>& FallbackFonts() const { return m_fallbacks; }
  // Writes what depends on the shown codes: /ToUnicode of this font and of its fallback fonts,
  // and the fallback fonts' subsets. Throws PDFException "Font loading failed" (code 6) when
  // a subset cannot be made.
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
  // The font (-1 this one) and code of a character.
  std::pair<int, unsigned int> Resolve(uint32_t codePoint);
  // The fallback font that has the character, -1 when none; loaded on first use.
  int FallbackFor(uint32_t codePoint);
  // A new fallback font of the face if it has the character; its index, else -1.
  int AddFallback(SharedBytes bytes, long faceIndex, const std::string& file, uint32_t codePoint);
  // A code of its own for a character outside the Basic Multilingual Plane (or a lone
  // surrogate): the surrogate codes D800 to DFFF, which no character takes.
  unsigned int ExtraCode(uint32_t codePoint);

  std::unique_ptr<Logger> m_type0Logger;
  FreeTypeFacade m_facade;
  bool m_loaded = false;
  bool m_fallback = false;        // EnableFallback was called
  bool m_subsetFilled = false;    // a fallback font filled by FinishShownText
  std::map<unsigned int, uint32_t> m_shown;  // code -> character
  std::map<uint32_t, unsigned int> m_extraCodes;
  std::map<uint32_t, std::pair<int, unsigned int>> m_resolved;
  std::vector<PDFFontType0*> m_fallbacks;  // indirect objects of the document
  bool m_installedListed = false;
  std::vector<InstalledFace> m_installed;
};

class PDFFontCIDFontType2 : public PDFFont {
 public:
  // A font holding /Type /Font; /Subtype is set by whoever fills it.
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                      unsigned int generationNumber, bool isInObjectStream, PDFToken* token);
  PDFFontCIDFontType2(const PDFFontCIDFontType2& other);
  ~PDFFontCIDFontType2() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // /Type /Font and /Subtype /CIDFontType2.
  void CreateImmutableDictObjs() override;

  static PDFFontCIDFontType2* ResolvePDFFontCIDFontType2(PDFObj* obj, PDFDoc* doc);

  void SetCIDSystemInfo(PDFReferenceObj* info, bool deleteReplaced);
  void SetFontDescriptor(PDFReferenceObj* descriptor, bool deleteReplaced);
  void SetDW(PDFInteger* width, bool deleteReplaced);
  void SetW(PDFArray* widths, bool deleteReplaced);
  void SetDW2(PDFArray* metrics, bool deleteReplaced);
  void SetW2(PDFArray* metrics, bool deleteReplaced);
  void SetCIDToGIDMap(const std::wstring& name, bool deleteReplaced);
  void SetCIDToGIDMap(const std::vector<unsigned char>& map, bool reuse);
  PDFReferenceObj* GetCIDSystemInfo();
  PDFReferenceObj* GetFontDescriptor();
  PDFInteger* GetDW();
  PDFArray* GetW();
  PDFArray* GetDW2();
  PDFArray* GetW2();
  // The raw /CIDToGIDMap entry.
  PDFObj* GetCIDToGIDMap();

 private:
  std::unique_ptr<Logger> m_cidLogger;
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
  PDFArray* GetFontBBox();

 private:
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
