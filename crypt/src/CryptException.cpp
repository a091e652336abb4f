#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

namespace {

const JVOClassLib::CodeText kDescriptions[] = {
    {101, L"An internal error."},
    {102, L"Invalid parameter value."},
    {103, L"Out of bounds."},
    {104, L"Out of memory."},
    {105, L"Signer's certificate is not set."},
    {106, L"Cannot use the signer's certificate private key."},
    {107, L"Unable to read private key."},
    {108, L"ASN.1 encoding error."},
    {109, L"ASN.1 decoding error."},
    {110, L"Base64 encoding error."},
    {111, L"Base64 decoding error."},
    {112, L"PKCS12 decoding error."},
    {113, L"Algorithm not supported."},
    {114, L"Invalid message format."},
    {115, L"No message is present."},
    {116, L"Hash generation error."},
    {117, L"Certificate chain verification error."},
    {118, L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {119,
     L"Certificate or one of the certificates in the certificate chain does not have a valid "
     L"signature."},
    {120, L"Add signer error."},
    {121, L"No content is present."},
    {122, L"Invalid signature."},
    {123, L"The signature attribute signing time not found."},
    {124, L"The signature attribute signing time occurs more than once."},
    {125, L"Signing error."},
    {126, L"Cannot find a smart card reader."},
    {127, L"The smart card is not inserted."},
    {128, L"User action aborted."},
    {129,
     L"The card cannot be accessed because the maximum number of PIN entry attempts has been "
     L"reached."},
    {130, L"The card cannot be accessed because the wrong PIN was presented."},
    {131, L"Password contains invalid characters"},
    {132, L"Incorrect password."},
    {133, L"PKCS12 parsing error."},
    {134, L"The signature attribute signing certificate not found."},
    {135, L"The signature attribute signing certificate occurs more than once."},
    {136, L"The hash value is not correct."},
    {137, L"Add signature attribute error."},
    {138, L"No signer was present."},
    {139, L"Signer's certificate not found."},
    {140, L"Signature verification error."},
    {141, L"The signature attribute content type not found."},
    {142, L"The signature attribute content type occurs more than once."},
    {143, L"Corresponding signature attribute does not match the content type."},
    {144, L"Corresponding signature attribute does not match the signing certificate."},
    {145, L"Certificate or certificate chain is not valid for its proposed usage."},
    {146, L"The certificate chain is not complete."},
    {147,
     L"The revocation status of the certificate or one of the certificates in the certificate "
     L"chain is unknown."},
    {148, L"Certificate or certificate chain is based on an untrusted root."},
    {149,
     L"Trust for this certificate or one of the certificates in the certificate chain has been "
     L"revoked."},
    {150, L"Certificate or one of the certificates in the certificate chain was rejected."},
    {151, L"Applying a cautionary period for obtaining the revocation status of a certificate."},
    {500, L"Error while communicating with the CRL service."},
    {501, L"CRL service unavailable."},
    {502, L"Invalid CRL service response."},
    {503, L"CRL service communication timeout expired."},
    {504, L"CRL or one of the CRLs in the certificate chain is not time valid."},
    {505, L"CRL or one of the CRLs in the certificate chain does not have a valid signature."},
};

}  // namespace

const wchar_t* CryptExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kDescriptions, code);
}

}  // namespace JVOCrypt2Lib
