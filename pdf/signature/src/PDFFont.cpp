#include "jvo/pdf/PDFFont.h"

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace JVOPDFCoreLib {

// ----------------------------------------------------------------- PDFFont

PDFFont::PDFFont(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token), m_logger(new Logger(L"JVOPDFCore.PDFont")) {
  PDFFont::CreateImmutableDictObjs();
}

PDFFont::PDFFont(unsigned int byteOffset, unsigned int byteSize, unsigned int objectNumber,
                 unsigned int generationNumber, bool isInObjectStream, PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_logger(new Logger(L"JVOPDFCore.PDFont")) {
  PDFFont::CreateImmutableDictObjs();
}

PDFFont::PDFFont(const PDFFont& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFont")) {}

PDFFont::~PDFFont() = default;

PDFObj* PDFFont::MakeCopy() { return new PDFFont(*this); }

void PDFFont::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
}

bool PDFFont::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"Font");
  if (key == L"Subtype" || key == L"BaseFont") return IsEntryOfType<PDFName>(value);
  return true;
}

bool PDFFont::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) && HasKeys(entries, {L"Type", L"Subtype", L"BaseFont"});
}

bool PDFFont::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"Subtype" || key == L"BaseFont";
}

PDFFont* PDFFont::ResolvePDFFont(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFont>(obj, doc, 0, true);
}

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

PDFFontType0::PDFFontType0(const PDFFontType0& other) : PDFFont(other) {
  throw PDFException("Class PDFFontType0 cannot be copy constructed", ERR_GENERAL, "PDFFontType0",
                     "Copy constructor", nullptr);
}

PDFFontType0::~PDFFontType0() = default;

PDFObj* PDFFontType0::MakeCopy() { return new PDFFontType0(*this); }

void PDFFontType0::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::CreateDirect(L"Type0"), true);
}

bool PDFFontType0::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFont::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Type0");
  if (key == L"Encoding") return IsEntryOfType<PDFName>(value) || IsEntryOfType<PDFStreamContent>(value);
  if (key == L"DescendantFonts") return IsEntryOfType<PDFArray>(value);
  if (key == L"ToUnicode") return IsEntryOfType<PDFStreamContent>(value);
  return true;
}

bool PDFFontType0::VerifyDict(const Entries& entries) {
  return PDFFont::VerifyDict(entries) && HasKeys(entries, {L"Encoding", L"DescendantFonts"});
}

bool PDFFontType0::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFFont::VerifyIsEntryMandatory(key) || key == L"Encoding" || key == L"DescendantFonts";
}

PDFFontType0* PDFFontType0::ResolvePDFFontType0(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontType0>(obj, doc, 0, true);
}

// ----------------------------------------------------- PDFFontCIDFontType2

PDFFontCIDFontType2::PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize,
                                         PDFToken* token)
    : PDFFont(byteOffset, byteSize, token),
      m_cidLogger(new Logger(L"JVOPDFCore.PDFFontCIDFontType2")) {}

PDFFontCIDFontType2::PDFFontCIDFontType2(unsigned int byteOffset, unsigned int byteSize,
                                         unsigned int objectNumber, unsigned int generationNumber,
                                         bool isInObjectStream, PDFToken* token)
    : PDFFont(byteOffset, byteSize, objectNumber, generationNumber, isInObjectStream, token),
      m_cidLogger(new Logger(L"JVOPDFCore.PDFFontCIDFontType2")) {}

PDFFontCIDFontType2::PDFFontCIDFontType2(const PDFFontCIDFontType2& other)
    : PDFFont(other), m_cidLogger(new Logger(L"JVOPDFCore.PDFFontCIDFontType2")) {}

PDFFontCIDFontType2::~PDFFontCIDFontType2() = default;

PDFObj* PDFFontCIDFontType2::MakeCopy() { return new PDFFontCIDFontType2(*this); }

void PDFFontCIDFontType2::CreateImmutableDictObjs() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::CreateDirect(L"CIDFontType2"), true);
}

bool PDFFontCIDFontType2::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFFont::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"CIDFontType2");
  if (key == L"CIDSystemInfo" || key == L"FontDescriptor") return IsEntryOfType<PDFDictionary>(value);
  if (key == L"DW") return IsEntryOfType<PDFInteger>(value);
  if (key == L"W" || key == L"DW2" || key == L"W2") return IsEntryOfType<PDFArray>(value);
  if (key == L"CIDToGIDMap")
    return IsEntryOfType<PDFStreamContent>(value) || IsEntryOfType<PDFName>(value);
  return true;
}

bool PDFFontCIDFontType2::VerifyDict(const Entries& entries) {
  return PDFFont::VerifyDict(entries) && HasKeys(entries, {L"CIDSystemInfo", L"FontDescriptor"});
}

bool PDFFontCIDFontType2::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFFont::VerifyIsEntryMandatory(key) || key == L"CIDSystemInfo" || key == L"FontDescriptor";
}

PDFFontCIDFontType2* PDFFontCIDFontType2::ResolvePDFFontCIDFontType2(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontCIDFontType2>(obj, doc, 0, true);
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

bool PDFFontCIDSystemInfo::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Registry" || key == L"Ordering") return IsEntryString(value);
  if (key == L"Supplement") return IsEntryOfType<PDFInteger>(value);
  return true;
}

bool PDFFontCIDSystemInfo::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) &&
         HasKeys(entries, {L"Registry", L"Ordering", L"Supplement"});
}

bool PDFFontCIDSystemInfo::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Registry" || key == L"Ordering" || key == L"Supplement";
}

PDFFontCIDSystemInfo* PDFFontCIDSystemInfo::ResolvePDFFontCIDSystemInfo(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontCIDSystemInfo>(obj, doc, 0, true);
}

// ------------------------------------------------------- PDFFontDescriptor

PDFFontDescriptor::PDFFontDescriptor(unsigned int byteOffset, unsigned int byteSize,
                                     PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
  m_logger.reset(new Logger(L"JVOPDFCore.PDFFontDescriptor"));
}

PDFFontDescriptor::PDFFontDescriptor(const PDFFontDescriptor& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFFontDescriptor")) {}

PDFFontDescriptor::~PDFFontDescriptor() = default;

PDFObj* PDFFontDescriptor::MakeCopy() { return new PDFFontDescriptor(*this); }

void PDFFontDescriptor::CreateMandatoryDictObj() {
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"FontDescriptor"), true);
  SetDictEntryInternal(L"FontName", PDFName::CreateDirect(L"name"), true);
  SetDictEntryInternal(L"Flags", PDFInteger::CreateDirect(0), true);
  SetDictEntryInternal(L"ItalicAngle", PDFInteger::CreateDirect(0), true);
}

bool PDFFontDescriptor::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"FontDescriptor");
  if (key == L"Ascent" || key == L"Descent" || key == L"CapHeight" || key == L"ItalicAngle" ||
      key == L"StemV")
    return IsEntryNumber(value);
  if (key == L"Flags") return IsEntryOfType<PDFInteger>(value);
  if (key == L"FontBBox") return IsEntryRectangle(value);
  if (key == L"FontFile2") return IsEntryOfType<PDFStreamContent>(value);
  if (key == L"FontName") return IsEntryOfType<PDFName>(value);
  return true;
}

bool PDFFontDescriptor::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) &&
         HasKeys(entries, {L"Type", L"FontName", L"Flags", L"ItalicAngle"});
}

bool PDFFontDescriptor::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"FontName" || key == L"Flags" || key == L"ItalicAngle";
}

PDFFontDescriptor* PDFFontDescriptor::ResolveFontDescriptor(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFontDescriptor>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
