// Symmetric ciphers of the PDF core over OpenSSL's EVP interface.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <vector>

namespace JVOPDFCoreLib {

// One whole-buffer cipher run per call. Failures throw PDFException.
class CryptCipher {
 public:
  CryptCipher(const std::vector<unsigned char>& key, const std::vector<unsigned char>& iv);
  virtual ~CryptCipher();
  CryptCipher(const CryptCipher&) = delete;
  CryptCipher& operator=(const CryptCipher&) = delete;

  std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& data);
  std::vector<unsigned char> Encrypt(const unsigned char* data, size_t length);
  std::vector<unsigned char> Decrypt(const std::vector<unsigned char>& data);
  std::vector<unsigned char> Decrypt(const unsigned char* data, size_t length);
  // Block ciphers add PKCS#7 padding when encrypting and check and remove it
  // when decrypting.
  std::vector<unsigned char> Perform(const unsigned char* data, size_t length, bool decrypt);

 protected:
  const EVP_CIPHER* m_cipher = nullptr;  // not owned; chosen by the derived class
  // true: the key goes in with the cipher; false: its length is set first.
  bool m_fixedKeyLength = true;
  std::vector<unsigned char> m_key;
  std::vector<unsigned char> m_iv;  // empty: none
};

class AES : public CryptCipher {
 public:
  enum OperationMode : int { CBC = 0, ECB = 1, CFB128 = 2, OFB = 3 };

  // The key holds keyBits / 8 bytes.
  AES(unsigned int keyBits, OperationMode mode, const std::vector<unsigned char>& key,
      const std::vector<unsigned char>& iv);
  ~AES() override;

  // 128, 192 or 256 bits in one of the four modes.
  static const EVP_CIPHER* GetCipherEVP(unsigned int keyBits, OperationMode mode);
};

// Keys of any length; needs OpenSSL's legacy provider.
class RC4 : public CryptCipher {
 public:
  explicit RC4(const std::vector<unsigned char>& key);
  ~RC4() override;
};

}  // namespace JVOPDFCoreLib
