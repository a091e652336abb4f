#include "jvo/pdf/PDFSignatureDictionary.h"

#include "jvo/pdf/PDFArray.h"

namespace JVOPDFCoreLib {

// -------------------------------------------------- PDFSignatureDictionary

PDFSignatureDictionary::PDFSignatureDictionary(unsigned int byteOffset, unsigned int byteSize,
                                               PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {}

PDFSignatureDictionary::PDFSignatureDictionary(const PDFSignatureDictionary& other) = default;

PDFSignatureDictionary::~PDFSignatureDictionary() = default;

void PDFSignatureDictionary::CreateMandatoryDictObj() {
  SetDictEntryInternal(L"Filter", PDFName::CreateDirect(L""), true);
  SetDictEntryInternal(L"Contents", PDFHexString::CreateDirect({}), true);
  auto* byteRange = new PDFSingleTypeArray<PDFInteger, int>();
  byteRange->Add(0)->Add(0);
  SetDictEntryInternal(L"ByteRange", byteRange, true);
}

bool PDFSignatureDictionary::IsEntryEncrypted(const std::wstring& key) { return key != L"Contents"; }

bool PDFSignatureDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Filter" || key == L"SubFilter") return IsEntryOfType<PDFName>(value);
  if (key == L"Contents") return IsEntryOfType<PDFHexString>(value);
  if (key == L"ByteRange") {
    if (!IsEntryOfType<PDFArray>(value)) return false;
    try {
      return PDFArray::ResolveArray(value, GetDoc())->IsByteRange();
    } catch (const PDFException&) {
      return false;
    }
  }
  if (key == L"Name" || key == L"Location" || key == L"Reason" || key == L"ContactInfo" ||
      key == L"M")
    return IsEntryString(value);
  return true;
}

bool PDFSignatureDictionary::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) &&
         HasKeys(entries, {L"Type", L"Filter", L"Contents", L"ByteRange"});
}

bool PDFSignatureDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"Filter" || key == L"Contents" || key == L"ByteRange";
}

PDFSignatureDictionary* PDFSignatureDictionary::ResolveSignatureDictionary(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFSignatureDictionary>(obj, doc, 0, true);
}

// ------------------------------------------ PDFStandardSignatureDictionary

PDFStandardSignatureDictionary::PDFStandardSignatureDictionary(unsigned int byteOffset,
                                                               unsigned int byteSize,
                                                               PDFToken* token)
    : PDFSignatureDictionary(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
}

PDFStandardSignatureDictionary::PDFStandardSignatureDictionary(
    const PDFStandardSignatureDictionary& other) = default;

PDFStandardSignatureDictionary::~PDFStandardSignatureDictionary() = default;

PDFObj* PDFStandardSignatureDictionary::MakeCopy() { return new PDFStandardSignatureDictionary(*this); }

void PDFStandardSignatureDictionary::CreateMandatoryDictObj() {
  PDFSignatureDictionary::CreateMandatoryDictObj();
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"Sig"), true);
}

bool PDFStandardSignatureDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFSignatureDictionary::VerifyDictEntry(key, value)) return false;
  return key != L"Type" || IsEntryName(value, L"Sig");
}

// --------------------------------------------- PDFDocTSSignatureDictionary

PDFDocTSSignatureDictionary::PDFDocTSSignatureDictionary(unsigned int byteOffset,
                                                         unsigned int byteSize, PDFToken* token)
    : PDFSignatureDictionary(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
}

PDFDocTSSignatureDictionary::PDFDocTSSignatureDictionary(const PDFDocTSSignatureDictionary& other) =
    default;

PDFDocTSSignatureDictionary::~PDFDocTSSignatureDictionary() = default;

PDFObj* PDFDocTSSignatureDictionary::MakeCopy() { return new PDFDocTSSignatureDictionary(*this); }

void PDFDocTSSignatureDictionary::CreateMandatoryDictObj() {
  PDFSignatureDictionary::CreateMandatoryDictObj();
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"DocTimeStamp"), true);
  SetDictEntryInternal(L"SubFilter", PDFName::CreateDirect(L"ETSI.RFC3161"), true);
}

bool PDFDocTSSignatureDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFSignatureDictionary::VerifyDictEntry(key, value)) return false;
  return key != L"Type" || IsEntryName(value, L"DocTimeStamp");
}

bool PDFDocTSSignatureDictionary::VerifyDict(const Entries& entries) {
  return PDFSignatureDictionary::VerifyDict(entries) && HasKeys(entries, {L"SubFilter"});
}

bool PDFDocTSSignatureDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFSignatureDictionary::VerifyIsEntryMandatory(key) || key == L"SubFilter";
}

}  // namespace JVOPDFCoreLib
