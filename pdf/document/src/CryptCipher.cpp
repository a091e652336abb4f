#include "jvo/pdf/CryptCipher.h"

#include <climits>
#include <memory>

#include "CryptoCheck.h"

namespace JVOPDFCoreLib {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

CryptCipher::CryptCipher(const std::vector<unsigned char>& key,
                         const std::vector<unsigned char>& iv)
    : m_key(key), m_iv(iv) {}

CryptCipher::~CryptCipher() = default;

std::vector<unsigned char> CryptCipher::Encrypt(const std::vector<unsigned char>& data) {
  return Perform(data.data(), data.size(), false);
}

std::vector<unsigned char> CryptCipher::Encrypt(const unsigned char* data, size_t length) {
  return Perform(data, length, false);
}

std::vector<unsigned char> CryptCipher::Decrypt(const std::vector<unsigned char>& data) {
  return Perform(data.data(), data.size(), true);
}

std::vector<unsigned char> CryptCipher::Decrypt(const unsigned char* data, size_t length) {
  return Perform(data, length, true);
}

std::vector<unsigned char> CryptCipher::Perform(const unsigned char* data, size_t length,
                                                bool decrypt) {
  static const char* const kClass = "CryptCipher";
  static const char* const kMethod = "Perform";
  // OpenSSL counts in int; one block of padding must fit as well.
  if (length > static_cast<size_t>(INT_MAX) - 32 || (!data && length))
    CryptoFailure("Error encrypting or decrypting data", ERR_CIPHER, kClass, kMethod);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !m_cipher) CryptoFailure("Error initializing cipher", ERR_CIPHER, kClass, kMethod);
  const int enc = decrypt ? 0 : 1;
  // OpenSSL reads as many key and IV bytes as the cipher wants: shorter
  // buffers would be read past their end.
  const int ivLength = EVP_CIPHER_get_iv_length(m_cipher);
  if (!m_iv.empty() && m_iv.size() < static_cast<size_t>(ivLength))
    CryptoFailure("Error initializing cipher", ERR_CIPHER, kClass, kMethod);
  const unsigned char* iv = m_iv.empty() ? nullptr : m_iv.data();
  if (m_fixedKeyLength) {
    if (m_key.size() < static_cast<size_t>(EVP_CIPHER_get_key_length(m_cipher)) ||
        EVP_CipherInit_ex(ctx.get(), m_cipher, nullptr, m_key.data(), iv, enc) != 1)
      CryptoFailure("Error initializing cipher", ERR_CIPHER, kClass, kMethod);
  } else {
    CheckOpenSSL(EVP_CipherInit_ex(ctx.get(), m_cipher, nullptr, nullptr, nullptr, enc), "Error initializing cipher",
                 ERR_CIPHER, kClass, kMethod);
    if (m_key.empty() || m_key.size() > INT_MAX ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(m_key.size())) != 1)
      CryptoFailure("Error setting key length", ERR_CIPHER, kClass, kMethod);
    CheckOpenSSL(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, m_key.data(), iv, enc), "Error initializing cipher",
                 ERR_CIPHER, kClass, kMethod);
  }
  std::vector<unsigned char> out(length + 16);
  int produced = 0;
  static const unsigned char kNothing = 0;
  CheckOpenSSL(EVP_CipherUpdate(ctx.get(), out.data(), &produced, length ? data : &kNothing, static_cast<int>(length)),
               "Error encrypting or decrypting data", ERR_CIPHER, kClass, kMethod);
  int last = 0;
  CheckOpenSSL(EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &last), "Error finalizing cipher", ERR_CIPHER,
               kClass, kMethod);
  out.resize(static_cast<size_t>(produced) + static_cast<size_t>(last));
  return out;
}

// ---------------------------------------------------------------------- AES

AES::AES(unsigned int keyBits, OperationMode mode, const std::vector<unsigned char>& key,
         const std::vector<unsigned char>& iv)
    : CryptCipher(key, iv) {
  m_cipher = GetCipherEVP(keyBits, mode);
}

AES::~AES() = default;

const EVP_CIPHER* AES::GetCipherEVP(unsigned int keyBits, OperationMode mode) {
  if (mode < CBC || mode > OFB)
    CryptoFailure("Invalid value of OperationMode", ERR_BAD_ARGUMENT, "AES", "GetCipherEVP");
  switch (keyBits) {
    case 128: {
      const EVP_CIPHER* c[] = {EVP_aes_128_cbc(), EVP_aes_128_ecb(), EVP_aes_128_cfb128(),
                               EVP_aes_128_ofb()};
      return c[mode];
    }
    case 192: {
      const EVP_CIPHER* c[] = {EVP_aes_192_cbc(), EVP_aes_192_ecb(), EVP_aes_192_cfb128(),
                               EVP_aes_192_ofb()};
      return c[mode];
    }
    case 256: {
      const EVP_CIPHER* c[] = {EVP_aes_256_cbc(), EVP_aes_256_ecb(), EVP_aes_256_cfb128(),
                               EVP_aes_256_ofb()};
      return c[mode];
    }
    default:
      CryptoFailure("Unsupported key bit length", ERR_CIPHER, "AES", "GetCipherEVP");
  }
}

// ---------------------------------------------------------------------- RC4

RC4::RC4(const std::vector<unsigned char>& key) : CryptCipher(key, std::vector<unsigned char>()) {
  m_cipher = EVP_rc4();
  m_fixedKeyLength = false;
}

RC4::~RC4() = default;

}  // namespace JVOPDFCoreLib
