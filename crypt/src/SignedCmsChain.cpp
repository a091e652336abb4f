// The certificate path that include options 2 and 3 place into a SignedData.
#include "jvo/crypt/SignedCms.h"

namespace JVOCrypt2Lib {

void SignedCms::AddChainCertificates(STACK_OF(X509)*, const SignerCms&, int) const {
  // Path building comes with the chain classes; until then no path is placed.
  Fail("EnumSignerCertificates: Certificate chain building is not available.", 117);
}

}  // namespace JVOCrypt2Lib
