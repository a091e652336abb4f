#include "jvo/ocsp/OcspCertificate.h"

namespace JVOOcsp2Lib {

OcspCertificate& OcspCertificate::operator=(const OcspCertificate& other) {
  if (this != &other) {
    Reset();
    CopyFrom(other);
  }
  return *this;
}

void OcspCertificate::Verify(ocspVerifyOption option) const {
  if (VerifyTime(option) && (option & ocspVerifySignature)) VerifyIssuer(this);
}

}  // namespace JVOOcsp2Lib
