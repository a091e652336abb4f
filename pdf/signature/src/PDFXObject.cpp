#include "jvo/pdf/PDFXObject.h"

#include "jvo/pdf/PDFArray.h"

namespace JVOPDFCoreLib {

// -------------------------------------------------------------- PDFXObject

PDFXObject::PDFXObject(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFStreamContent(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
}

PDFXObject::PDFXObject(const PDFXObject& other) = default;

PDFXObject::~PDFXObject() = default;

PDFObj* PDFXObject::MakeCopy() { return new PDFXObject(*this); }

void PDFXObject::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L""), true);
}

bool PDFXObject::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFStreamContent::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"XObject");
  if (key == L"Subtype") return IsEntryOfType<PDFName>(value);
  return true;
}

bool PDFXObject::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) && HasKeys(entries, {L"Subtype"});
}

bool PDFXObject::VerifyIsEntryMandatory(const std::wstring& key) { return key == L"Subtype"; }

PDFXObject* PDFXObject::ResolveXObject(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFXObject>(obj, doc, 0, true);
}

// --------------------------------------------------------------- PDFFormXO

PDFFormXO::PDFFormXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
}

PDFFormXO::PDFFormXO(const PDFFormXO& other) = default;

PDFFormXO::~PDFFormXO() = default;

PDFObj* PDFFormXO::MakeCopy() { return new PDFFormXO(*this); }

void PDFFormXO::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Form"), true);
  auto* box = new PDFSingleTypeArray<PDFReal, double>();
  box->Add(0.0)->Add(0.0)->Add(0.0)->Add(0.0);
  SetDictEntry(L"BBox", box, true);
}

bool PDFFormXO::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFXObject::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Form");
  // A real array of 4 (or 6) numbers is a rectangle (a matrix) as any other array.
  if (key == L"BBox") return IsEntryRectangle(value);
  if (key == L"Matrix") return IsEntryMatrix(value);
  if (key == L"Resources") return IsEntryOfType<PDFDictionary>(value);
  return true;
}

bool PDFFormXO::VerifyDict(const Entries& entries) {
  return PDFXObject::VerifyDict(entries) && HasKeys(entries, {L"BBox"});
}

bool PDFFormXO::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFXObject::VerifyIsEntryMandatory(key) || key == L"BBox";
}

PDFFormXO* PDFFormXO::ResolveFormXO(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFormXO>(obj, doc, 0, true);
}

// -------------------------------------------------------------- PDFImageXO

const wchar_t* const PDFImageXO::colorSpaceNames[7] = {
    L"DeviceRGB", L"DeviceGray", L"DeviceCMYK", L"CalGray", L"CalRGB", L"Lab", L"Unknown"};

PDFImageXO::PDFImageXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
  m_logger.reset(new Logger(L"JVOPDFCore.PDFImageXO"));
}

PDFImageXO::PDFImageXO(const PDFImageXO& other)
    : PDFXObject(other), m_logger(new Logger(L"JVOPDFCore.PDFImageXO")) {}

PDFImageXO::~PDFImageXO() = default;

PDFObj* PDFImageXO::MakeCopy() { return new PDFImageXO(*this); }

void PDFImageXO::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Image"), true);
  SetDictEntry(L"Width", PDFInteger::CreateDirect(0), true);
  SetDictEntry(L"Height", PDFInteger::CreateDirect(0), true);
  SetDictEntry(L"ColorSpace", PDFName::CreateDirect(colorSpaceNames[DeviceRGB]), true);
  SetDictEntry(L"BitsPerComponent", PDFInteger::CreateDirect(8), true);
}

bool PDFImageXO::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFXObject::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Image");
  if (key == L"Width" || key == L"Height" || key == L"BitsPerComponent")
    return IsEntryOfType<PDFInteger>(value);
  if (key == L"ColorSpace") return IsEntryOfType<PDFName>(value) || IsEntryOfType<PDFArray>(value);
  return true;
}

bool PDFImageXO::VerifyDict(const Entries& entries) {
  return PDFXObject::VerifyDict(entries) && HasKeys(entries, {L"Width", L"Height"});
}

bool PDFImageXO::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFXObject::VerifyIsEntryMandatory(key) || key == L"Width" || key == L"Height";
}

PDFImageXO* PDFImageXO::ResolveImageXO(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFImageXO>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
