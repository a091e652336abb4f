/*
 * Checks, reads and edits PDF signature dictionaries through a base class that two concrete kinds
 * extend, one for ordinary signatures and one for document time stamps. Both constructors fill in
 * placeholder entries, which the setters later replace. The verify methods decide which kind a set
 * of entries fits, by /Type or, where that is absent, by /SubFilter. Values set as text or bytes
 * pass through StoreNew, which checks that the object may be edited and keeps ownership clear when
 * storing fails. Getters differ on missing entries: some throw, others return null or an empty
 * string.
 */
#include "jvo/pdf/PDFSignatureDictionary.h"

#include <memory>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFString.h"

namespace JVOPDFCoreLib {

// -------------------------------------------------- PDFSignatureDictionary

PDFSignatureDictionary::PDFSignatureDictionary(unsigned int byteOffset, unsigned int byteSize,
                                               PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token) {}

PDFSignatureDictionary::PDFSignatureDictionary(const PDFSignatureDictionary& other) = default;

PDFSignatureDictionary::~PDFSignatureDictionary() = default;

// Puts in placeholders for the three keys that VerifyDict asks for. The base constructor does not
// call this; each derived constructor runs its own version, which calls this one first and then
// adds its /Type.
void PDFSignatureDictionary::CreateMandatoryDictObj() {
  SetDictEntryInternal(L"Filter", PDFName::CreateDirect(L""), true);
  SetDictEntryInternal(L"Contents", PDFHexString::CreateDirect({}), true);
  // A byte range is a list of offset and length pairs, so [0 0] is one pair that covers no bytes.
  // The real ranges have to be set once the layout of the file is known.
  auto* byteRange = new PDFSingleTypeArray<PDFInteger, int>();
  byteRange->Add(0)->Add(0);
  SetDictEntryInternal(L"ByteRange", byteRange, true);
}

// The signature value stays in the clear even in an encrypted document: it is written into its
// reserved place after the rest of the file is laid out and digested, and a reader needs it as it
// stands.
bool PDFSignatureDictionary::IsEntryEncrypted(const std::wstring& key) { return key != L"Contents"; }

// The general dictionary rule comes first and can only be narrowed here. Keys without a rule
// below, such as /Type, pass on that rule alone; the derived classes then add their own test of
// /Type.
bool PDFSignatureDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key == L"Filter" || key == L"SubFilter") return IsEntryOfType<PDFName>(value);
  if (key == L"Contents") return IsEntryOfType<PDFHexString>(value);
  if (key == L"ByteRange") {
    if (!IsEntryOfType<PDFArray>(value)) return false;
    try {
      // Being an array is not enough, its elements must form a byte range too. An array that
      // cannot be resolved makes the entry invalid instead of letting the exception out of the
      // check.
      return PDFArray::ResolveArray(value, GetDoc())->IsByteRange();
    } catch (const PDFException&) {
      return false;
    }
  }
  // /M is checked only for being a string, not for holding a readable date. GetM deals with a text
  // that does not parse.
  if (key == L"Name" || key == L"Location" || key == L"Reason" || key == L"ContactInfo" ||
      key == L"M")
    return IsEntryString(value);
  return true;
}

// ISO 32000-1 12.8.1 (table 252): /Type is optional, so a dictionary without it is a signature
// dictionary as well; the class's own rule judges a /Type that is there.
bool PDFSignatureDictionary::VerifyDict(const Entries& entries) {
  // The keys first: most dictionaries are refused by them, before any entry is resolved.
  return HasKeys(entries, {L"Filter", L"Contents", L"ByteRange"}) && PDFDictionary::VerifyDict(entries);
}

// This lists /Type too, although the key test in VerifyDict asks only for the other three.
bool PDFSignatureDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return key == L"Type" || key == L"Filter" || key == L"Contents" || key == L"ByteRange";
}

