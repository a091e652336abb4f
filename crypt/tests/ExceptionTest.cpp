#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>

#include "jvo/crypt/CryptException.h"
#include "jvo/tsp/TspException.h"

namespace exception_test {

using JVOCrypt2Lib::CryptException;
using JVOTsp2Lib::TspException;

namespace {

static_assert(!std::is_base_of<std::exception, CryptException>::value, "no standard base");
static_assert(!std::is_base_of<std::exception, TspException>::value, "no standard base");
static_assert(!std::is_same<CryptException, TspException>::value, "one type per library");

std::wstring CryptText(int code) { return CryptException(code, nullptr).GetErrorDescription(); }
std::wstring TspText(int code) { return TspException(code, nullptr).GetErrorDescription(); }

TEST(CryptException, DescriptionsByCode) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {101, L"An internal error."},
      {102, L"Invalid parameter value."},
      {111, L"Base64 decoding error."},
      {131, L"Password contains invalid characters"},  // no final full stop
      {151, L"Applying a cautionary period for obtaining the revocation status of a certificate."},
      {500, L"Error while communicating with the CRL service."},
      {505, L"CRL or one of the CRLs in the certificate chain does not have a valid signature."},
      {0, L"Unspecified error"},
      {152, L"Unspecified error"},
      {499, L"Unspecified error"},
      {506, L"Unspecified error"},
      {-1, L"Unspecified error"},
  };
  for (const Case& c : cases) EXPECT_EQ(CryptText(c.code), c.text) << c.code;
  // Every code of the table has a text of its own.
  for (int code = 101; code <= 151; ++code) EXPECT_NE(CryptText(code), L"Unspecified error") << code;
  for (int code = 500; code <= 505; ++code) EXPECT_NE(CryptText(code), L"Unspecified error") << code;
}

TEST(TspException, DescriptionsByCode) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {102, L"Bad parameter value."},
      {111, L"Time is not within five minutes of the system clock."},
      {124, L"HTTP(s) Service Unavailable - http status code 503."},
      {131, L"Password contains invalid characters"},
      {138, L"The hash size is not correct."},
      {139, L"The revocation status of the time-stamping certificate or one of the certificates in its chain is unknown."},
      {140, L"The time-stamping certificate or one of the certificates in its chain has been revoked."},
      {141, L"Unspecified error"},
      {200, L"Unspecified error"},
  };
  for (const Case& c : cases) EXPECT_EQ(TspText(c.code), c.text) << c.code;
  for (int code = 101; code <= 140; ++code) EXPECT_NE(TspText(code), L"Unspecified error") << code;
}

TEST(CryptException, ThrownByValueCaughtByReferenceWithDetail) {
  try {
    CryptException::Throw(102, L"pCert=NULL");
    FAIL() << "Throw returned";
  } catch (const TspException&) {
    FAIL() << "caught as the time-stamp exception";
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 102);
    EXPECT_STREQ(e.GetErrorDetail().c_str(), L"pCert=NULL");
    EXPECT_STREQ(e.GetErrorDescription(), L"Invalid parameter value.");

    // A copy owns its own description.
    CryptException copy(e);
    EXPECT_NE(copy.GetErrorDescription(), e.GetErrorDescription());
    EXPECT_STREQ(copy.GetErrorDescription(), e.GetErrorDescription());
    EXPECT_STREQ(copy.GetErrorDetail().c_str(), L"pCert=NULL");

    wchar_t* text = e.GetInternalErrorDescription(104);
    EXPECT_STREQ(text, L"Out of memory.");
    delete[] text;
  }

  try {
    TspException::Throw(105, nullptr);
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 105);
    EXPECT_TRUE(e.GetErrorDetail().empty());
    EXPECT_STREQ(e.GetErrorDescription(), L"Error while communicating with the server.");
  }
}

TEST(CryptException, RethrownWithTheSameCodeAndDetail) {
  // What an operation that releases resources on failure does.
  auto operation = [] {
    int* resource = new int(1);
    try {
      CryptException::Throw(109, L"d2i_X509");
    } catch (const CryptException& e) {
      delete resource;
      CryptException::Throw(e.GetErrorNumber(), e.GetErrorDetail().c_str());
    }
  };
  try {
    operation();
  } catch (const CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 109);
    EXPECT_STREQ(e.GetErrorDetail().c_str(), L"d2i_X509");
  }
}

}  // namespace

}  // namespace exception_test
