// CMS signatures with a card key: SignedData with the content encapsulated, one signer without
// signed attributes, the signer's certificate included, the digest of the certificate's own
// signature algorithm.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jvo/pki/engine/JVOPkiCertStore.h"

namespace JVOCrypt2Lib {
class X509Certificate;
}

namespace JVOPkiLib {

class JVOPkiSigner {
 public:
  virtual ~JVOPkiSigner() {}
  // Base64 (76-character lines, no final line feed) of the signature over data with the card's key
  // of the certificate. PKI_E_SIGNER_KEY when the card does not hold it; the store's slots are
  // logged out at the end on every path.
  static long SignCms(JVOPkiCertStore& store, const std::string& certificatePem,
                      const std::vector<unsigned char>& data, std::string& out);
  // The same over size bytes at data (no copy of a large message on the way). contentDone, when
  // given, is called once the signature holds data: data is not read after it (its owner may
  // free it before the Base64 text is made).
  using ContentDone = std::function<void()>;
  static long SignCms(JVOPkiCertStore& store, const std::string& certificatePem, const unsigned char* data,
                      size_t size, std::string& out, const ContentDone& contentDone = ContentDone());
  // The signature with a certificate that holds its card key already (the card's slot logged in
  // by the caller): the same Base64 text; crypto-library and token failures as their codes.
  static long SignWith(const JVOCrypt2Lib::X509Certificate& signer, const unsigned char* data, size_t size,
                       std::string& out, const ContentDone& contentDone = ContentDone());
};

}  // namespace JVOPkiLib