// Tells a missing /Type from a wrong one, since only a missing one lets /SubFilter decide the
// kind. A chain that cannot be followed counts as present, so it never passes for an untyped
// dictionary.
bool PDFSignatureDictionary::IsTypeAbsent(PDFObj* type, PDFDoc* doc) {
  // ISO 32000-1 7.3.7: a null value is an absent entry; 7.3.10: so is a reference to no object.
  try {
    return !type || PDFObjHelper::IsTypeof<PDFNull>(type, doc, 0);
  } catch (const PDFException&) {
    return false;  // a reference chain too long to follow
  }
}

// Accepts an absent type as well as the two known names: no /Type, /Sig and /DocTimeStamp give
// true, while /Font or a value that is not a name gives false.
bool PDFSignatureDictionary::IsSignatureType(PDFObj* type, PDFDoc* doc) {
  if (IsTypeAbsent(type, doc)) return true;
  try {
    PDFName* name = PDFName::ResolveName(type, doc);
    return name && (name->GetValue() == L"Sig" || name->GetValue() == L"DocTimeStamp");
  } catch (const PDFException&) {
    return false;
  }
}

PDFSignatureDictionary* PDFSignatureDictionary::ResolveSignatureDictionary(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFSignatureDictionary>(obj, doc, 0, true);
}

void PDFSignatureDictionary::RequireEditableSignature(const char* method) {
  if (!isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, "PDFSignatureDictionary", method,
                       nullptr);
}

// Stores a value the caller has just created and takes ownership of it at once, whatever the
// outcome. `method` is the public setter's name, reported when the object is not editable.
void PDFSignatureDictionary::StoreNew(const std::wstring& key, PDFObj* value, bool deleteOld,
                                      const char* method) {
  // Owned before the editable check, because the value already exists when this method is entered:
  // a throw from the check or from SetDictEntry then frees it.
  std::unique_ptr<PDFObj> owned(value);
  RequireEditableSignature(method);
  SetDictEntry(key, owned.get(), deleteOld);
  // Only after SetDictEntry has returned does the dictionary own the value. Releasing earlier
  // would leak it on a throw, not releasing would delete it twice.
  owned.release();
}

// The document goes along with the value so that a /ByteRange given as a reference can be
// followed.
PDFByteRange PDFSignatureDictionary::GetByteRangeValue() {
  PDFObj* value = GetDictEntry(L"ByteRange");
  if (!value)
    throw PDFException("ByteRange entry doesn't exist", ERR_GENERAL, "PDFSignatureDictionary",
                       "GetByteRangeValue", nullptr);
  return PDFByteRange(value, GetDoc());
}

PDFHexString* PDFSignatureDictionary::GetContents() {
  return GetDictEntryResolved<PDFHexString>(L"Contents");
}

// Throws where GetContents returns null, so an empty result means an empty string in the file and
// not a missing entry.
std::vector<unsigned char> PDFSignatureDictionary::GetContentsValue() {
  PDFHexString* contents = GetContents();
  if (!contents)
    throw PDFException("Contents entry doesn't exist", ERR_GENERAL, "PDFSignatureDictionary",
                       "GetContentsValue", nullptr);
  return contents->GetValue();
}

// Tells whether the /Contents string itself occupies exactly these bytes of the file. With the
// string at offset 1000 and size 50, only (1000, 50) can succeed; (1000, 49) fails.
bool PDFSignatureDictionary::ContentsLieAt(uint64_t offset, uint64_t length) {
  // The entry is taken unresolved on purpose: a /Contents that is a reference fails the cast and
  // gives false, as does a missing one.
  const PDFHexString* contents = dynamic_cast<const PDFHexString*>(GetDictEntry(L"Contents"));
  if (!contents || contents->GetByteOffset() != offset || contents->GetByteSize() != length) return false;
  // The offsets of what an object stream holds are those of its decoded data.
  const PDFObj* holder = this;
  while (holder->GetIsDirect() && holder->GetParent()) holder = holder->GetParent();
  // The loop stops at the enclosing indirect object, or at a direct one without a parent. The
  // latter gives false, since nothing then shows that its offsets belong to the file.
  return !holder->GetIsDirect() && !holder->GetIsInObjectStream();
}

