// The signed CA-certificate container (CMF, files *.cmf): CA certificates are installed only
// from containers that the authority's container key signed.
//
//   offset 0   6 bytes  "JVOCMF"
//   offset 6   4 bytes  signature length L, little-endian (64, 128 or 256)
//   offset 10  L bytes  RSASSA-PKCS1-v1_5 signature with SHA-1 over the certificate bytes
//   offset 10+L         one DER certificate, to the end of the container
//
// The verification key (an RSA public key in PEM) is a file at jvo::locations::CmfKeyFile(),
// installed from the build option JVO_CMF_KEY; it is read anew for every check.
#pragma once

#include <vector>

namespace JVOPkiLib {

class TCmfFile {
 public:
  // A null data pointer gives an empty container.
  TCmfFile(const unsigned char* data, unsigned long length);
  explicit TCmfFile(const std::vector<unsigned char>& bytes);
  ~TCmfFile() = default;

  enum Result : int {
    kValid = 0,           // certificate holds the DER certificate
    kBadMagic = 1,        // not "JVOCMF" (or shorter than the magic)
    kBadLength = 2,       // L not 64, 128 or 256, or the container too short for it
    kBadSignature = 3,    // the signature does not verify
    kNoKey = 4,           // no usable container key, or the digest failed
  };
  // The certificate bytes are copied out before the check (results 3 and 4 too): use them only
  // when the result is 0. With 1 and 2 certificate is untouched.
  int GetCertificate(std::vector<unsigned char>& certificate) const;

 private:
  std::vector<unsigned char> content;
};

}  // namespace JVOPkiLib
