// Where a chain gets the CRLs of its certificates; implemented outside the
// library (an online CRL client, a test's files) and injected through the
// chain policy, which does not own it.
#pragma once

#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Crl.h"

namespace JVOCrypt2Lib {

class X509CrlClient {
 public:
  virtual ~X509CrlClient() {}

  // The CRL that covers cert, kept by the client and valid until its next
  // call; null (or an empty CRL) when there is none. The chain calls this one,
  // once per certificate that needs a CRL, in path order. Exceptions pass out
  // of the chain's Build unchanged.
  virtual X509Crl* GetCrl(const X509Certificate& cert) = 0;
  // The CRL published at url, on the same terms.
  virtual X509Crl* GetCrl(const wchar_t* url) = 0;
};

}  // namespace JVOCrypt2Lib