std::wstring PDFSignatureDictionary::StringEntryText(const wchar_t* key) {
  try {
    return PDFString::ResolveStringValue(GetDictEntry(key), GetDoc());
  } catch (const PDFException&) {
    return std::wstring();  // a reference chain too long to follow
  }
}

// An absent entry and an empty name both read as an empty string.
std::wstring PDFSignatureDictionary::NameEntryText(const wchar_t* key) {
  PDFName* name = GetDictEntryResolved<PDFName>(key);
  return name ? name->GetValue() : std::wstring();
}

std::wstring PDFSignatureDictionary::GetNameValue() { return StringEntryText(L"Name"); }
std::wstring PDFSignatureDictionary::GetReasonValue() { return StringEntryText(L"Reason"); }
std::wstring PDFSignatureDictionary::GetLocationValue() { return StringEntryText(L"Location"); }
std::wstring PDFSignatureDictionary::GetContactInfoValue() { return StringEntryText(L"ContactInfo"); }
std::wstring PDFSignatureDictionary::GetFilterValue() { return NameEntryText(L"Filter"); }
std::wstring PDFSignatureDictionary::GetSubFilterValue() { return NameEntryText(L"SubFilter"); }

// A missing /M throws, while one that is there but cannot be read as a date gives -1. Callers have
// to handle both.
int64_t PDFSignatureDictionary::GetM() {
  PDFObj* value = GetDictEntry(L"M");
  if (!value)
    throw PDFException("M entry doesn't exist", ERR_GENERAL, "PDFSignatureDictionary", "GetMValue",
                       nullptr);
  try {
    return static_cast<int64_t>(PDFString::ResolveDateValue(value, GetDoc()));
  } catch (const PDFException&) {
    return -1;
  }
}

void PDFSignatureDictionary::SetFilter(const std::wstring& name, bool deleteOld) {
  StoreNew(L"Filter", PDFName::CreateDirect(name), deleteOld, "SetFilter");
}

void PDFSignatureDictionary::SetSubFilter(const std::wstring& name, bool deleteOld) {
  StoreNew(L"SubFilter", PDFName::CreateDirect(name), deleteOld, "SetSubFilter");
}

// Unlike the setters built on StoreNew, this does not free the array when it throws; the caller
// still owns it then.
void PDFSignatureDictionary::SetByteRange(PDFArray* array, bool deleteOld) {
  RequireEditableSignature("SetByteRange");
  SetDictEntry(L"ByteRange", array, deleteOld);
}

void PDFSignatureDictionary::SetContents(const std::vector<unsigned char>& bytes, bool deleteOld) {
  StoreNew(L"Contents", PDFHexString::CreateDirect(bytes), deleteOld, "SetContents");
}

// This and the other text setters write UTF-16BE with a byte order mark, so any Unicode text can
// be kept.
void PDFSignatureDictionary::SetName(const std::wstring& text, bool deleteOld) {
  StoreNew(L"Name", PDFLiteralString::CreateDirect(text, PDFString::ENC_UTF16BE_BOM), deleteOld,
           "SetName");
}

void PDFSignatureDictionary::SetReason(const std::wstring& text, bool deleteOld) {
  StoreNew(L"Reason", PDFLiteralString::CreateDirect(text, PDFString::ENC_UTF16BE_BOM), deleteOld,
           "SetReason");
}

void PDFSignatureDictionary::SetLocation(const std::wstring& text, bool deleteOld) {
  StoreNew(L"Location", PDFLiteralString::CreateDirect(text, PDFString::ENC_UTF16BE_BOM),
           deleteOld, "SetLocation");
}

void PDFSignatureDictionary::SetContactInfo(const std::wstring& text, bool deleteOld) {
  StoreNew(L"ContactInfo", PDFLiteralString::CreateDirect(text, PDFString::ENC_UTF16BE_BOM),
           deleteOld, "SetContactInfo");
}

