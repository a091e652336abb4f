// The one error type of the crypto library.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

// The codes of CryptException, each with its description in CryptException.cpp. The time-stamp
// and OCSP libraries use some of the same numbers for other things: a code means something only
// together with its exception type. 500-505 are raised by CRL clients and passed on by the chain.
enum CryptExceptionCode : int {
  CRYPT_INTERNAL_ERROR = 101,
  CRYPT_INVALID_PARAMETER = 102,
  CRYPT_OUT_OF_BOUNDS = 103,
  CRYPT_OUT_OF_MEMORY = 104,
  CRYPT_SIGNER_CERTIFICATE_NOT_SET = 105,
  CRYPT_SIGNER_KEY_UNUSABLE = 106,
  CRYPT_PRIVATE_KEY_UNREADABLE = 107,
  CRYPT_ASN1_ENCODING_ERROR = 108,
  CRYPT_ASN1_DECODING_ERROR = 109,
  CRYPT_BASE64_ENCODING_ERROR = 110,
  CRYPT_BASE64_DECODING_ERROR = 111,
  CRYPT_PKCS12_DECODING_ERROR = 112,
  CRYPT_ALGORITHM_NOT_SUPPORTED = 113,
  CRYPT_INVALID_MESSAGE_FORMAT = 114,
  CRYPT_NO_MESSAGE = 115,
  CRYPT_HASH_GENERATION_ERROR = 116,
  CRYPT_CHAIN_VERIFICATION_ERROR = 117,
  CRYPT_CERTIFICATE_NOT_TIME_VALID = 118,
  CRYPT_CERTIFICATE_SIGNATURE_INVALID = 119,
  CRYPT_ADD_SIGNER_ERROR = 120,
  CRYPT_NO_CONTENT = 121,
  CRYPT_INVALID_SIGNATURE = 122,
  CRYPT_SIGNING_TIME_NOT_FOUND = 123,
  CRYPT_SIGNING_TIME_REPEATED = 124,
  CRYPT_SIGNING_ERROR = 125,
  CRYPT_NO_CARD_READER = 126,
  CRYPT_CARD_NOT_INSERTED = 127,
  CRYPT_USER_ABORTED = 128,
  CRYPT_PIN_BLOCKED = 129,
  CRYPT_WRONG_PIN = 130,
  CRYPT_PASSWORD_INVALID_CHARACTERS = 131,
  CRYPT_WRONG_PASSWORD = 132,
  CRYPT_PKCS12_PARSING_ERROR = 133,
  CRYPT_SIGNING_CERTIFICATE_NOT_FOUND = 134,
  CRYPT_SIGNING_CERTIFICATE_REPEATED = 135,
  CRYPT_HASH_VALUE_INCORRECT = 136,
  CRYPT_ADD_ATTRIBUTE_ERROR = 137,
  CRYPT_NO_SIGNER = 138,
  CRYPT_SIGNER_CERTIFICATE_NOT_FOUND = 139,
  CRYPT_SIGNATURE_VERIFICATION_ERROR = 140,
  CRYPT_CONTENT_TYPE_NOT_FOUND = 141,
  CRYPT_CONTENT_TYPE_REPEATED = 142,
  CRYPT_CONTENT_TYPE_MISMATCH = 143,
  CRYPT_SIGNING_CERTIFICATE_MISMATCH = 144,
  CRYPT_CERTIFICATE_USAGE_INVALID = 145,
  CRYPT_CHAIN_INCOMPLETE = 146,
  CRYPT_REVOCATION_STATUS_UNKNOWN = 147,
  CRYPT_UNTRUSTED_ROOT = 148,
  CRYPT_CERTIFICATE_REVOKED = 149,
  CRYPT_CERTIFICATE_REJECTED = 150,
  CRYPT_REVOCATION_CAUTION_PERIOD = 151,
  // Another program of the user's holds its turn on the card and is stopped, or does not move on
  // (the token library's PKCS11_CARD_IN_USE): nothing was done on the card.
  CRYPT_CARD_IN_USE = 152,
  // The card module's service (a TPM's resource manager) did not take the module's start for the
  // bound: busy with other programs, or not running (the token library's PKCS11_SERVICE_BUSY).
  CRYPT_CARD_SERVICE_BUSY = 153,
  CRYPT_CRL_SERVICE_ERROR = 500,
  CRYPT_CRL_SERVICE_UNAVAILABLE = 501,
  CRYPT_CRL_SERVICE_INVALID_RESPONSE = 502,
  CRYPT_CRL_SERVICE_TIMEOUT = 503,
  CRYPT_CRL_NOT_TIME_VALID = 504,
  CRYPT_CRL_SIGNATURE_INVALID = 505,
};

struct CryptExceptionTag {
  using WString = StlStringW;
  // The English description of code; "Unspecified error" for codes without one.
  static const wchar_t* Describe(int code);
};

// GetErrorNumber() (a CryptExceptionCode) is what callers map.
using CryptException = JVOClassLib::DescribedException<CryptExceptionTag>;

}  // namespace JVOCrypt2Lib
