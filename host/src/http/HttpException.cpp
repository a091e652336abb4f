/*
 * Supplies the wording for the HTTP error codes and a shared way to raise a failure that came from
 * OpenSSL. Describe looks a code up in one constant table, so every code that is to have its own
 * text needs a row there. ThrowOpenSSLFailure empties OpenSSL's error queue before it hands the
 * code and detail to HttpException::Throw.
 */
#include "jvo/host/http/HttpException.h"

#include <openssl/err.h>

namespace JVOHttp {

namespace {

// Each row pairs a code with fixed text that carries no run-time detail. Statuses 503 and 401 have
// rows of their own, while the row for an unexpected status does not name the number, so that has
// to travel in the exception's detail.
const JVOClassLib::CodeText kDescriptions[] = {
    {HTTP_INTERNAL_ERROR, L"An internal error."},
    {HTTP_BAD_PARAMETER, L"Bad parameter value."},
    {HTTP_OUT_OF_BOUNDS, L"Out of bounds."},
    {HTTP_OUT_OF_MEMORY, L"Out of memory."},
    {HTTP_COMMUNICATION_FAILED, L"Error while communicating with the server."},
    {HTTP_SERVER_CERTIFICATE_NOT_SET, L"The server authentication certificate is not set."},
    {HTTP_NO_RESPONSE, L"No response was present."},
    {HTTP_BAD_NONCE, L"Nonce is not correct."},
    {HTTP_ALGORITHM_NOT_SUPPORTED, L"Algorithm not supported."},
    {HTTP_ASN1_ENCODING_FAILED, L"ASN.1 encoding error."},
    {HTTP_ASN1_DECODING_FAILED, L"ASN.1 decoding error."},
    {HTTP_PRIVATE_KEY_UNREADABLE, L"Unable to read private key."},
    {HTTP_RESPONSE_SIZE_MISMATCH, L"Response size mismatch."},
    {HTTP_UNEXPECTED_RESPONSE, L"Unexpected response from server."},
    {HTTP_BAD_RESPONSE_STATUS, L"Invalid response status."},
    {HTTP_BAD_RESPONSE, L"Invalid response."},
    {HTTP_BAD_SIGNATURE, L"Invalid signature."},
    {HTTP_RESPONSE_VERIFICATION_FAILED, L"Response verification error."},
    {HTTP_INITIALIZATION_FAILED, L"Initialization error."},
    {HTTP_SERVICE_UNAVAILABLE, L"HTTP(s) Service Unavailable - http status code 503."},
    {HTTP_UNAUTHORIZED, L"HTTP(s) Unauthorized - http status code 401."},
    {HTTP_UNEXPECTED_STATUS, L"HTTP(s) unexpected status code."},
    {HTTP_TIMEOUT, L"Communication timeout expired."},
    {HTTP_BASE64_ENCODING_FAILED, L"Base64 encoding error."},
    {HTTP_BASE64_DECODING_FAILED, L"Base64 decoding error."},
    {HTTP_PKCS12_DECODING_FAILED, L"PKCS12 decoding error."},
    {HTTP_PASSWORD_BAD_CHARACTERS, L"Password contains invalid characters"},
    {HTTP_WRONG_PASSWORD, L"Incorrect password."},
    {HTTP_PKCS12_PARSING_FAILED, L"PKCS12 parsing error."},
    {HTTP_HASH_FAILED, L"Hash generation error."},
    {HTTP_CERTIFICATE_NOT_TIME_VALID,
     L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {HTTP_CERTIFICATE_BAD_SIGNATURE,
     L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
    {HTTP_USER_ABORTED, L"User action aborted."},
    {HTTP_REQUEST_CREATION_FAILED, L"Failed to create request."},
    {HTTP_NONCE_ADDING_FAILED, L"Error while adding request nonce."},
    {HTTP_ISSUER_NOT_FOUND, L"Issuer certificate not found."},
    {HTTP_RESPONSE_UNPARSABLE, L"Unable to parse response."},
    {HTTP_RESPONSE_NOT_TIME_VALID, L"Response is not time valid."},
    {HTTP_NOT_IMPLEMENTED, L"Not implemented."},
};

}  // namespace

// The array itself is passed, without a count or an end row, so its bound can come only from its
// type. Turning the table into a plain pointer would lose that bound.
const wchar_t* HttpExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kDescriptions, code);
}

// The OpenSSL queue belongs to the calling thread and outlives the failed call. Entries left in it
// could be taken for the result of a later, unrelated OpenSSL operation, so it is emptied before
// control leaves through the exception.
void ThrowOpenSSLFailure(int code, const wchar_t* detail) {
  ERR_clear_error();
  HttpException::Throw(code, detail);
}

}  // namespace JVOHttp
