// Helpers shared by the OCSP library's tests: reading the `openssl` program's
// answers, which are the expected values.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/Ocsp2.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/StlString.h"
#include "jvo/ocsp/Utils.h"
#include "jvo_testkit/Process.h"

namespace ocsp_test {

// OpenSSL is started once per test program, as the signing library does.
class OpenSSLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(JVOOcsp2_Initialize(0), 1); }
};
inline ::testing::Environment* const kOpenSSL =
    ::testing::AddGlobalTestEnvironment(new OpenSSLEnvironment);

// The code of the OcspException the call throws; 0 when it throws none.
inline int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const JVOOcsp2Lib::OcspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The detail text of the OcspException the call throws.
inline std::wstring DetailOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const JVOOcsp2Lib::OcspException& e) {
    return e.GetErrorDetail().c_str() ? e.GetErrorDetail().c_str() : L"";
  }
  return L"(nothing thrown)";
}

// A wide text of the library as UTF-8, to compare with the tools' output.
inline std::string Narrow(const JVOOcsp2Lib::StlStringW& text) {
  return JVOOcsp2Lib::Utils::WideChar2String(text.c_str(), false);
}

inline std::string Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return jvo_testkit::RunOk(args).out;
}

// "Dec 17 07:40:53 2026 GMT" (openssl's time form) as UTC seconds; -1 when
// the text is not of that form.
inline time_t OpensslTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
  return end ? timegm(&tm) : -1;
}

inline std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The rest of the line after the first occurrence of marker at or after
// `from`, or the next line when that is empty; "" (and a test failure) when
// the marker is missing.
inline std::string After(const std::string& text, const std::string& marker, size_t from = 0) {
  const size_t at = text.find(marker, from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << marker << "' in:\n" << text;
    return "";
  }
  size_t start = at + marker.size();
  size_t end = text.find('\n', start);
  std::string line = Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  if (line.empty() && end != std::string::npos) {
    start = end + 1;
    end = text.find('\n', start);
    line = Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return line;
}

inline std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

inline JVOOcsp2Lib::OcspArray<unsigned char> Bytes(const std::string& data) {
  return JVOOcsp2Lib::OcspArray<unsigned char>(reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size());
}

inline std::string String(const JVOOcsp2Lib::OcspArray<unsigned char>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// Upper-case hex with colons (as openssl prints key identifiers) to lower-case digits.
inline std::string PlainHex(std::string hex) {
  std::string out;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

}  // namespace ocsp_test
