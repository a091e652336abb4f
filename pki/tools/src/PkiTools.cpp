/*
 * Offers small conversions around certificates: Base64 and PEM splitting, hashing, certificate
 * loading, comparison of byte arrays, and mapping of numbers and OIDs between CryptoAPI and
 * OpenSSL conventions. Calls that enter the crypto library run inside WrapLibraryErrors, which
 * turns its failures into result codes. The conventions differ by method: the Base64 and loading
 * methods return 0 on success, while hashing, comparison and GetCertFromCMF return 1. The methods
 * shown keep no state between calls.
 */
#include "jvo/pki/PkiTools.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/LibraryErrors.h"

namespace JVOPkiLib {

namespace {

using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptHash;
using JVOCrypt2Lib::CryptUtils;

const char kCmfMagic[] = "JVOCMF";
constexpr size_t kCmfMagicLength = 6;
constexpr size_t kCmfHeaderLength = 10;  // magic and length field

}  // namespace

long JVOPkiTools::Base64Encode(const std::vector<unsigned char>& bytes, std::string& text,
                               int lineBreaks) {
  JVOCrypt2Lib::StlString encoded;
  const long code = WrapLibraryErrors(
      [&] {
        CryptArray<unsigned char> data;
        data.Append(bytes.data(), bytes.size());
        CryptUtils::Base64Encode(data, encoded,
                                 lineBreaks ? CryptUtils::cptLineBreakLF : CryptUtils::cptLineBreakNone);
      },
      PKI_E_FAIL);
  // On failure the caller's text stays unchanged, since the result was built in a separate string.
  if (code) return code;
  text = encoded.c_str();
  return 0;
}

namespace {

void Assign(std::vector<unsigned char>& bytes, const unsigned char* data, size_t size) {
  bytes.assign(data, data + size);
}
void Assign(std::string& bytes, const unsigned char* data, size_t size) {
  bytes.assign(reinterpret_cast<const char*>(data), size);
}

template <class Bytes>
long DecodeBase64(const std::string& text, Bytes& bytes) {
  CryptArray<unsigned char> decoded;
  const long code = WrapLibraryErrors([&] { CryptUtils::Base64Decode(text.c_str(), decoded); }, PKI_E_FAIL);
  // A library failure leaves bytes as they were, unlike the empty result below, which clears them.
  if (code) return code;
  // Input that decodes to nothing, including an empty text, is an error and not an empty success.
  if (decoded.IsEmpty()) {
    bytes.clear();
    return PKI_E_BASE64_DECODING;
  }
  Assign(bytes, decoded.GetData(), decoded.GetSize());
  return 0;
}

}  // namespace

long JVOPkiTools::Base64Decode(const std::string& text, std::vector<unsigned char>& bytes) {
  return DecodeBase64(text, bytes);
}

long JVOPkiTools::Base64Decode(const std::string& text, std::string& bytes) { return DecodeBase64(text, bytes); }

void JVOPkiTools::String2Pems(const char* text, std::vector<std::string>& pems) {
  pems.clear();
  if (!text) return;
  std::string block;
  const char* line = text;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    // A carriage return before the newline stays in the line, so blocks from CRLF text keep their
    // CRLF endings.
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    const std::string current(line, length);
    // Everything since the previous END line goes into the block, including text ahead of the
    // BEGIN line. "A\n-----END X-----\nrest" gives one block, "A\n-----END X-----\n".
    block += current;
    block += '\n';
    // A substring match, so leading blanks or a trailing carriage return do not hide the END line.
    if (current.find("-----END") != std::string::npos) {
      pems.push_back(block);
      block.clear();
    }
    if (!end) break;
    line = end + 1;
  }
  // What follows the last END line is no block.
}

