// The signed configuration container: "JVOSIG1", 20 opaque bytes, a 40-character key
// identifier, a little-endian 32-bit signature length N, N bytes of RSA PKCS#1 v1.5 signature
// (SHA-256) over the payload, then the payload (the configuration document). Only the payload
// is covered by the signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class JCFVerify {
 public:
  static const size_t kKeyIdLength = 40;

  // ParseFile's results.
  enum ParseResult : int {
    kParsed = 0,
    kMalformed = 1,  // shorter than a field, wrong magic or a signature reaching past the end
    kNoStorage = 2,  // no storage for the signature or the payload
  };
  // VerifySignature's results.
  enum VerifyResult : int {
    kVerified = 0,
    kNullArgument = 1,
    kOtherKeyId = 3,
    kUnreadableKey = 7,
    kDigestStartFailed = 8,
    kDigestFailed = 9,      // hashing the payload or finishing the digest
    kBadSignature = 10,     // also a key that is not an RSA key
    kKeyBufferFailed = 11,  // no memory buffer for the key's text
  };

  JCFVerify();
  ~JCFVerify();
  JCFVerify(const JCFVerify&) = delete;
  JCFVerify& operator=(const JCFVerify&) = delete;

  // Zeroes the fields and frees signature and payload.
  void Clear();
  // A ParseResult; a malformed container takes no storage.
  int ParseFile(const std::vector<unsigned char>& container);
  // The container's key identifier equals the 40 bytes of keyId (false for a shorter text).
  bool CompareWithKey(const char* keyId) const;
  // A VerifyResult: kVerified when the container carries keyId and its signature verifies
  // with the PEM public key.
  int VerifySignature(const char* keyId, const char* publicKeyPem) const;

  const unsigned char* GetDataBuffer() const { return m_payload.data(); }
  size_t GetDataLength() const { return m_payload.size(); }
  // Logs OpenSSL's error queue at ERROR and empties it.
  void ErrorsOpenSSL() const;
  // Reverses the bytes in place.
  static void ReverseArray(unsigned char* data, unsigned long length);

 private:
  unsigned char m_magic[7];
  unsigned char m_header[20];
  unsigned char m_keyId[kKeyIdLength];
  uint32_t m_signatureLength;
  std::vector<unsigned char> m_signature;
  std::vector<unsigned char> m_payload;
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
