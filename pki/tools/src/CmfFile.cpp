/*
 * Takes apart and checks a signed certificate container: a 6-byte mark, a 4-byte signature length,
 * the signature, and the certificate in the bytes that remain. The constructors copy the content.
 * GetCertificate then checks the layout, hashes the certificate part with SHA-1 and verifies the
 * RSA signature with the public key that LoadKey reads from its file on each call. The result
 * kNoKey also covers a failure of the hash or of the verification's setup.
 */
#include "jvo/pki/CmfFile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

using JVOClassLib::Owned;

const char kMagic[] = "JVOCMF";
constexpr size_t kMagicLength = 6;
constexpr size_t kHeaderLength = 10;

// The container key: an RSA public key (SubjectPublicKeyInfo PEM); null when there is none.
Owned<EVP_PKEY, EVP_PKEY_free> LoadKey() {
  std::string pem;
  // A public key's PEM text holds less than a kilobyte.
  if (!TUtilFile::LoadFromFile(jvo::locations::CmfKeyFile(), pem, 1 << 20) || pem.empty()) return nullptr;
  // The BIO reads pem in place, so pem must outlive it; the size limit above keeps the cast to int
  // in range.
  Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Owned<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

}  // namespace

TCmfFile::TCmfFile(const unsigned char* data, unsigned long length) {
  if (data) content.assign(data, data + length);
}

TCmfFile::TCmfFile(const std::vector<unsigned char>& bytes) : content(bytes) {}

int TCmfFile::GetCertificate(std::vector<unsigned char>& certificate) const {
  if (content.size() < kMagicLength || std::memcmp(content.data(), kMagic, kMagicLength) != 0)
    return kBadMagic;
  if (content.size() < kHeaderLength) return kBadLength;
  // The length is little-endian: bytes 00 01 00 00 give 256. The casts come before the shifts
  // because a byte shifted by 24 as an int could reach the sign bit.
  const uint32_t length = uint32_t(content[6]) | uint32_t(content[7]) << 8 |
                          uint32_t(content[8]) << 16 | uint32_t(content[9]) << 24;
  // These are the signature sizes of 512, 1024 and 2048-bit RSA keys. With 256, the content needs
  // at least 10 + 256 + 1 = 267 bytes.
  if (length != 64 && length != 128 && length != 256) return kBadLength;
  // The signature and at least one certificate byte must be there.
  if (content.size() <= kHeaderLength + length) return kBadLength;

  const unsigned char* signature = content.data() + kHeaderLength;
  certificate.assign(content.begin() + kHeaderLength + length, content.end());

  JVOCrypt2Lib::CryptArray<unsigned char> digest;
  const long hashed = WrapLibraryErrors([&] {
    JVOCrypt2Lib::CryptHash sha1(JVOCrypt2Lib::CryptHash::cptHashSHA1);
    sha1.Update(certificate.data(), certificate.size());
    sha1.Finish(digest);
  });
  if (hashed != 0) return kNoKey;

  Owned<EVP_PKEY, EVP_PKEY_free> key = LoadKey();
  if (!TOpenssl::Succeeded(key)) return kNoKey;
  // PKCS #1 v1.5 over the DigestInfo of the SHA-1 digest, as RSA_verify(NID_sha1, ...).
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!TOpenssl::Succeeded(ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) == 1))
    return kNoKey;
  const int verified =
      EVP_PKEY_verify(ctx.get(), signature, length, digest.GetData(), digest.GetSize());
  // A failed verification can leave entries in the thread's OpenSSL error queue, where later calls
  // could take them for their own. Failure is 0 or a negative value, so only 1 counts as valid.
  ERR_clear_error();
  return verified == 1 ? kValid : kBadSignature;
}

}  // namespace JVOPkiLib