int JVOPkiTools::ComputeHash(const JVOPKCS11Lib::PKCS11Array<unsigned char>& data,
                             const std::string& hashOid, std::vector<unsigned char>& digest) {
  // Empty data gives 0 and no digest, although a hash of zero bytes would be defined. The pointer
  // overload keeps the same rule.
  if (data.IsEmpty()) return 0;
  int computed = 0;  // also for an OID that names no digest
  // The wrapper's own result can be dropped, because computed stays 0 unless the inner call
  // finishes.
  WrapLibraryErrors([&] {
    computed = ComputeHash(data.GetData(), data.GetSize(), CryptHash::GetHashAlgorithmByOID(hashOid.c_str()), digest);
  });
  return computed;
}

int JVOPkiTools::ComputeHash(const std::vector<unsigned char>& data,
                             CryptHash::cptHashAlgorithm algorithm,
                             std::vector<unsigned char>& digest) {
  return ComputeHash(data.data(), data.size(), algorithm, digest);
}

int JVOPkiTools::ComputeHash(const unsigned char* data, size_t size, CryptHash::cptHashAlgorithm algorithm,
                             std::vector<unsigned char>& digest) {
  if (!data || size == 0) return 0;
  const long failed = WrapLibraryErrors([&] {
    CryptHash hash(algorithm);
    hash.Update(data, size);
    CryptArray<unsigned char> value;
    hash.Finish(value);
    digest.assign(value.GetData(), value.GetData() + value.GetSize());
  });
  // Turns the wrapper's 0 for success into the 1 that callers of ComputeHash expect. The digest is
  // assigned as the last step, so a hashing failure before that leaves it alone.
  return failed == 0 ? 1 : 0;
}

long JVOPkiTools::LoadCertificate(const X509* cert, JVOCrypt2Lib::X509Certificate& out) {
  return WrapLibraryErrors([&] { out = JVOCrypt2Lib::X509Certificate(cert); }, PKI_E_FAIL);
}

long JVOPkiTools::LoadCertificateDer(const unsigned char* der, unsigned long length,
                                     JVOCrypt2Lib::X509Certificate& out) {
  // A length beyond what the import takes counts as no data.
  const long size = length > static_cast<unsigned long>(LONG_MAX) ? 0 : static_cast<long>(length);
  return WrapLibraryErrors([&] { out.Import(der, size); }, PKI_E_FAIL);
}

long JVOPkiTools::LoadCertificatePEM(const std::string& pem, JVOCrypt2Lib::X509Certificate& out) {
  return WrapLibraryErrors([&] { out.ImportPEM(pem.c_str()); }, PKI_E_FAIL);
}

int JVOPkiTools::CmpByteArray(const JVOPKCS11Lib::PKCS11Array<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
  if (a.GetSize() != b.size()) return 0;
  // Returns 1 for equal, the reverse of memcmp. Two empty arrays are equal, and testing that first
  // avoids handing memcmp a pointer that may be null.
  return b.empty() || std::memcmp(a.GetData(), b.data(), b.size()) == 0 ? 1 : 0;
}

int JVOPkiTools::CmpByteArray(const JVOPKCS11Lib::PKCS11Array<unsigned char>& a,
                              const JVOCrypt2Lib::CryptArray<unsigned char>& b) {
  if (a.GetSize() != b.GetSize()) return 0;
  return b.IsEmpty() || std::memcmp(a.GetData(), b.GetData(), b.GetSize()) == 0 ? 1 : 0;
}

namespace {

// Signature algorithm OIDs and their hash OIDs.
const struct {
  const char* signature;
  const char* hash;
} kSignatureHashes[] = {
    {"1.3.14.3.2.29", "1.3.14.3.2.26"},
    {"1.2.840.113549.1.1.5", "1.3.14.3.2.26"},
    {"1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.2.1"},
    {"1.2.840.113549.1.1.12", "2.16.840.1.101.3.4.2.2"},
    {"1.2.840.113549.1.1.13", "2.16.840.1.101.3.4.2.3"},
};
const char* const kHashOids[] = {"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1",
                                 "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.3"};

}  // namespace

