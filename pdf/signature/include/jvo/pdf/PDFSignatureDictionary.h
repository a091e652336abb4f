// Signature dictionaries (/Type /Sig) and document time-stamp dictionaries (/Type /DocTimeStamp).
// /Type is optional in both (ISO 32000-1 12.8.1): a dictionary without it (or with null) is read
// as a document time stamp when its /SubFilter is /ETSI.RFC3161, else as a signature; new ones
// are written with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jvo/pdf/PDFByteRange.h"
#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

class PDFArray;

class PDFSignatureDictionary : public PDFDictionary {
 public:
  ~PDFSignatureDictionary() override;

  // /Contents is never encrypted: the signature value is patched in place.
  bool IsEntryEncrypted(const std::wstring& key) override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // Puts /Filter (empty name), /Contents <> and /ByteRange [0 0] into a new dictionary.
  virtual void CreateMandatoryDictObj() = 0;

  static PDFSignatureDictionary* ResolveSignatureDictionary(PDFObj* obj, PDFDoc* doc);
  // Whether a /Type value (null when the entry is absent) counts as absent: missing, null, or a
  // reference to null or to no object.
  static bool IsTypeAbsent(PDFObj* type, PDFDoc* doc);
  // Whether a /Type value lets a dictionary be a signature dictionary: absent, /Sig or
  // /DocTimeStamp.
  static bool IsSignatureType(PDFObj* type, PDFDoc* doc);

  // Getters; none changes the dictionary.
  // /ByteRange as stored (not resolved). PDFException code 6 when absent.
  PDFByteRange GetByteRangeValue();
  // /Contents, references followed; null when absent, code 3 when not a hex string.
  PDFHexString* GetContents();
  // Its bytes; PDFException code 6 when absent.
  std::vector<unsigned char> GetContentsValue();
  // Whether these bytes are exactly the dictionary's own /Contents hex string: a direct entry
  // at the offset and size it had when it was last read or written, in an indirect object of
  // the file's own bytes (an object stream's offsets are those of its decoded data).
  bool ContentsLieAt(uint64_t offset, uint64_t length);
  // Texts of string entries; empty when absent, of another type or unresolvable.
  std::wstring GetNameValue();
  std::wstring GetReasonValue();
  std::wstring GetLocationValue();
  std::wstring GetContactInfoValue();
  // Texts of name entries; empty when absent, code 3 when not a name.
  std::wstring GetFilterValue();
  std::wstring GetSubFilterValue();
  // /M as seconds since 1970-01-01 UTC; -1 when it is no decodable date string,
  // PDFException code 6 when absent.
  int64_t GetM();

  // Setters: each refuses a dictionary that is not editable (code 6) and stores
  // a new direct value; deleteOld deletes a replaced value, else only detaches it.
  void SetFilter(const std::wstring& name, bool deleteOld);
  void SetSubFilter(const std::wstring& name, bool deleteOld);
  // The array itself is stored; the dictionary owns it once stored.
  void SetByteRange(PDFArray* array, bool deleteOld);
  void SetContents(const std::vector<unsigned char>& bytes, bool deleteOld);
  // Text strings in UTF-16BE with the byte order mark.
  void SetName(const std::wstring& text, bool deleteOld);
  void SetReason(const std::wstring& text, bool deleteOld);
  void SetLocation(const std::wstring& text, bool deleteOld);
  void SetContactInfo(const std::wstring& text, bool deleteOld);
  // The finished date text ("D:YYYYMMDDHHmmSSZ"), one byte per character.
  void SetM(const std::wstring& date, bool deleteOld);

 protected:
  PDFSignatureDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFSignatureDictionary(const PDFSignatureDictionary& other);

 private:
  void RequireEditableSignature(const char* method);
  // Stores a new direct value under the key; the value is deleted when refused.
  void StoreNew(const std::wstring& key, PDFObj* value, bool deleteOld, const char* method);
  std::wstring StringEntryText(const wchar_t* key);
  std::wstring NameEntryText(const wchar_t* key);
};

class PDFStandardSignatureDictionary : public PDFSignatureDictionary {
 public:
  PDFStandardSignatureDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFStandardSignatureDictionary(const PDFStandardSignatureDictionary& other);
  ~PDFStandardSignatureDictionary() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  // The base entries and /Type /Sig.
  void CreateMandatoryDictObj() override;
};

class PDFDocTSSignatureDictionary : public PDFSignatureDictionary {
 public:
  PDFDocTSSignatureDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFDocTSSignatureDictionary(const PDFDocTSSignatureDictionary& other);
  ~PDFDocTSSignatureDictionary() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // The base entries, /Type /DocTimeStamp and /SubFilter /ETSI.RFC3161.
  void CreateMandatoryDictObj() override;
};

}  // namespace JVOPDFCoreLib
