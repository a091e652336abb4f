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
  // Holds /Filter with an empty name until the parser gives the entries.
  PDFEncryptionDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFEncryptionDictionary(const PDFEncryptionDictionary& other);
  ~PDFEncryptionDictionary() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFEncryptionDictionary* ResolveEncryptionDictionary(PDFObj* obj, PDFDoc* doc);

  // /V, 0 when absent.
  int GetVValue();
  // /Length in bits, 40 when absent.
  int GetLengthValue();
  // /CF, null when absent.
  PDFDictionary* GetCF();
  // /StmF and /StrF, "Identity" when absent.
  std::wstring GetStmFValue();
  std::wstring GetStrFValue();

  static const std::wstring m_defaultStmF;
  static const std::wstring m_defaultStrF;

 private:
  std::unique_ptr<Logger> m_logger;
};

// The dictionary of the standard security handler (/Filter /Standard).
class PDFStandardEncryptionDictionary : public PDFEncryptionDictionary {
 public:
  // Holds /Filter /Standard, /R 0, empty /O and /U and /P 0 as placeholders.
  PDFStandardEncryptionDictionary(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFStandardEncryptionDictionary(const PDFStandardEncryptionDictionary& other);
  ~PDFStandardEncryptionDictionary() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFStandardEncryptionDictionary* ResolveStandardEncryptionDictionary(PDFObj* obj,
                                                                              PDFDoc* doc);

  // /R; PDFException (code 6) when absent.
  int GetR();
  // The bytes of /O and /U; empty when absent.
  std::vector<unsigned char> GetOValue();
  std::vector<unsigned char> GetUValue();
  // /P; PDFException (code 6) when absent.
  int GetPValue();
  // /EncryptMetadata, true when absent.
  bool GetEncryptMetadataValue();

 private:
  std::vector<unsigned char> StringBytes(const wchar_t* key);
};

}  // namespace JVOPDFCoreLib
