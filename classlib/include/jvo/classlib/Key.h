// The private-key classes of the class libraries over OpenSSL, written once:
// an abstract key holding one counted reference to an EVP_PKEY, and its RSA
// and EC kinds.
//
// Each library names its classes through a traits type:
//
//   struct Traits {
//     using Utils = ...;                   // the library's Utils (BasicUtils)
//     static const wchar_t* Name();        // detail prefix, e.g. L"OcspKey"
//     static constexpr int kBadArgument;   // null or empty input
//     static constexpr int kMemory;        // no memory BIO
//     static constexpr int kUnreadable;    // no key, unreadable key or a key of the wrong kind
//     static constexpr int kPkcs12Decode;  // not a DER PKCS#12 structure
//     static constexpr int kPasswordChars; // password outside ASCII
//     static constexpr int kWrongPassword;
//     static constexpr int kPkcs12Parse;   // PKCS#12 that cannot be opened
//     [[noreturn]] static void Throw(int code, const wchar_t* detail);
//   };
//   using OcspKey = JVOClassLib::BasicKey<OcspKeyTraits>;
//
// Key-type codes of GetKeyType: 0 no key; RSA 1 public only, 2 private
// exponent without modulus, 3 both; EC 4 public only, 5 private only, 6 both.
// Failures throw without logging.
#pragma once

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>
#include <openssl/x509.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace JVOClassLib {

// A password for OpenSSL in ASCII, wiped on release.
template <class Utils>
class AsciiPassword {
 public:
  AsciiPassword() = default;
  AsciiPassword(const AsciiPassword&) = delete;
  AsciiPassword& operator=(const AsciiPassword&) = delete;
  ~AsciiPassword() {
    if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
  }
  // False for a password with characters outside ASCII. Null means none.
  bool Set(const wchar_t* password) {
    if (!password) return true;
    m_set = true;
    m_text = Utils::WideChar2String(password, true);
    return m_text.length() == std::wcslen(password);
  }
  // Null for none, else the text (possibly empty).
  const char* Get() const { return m_set ? m_text.c_str() : nullptr; }
  // PEM pass-phrase callback; user is the AsciiPassword. No password (null)
  // fails the read instead of asking for one.
  static int Callback(char* buffer, int size, int, void* user) {
    if (!user) return -1;
    AsciiPassword* self = static_cast<AsciiPassword*>(user);
    self->m_asked = true;
    const char* text = self->Get();
    if (!text) return -1;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, text, length);
    return static_cast<int>(length);
  }
  // True once OpenSSL asked for the pass phrase (the PEM was encrypted).
  bool Asked() const { return m_asked; }

 private:
  bool m_set = false;
  bool m_asked = false;
  std::string m_text;
};

template <class Traits>
class BasicKeyRSA;
template <class Traits>
class BasicKeyEC;

template <class Traits>
class BasicKey {
 public:
  BasicKey() : m_pKey(nullptr) {}
  BasicKey(const BasicKey&) = delete;
  BasicKey& operator=(const BasicKey&) = delete;
  virtual ~BasicKey() { Release(); }

  // Reads the first private key of a PEM text. A null password means none:
  // OpenSSL is never left to prompt for one.
  virtual void ImportPEM(const char* pem, const wchar_t* password) {
    if (!pem) Fail(Traits::kBadArgument, L"pszKey=NULL");
    if (!*pem) Fail(Traits::kBadArgument, L"nKeyLength=0");
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (!bio) Fail(Traits::kMemory, L"pBioKey=NULL");
    FreeKey();
    Password pass;
    if (!pass.Set(password)) {
      BIO_free(bio);
      Traits::Throw(Traits::kPasswordChars, nullptr);
    }
    ERR_clear_error();
    m_pKey = PEM_read_bio_PrivateKey(bio, nullptr, &Password::Callback, &pass);
    BIO_free(bio);
    if (!m_pKey) {
      // CBC padding accepts about one wrong pass phrase in 256; the key then
      // fails to parse instead of to decrypt. A given pass phrase that did
      // not open an encrypted key is the wrong one either way.
      const bool wrong = IsBadDecrypt(ERR_peek_error()) || (pass.Asked() && pass.Get());
      ERR_clear_error();
      Traits::Throw(wrong ? Traits::kWrongPassword : Traits::kUnreadable, nullptr);
    }
  }

