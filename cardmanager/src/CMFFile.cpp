/*
 * Checks the signature of a JVOCMF container held in m_fileData and keeps the certificate found in
 * it. Verify hands the bytes to the shared reader and translates its result. When that reader
 * rejects the length, EndsAfterSignature picks out a container that stops right behind its
 * signature, and VerifyWithoutCertificate does the RSA check here. An unusable public key ends in
 * an OpenSSLException, not in a verification result. The texts of two exception types and the byte
 * conversions between Qt and the parser's vector are here too.
 */
#include "jvo/cardmanager/CMFFile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <QCoreApplication>

#include <cstdint>
#include <string>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/NamedFile.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/pki/CmfFile.h"

namespace {

QString CmfTrObject(const char* text) { return QCoreApplication::translate("QObject", text); }

// Six bytes of magic and four of length, so the signature starts at offset 10.
constexpr int kCmfHeader = 10;

// The signature length of the header (little-endian, after the magic).
int CmfSignatureLength(const QByteArray& file) {
  // The file must hold at least 10 bytes. Length bytes 80 00 00 00 give 128 and 00 01 00 00 give
  // 256; a top byte of 0x80 or more comes out negative, which the list of lengths in
  // EndsAfterSignature turns away.
  const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + 6;
  return static_cast<int>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

bool CMFFile::EndsAfterSignature(const QByteArray& file) {
  // The size test comes first because CmfSignatureLength reads up to offset 9 unchecked.
  if (file.size() < kCmfHeader || !file.startsWith("JVOCMF")) return false;
  const int n = CmfSignatureLength(file);
  // The size must match exactly: a length of 256 needs a file of 266 bytes, and one byte more
  // makes this false.
  return (n == 64 || n == 128 || n == 256) && file.size() == kCmfHeader + n;
}

CMFVerificationResult::Result CMFFile::VerifyWithoutCertificate() {
  // The container key, as the shared reader reads it (a regular file of a public key's size).
  std::string pem;
  if (!jvo::ReadNamedFile(jvo::locations::CmfKeyFile(), 1 << 20, pem)) pem.clear();
  // The BIO reads straight from pem without a copy, so pem has to outlive it.
  JVOClassLib::Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // An unreadable key file, broken PEM and a key that is not RSA all end in the same exception.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_clear_error();
    throw OpenSSLException(CmfTrObject("Error while reading RSA public key from PEM."),
                           QStringLiteral("PEM_read_bio_RSA_PUBKEY"));
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(nullptr, 0, digest);
  // PKCS #1 v1.5 over the DigestInfo of the SHA-1 digest, as the shared reader checks.
  JVOClassLib::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // Verify calls this only after EndsAfterSignature, so n is 64, 128 or 256 and the signature
  // bytes are all there.
  const int n = CmfSignatureLength(m_fileData);
  const bool valid = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                     EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) == 1 &&
                     EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(m_fileData.constData()) + kCmfHeader,
                                     static_cast<size_t>(n), digest, sizeof digest) == 1;
  // A failed check leaves entries in OpenSSL's error queue of this thread, where a later call
  // could take them for its own.
  ERR_clear_error();
  m_certificate.clear();
  return valid ? CMFVerificationResult::Valid : CMFVerificationResult::BadSignature;
}

QString OpenSSLException::GetErrorMessage() const {
  // The three texts are filled in by one arg call, so a percent sign inside the message is not
  // taken for a placeholder.
  return QStringLiteral("%1\n%2: %3")
      .arg(CmfTrObject("Operation in the OpenSSL library failed."), CmfTrObject("Message"),
           CardManagerException::GetErrorMessage());
}

QString ArgumentException::GetErrorMessage() const {
  return QStringLiteral("%1\n\n%2: %3\n%4: %5\n\n%6")
      .arg(CmfTrObject("Function was invoked with an invalid argument."), CmfTrObject("Function name"),
           m_function, CmfTrObject("Parameter name"), m_parameter,
           CardManagerException::GetErrorMessage());
}

CMFVerificationResult::Result CMFFile::Verify() {
  const JVOPKIParser::Vector<unsigned char> bytes = Converter::QByteArrayToByteVector(m_fileData);
  std::vector<unsigned char> certificate;
  const int result = JVOPkiLib::TCmfFile(bytes).GetCertificate(certificate);
  switch (result) {
    case JVOPkiLib::TCmfFile::kBadMagic: return CMFVerificationResult::BadMagic;
    case JVOPkiLib::TCmfFile::kBadLength:
      // The shared reader wants a certificate byte after the signature; here a container that
      // ends right after it is still checked, over the digest of no bytes.
      if (EndsAfterSignature(m_fileData)) return VerifyWithoutCertificate();
      return CMFVerificationResult::BadSignatureLength;
    case JVOPkiLib::TCmfFile::kValid:
    case JVOPkiLib::TCmfFile::kBadSignature:
      // Stored for a bad signature as well, so the result has to be looked at along with the
      // certificate.
      m_certificate = Converter::ByteVectorToQByteArray(certificate);
      return result == JVOPkiLib::TCmfFile::kValid ? CMFVerificationResult::Valid
                                                   : CMFVerificationResult::BadSignature;
    default:
      // No usable container key: the built-in key could not be read.
      throw OpenSSLException(CmfTrObject("Error while reading RSA public key from PEM."),
                             QStringLiteral("PEM_read_bio_RSA_PUBKEY"));
  }
}

JVOPKIParser::Vector<unsigned char> Converter::QByteArrayToByteVector(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  return JVOPKIParser::Vector<unsigned char>(data, data + bytes.size());
}

QByteArray Converter::ByteVectorToQByteArray(const JVOPKIParser::Vector<unsigned char>& bytes) {
  // The explicit length keeps zero bytes inside the data; without it the array would end at the
  // first one.
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}
