#include "jvo/pdf/PDFEncryptionDictionary.h"

#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFString.h"

namespace JVOPDFCoreLib {

const std::wstring PDFEncryptionDictionary::m_defaultStmF = L"Identity";
const std::wstring PDFEncryptionDictionary::m_defaultStrF = L"Identity";

namespace {

bool IsName(PDFObj* value, PDFDoc* doc) { return PDFObjHelper::IsTypeof<PDFName>(value, doc, 0); }

bool IsString(PDFObj* value, PDFDoc* doc) {
  return PDFObjHelper::IsTypeof<PDFLiteralString>(value, doc, 0) ||
         PDFObjHelper::IsTypeof<PDFHexString>(value, doc, 0);
}

}  // namespace

// ------------------------------------------------------ PDFEncryptionDictionary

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
  if (key == L"Filter" || key == L"SubFilter" || key == L"StrF" || key == L"StmF" ||
      key == L"EFF")
    return IsName(value, GetDoc());
  if (key == L"V") return PDFObjHelper::IsTypeof<PDFInteger>(value, GetDoc(), 0);
  if (key == L"Length") {
    try {
      PDFInteger* length = PDFObjHelper::ResolvePDFObj<PDFInteger>(value, GetDoc(), 0, true);
      return length && length->GetValue() % 8 == 0;
    } catch (const PDFException&) {
      return false;
    }
  }
  if (key == L"CF") return PDFObjHelper::IsTypeof<PDFDictionary>(value, GetDoc(), 0);
  return true;
}

bool PDFEncryptionDictionary::VerifyDict(const Entries& entries) {
  // The keys first: most dictionaries are refused by them, before any entry is resolved.
  auto filter = entries.find(L"Filter");
  return filter != entries.end() && filter->second && PDFDictionary::VerifyDict(entries);
}

bool PDFEncryptionDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Filter";
}

bool PDFEncryptionDictionary::IsEntryEncrypted(const std::wstring&) { return false; }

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

PDFEncryptionDictionary* PDFEncryptionDictionary::ResolveEncryptionDictionary(PDFObj* obj,
                                                                              PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFEncryptionDictionary>(obj, doc, 0, true);
}

// ---------------------------------------------- PDFStandardEncryptionDictionary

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
    const PDFStandardEncryptionDictionary& other)
    : PDFEncryptionDictionary(other) {}

PDFStandardEncryptionDictionary::~PDFStandardEncryptionDictionary() = default;

PDFObj* PDFStandardEncryptionDictionary::MakeCopy() {
  return new PDFStandardEncryptionDictionary(*this);
}

bool PDFStandardEncryptionDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFEncryptionDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Filter") return PDFName::ResolveNameValue(value, GetDoc()) == L"Standard";
  if (key == L"O" || key == L"U") return IsString(value, GetDoc());
  if (key == L"R" || key == L"P") return PDFObjHelper::IsTypeof<PDFInteger>(value, GetDoc(), 0);
  if (key == L"EncryptMetadata") return PDFObjHelper::IsTypeof<PDFBoolean>(value, GetDoc(), 0);
  return true;
}

bool PDFStandardEncryptionDictionary::VerifyDict(const Entries& entries) {
  for (const wchar_t* key : {L"R", L"O", L"U", L"P"}) {
    auto it = entries.find(key);
    if (it == entries.end() || !it->second) return false;
  }
  return PDFEncryptionDictionary::VerifyDict(entries);
}

bool PDFStandardEncryptionDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Filter" || key == L"R" || key == L"O" || key == L"U" || key == L"P";
}

int PDFStandardEncryptionDictionary::GetR() {
  PDFInteger* r = GetDictEntryResolved<PDFInteger>(L"R");
  if (!r)
    throw PDFException("R entry not present", ERR_GENERAL, "PDFStandardEncryptionDictionary",
                       "GetR", nullptr);
  return r->GetValue();
}

int PDFStandardEncryptionDictionary::GetPValue() {
  PDFInteger* p = GetDictEntryResolved<PDFInteger>(L"P");
  if (!p)
    throw PDFException("P entry not present", ERR_GENERAL, "PDFStandardEncryptionDictionary",
                       "GetPValue", nullptr);
  return p->GetValue();
}

std::vector<unsigned char> PDFStandardEncryptionDictionary::GetStringBytes(const std::wstring& key) {
  PDFObj* value = GetDictEntry(key);
  if (!value) return {};
  if (PDFObjHelper::IsTypeof<PDFHexString>(value, GetDoc(), 0))
    return PDFHexString::ResolveHexString(value, GetDoc())->GetValue();
  PDFLiteralString* literal = PDFLiteralString::ResolveLiteralString(value, GetDoc());
  // The text gives back the bytes it was read from.
  return literal ? literal->EncodeText(literal->GetValue()) : std::vector<unsigned char>();
}

std::vector<unsigned char> PDFStandardEncryptionDictionary::GetOValue() {
  return GetStringBytes(L"O");
}

std::vector<unsigned char> PDFStandardEncryptionDictionary::GetUValue() {
  return GetStringBytes(L"U");
}

bool PDFStandardEncryptionDictionary::GetEncryptMetadataValue() {
  PDFBoolean* value = GetDictEntryResolved<PDFBoolean>(L"EncryptMetadata");
  return value ? value->GetValue() : true;
}

PDFStandardEncryptionDictionary*
PDFStandardEncryptionDictionary::ResolveStandardEncryptionDictionary(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFStandardEncryptionDictionary>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