  // Keeps the key of a PKCS#12 file; its certificate is dropped.
  virtual void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) {
    if (!data) Fail(Traits::kBadArgument, L"pData=NULL");
    if (size <= 0) Fail(Traits::kBadArgument, L"nSize<=0");
    const unsigned char* p = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, size);
    if (!p12) {
      ERR_clear_error();
      Traits::Throw(Traits::kPkcs12Decode, nullptr);
    }
    FreeKey();
    Password pass;
    if (!pass.Set(password)) {
      PKCS12_free(p12);
      Traits::Throw(Traits::kPasswordChars, nullptr);
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ERR_clear_error();
    const int ok = PKCS12_parse(p12, pass.Get(), &key, &cert, nullptr);
    PKCS12_free(p12);
    X509_free(cert);
    if (ok != 1) {
      const bool wrong = IsMacFailure(ERR_peek_last_error());
      ERR_clear_error();
      Traits::Throw(wrong ? Traits::kWrongPassword : Traits::kPkcs12Parse, nullptr);
    }
    if (!key) Traits::Throw(Traits::kUnreadable, nullptr);
    m_pKey = key;
  }

  virtual int GetKeyType() const = 0;

  virtual void FreeKey() { Release(); }

  // One more reference to key; null for null.
  virtual EVP_PKEY* CloneKey(EVP_PKEY* key) {
    if (!key || EVP_PKEY_up_ref(key) != 1) return nullptr;
    return key;
  }

  // A new RSA or EC key object sharing key; null for null and other kinds.
  static BasicKey* CreateKey(EVP_PKEY* key);

  EVP_PKEY* GetKeyEVP() const { return m_pKey; }

 protected:
  [[noreturn]] static void Fail(int code, const wchar_t* what) {
    const std::wstring detail = std::wstring(Traits::Name()) + L" - " + what;
    Traits::Throw(code, detail.c_str());
  }
  static bool HasKind(const EVP_PKEY* key, int kind) { return key && EVP_PKEY_get_id(key) == kind; }
  void Release() {
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
  }
  // A reference to key when it is of the kind, else none.
  void Share(EVP_PKEY* key, int kind) { m_pKey = HasKind(key, kind) ? CloneKey(key) : nullptr; }
  // Presence of a number parameter, without leaving errors behind.
  bool HasParam(const char* name) const {
    BIGNUM* bn = nullptr;
    ERR_set_mark();
    const bool present = EVP_PKEY_get_bn_param(m_pKey, name, &bn) == 1 && bn;
    ERR_pop_to_mark();
    BN_clear_free(bn);
    return present;
  }
  bool HasOctetParam(const char* name) const {
    size_t length = 0;
    ERR_set_mark();
    const bool present =
        EVP_PKEY_get_octet_string_param(m_pKey, name, nullptr, 0, &length) == 1 && length > 0;
    ERR_pop_to_mark();
    return present;
  }

  EVP_PKEY* m_pKey;

 private:
  using Password = AsciiPassword<typename Traits::Utils>;

  // A wrong pass phrase shows as a failed decryption.
  static bool IsBadDecrypt(unsigned long e) {
    const int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
    return (lib == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
           (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
           (lib == ERR_LIB_PEM && reason == PEM_R_BAD_DECRYPT) ||
           (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
  }
  static bool IsMacFailure(unsigned long e) {
    return ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE;
  }
};

// The kind-specific part: constructors and imports that accept only keys of
// the kind (OpenSSL's key type `kKind`).
template <class Traits, int kKind>
class BasicKeyOfKind : public BasicKey<Traits> {
  using Base = BasicKey<Traits>;

 public:
  BasicKeyOfKind() {}
  explicit BasicKeyOfKind(EVP_PKEY* key) { this->Share(key, kKind); }
  BasicKeyOfKind(const BasicKeyOfKind& other) : Base() { this->Share(other.m_pKey, kKind); }
  BasicKeyOfKind& operator=(const BasicKeyOfKind& other) {
    if (this != &other) {
      EVP_PKEY* old = this->m_pKey;
      this->Share(other.m_pKey, kKind);
      EVP_PKEY_free(old);
    }
    return *this;
  }
  ~BasicKeyOfKind() override { this->FreeKey(); }

  void ImportPEM(const char* pem, const wchar_t* password) override {
    Base::ImportPEM(pem, password);
    RequireKind();
  }
  void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) override {
    Base::ImportPKCS12(data, size, password);
    RequireKind();
  }

 private:
  void RequireKind() {
    if (!Base::HasKind(this->m_pKey, kKind)) {
      this->FreeKey();
      Traits::Throw(Traits::kUnreadable, nullptr);
    }
  }
};

// The deprecated accessors of the legacy key objects are the interface asked
// for; OpenSSL 3 keeps a cached copy of the provider key behind them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

template <class Traits>
class BasicKeyRSA : public BasicKeyOfKind<Traits, EVP_PKEY_RSA> {
  using Base = BasicKeyOfKind<Traits, EVP_PKEY_RSA>;

 public:
  using Base::Base;

  int GetKeyType() const override {
    if (!this->m_pKey) return 0;
    const bool n = this->HasParam(OSSL_PKEY_PARAM_RSA_N);
    const bool d = this->HasParam(OSSL_PKEY_PARAM_RSA_D);
    return n ? (d ? 3 : 1) : (d ? 2 : 0);
  }
  const RSA* GetRSA() const { return this->m_pKey ? EVP_PKEY_get0_RSA(this->m_pKey) : nullptr; }
  RSA* GetRSA() {
    return this->m_pKey ? const_cast<RSA*>(EVP_PKEY_get0_RSA(this->m_pKey)) : nullptr;
  }
  // Modulus length in bytes.
  int GetLength() const { return this->m_pKey ? EVP_PKEY_get_size(this->m_pKey) : 0; }
};

template <class Traits>
class BasicKeyEC : public BasicKeyOfKind<Traits, EVP_PKEY_EC> {
  using Base = BasicKeyOfKind<Traits, EVP_PKEY_EC>;

 public:
  using Base::Base;

  int GetKeyType() const override {
    if (!this->m_pKey) return 0;
    const bool pub = this->HasOctetParam(OSSL_PKEY_PARAM_PUB_KEY);
    const bool priv = this->HasParam(OSSL_PKEY_PARAM_PRIV_KEY);
    return pub ? (priv ? 6 : 4) : (priv ? 5 : 0);
  }
  const EC_KEY* GetKeyEC() const {
    return this->m_pKey ? EVP_PKEY_get0_EC_KEY(this->m_pKey) : nullptr;
  }
  EC_KEY* GetKeyEC() {
    return this->m_pKey ? const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(this->m_pKey)) : nullptr;
  }
};

#pragma GCC diagnostic pop

template <class Traits>
BasicKey<Traits>* BasicKey<Traits>::CreateKey(EVP_PKEY* key) {
  if (HasKind(key, EVP_PKEY_EC)) return new BasicKeyEC<Traits>(key);
  if (HasKind(key, EVP_PKEY_RSA)) return new BasicKeyRSA<Traits>(key);
  return nullptr;
}

}  // namespace JVOClassLib
