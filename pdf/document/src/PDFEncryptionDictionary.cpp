#include "jvo/pdf/PDFEncryptionDictionary.h"

#include "jvo/pdf/PDFBoolean.h"

namespace JVOPDFCoreLib {

const std::wstring PDFEncryptionDictionary::m_defaultStmF = L"Identity";
const std::wstring PDFEncryptionDictionary::m_defaultStrF = L"Identity";

// ------------------------------------------------- PDFEncryptionDictionary

PDFEncryptionDictionary::PDFEncryptionDictionary(unsigned int byteOffset, unsigned int byteSize,
                                                 PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token),
      m_logger(new Logger(L"JVOPDFCore.PDFEncryptionDictionary")) {
  SetDictEntryInternal(L"Filter", PDFName::CreateDirect(L""), true);
}

PDFEncryptionDictionary::PDFEncryptionDictionary(const PDFEncryptionDictionary& other)
    : PDFDictionary(other), m_logger(new Logger(L"JVOPDFCore.PDFEncryptionDictionary")) {}

PDFEncryptionDictionary::~PDFEncryptionDictionary() = default;

PDFObj* PDFEncryptionDictionary::MakeCopy() { return new PDFEncryptionDictionary(*this); }

bool PDFEncryptionDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Filter" || key == L"SubFilter" || key == L"StrF" || key == L"StmF" || key == L"EFF")
    return IsEntryOfType<PDFName>(value);
  if (key == L"V") return IsEntryOfType<PDFInteger>(value);
  if (key == L"Length") {
    try {
      return IsEntryOfType<PDFInteger>(value) &&
             PDFInteger::ResolveInteger(value, GetDoc())->GetValue() % 8 == 0;
    } catch (const PDFException&) {
      return false;
    }
  }
  if (key == L"CF") return IsEntryOfType<PDFDictionary>(value);
  return true;
}

bool PDFEncryptionDictionary::VerifyDict(const Entries& entries) {
  return PDFDictionary::VerifyDict(entries) && HasKeys(entries, {L"Filter"});
}

bool PDFEncryptionDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFDictionary::VerifyIsEntryMandatory(key) || key == L"Filter";
}

PDFEncryptionDictionary* PDFEncryptionDictionary::ResolveEncryptionDictionary(PDFObj* obj,
                                                                              PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFEncryptionDictionary>(obj, doc, 0, true);
}

int PDFEncryptionDictionary::GetVValue() {
  PDFInteger* v = GetDictEntryResolved<PDFInteger>(L"V");
  return v ? v->GetValue() : 0;
}

int PDFEncryptionDictionary::GetLengthValue() {
  PDFInteger* length = GetDictEntryResolved<PDFInteger>(L"Length");
  return length ? length->GetValue() : 40;
}

PDFDictionary* PDFEncryptionDictionary::GetCF() { return GetDictEntryResolved<PDFDictionary>(L"CF"); }

std::wstring PDFEncryptionDictionary::GetStmFValue() {
  PDFName* name = GetDictEntryResolved<PDFName>(L"StmF");
  return name ? name->GetValue() : m_defaultStmF;
}

std::wstring PDFEncryptionDictionary::GetStrFValue() {
  PDFName* name = GetDictEntryResolved<PDFName>(L"StrF");
  return name ? name->GetValue() : m_defaultStrF;
}

// ----------------------------------------- PDFStandardEncryptionDictionary

PDFStandardEncryptionDictionary::PDFStandardEncryptionDictionary(unsigned int byteOffset,
                                                                 unsigned int byteSize,
                                                                 PDFToken* token)
    : PDFEncryptionDictionary(byteOffset, byteSize, token) {
  SetDictEntryInternal(L"Filter", PDFName::CreateDirect(L"Standard"), true);
  SetDictEntryInternal(L"R", PDFInteger::CreateDirect(0), true);
  SetDictEntryInternal(L"O", PDFLiteralString::CreateDirect(L"", PDFString::ENC_BYTES), true);
  SetDictEntryInternal(L"U", PDFLiteralString::CreateDirect(L"", PDFString::ENC_BYTES), true);
  SetDictEntryInternal(L"P", PDFInteger::CreateDirect(0), true);
}

PDFStandardEncryptionDictionary::PDFStandardEncryptionDictionary(
    const PDFStandardEncryptionDictionary& other) = default;

PDFStandardEncryptionDictionary::~PDFStandardEncryptionDictionary() = default;

PDFObj* PDFStandardEncryptionDictionary::MakeCopy() {
  return new PDFStandardEncryptionDictionary(*this);
}

bool PDFStandardEncryptionDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFEncryptionDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Filter") return IsEntryName(value, L"Standard");
  if (key == L"O" || key == L"U") return IsEntryString(value);
  if (key == L"R" || key == L"P") return IsEntryOfType<PDFInteger>(value);
  if (key == L"EncryptMetadata") return IsEntryOfType<PDFBoolean>(value);
  return true;
}

bool PDFStandardEncryptionDictionary::VerifyDict(const Entries& entries) {
  return PDFEncryptionDictionary::VerifyDict(entries) &&
         HasKeys(entries, {L"R", L"O", L"U", L"P"});
}

bool PDFStandardEncryptionDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFEncryptionDictionary::VerifyIsEntryMandatory(key) || key == L"R" || key == L"O" ||
         key == L"U" || key == L"P";
}

PDFStandardEncryptionDictionary*
PDFStandardEncryptionDictionary::ResolveStandardEncryptionDictionary(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFStandardEncryptionDictionary>(obj, doc, 0, true);
}

int PDFStandardEncryptionDictionary::GetR() {
  PDFInteger* r = GetDictEntryResolved<PDFInteger>(L"R");
  if (!r)
    throw PDFException("R entry not present", ERR_GENERAL, "PDFStandardEncryptionDictionary", "GetR",
                       nullptr);
  return r->GetValue();
}

int PDFStandardEncryptionDictionary::GetPValue() {
  PDFInteger* p = GetDictEntryResolved<PDFInteger>(L"P");
  if (!p)
    throw PDFException("P entry not present", ERR_GENERAL, "PDFStandardEncryptionDictionary",
                       "GetPValue", nullptr);
  return p->GetValue();
}

std::vector<unsigned char> PDFStandardEncryptionDictionary::StringBytes(const wchar_t* key) {
  PDFObj* value = GetDictEntry(key);
  if (IsEntryOfType<PDFHexString>(value)) return PDFHexString::ResolveHexString(value, GetDoc())->GetValue();
  if (!IsEntryOfType<PDFLiteralString>(value)) return {};
  // A value that happened to begin like UTF-16 text was decoded: encode it back.
  PDFLiteralString* text = PDFLiteralString::ResolveLiteralString(value, GetDoc());
  if (text->GetEncoding() == PDFString::ENC_BYTES) return WstringToByteArray(text->GetValue());
  return text->EncodeText(text->GetValue());
}

std::vector<unsigned char> PDFStandardEncryptionDictionary::GetOValue() { return StringBytes(L"O"); }

std::vector<unsigned char> PDFStandardEncryptionDictionary::GetUValue() { return StringBytes(L"U"); }

bool PDFStandardEncryptionDictionary::GetEncryptMetadataValue() {
  PDFBoolean* b = GetDictEntryResolved<PDFBoolean>(L"EncryptMetadata");
  return b ? b->GetValue() : true;
}

}  // namespace JVOPDFCoreLib