// The date is stored as plain bytes, not as UTF-16 text, and is not checked for its format.
// Editability is tested before the string is created, so that throw leaves nothing to free.
void PDFSignatureDictionary::SetM(const std::wstring& date, bool deleteOld) {
  RequireEditableSignature("SetM");
  PDFLiteralString* value = PDFLiteralString::CreateDirect(date, PDFString::ENC_BYTES);
  try {
    SetDictEntry(L"M", value, deleteOld);
  } catch (const PDFException&) {
    // The dictionary did not take the string, so it is deleted here before the more general error
    // replaces the caught one.
    delete value;
    throw PDFException("Can't set M", ERR_GENERAL, "PDFSignatureDictionary", "SetM", nullptr);
  }
}

// ------------------------------------------ PDFStandardSignatureDictionary

PDFStandardSignatureDictionary::PDFStandardSignatureDictionary(unsigned int byteOffset,
                                                               unsigned int byteSize,
                                                               PDFToken* token)
    : PDFSignatureDictionary(byteOffset, byteSize, token) {
  // Within a constructor the call reaches this class's version, not that of a class derived
  // further.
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
  // A null /Type passes like a missing one; VerifyDict then decides by the sub-filter.
  return key != L"Type" || IsEntryName(value, L"Sig") || IsTypeAbsent(value, GetDoc());
}

bool PDFStandardSignatureDictionary::VerifyDict(const Entries& entries) {
  if (!PDFSignatureDictionary::VerifyDict(entries)) return false;
  // Without a /Type, an RFC 3161 sub-filter makes it a document time stamp.
  const auto type = entries.find(L"Type");
  const auto subFilter = entries.find(L"SubFilter");
  // A /Type that is there passes this test whatever its value, which VerifyDictEntry judges.
  // Without one, ETSI.RFC3161 is refused here and accepted by the time stamp class, while
  // adbe.pkcs7.detached or no /SubFilter at all is left to this class, so no untyped dictionary
  // passes both tests.
  return !IsTypeAbsent(type == entries.end() ? nullptr : type->second, GetDoc()) ||
         subFilter == entries.end() || !IsEntryName(subFilter->second, L"ETSI.RFC3161");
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

// Adds /SubFilter to the placeholders because this class's VerifyDict refuses entries without it.
void PDFDocTSSignatureDictionary::CreateMandatoryDictObj() {
  PDFSignatureDictionary::CreateMandatoryDictObj();
  SetDictEntryInternal(L"Type", PDFName::CreateDirect(L"DocTimeStamp"), true);
  SetDictEntryInternal(L"SubFilter", PDFName::CreateDirect(L"ETSI.RFC3161"), true);
}

bool PDFDocTSSignatureDictionary::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFSignatureDictionary::VerifyDictEntry(key, value)) return false;
  return key != L"Type" || IsEntryName(value, L"DocTimeStamp") || IsTypeAbsent(value, GetDoc());
}

bool PDFDocTSSignatureDictionary::VerifyDict(const Entries& entries) {
  // The key test must stay ahead of the lookup with at() below, which would throw if /SubFilter
  // were missing.
  if (!HasKeys(entries, {L"SubFilter"}) || !PDFSignatureDictionary::VerifyDict(entries)) return false;
  // Without a /Type, only the RFC 3161 sub-filter names a document time stamp.
  const auto type = entries.find(L"Type");
  // With a /Type present the sub-filter's value is not compared here; it decides only for an
  // untyped dictionary.
  return !IsTypeAbsent(type == entries.end() ? nullptr : type->second, GetDoc()) ||
         IsEntryName(entries.at(L"SubFilter"), L"ETSI.RFC3161");
}

bool PDFDocTSSignatureDictionary::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFSignatureDictionary::VerifyIsEntryMandatory(key) || key == L"SubFilter";
}

}  // namespace JVOPDFCoreLib
