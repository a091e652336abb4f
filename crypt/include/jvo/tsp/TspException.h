// The one error type of the time-stamp library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/tsp/StlString.h"

namespace JVOTsp2Lib {

// The codes of TspException, each with its description in TspException.cpp. The crypto and OCSP
// libraries use some of the same numbers for other things: a code means something only together
// with its exception type.
enum TspExceptionCode : int {
  TSP_INTERNAL_ERROR = 101,
  TSP_BAD_PARAMETER = 102,
  TSP_OUT_OF_BOUNDS = 103,
  TSP_OUT_OF_MEMORY = 104,
  TSP_SERVER_COMMUNICATION_ERROR = 105,
  TSP_SERVER_CERTIFICATE_NOT_SET = 106,
  TSP_NO_TOKEN = 107,
  TSP_HASH_INCORRECT = 108,
  TSP_NONCE_INCORRECT = 109,
  TSP_POLICY_INCORRECT = 110,
  TSP_TIME_DIFFERENCE_TOO_LARGE = 111,
  TSP_ALGORITHM_NOT_SUPPORTED = 112,
  TSP_ASN1_ENCODING_ERROR = 113,
  TSP_ASN1_DECODING_ERROR = 114,
  TSP_PRIVATE_KEY_UNREADABLE = 115,
  TSP_RESPONSE_SIZE_MISMATCH = 116,
  TSP_UNEXPECTED_RESPONSE = 117,
  TSP_INVALID_RESPONSE_STATUS = 118,
  TSP_INVALID_ENCODED_TOKEN = 119,
  TSP_NO_TSA_CERTIFICATE = 120,
  TSP_INVALID_SIGNATURE = 121,
  TSP_SIGNATURE_VERIFICATION_ERROR = 122,
  TSP_INITIALIZATION_ERROR = 123,
  TSP_HTTP_SERVICE_UNAVAILABLE = 124,
  TSP_HTTP_UNAUTHORIZED = 125,
  TSP_HTTP_UNEXPECTED_STATUS = 126,
  TSP_COMMUNICATION_TIMEOUT = 127,
  TSP_BASE64_ENCODING_ERROR = 128,
  TSP_BASE64_DECODING_ERROR = 129,
  TSP_PKCS12_DECODING_ERROR = 130,
  TSP_PASSWORD_INVALID_CHARACTERS = 131,
  TSP_WRONG_PASSWORD = 132,
  TSP_PKCS12_PARSING_ERROR = 133,
  TSP_HASH_GENERATION_ERROR = 134,
  TSP_CERTIFICATE_NOT_TIME_VALID = 135,
  TSP_CERTIFICATE_SIGNATURE_INVALID = 136,
  TSP_USER_ABORTED = 137,
  TSP_HASH_SIZE_INCORRECT = 138,
  TSP_AUTHORITY_REVOCATION_UNKNOWN = 139,
  TSP_AUTHORITY_REVOKED = 140,
};

struct TspExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

using TspException = JVOClassLib::DescribedException<TspExceptionTag>;

}  // namespace JVOTsp2Lib
