/*
 * Splits a signed container into its parts and checks the RSA signature over its payload.
 * ParseFile copies the parts into the object, and CompareWithKey and VerifySignature only read
 * them, so a parse that returned kParsed has to come first. A caller can ask which key id the
 * container names before it verifies. Parsing proves nothing about the payload's origin; that
 * rests on kVerified.
 */
#include "jvo/host/store/JCFVerify.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <new>
#include <string>

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/FileSystem.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

const unsigned char kMagic[7] = {'J', 'V', 'O', 'S', 'I', 'G', '1'};
// Offsets into the container: the header ends at 27, the key id takes bytes 27 to 66, the
// signature's length 67 to 70, and the signature starts at 71 with the payload right behind it.
const size_t kHeaderEnd = 27, kKeyIdEnd = 67, kSignatureStart = 71;

template <class T, void (*Free)(T*)>
using Owned = JVOClassLib::Owned<T, Free>;

}  // namespace

JCFVerify::JCFVerify() : m_signatureLength(0), m_log(L"Config") { Clear(); }

JCFVerify::~JCFVerify() {}

void JCFVerify::Clear() {
  std::memset(m_magic, 0, sizeof m_magic);
  std::memset(m_header, 0, sizeof m_header);
  std::memset(m_keyId, 0, sizeof m_keyId);
  m_signatureLength = 0;
  std::vector<unsigned char>().swap(m_signature);
  std::vector<unsigned char>().swap(m_payload);
}

// Each size check comes before the copy it guards. A failure leaves the parts copied up to then in
// place, so the object is usable only after kParsed.
int JCFVerify::ParseFile(const std::vector<unsigned char>& container) {
  m_log.Debug(L"ParseFile: start");
  const size_t size = container.size();
  const unsigned char* data = container.data();
  if (size < sizeof m_magic) return kMalformed;
  std::memcpy(m_magic, data, sizeof m_magic);
  if (size < kHeaderEnd || std::memcmp(m_magic, kMagic, sizeof kMagic) != 0) return kMalformed;
  std::memcpy(m_header, data + sizeof m_magic, sizeof m_header);
  if (size < kKeyIdEnd) return kMalformed;
  std::memcpy(m_keyId, data + kHeaderEnd, sizeof m_keyId);
  if (size < kSignatureStart) return kMalformed;
  // Little-endian whatever the machine.
  m_signatureLength = static_cast<uint32_t>(data[67]) | static_cast<uint32_t>(data[68]) << 8 |
                      static_cast<uint32_t>(data[69]) << 16 | static_cast<uint32_t>(data[70]) << 24;
  // The size is at least 71 here, so the subtraction cannot wrap, and comparing with the rest
  // avoids an overflowing sum. For 400 bytes the rest is 329: a length of 256 leaves 73 payload
  // bytes, 329 leaves an empty payload, and 330 is refused.
  if (m_signatureLength > size - kSignatureStart) return kMalformed;

  const size_t payloadLength = size - kSignatureStart - m_signatureLength;
  try {
    m_signature.assign(data + kSignatureStart, data + kSignatureStart + m_signatureLength);
  } catch (const std::bad_alloc&) {
    m_log.ErrorFormat(L"ParseFile: error when allocating signature buffer of size %lu",
                      static_cast<unsigned long>(m_signatureLength));
    return kNoStorage;
  }
  try {
    m_payload.assign(data + kSignatureStart + m_signatureLength, data + size);
  } catch (const std::bad_alloc&) {
    m_log.ErrorFormat(L"ParseFile: error when allocating data buffer of size %lu",
                      static_cast<unsigned long>(payloadLength));
    return kNoStorage;
  }
  m_log.Debug(L"ParseFile: end");
  return kParsed;
}

// Only the first kKeyIdLength characters count, so a longer text matches by its beginning.
bool JCFVerify::CompareWithKey(const char* keyId) const {
  // A shorter text (a build without keys) never matches.
  return keyId && std::strlen(keyId) >= kKeyIdLength && std::memcmp(m_keyId, keyId, kKeyIdLength) == 0;
}

int JCFVerify::VerifySignature(const char* keyId, const char* publicKeyPem) const {
  m_log.Debug(L"VerifySignature: start");
  if (!keyId || !publicKeyPem) return kNullArgument;
  if (!CompareWithKey(keyId)) return kOtherKeyId;
  m_log.Debug(L"VerifySignature: verifying with OpenSSL");

  int result = kVerified;
  unsigned char digest[FileSystem::Sha256::kLength];
  FileSystem::Sha256 sha;
  if (!sha.Ready()) {
    result = kDigestStartFailed;
  } else if (!sha.Update(m_payload.data(), m_payload.size()) || !sha.FinishBytes(digest)) {
    result = kDigestFailed;
  }
  if (result == kVerified) {
    Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(publicKeyPem, -1));
    Owned<EVP_PKEY, EVP_PKEY_free> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!bio) {
      result = kKeyBufferFailed;
    } else if (!key) {
      result = kUnreadableKey;
    } else if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
      result = kBadSignature;
    } else {
      // EVP_PKEY_verify gets the finished digest, not the payload. It returns 1 only for a match
      // and 0 or a negative value otherwise, so everything but 1 counts as a bad signature.
      Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
      // RFC 8017 8.2: PKCS#1 v1.5 over a SHA-256 DigestInfo.
      if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
          EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
          EVP_PKEY_verify(ctx.get(), m_signature.data(), m_signature.size(), digest, sizeof digest) != 1) {
        result = kBadSignature;
      }
    }
  }
  if (result != kVerified) ErrorsOpenSSL();
  m_log.Debug(L"VerifySignature: end");
  return result;
}

void JCFVerify::ErrorsOpenSSL() const {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  if (bio) {
    static const char kHeading[] = " openssl errors:\n";
    BIO_puts(bio.get(), kHeading);
    ERR_print_errors(bio.get());
    char* text = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &text);
    // The heading alone is 17 characters; only a longer text holds an error to log.
    if (text && size > static_cast<long>(sizeof kHeading - 1)) {
      const std::wstring wide = TUtil::MultiByte2WideChar(std::string(text, static_cast<size_t>(size)), "UTF-8");
      m_log.ErrorFormat(L"%ls", wide.c_str());
    }
  }
  // Needed when no BIO could be made: the queue then still holds its errors, which would turn up
  // in a later report.
  ERR_clear_error();
}

// Swaps from both ends inwards: 1 2 3 becomes 3 2 1. The length check also keeps length - 1 from
// wrapping at zero.
void JCFVerify::ReverseArray(unsigned char* data, unsigned long length) {
  if (!data || length < 2) return;
  for (unsigned long i = 0, j = length - 1; i < j; ++i, --j) {
    const unsigned char c = data[i];
    data[i] = data[j];
    data[j] = c;
  }
}

}  // namespace JVOFERROWHOST_NAMESPACE
