// The one error type of the OCSP library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

// The codes of OcspException, named by their descriptions. The request and transport side of an
// OCSP client (105, 108, 114, 119-123, 133-136) is not part of this library: it raises none of
// them. The same numbers mean other things in the crypto and time-stamp libraries.
enum OcspErrorCode : int {
  OCSP_E_INTERNAL = 101,
  OCSP_E_BAD_PARAMETER = 102,
  OCSP_E_OUT_OF_BOUNDS = 103,
  OCSP_E_OUT_OF_MEMORY = 104,
  OCSP_E_COMMUNICATION = 105,
  OCSP_E_NO_SERVER_CERTIFICATE = 106,
  OCSP_E_NO_RESPONSE = 107,
  OCSP_E_NONCE = 108,
  OCSP_E_ALGORITHM_NOT_SUPPORTED = 109,
  OCSP_E_ASN1_ENCODING = 110,
  OCSP_E_ASN1_DECODING = 111,
  OCSP_E_PRIVATE_KEY_UNREADABLE = 112,
  OCSP_E_SIZE_MISMATCH = 113,
  OCSP_E_UNEXPECTED_RESPONSE = 114,
  OCSP_E_RESPONSE_STATUS = 115,
  OCSP_E_INVALID_RESPONSE = 116,
  OCSP_E_INVALID_SIGNATURE = 117,
  OCSP_E_VERIFICATION = 118,
  OCSP_E_INITIALIZATION = 119,
  OCSP_E_HTTP_UNAVAILABLE = 120,
  OCSP_E_HTTP_UNAUTHORIZED = 121,
  OCSP_E_HTTP_STATUS = 122,
  OCSP_E_TIMEOUT = 123,
  OCSP_E_BASE64_ENCODING = 124,
  OCSP_E_BASE64_DECODING = 125,
  OCSP_E_PKCS12_DECODING = 126,
  OCSP_E_PASSWORD_CHARACTERS = 127,
  OCSP_E_WRONG_PASSWORD = 128,
  OCSP_E_PKCS12_PARSING = 129,
  OCSP_E_HASH = 130,
  OCSP_E_CERT_NOT_TIME_VALID = 131,
  OCSP_E_CERT_SIGNATURE = 132,
  OCSP_E_ABORTED = 133,
  OCSP_E_CREATE_REQUEST = 134,
  OCSP_E_REQUEST_NONCE = 135,
  OCSP_E_NO_ISSUER = 136,
  OCSP_E_PARSE = 137,
  OCSP_E_RESPONSE_NOT_TIME_VALID = 138,
};

struct OcspExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

// Codes: OcspErrorCode.
using OcspException = JVOClassLib::DescribedException<OcspExceptionTag>;

}  // namespace JVOOcsp2Lib
