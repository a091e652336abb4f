// The encryption handler of a document.
#pragma once

#include <vector>

namespace JVOPDFCoreLib {

class PDFDictionary;
class PDFObj;

class PDFSecurityHandler {
 public:
  virtual ~PDFSecurityHandler() = default;
  // The decrypted or encrypted bytes of a string or stream object; string
  // data passes as the low byte of each character.
  virtual std::vector<unsigned char> DecryptObject(PDFObj* obj) = 0;
  virtual std::vector<unsigned char> EncryptObject(PDFObj* obj) = 0;
  // The given bytes for that object (its number and whether string or stream).
  virtual std::vector<unsigned char> DecryptData(PDFObj* obj,
                                                 const std::vector<unsigned char>& data) = 0;
  virtual std::vector<unsigned char> EncryptData(PDFObj* obj,
                                                 const std::vector<unsigned char>& data) = 0;
  virtual void ComputeEncryptionKey(std::vector<unsigned char> password) = 0;
  virtual std::vector<unsigned char> ComputeUserPasswordValue(
      const std::vector<unsigned char>& password) = 0;
  virtual bool AuthenticateUserPassword(const std::vector<unsigned char>& password) = 0;

  // A new handler (owned by the caller) for the document's encryption
  // dictionary. Only the standard security handler of revisions 2 to 5 is
  // known: anything else fails with PDFException code 3.
  static PDFSecurityHandler* Load(PDFDictionary* dict);
};

}  // namespace JVOPDFCoreLib
