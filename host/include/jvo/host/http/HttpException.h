// The one error type of the host's HTTP(S) client: a code, an optional detail and the English
// text of the code (HttpErrorCode; "Unspecified error" for others). Not a host error and not
// derived from std::exception.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

// The client's error codes; each has its text in HttpException.cpp.
enum HttpErrorCode : int {
  HTTP_INTERNAL_ERROR = 101,
  HTTP_BAD_PARAMETER = 102,
  HTTP_OUT_OF_BOUNDS = 103,
  HTTP_OUT_OF_MEMORY = 104,
  HTTP_COMMUNICATION_FAILED = 105,  // a failed transfer; also a reply body above the size limit
  HTTP_SERVER_CERTIFICATE_NOT_SET = 106,
  HTTP_NO_RESPONSE = 107,
  HTTP_BAD_NONCE = 108,
  HTTP_ALGORITHM_NOT_SUPPORTED = 109,
  HTTP_ASN1_ENCODING_FAILED = 110,
  HTTP_ASN1_DECODING_FAILED = 111,
  HTTP_PRIVATE_KEY_UNREADABLE = 112,
  HTTP_RESPONSE_SIZE_MISMATCH = 113,
  HTTP_UNEXPECTED_RESPONSE = 114,  // the reply's content type is not the expected one
  HTTP_BAD_RESPONSE_STATUS = 115,
  HTTP_BAD_RESPONSE = 116,
  HTTP_BAD_SIGNATURE = 117,
  HTTP_RESPONSE_VERIFICATION_FAILED = 118,
  HTTP_INITIALIZATION_FAILED = 119,
  HTTP_SERVICE_UNAVAILABLE = 120,
  HTTP_UNAUTHORIZED = 121,
  HTTP_UNEXPECTED_STATUS = 122,  // a status outside 200-299 other than 401 and 503
  HTTP_TIMEOUT = 123,
  HTTP_BASE64_ENCODING_FAILED = 124,
  HTTP_BASE64_DECODING_FAILED = 125,
  HTTP_PKCS12_DECODING_FAILED = 126,
  HTTP_PASSWORD_BAD_CHARACTERS = 127,
  HTTP_WRONG_PASSWORD = 128,
  HTTP_PKCS12_PARSING_FAILED = 129,
  HTTP_HASH_FAILED = 130,
  HTTP_CERTIFICATE_NOT_TIME_VALID = 131,
  HTTP_CERTIFICATE_BAD_SIGNATURE = 132,
  HTTP_USER_ABORTED = 133,
  HTTP_REQUEST_CREATION_FAILED = 134,
  HTTP_NONCE_ADDING_FAILED = 135,
  HTTP_ISSUER_NOT_FOUND = 136,
  HTTP_RESPONSE_UNPARSABLE = 137,
  HTTP_RESPONSE_NOT_TIME_VALID = 138,
  HTTP_NOT_IMPLEMENTED = 139,  // a request through a proxy
};

struct HttpExceptionTag {
  using WString = jvostd::JVOStringW;
  static const wchar_t* Describe(int code);
};

using HttpException = JVOClassLib::DescribedException<HttpExceptionTag>;

// How the client's OpenSSL work (certificates, keys, digests) fails: OpenSSL's error queue is
// emptied, so that no later check reads this failure's reasons, and the exception is thrown.
[[noreturn]] void ThrowOpenSSLFailure(int code, const wchar_t* detail);

}  // namespace JVOHttp
