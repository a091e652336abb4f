// The PDF standard security handler (ISO 32000-1 7.6.3): RC4 and AES-128
// with the empty user password.
#pragma once

#include <string>
#include <vector>

#include "jvo/pdf/PDFSecurityHandler.h"

namespace JVOPDFCoreLib {

class PDFStandardEncryptionDictionary;

class PDFStandardSecurityHandler : public PDFSecurityHandler {
 public:
  enum Mode { eDecrypt = 0, eEncrypt = 1 };
  enum EncryptionMethod { eRC4 = 0, eAES = 1 };

  // The dictionary stays owned by the document's object store.
  PDFStandardSecurityHandler(int revision, PDFStandardEncryptionDictionary* dict);
  // Wipes the file key.
  ~PDFStandardSecurityHandler() override;
  PDFStandardSecurityHandler(const PDFStandardSecurityHandler&) = delete;
  PDFStandardSecurityHandler& operator=(const PDFStandardSecurityHandler&) = delete;

  std::vector<unsigned char> DecryptObject(PDFObj* obj) override;
  std::vector<unsigned char> EncryptObject(PDFObj* obj) override;
  std::vector<unsigned char> DecryptData(PDFObj* obj,
                                         const std::vector<unsigned char>& data) override;
  std::vector<unsigned char> EncryptData(PDFObj* obj,
                                         const std::vector<unsigned char>& data) override;
  // ISO 32000-1 Algorithm 2.
  void ComputeEncryptionKey(std::vector<unsigned char> password) override;
  // Algorithms 4 and 5; sets the file key first.
  std::vector<unsigned char> ComputeUserPasswordValue(
      const std::vector<unsigned char>& password) override;
  // Algorithm 6; the file key computed on the way stays.
  bool AuthenticateUserPassword(const std::vector<unsigned char>& password) override;

  // "V2" is RC4, "AESV2" AES; anything else fails.
  EncryptionMethod GetEncryptionMethodFromCFM(const std::wstring& cfm);
  // The first element of /ID in the newest trailer that has one.
  std::vector<unsigned char> GetFileIdentifier();
  // A stream's stored data or a string's bytes.
  static std::vector<unsigned char> GetObjectData(PDFObj* obj);
  // /StmF for a stream, /StrF for a string.
  std::wstring GetCryptFilter(PDFObj* obj);
  // Algorithm 1 with crypt filters: the bytes of the object, decrypted or encrypted.
  std::vector<unsigned char> ProcessObject(PDFObj* obj, const std::vector<unsigned char>& data,
                                           Mode mode);
  std::vector<unsigned char> ComputeUserPasswordValueRev2(
      const std::vector<unsigned char>& password);
  std::vector<unsigned char> ComputeUserPasswordValueRev3(
      const std::vector<unsigned char>& password);

  int GetRevision() const { return m_revision; }

  // The padding of passwords (ISO 32000-1 Algorithm 2, step a).
  static const unsigned char m_paddingString[32];

 protected:
  // The file key length in bits: /Length, or when it is absent 128 for
  // crypt filters (/V 4, AESV2 needs a 16-byte key) and 40 otherwise.
  int KeyLengthBits();
  void SetFileKey(const std::vector<unsigned char>& key);

  int m_revision;
  PDFStandardEncryptionDictionary* m_encryptionDictionary;  // not owned
  std::vector<unsigned char> m_fileKey;                       // empty until computed
};

// Revision 5 (AES-256 extension level 3): only the user password check; no
// file key, so only Identity crypt filters pass.
class PDFStandardSecurityHandlerRev5 : public PDFStandardSecurityHandler {
 public:
  explicit PDFStandardSecurityHandlerRev5(PDFStandardEncryptionDictionary* dict);
  ~PDFStandardSecurityHandlerRev5() override;

  void ComputeEncryptionKey(std::vector<unsigned char> password) override;
  bool AuthenticateUserPassword(const std::vector<unsigned char>& password) override;

  // Bytes 32 to 39 and 40 to 47 of /U.
  std::vector<unsigned char> GetValidationSalt();
  std::vector<unsigned char> GetKeySalt();

 private:
  // Eight bytes of /U from the offset; /U must hold 48.
  std::vector<unsigned char> USalt(size_t offset, const char* method);
};

}  // namespace JVOPDFCoreLib
