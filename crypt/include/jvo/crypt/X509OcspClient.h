// Where a chain gets OCSP responses for its certificates; implemented outside
// the library and injected through the chain policy, which does not own it.
#pragma once

#include "jvo/crypt/X509Certificate.h"
#include "jvo/ocsp/OcspResponse.h"

namespace JVOCrypt2Lib {

class X509Store;

class X509OcspClient {
 public:
  X509OcspClient() : trustStore(nullptr) {}
  virtual ~X509OcspClient() {}

  // A decoded and parsed response about cert issued by issuer, kept by the
  // client and valid until its next call; null on failure. The chain copies
  // it, verifies the responder's signature itself and reads only the single
  // response whose CertID names cert.
  virtual const JVOOcsp2Lib::OcspResponse* GetOcspResponse(const X509Certificate& cert,
                                                           const X509Certificate& issuer) = 0;

  // The store the client verifies responses against. When null, the chain
  // lends it its policy's trust store for the length of each call.
  X509Store* trustStore;
};

}  // namespace JVOCrypt2Lib