// Accepts signature OIDs and bare hash OIDs alike, in exact dotted form.
int JVOPkiTools::IsAlgOIDSupported(const std::string& oid) {
  for (const auto& row : kSignatureHashes)
    if (oid == row.signature) return 1;
  for (const char* hash : kHashOids)
    if (oid == hash) return 1;
  return 0;
}

std::string JVOPkiTools::Conv2HashAlgOID(const std::string& oid) {
  for (const auto& row : kSignatureHashes)
    if (oid == row.signature) return row.hash;
  // An OID outside the table comes back unchanged. A hash OID therefore maps to itself, and a
  // second conversion does no harm, but an unsupported OID passes through as well, which
  // IsAlgOIDSupported can tell.
  return oid;
}

int JVOPkiTools::CryptoapiCertRdn2Openssl(int type) {
  switch (type) {
    case 4: return 19;   // PrintableString
    case 7: return 22;   // IA5String
    case 12: return 30;  // BMPString
    case 13: return 12;  // UTF8String
    // Types without a counterpart become UTF8String, so a round trip preserves just the four
    // listed types: 20 goes to 12 and comes back as 13.
    default: return 12;
  }
}

int JVOPkiTools::Openssl2CryptoapiCertRdn(int type) {
  switch (type) {
    case 19: return 4;
    case 22: return 7;
    case 30: return 12;
    case 12: return 13;
    default: return 13;
  }
}

// CryptoAPI counts the alternative-name choices from 1 and OpenSSL from 0, so a DNS name is 3
// there and 2 here. Nothing checks the range.
int JVOPkiTools::CryptoapiSANId2Openssl(int type) { return type - 1; }

int JVOPkiTools::OpensslGenSAN2Cryptoapi(int type) { return type + 1; }

int JVOPkiTools::JVOPkiKUBit2Openssl(int bit) {
  // Bit 0 gives 0x80 and bit 5 gives 0x04. Bit 8 is the first bit of the second octet, which
  // OpenSSL keeps in the high byte as 0x8000. Other numbers give 0, which PKCS10::SetKeyUsage
  // refuses.
  if (bit >= 0 && bit <= 7) return 0x80 >> bit;
  if (bit == 8) return 0x8000;
  return 0;
}

tCAPIKeySpec JVOPkiTools::DetectCSPKeySpec(const JVOCrypt2Lib::X509Certificate& cert) {
  const unsigned long others = cert.GetKeyUsage() & ~0xC0UL;  // all but the two signing bits
  // A usage of 0xC0 leaves nothing and means a signature key, while 0xA0 leaves 0x20 and means an
  // exchange key. A usage of 0 also counts as signature.
  return others ? KEYSPEC_EXCHANGE : KEYSPEC_SIGNATURE;
}

int JVOPkiTools::GetCertFromCMF(const std::vector<unsigned char>& container,
                                std::vector<unsigned char>& certificate) {
  // Too short for its length field (7 to 10 bytes) is refused as well.
  if (container.size() <= kCmfHeaderLength ||
      std::memcmp(container.data(), kCmfMagic, kCmfMagicLength) != 0)
    return 0;
  // The length is stored with its lowest byte first. Widening each byte to 64 bits keeps the shift
  // by 24 out of the sign bit.
  const uint64_t length = uint64_t(container[6]) | uint64_t(container[7]) << 8 |
                          uint64_t(container[8]) << 16 | uint64_t(container[9]) << 24;
  // In 64 bits the sum cannot wrap even for a length of 0xFFFFFFFF. The bytes 05 00 00 00 give a
  // start of 15, so the container needs at least 16 bytes.
  const uint64_t start = kCmfHeaderLength + length;
  if (container.size() <= start) return 0;  // not one certificate byte
  // Everything after the skipped part is taken as the certificate, without looking at its
  // contents. When 0 is returned, certificate keeps its old bytes.
  certificate.assign(container.begin() + static_cast<std::ptrdiff_t>(start), container.end());
  return 1;
}

}  // namespace JVOPkiLib
