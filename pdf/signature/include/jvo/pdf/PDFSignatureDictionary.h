// Signature dictionaries (/Type /Sig) and document time-stamp dictionaries (/Type /DocTimeStamp).
#pragma once

#include <string>

#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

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

 protected:
  PDFSignatureDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFSignatureDictionary(const PDFSignatureDictionary& other);
};

class PDFStandardSignatureDictionary : public PDFSignatureDictionary {
 public:
  PDFStandardSignatureDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFStandardSignatureDictionary(const PDFStandardSignatureDictionary& other);
  ~PDFStandardSignatureDictionary() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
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
