#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

namespace {

const JVOClassLib::CodeText kTspDescriptions[] = {
    {TSP_INTERNAL_ERROR, L"An internal error."},
    {TSP_BAD_PARAMETER, L"Bad parameter value."},
    {TSP_OUT_OF_BOUNDS, L"Out of bounds."},
    {TSP_OUT_OF_MEMORY, L"Out of memory."},
    {TSP_SERVER_COMMUNICATION_ERROR, L"Error while communicating with the server."},
    {TSP_SERVER_CERTIFICATE_NOT_SET, L"The server authentication certificate is not set."},
    {TSP_NO_TOKEN, L"No token was present."},
    {TSP_HASH_INCORRECT, L"Hash is not correct."},
    {TSP_NONCE_INCORRECT, L"Nonce is not correct."},
    {TSP_POLICY_INCORRECT, L"Policy is not correct."},
    {TSP_TIME_DIFFERENCE_TOO_LARGE, L"Time is not within five minutes of the system clock."},
    {TSP_ALGORITHM_NOT_SUPPORTED, L"Algorithm not supported."},
    {TSP_ASN1_ENCODING_ERROR, L"ASN.1 encoding error."},
    {TSP_ASN1_DECODING_ERROR, L"ASN.1 decoding error."},
    {TSP_PRIVATE_KEY_UNREADABLE, L"Unable to read private key."},
    {TSP_RESPONSE_SIZE_MISMATCH, L"Response size mismatch."},
    {TSP_UNEXPECTED_RESPONSE, L"Unexpected response from server."},
    {TSP_INVALID_RESPONSE_STATUS, L"Invalid response status."},
    {TSP_INVALID_ENCODED_TOKEN,
     L"The content of the encodedToken buffer is not recognized as a valid encoded timestamp "
     L"token."},
    {TSP_NO_TSA_CERTIFICATE, L"No TSA certificate present."},
    {TSP_INVALID_SIGNATURE, L"Invalid signature."},
    {TSP_SIGNATURE_VERIFICATION_ERROR, L"Signature verification error."},
    {TSP_INITIALIZATION_ERROR, L"Initialization error."},
    {TSP_HTTP_SERVICE_UNAVAILABLE, L"HTTP(s) Service Unavailable - http status code 503."},
    {TSP_HTTP_UNAUTHORIZED, L"HTTP(s) Unauthorized - http status code 401."},
    {TSP_HTTP_UNEXPECTED_STATUS, L"HTTP(s) unexpected status code."},
    {TSP_COMMUNICATION_TIMEOUT, L"Communication timeout expired."},
    {TSP_BASE64_ENCODING_ERROR, L"Base64 encoding error."},
    {TSP_BASE64_DECODING_ERROR, L"Base64 decoding error."},
    {TSP_PKCS12_DECODING_ERROR, L"PKCS12 decoding error."},
    {TSP_PASSWORD_INVALID_CHARACTERS, L"Password contains invalid characters"},
    {TSP_WRONG_PASSWORD, L"Incorrect password."},
    {TSP_PKCS12_PARSING_ERROR, L"PKCS12 parsing error."},
    {TSP_HASH_GENERATION_ERROR, L"Hash generation error."},
    {TSP_CERTIFICATE_NOT_TIME_VALID,
     L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {TSP_CERTIFICATE_SIGNATURE_INVALID,
     L"Certificate or one of the certificates in the certificate chain does not have a valid "
     L"signature."},
    {TSP_USER_ABORTED, L"User action aborted."},
    {TSP_HASH_SIZE_INCORRECT, L"The hash size is not correct."},
    {TSP_AUTHORITY_REVOCATION_UNKNOWN,
     L"The revocation status of the time-stamping certificate or one of the certificates in "
     L"its chain is unknown."},
    {TSP_AUTHORITY_REVOKED,
     L"The time-stamping certificate or one of the certificates in its chain has been revoked."},
};

}  // namespace

const wchar_t* TspExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kTspDescriptions, code);
}

}  // namespace JVOTsp2Lib
