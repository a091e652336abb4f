// CMS signatures with a card key: SignedData with the content encapsulated, one signer without
// signed attributes, the signer's certificate included, the digest of the certificate's own
// signature algorithm.
#pragma once

#include <string>
#include <vector>

#include "jvo/pki/engine/JVOPkiCertStore.h"

namespace JVOPkiLib {

class JVOPkiSigner {
 public:
  virtual ~JVOPkiSigner() {}
  // Base64 (76-character lines, no final line feed) of the signature over data with the card's
  // key of the certificate. 1053 when the card does not hold it; the store's slots are logged
  // out at the end on every path.
  static long SignCms(JVOPkiCertStore& store, const std::string& certificatePem,
                      const std::vector<unsigned char>& data, std::string& out);
  // The same over size bytes at data (no copy of a large message on the way).
  static long SignCms(JVOPkiCertStore& store, const std::string& certificatePem, const unsigned char* data,
                      size_t size, std::string& out);
};

}  // namespace JVOPkiLib
