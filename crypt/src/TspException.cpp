#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

namespace {

const JVOClassLib::CodeText kTspDescriptions[] = {
    {101, L"An internal error."},
    {102, L"Bad parameter value."},
    {103, L"Out of bounds."},
    {104, L"Out of memory."},
    {105, L"Error while communicating with the server."},
    {106, L"The server authentication certificate is not set."},
    {107, L"No token was present."},
    {108, L"Hash is not correct."},
    {109, L"Nonce is not correct."},
    {110, L"Policy is not correct."},
    {111, L"Time is not within five minutes of the system clock."},
    {112, L"Algorithm not supported."},
    {113, L"ASN.1 encoding error."},
    {114, L"ASN.1 decoding error."},
    {115, L"Unable to read private key."},
    {116, L"Response size mismatch."},
    {117, L"Unexpected response from server."},
    {118, L"Invalid response status."},
    {119,
     L"The content of the encodedToken buffer is not recognized as a valid encoded timestamp "
     L"token."},
    {120, L"No TSA certificate present."},
    {121, L"Invalid signature."},
    {122, L"Signature verification error."},
    {123, L"Initialization error."},
    {124, L"HTTP(s) Service Unavailable - http status code 503."},
    {125, L"HTTP(s) Unauthorized - http status code 401."},
    {126, L"HTTP(s) unexpected status code."},
    {127, L"Communication timeout expired."},
    {128, L"Base64 encoding error."},
    {129, L"Base64 decoding error."},
    {130, L"PKCS12 decoding error."},
    {131, L"Password contains invalid characters"},
    {132, L"Incorrect password."},
    {133, L"PKCS12 parsing error."},
    {134, L"Hash generation error."},
    {135, L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {136,
     L"Certificate or one of the certificates in the certificate chain does not have a valid "
     L"signature."},
    {137, L"User action aborted."},
    {138, L"The hash size is not correct."},
    {139, L"The revocation status of the time-stamping certificate or one of the certificates in its chain is unknown."},
    {140, L"The time-stamping certificate or one of the certificates in its chain has been revoked."},
};

}  // namespace

const wchar_t* TspExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kTspDescriptions, code);
}

}  // namespace JVOTsp2Lib
