#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

namespace {

const JVOClassLib::CodeText kDescriptions[] = {
    {CRYPT_INTERNAL_ERROR, L"An internal error."},
    {CRYPT_INVALID_PARAMETER, L"Invalid parameter value."},
    {CRYPT_OUT_OF_BOUNDS, L"Out of bounds."},
    {CRYPT_OUT_OF_MEMORY, L"Out of memory."},
    {CRYPT_SIGNER_CERTIFICATE_NOT_SET, L"Signer's certificate is not set."},
    {CRYPT_SIGNER_KEY_UNUSABLE, L"Cannot use the signer's certificate private key."},
    {CRYPT_PRIVATE_KEY_UNREADABLE, L"Unable to read private key."},
    {CRYPT_ASN1_ENCODING_ERROR, L"ASN.1 encoding error."},
    {CRYPT_ASN1_DECODING_ERROR, L"ASN.1 decoding error."},
    {CRYPT_BASE64_ENCODING_ERROR, L"Base64 encoding error."},
    {CRYPT_BASE64_DECODING_ERROR, L"Base64 decoding error."},
    {CRYPT_PKCS12_DECODING_ERROR, L"PKCS12 decoding error."},
    {CRYPT_ALGORITHM_NOT_SUPPORTED, L"Algorithm not supported."},
    {CRYPT_INVALID_MESSAGE_FORMAT, L"Invalid message format."},
    {CRYPT_NO_MESSAGE, L"No message is present."},
    {CRYPT_HASH_GENERATION_ERROR, L"Hash generation error."},
    {CRYPT_CHAIN_VERIFICATION_ERROR, L"Certificate chain verification error."},
    {CRYPT_CERTIFICATE_NOT_TIME_VALID,
     L"Certificate or one of the certificates in the certificate chain is not time valid."},
    {CRYPT_CERTIFICATE_SIGNATURE_INVALID,
     L"Certificate or one of the certificates in the certificate chain does not have a valid "
     L"signature."},
    {CRYPT_ADD_SIGNER_ERROR, L"Add signer error."},
    {CRYPT_NO_CONTENT, L"No content is present."},
    {CRYPT_INVALID_SIGNATURE, L"Invalid signature."},
    {CRYPT_SIGNING_TIME_NOT_FOUND, L"The signature attribute signing time not found."},
    {CRYPT_SIGNING_TIME_REPEATED, L"The signature attribute signing time occurs more than once."},
    {CRYPT_SIGNING_ERROR, L"Signing error."},
    {CRYPT_NO_CARD_READER, L"Cannot find a smart card reader."},
    {CRYPT_CARD_NOT_INSERTED,
     L"The smart card is not inserted or does not answer: it was taken out, its reader or the card module's "
     L"service is gone, or the card failed."},
    {CRYPT_USER_ABORTED, L"User action aborted."},
    {CRYPT_PIN_BLOCKED,
     L"The card cannot be accessed because the maximum number of PIN entry attempts has been "
     L"reached."},
    {CRYPT_WRONG_PIN, L"The card cannot be accessed because the wrong PIN was presented."},
    {CRYPT_PASSWORD_INVALID_CHARACTERS, L"Password contains invalid characters"},
    {CRYPT_WRONG_PASSWORD, L"Incorrect password."},
    {CRYPT_PKCS12_PARSING_ERROR, L"PKCS12 parsing error."},
    {CRYPT_SIGNING_CERTIFICATE_NOT_FOUND,
     L"The signature attribute signing certificate not found."},
    {CRYPT_SIGNING_CERTIFICATE_REPEATED,
     L"The signature attribute signing certificate occurs more than once."},
    {CRYPT_HASH_VALUE_INCORRECT, L"The hash value is not correct."},
    {CRYPT_ADD_ATTRIBUTE_ERROR, L"Add signature attribute error."},
    {CRYPT_NO_SIGNER, L"No signer was present."},
    {CRYPT_SIGNER_CERTIFICATE_NOT_FOUND, L"Signer's certificate not found."},
    {CRYPT_SIGNATURE_VERIFICATION_ERROR, L"Signature verification error."},
    {CRYPT_CONTENT_TYPE_NOT_FOUND, L"The signature attribute content type not found."},
    {CRYPT_CONTENT_TYPE_REPEATED, L"The signature attribute content type occurs more than once."},
    {CRYPT_CONTENT_TYPE_MISMATCH,
     L"Corresponding signature attribute does not match the content type."},
    {CRYPT_SIGNING_CERTIFICATE_MISMATCH,
     L"Corresponding signature attribute does not match the signing certificate."},
    {CRYPT_CERTIFICATE_USAGE_INVALID,
     L"Certificate or certificate chain is not valid for its proposed usage."},
    {CRYPT_CHAIN_INCOMPLETE, L"The certificate chain is not complete."},
    {CRYPT_REVOCATION_STATUS_UNKNOWN,
     L"The revocation status of the certificate or one of the certificates in the certificate "
     L"chain is unknown."},
    {CRYPT_UNTRUSTED_ROOT, L"Certificate or certificate chain is based on an untrusted root."},
    {CRYPT_CERTIFICATE_REVOKED,
     L"Trust for this certificate or one of the certificates in the certificate chain has been "
     L"revoked."},
    {CRYPT_CERTIFICATE_REJECTED,
     L"Certificate or one of the certificates in the certificate chain was rejected."},
    {CRYPT_REVOCATION_CAUTION_PERIOD,
     L"Applying a cautionary period for obtaining the revocation status of a certificate."},
    {CRYPT_CARD_IN_USE, L"Another program is using the smart card."},
    {CRYPT_CARD_SERVICE_BUSY, L"The smart card's service is busy with other programs, or it does not run."},
    {CRYPT_CRL_SERVICE_ERROR, L"Error while communicating with the CRL service."},
    {CRYPT_CRL_SERVICE_UNAVAILABLE, L"CRL service unavailable."},
    {CRYPT_CRL_SERVICE_INVALID_RESPONSE, L"Invalid CRL service response."},
    {CRYPT_CRL_SERVICE_TIMEOUT, L"CRL service communication timeout expired."},
    {CRYPT_CRL_NOT_TIME_VALID,
     L"CRL or one of the CRLs in the certificate chain is not time valid."},
    {CRYPT_CRL_SIGNATURE_INVALID,
     L"CRL or one of the CRLs in the certificate chain does not have a valid signature."},
};

}  // namespace

const wchar_t* CryptExceptionTag::Describe(int code) {
  return JVOClassLib::DescribeCode(kDescriptions, code);
}

}  // namespace JVOCrypt2Lib
