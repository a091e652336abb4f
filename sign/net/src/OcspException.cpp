#include "jvo/ocsp/OcspException.h"

namespace JVOOcsp2Lib {

namespace {

const JVOClassLib::CodeText kDescriptions[] = {
    {OCSP_E_INTERNAL, L"An internal error."},
    {OCSP_E_BAD_PARAMETER, L"Bad parameter value."},
    {OCSP_E_OUT_OF_BOUNDS, L"Out of bounds."},
    {OCSP_E_OUT_OF_MEMORY, L"Out of memory."},
    {OCSP_E_COMMUNICATION, L"Error while communicating with the server."},
    {OCSP_E_NO_SERVER_CERTIFICATE, L"The server authentication certificate is not set."},
    {OCSP_E_NO_RESPONSE, L"No response was present."},
    {OCSP_E_NONCE, L"Nonce is not correct."},
    {OCSP_E_ALGORITHM_NOT_SUPPORTED, L"Algorithm not supported."},
    {OCSP_E_ASN1_ENCODING, L"ASN.1 encoding error."},
    {OCSP_E_ASN1_DECODING, L"ASN.1 decoding error."},
    {OCSP_E_PRIVATE_KEY_UNREADABLE, L"Unable to read private key."},
    {OCSP_E_SIZE_MISMATCH, L"Response size mismatch."},
    {OCSP_E_UNEXPECTED_RESPONSE, L"Unexpected response from server."},
    {OCSP_E_RESPONSE_STATUS, L"Invalid response status."},
    {OCSP_E_INVALID_RESPONSE, L"Invalid response."},
    {OCSP_E_INVALID_SIGNATURE, L"Invalid signature."},
    {OCSP_E_VERIFICATION, L"Response verification error."},
    {OCSP_E_INITIALIZATION, L"Initialization error."},
    {OCSP_E_HTTP_UNAVAILABLE, L"HTTP(s) Service Unavailable - http status code 503."},
    {OCSP_E_HTTP_UNAUTHORIZED, L"HTTP(s) Unauthorized - http status code 401."},
    {OCSP_E_HTTP_STATUS, L"HTTP(s) unexpected status code."},
    {OCSP_E_TIMEOUT, L"Communication timeout expired."},
    {OCSP_E_BASE64_ENCODING, L"Base64 encoding error."},
    {OCSP_E_BASE64_DECODING, L"Base64 decoding error."},
    {OCSP_E_PKCS12_DECODING, L"PKCS12 decoding error."},
    {OCSP_E_PASSWORD_CHARACTERS, L"Password contains invalid characters"},
    {OCSP_E_WRONG_PASSWORD, L"Incorrect password."},
    {OCSP_E_PKCS12_PARSING, L"PKCS12 parsing error."},
    {OCSP_E_HASH, L"Hash generation error."},
    {OCSP_E_CERT_NOT_TIME_VALID, L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {OCSP_E_CERT_SIGNATURE,
     L"Certificate or one of the certificates in the certificate chain does not have a valid "
     L"signature."},
    {OCSP_E_ABORTED, L"User action aborted."},
    {OCSP_E_CREATE_REQUEST, L"Failed to create request."},
    {OCSP_E_REQUEST_NONCE, L"Error while adding request nonce."},
    {OCSP_E_NO_ISSUER, L"Issuer certificate not found."},
    {OCSP_E_PARSE, L"Unable to parse response."},
    {OCSP_E_RESPONSE_NOT_TIME_VALID, L"Response is not time valid."},
};

}  // namespace

const wchar_t* OcspExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kDescriptions, code);
}

}  // namespace JVOOcsp2Lib
