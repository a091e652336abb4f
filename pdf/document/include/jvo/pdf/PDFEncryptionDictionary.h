// Encryption dictionaries (the /Encrypt entry of a trailer).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

class PDFEncryptionDictionary : public PDFDictionary {
 public:
  // Holds /Filter with an empty name until the parser sets the entries.
  PDFEncryptionDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFEncryptionDictionary(const PDFEncryptionDictionary& other);
  PDFEncryptionDictionary& operator=(const PDFEncryptionDictionary&) = delete;

  ~PDFEncryptionDictionary() override;
  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;
  // Nothing: the strings of the encryption dictionary are never encrypted
  // (ISO 32000-1 7.6.1).
  bool IsEntryEncrypted(const std::wstring& key) override;

  // The getters follow references.
  // /V, 0 when absent.
  int GetVValue();
  // /Length in bits, 40 when absent.
  int GetLengthValue();
  // Whether /Length is present.
  bool HasLength() const { return GetDictEntry(L"Length") != nullptr; }
  // /CF, null when absent.
  PDFDictionary* GetCF();
  // /StmF and /StrF names, "Identity" when absent.
  std::wstring GetStmFValue();
  std::wstring GetStrFValue();

  static PDFEncryptionDictionary* ResolveEncryptionDictionary(PDFObj* obj, PDFDoc* doc);

  static const std::wstring m_defaultStmF;
  static const std::wstring m_defaultStrF;

 protected:
  std::unique_ptr<Logger> m_logger;
};

// The dictionary of the standard security handler (/Filter /Standard).
class PDFStandardEncryptionDictionary : public PDFEncryptionDictionary {
 public:
  // Holds /Filter /Standard, /R 0, empty /O and /U and /P 0 until the parser
  // sets the entries.
  PDFStandardEncryptionDictionary(unsigned int byteOffset, unsigned int byteSize,
                                  PDFToken* token);
  PDFStandardEncryptionDictionary(const PDFStandardEncryptionDictionary& other);

  ~PDFStandardEncryptionDictionary() override;
  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFEncryptionDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  // /R; PDFException "R entry not present" (code 6) when absent.
  int GetR();
  // The bytes of /O and /U as stored, empty when absent.
  std::vector<unsigned char> GetOValue();
  std::vector<unsigned char> GetUValue();
  // /P; PDFException "P entry not present" (code 6) when absent.
  int GetPValue();
  // /EncryptMetadata, true when absent.
  bool GetEncryptMetadataValue();

  static PDFStandardEncryptionDictionary* ResolveStandardEncryptionDictionary(PDFObj* obj,
                                                                              PDFDoc* doc);

 private:
  std::vector<unsigned char> GetStringBytes(const std::wstring& key);
};

}  // namespace JVOPDFCoreLib
