/*
 * Assigns a certificate by resetting the target before copying, and verifies the time first, then
 * the issuer if the signature option is set.
 */
#include "jvo/host/http/HttpCertificate.h"

namespace JVOHttp {

HttpCertificate& HttpCertificate::operator=(const HttpCertificate& other) {
  if (this != &other) {
    Reset();
    CopyFrom(other);
  }
  return *this;
}

void HttpCertificate::Verify(ocspVerifyOption option) const {
  if (VerifyTime(option) && (option & ocspVerifySignature)) VerifyIssuer(this);
}

}  // namespace JVOHttp
