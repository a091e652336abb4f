// Shared pieces of the crypto library's value tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/OpenSSL.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/StlString.h"
#include "jvo_testkit/Process.h"

namespace crypt_test {

// OpenSSL with the legacy provider (old PKCS#12 files), once per process.
inline void StartOpenSSL() {
  static const bool started = [] {
    JVO_OpenSSL_Crypto_Startup();
    return true;
  }();
  (void)started;
}

inline std::vector<unsigned char> Bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

inline std::string Narrow(const JVOCrypt2Lib::StlString& s) { return s.c_str() ? s.c_str() : ""; }
inline std::wstring Wide(const JVOCrypt2Lib::StlStringW& s) { return s.c_str() ? s.c_str() : L""; }

// `openssl ARGS...`; fails the test when it exits non-zero.
inline std::string Openssl(std::vector<std::string> args, const jvo_testkit::CommandOptions& o = {}) {
  args.insert(args.begin(), "openssl");
  return jvo_testkit::RunOk(args, o).out;
}

}  // namespace crypt_test

// Runs statement and expects a CryptException with the code (and the detail, when given).
#define EXPECT_CRYPT_DETAIL(statement, code, detail)                                    \
  crypt_test::ExpectCrypt([&] { statement; }, (code), (detail), #statement)
#define EXPECT_CRYPT_CODE(statement, code) EXPECT_CRYPT_DETAIL(statement, code, nullptr)

namespace crypt_test {

template <class Body>
void ExpectCrypt(Body body, int code, const wchar_t* detail, const char* what) {
  try {
    body();
    ADD_FAILURE() << "no CryptException " << code << " from " << what;
  } catch (const JVOCrypt2Lib::CryptException& e) {
    EXPECT_EQ(e.GetErrorNumber(), code) << what;
    if (detail) {
      EXPECT_EQ(Wide(e.GetErrorDetail()), std::wstring(detail)) << what;
    }
  }
}

}  // namespace crypt_test
