#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

#include "jvo/crypt/CryptException.h"
#include "jvo/tsp/TspException.h"

namespace exception_test {

using namespace JVOCrypt2Lib;
using namespace JVOTsp2Lib;

namespace {

static_assert(!std::is_base_of<std::exception, CryptException>::value, "no standard base");
static_assert(!std::is_base_of<std::exception, TspException>::value, "no standard base");
static_assert(!std::is_same<CryptException, TspException>::value, "one type per library");

std::wstring CryptText(int code) { return CryptException(code, nullptr).GetErrorDescription(); }
std::wstring TspText(int code) { return TspException(code, nullptr).GetErrorDescription(); }

// Each name keeps the number and the text that callers outside the library rely on.
struct NamedCode {
  int name;
  int code;
  const wchar_t* text;
};

TEST(CryptException, DescriptionsByCode) {
  const NamedCode codes[] = {
      {CRYPT_INTERNAL_ERROR, 101, L"An internal error."},
      {CRYPT_INVALID_PARAMETER, 102, L"Invalid parameter value."},
      {CRYPT_OUT_OF_BOUNDS, 103, L"Out of bounds."},
      {CRYPT_OUT_OF_MEMORY, 104, L"Out of memory."},
      {CRYPT_SIGNER_CERTIFICATE_NOT_SET, 105, L"Signer's certificate is not set."},
      {CRYPT_SIGNER_KEY_UNUSABLE, 106, L"Cannot use the signer's certificate private key."},
      {CRYPT_PRIVATE_KEY_UNREADABLE, 107, L"Unable to read private key."},
      {CRYPT_ASN1_ENCODING_ERROR, 108, L"ASN.1 encoding error."},
      {CRYPT_ASN1_DECODING_ERROR, 109, L"ASN.1 decoding error."},
      {CRYPT_BASE64_ENCODING_ERROR, 110, L"Base64 encoding error."},
      {CRYPT_BASE64_DECODING_ERROR, 111, L"Base64 decoding error."},
      {CRYPT_PKCS12_DECODING_ERROR, 112, L"PKCS12 decoding error."},
      {CRYPT_ALGORITHM_NOT_SUPPORTED, 113, L"Algorithm not supported."},
      {CRYPT_INVALID_MESSAGE_FORMAT, 114, L"Invalid message format."},
      {CRYPT_NO_MESSAGE, 115, L"No message is present."},
      {CRYPT_HASH_GENERATION_ERROR, 116, L"Hash generation error."},
      {CRYPT_CHAIN_VERIFICATION_ERROR, 117, L"Certificate chain verification error."},
      {CRYPT_CERTIFICATE_NOT_TIME_VALID, 118,
       L"Certificate or one of the certificates in the certificate chain is not time valid."},
      {CRYPT_CERTIFICATE_SIGNATURE_INVALID, 119,
       L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
      {CRYPT_ADD_SIGNER_ERROR, 120, L"Add signer error."},
      {CRYPT_NO_CONTENT, 121, L"No content is present."},
      {CRYPT_INVALID_SIGNATURE, 122, L"Invalid signature."},
      {CRYPT_SIGNING_TIME_NOT_FOUND, 123, L"The signature attribute signing time not found."},
      {CRYPT_SIGNING_TIME_REPEATED, 124, L"The signature attribute signing time occurs more than once."},
      {CRYPT_SIGNING_ERROR, 125, L"Signing error."},
      {CRYPT_NO_CARD_READER, 126, L"Cannot find a smart card reader."},
      {CRYPT_CARD_NOT_INSERTED, 127,
       L"The smart card is not inserted or does not answer: it was taken out, its reader or the card module's "
       L"service is gone, or the card failed."},
      {CRYPT_USER_ABORTED, 128, L"User action aborted."},
      {CRYPT_PIN_BLOCKED, 129,
       L"The card cannot be accessed because the maximum number of PIN entry attempts has been reached."},
      {CRYPT_WRONG_PIN, 130, L"The card cannot be accessed because the wrong PIN was presented."},
      {CRYPT_PASSWORD_INVALID_CHARACTERS, 131, L"Password contains invalid characters"},
      {CRYPT_WRONG_PASSWORD, 132, L"Incorrect password."},
      {CRYPT_PKCS12_PARSING_ERROR, 133, L"PKCS12 parsing error."},
      {CRYPT_SIGNING_CERTIFICATE_NOT_FOUND, 134, L"The signature attribute signing certificate not found."},
      {CRYPT_SIGNING_CERTIFICATE_REPEATED, 135, L"The signature attribute signing certificate occurs more than once."},
      {CRYPT_HASH_VALUE_INCORRECT, 136, L"The hash value is not correct."},
      {CRYPT_ADD_ATTRIBUTE_ERROR, 137, L"Add signature attribute error."},
      {CRYPT_NO_SIGNER, 138, L"No signer was present."},
      {CRYPT_SIGNER_CERTIFICATE_NOT_FOUND, 139, L"Signer's certificate not found."},
      {CRYPT_SIGNATURE_VERIFICATION_ERROR, 140, L"Signature verification error."},
      {CRYPT_CONTENT_TYPE_NOT_FOUND, 141, L"The signature attribute content type not found."},
      {CRYPT_CONTENT_TYPE_REPEATED, 142, L"The signature attribute content type occurs more than once."},
      {CRYPT_CONTENT_TYPE_MISMATCH, 143, L"Corresponding signature attribute does not match the content type."},
      {CRYPT_SIGNING_CERTIFICATE_MISMATCH, 144,
       L"Corresponding signature attribute does not match the signing certificate."},
      {CRYPT_CERTIFICATE_USAGE_INVALID, 145, L"Certificate or certificate chain is not valid for its proposed usage."},
      {CRYPT_CHAIN_INCOMPLETE, 146, L"The certificate chain is not complete."},
      {CRYPT_REVOCATION_STATUS_UNKNOWN, 147,
       L"The revocation status of the certificate or one of the certificates in the certificate chain is unknown."},
      {CRYPT_UNTRUSTED_ROOT, 148, L"Certificate or certificate chain is based on an untrusted root."},
      {CRYPT_CERTIFICATE_REVOKED, 149,
       L"Trust for this certificate or one of the certificates in the certificate chain has been revoked."},
      {CRYPT_CERTIFICATE_REJECTED, 150,
       L"Certificate or one of the certificates in the certificate chain was rejected."},
      {CRYPT_REVOCATION_CAUTION_PERIOD, 151,
       L"Applying a cautionary period for obtaining the revocation status of a certificate."},
      {CRYPT_CARD_IN_USE, 152, L"Another program is using the smart card."},
      {CRYPT_CARD_SERVICE_BUSY, 153, L"The smart card's service is busy with other programs, or it does not run."},
      {CRYPT_CRL_SERVICE_ERROR, 500, L"Error while communicating with the CRL service."},
      {CRYPT_CRL_SERVICE_UNAVAILABLE, 501, L"CRL service unavailable."},
      {CRYPT_CRL_SERVICE_INVALID_RESPONSE, 502, L"Invalid CRL service response."},
      {CRYPT_CRL_SERVICE_TIMEOUT, 503, L"CRL service communication timeout expired."},
      {CRYPT_CRL_NOT_TIME_VALID, 504, L"CRL or one of the CRLs in the certificate chain is not time valid."},
      {CRYPT_CRL_SIGNATURE_INVALID, 505,
       L"CRL or one of the CRLs in the certificate chain does not have a valid signature."},
  };
  for (const NamedCode& c : codes) {
    EXPECT_EQ(c.name, c.code);
    EXPECT_EQ(CryptText(c.code), c.text) << c.code;
  }
  for (int code : {0, 100, 154, 499, 506, -1}) EXPECT_EQ(CryptText(code), L"Unspecified error") << code;
  // Every code of the table has a text of its own.
  for (int code = 101; code <= 153; ++code) EXPECT_NE(CryptText(code), L"Unspecified error") << code;
  for (int code = 500; code <= 505; ++code) EXPECT_NE(CryptText(code), L"Unspecified error") << code;
}

TEST(TspException, DescriptionsByCode) {
  const NamedCode codes[] = {
      {TSP_INTERNAL_ERROR, 101, L"An internal error."},
      {TSP_BAD_PARAMETER, 102, L"Bad parameter value."},
      {TSP_OUT_OF_BOUNDS, 103, L"Out of bounds."},
      {TSP_OUT_OF_MEMORY, 104, L"Out of memory."},
      {TSP_SERVER_COMMUNICATION_ERROR, 105, L"Error while communicating with the server."},
      {TSP_SERVER_CERTIFICATE_NOT_SET, 106, L"The server authentication certificate is not set."},
      {TSP_NO_TOKEN, 107, L"No token was present."},
      {TSP_HASH_INCORRECT, 108, L"Hash is not correct."},
      {TSP_NONCE_INCORRECT, 109, L"Nonce is not correct."},
      {TSP_POLICY_INCORRECT, 110, L"Policy is not correct."},
      {TSP_TIME_DIFFERENCE_TOO_LARGE, 111, L"Time is not within five minutes of the system clock."},
      {TSP_ALGORITHM_NOT_SUPPORTED, 112, L"Algorithm not supported."},
      {TSP_ASN1_ENCODING_ERROR, 113, L"ASN.1 encoding error."},
      {TSP_ASN1_DECODING_ERROR, 114, L"ASN.1 decoding error."},
      {TSP_PRIVATE_KEY_UNREADABLE, 115, L"Unable to read private key."},
      {TSP_RESPONSE_SIZE_MISMATCH, 116, L"Response size mismatch."},
      {TSP_UNEXPECTED_RESPONSE, 117, L"Unexpected response from server."},
      {TSP_INVALID_RESPONSE_STATUS, 118, L"Invalid response status."},
      {TSP_INVALID_ENCODED_TOKEN, 119,
       L"The content of the encodedToken buffer is not recognized as a valid encoded timestamp token."},
      {TSP_NO_TSA_CERTIFICATE, 120, L"No TSA certificate present."},
      {TSP_INVALID_SIGNATURE, 121, L"Invalid signature."},
      {TSP_SIGNATURE_VERIFICATION_ERROR, 122, L"Signature verification error."},
      {TSP_INITIALIZATION_ERROR, 123, L"Initialization error."},
      {TSP_HTTP_SERVICE_UNAVAILABLE, 124, L"HTTP(s) Service Unavailable - http status code 503."},
      {TSP_HTTP_UNAUTHORIZED, 125, L"HTTP(s) Unauthorized - http status code 401."},
      {TSP_HTTP_UNEXPECTED_STATUS, 126, L"HTTP(s) unexpected status code."},
      {TSP_COMMUNICATION_TIMEOUT, 127, L"Communication timeout expired."},
      {TSP_BASE64_ENCODING_ERROR, 128, L"Base64 encoding error."},
      {TSP_BASE64_DECODING_ERROR, 129, L"Base64 decoding error."},
      {TSP_PKCS12_DECODING_ERROR, 130, L"PKCS12 decoding error."},
      {TSP_PASSWORD_INVALID_CHARACTERS, 131, L"Password contains invalid characters"},
      {TSP_WRONG_PASSWORD, 132, L"Incorrect password."},
      {TSP_PKCS12_PARSING_ERROR, 133, L"PKCS12 parsing error."},
      {TSP_HASH_GENERATION_ERROR, 134, L"Hash generation error."},
      {TSP_CERTIFICATE_NOT_TIME_VALID, 135,
       L"Certificate or one of the certificates in the certificate chain is not time valid."},
      {TSP_CERTIFICATE_SIGNATURE_INVALID, 136,
       L"Certificate or one of the certificates in the certificate chain does not have a valid signature."},
      {TSP_USER_ABORTED, 137, L"User action aborted."},
      {TSP_HASH_SIZE_INCORRECT, 138, L"The hash size is not correct."},
      {TSP_AUTHORITY_REVOCATION_UNKNOWN, 139,
       L"The revocation status of the time-stamping certificate or one of the certificates in its chain is unknown."},
      {TSP_AUTHORITY_REVOKED, 140,
       L"The time-stamping certificate or one of the certificates in its chain has been revoked."},
  };
  for (const NamedCode& c : codes) {
    EXPECT_EQ(c.name, c.code);
    EXPECT_EQ(TspText(c.code), c.text) << c.code;
  }
  for (int code : {100, 141, 200}) EXPECT_EQ(TspText(code), L"Unspecified error") << code;
  for (int code = 101; code <= 140; ++code) EXPECT_NE(TspText(code), L"Unspecified error") << code;
}

TEST(CryptException, ThrownByValueCaughtByReferenceWithDetail) {
  try {
    CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCert=NULL");
    FAIL() << "Throw returned";
  } catch (const TspException&) {
    FAIL() << "caught as the time-stamp exception";
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), CRYPT_INVALID_PARAMETER);
    EXPECT_STREQ(e.GetErrorDetail().c_str(), L"pCert=NULL");
    EXPECT_STREQ(e.GetErrorDescription(), L"Invalid parameter value.");

    // A copy owns its own description.
    CryptException copy(e);
    EXPECT_NE(copy.GetErrorDescription(), e.GetErrorDescription());
    EXPECT_STREQ(copy.GetErrorDescription(), e.GetErrorDescription());
    EXPECT_STREQ(copy.GetErrorDetail().c_str(), L"pCert=NULL");

    wchar_t* text = e.GetInternalErrorDescription(CRYPT_OUT_OF_MEMORY);
    EXPECT_STREQ(text, L"Out of memory.");
    delete[] text;
  }

  try {
    TspException::Throw(TSP_SERVER_COMMUNICATION_ERROR, nullptr);
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), TSP_SERVER_COMMUNICATION_ERROR);
    EXPECT_TRUE(e.GetErrorDetail().empty());
    EXPECT_STREQ(e.GetErrorDescription(), L"Error while communicating with the server.");
  }
}

TEST(CryptException, RethrownWithTheSameCodeAndDetail) {
  // What an operation that releases resources on failure does.
  auto operation = [] {
    int* resource = new int(1);
    try {
      CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, L"d2i_X509");
    } catch (const CryptException& e) {
      delete resource;
      CryptException::Throw(e.GetErrorNumber(), e.GetErrorDetail().c_str());
    }
  };
  try {
    operation();
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), CRYPT_ASN1_DECODING_ERROR);
    EXPECT_STREQ(e.GetErrorDetail().c_str(), L"d2i_X509");
  }
}

}  // namespace

}  // namespace exception_test
