// Shared pieces of the certificate tools' tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace pkitest {

inline std::vector<unsigned char> Bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}
inline std::string Str(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// The bytes of a wide text as stored (UTF-32LE on this machine).
inline std::string WideBytes(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}
inline std::wstring FromWideBytes(const std::string& bytes) {
  std::wstring w(bytes.size() / sizeof(wchar_t), L'\0');
  if (!w.empty()) std::copy(bytes.begin(), bytes.begin() + w.size() * sizeof(wchar_t),
                            reinterpret_cast<char*>(&w[0]));
  return w;
}

// A program run with input; fails the test when it exits non-zero.
inline std::string RunText(const std::vector<std::string>& argv, const std::string& input = "") {
  jvo_testkit::CommandOptions options;
  options.input = input;
  return jvo_testkit::RunOk(argv, options).out;
}

}  // namespace pkitest

namespace pkitest {

// `openssl ARGS...` run in dir; fails the test when it exits non-zero.
inline std::string Openssl(const std::string& dir, std::vector<std::string> args,
                           const std::map<std::string, std::string>& env = {}) {
  args.insert(args.begin(), "openssl");
  jvo_testkit::CommandOptions options;
  options.workDir = dir;
  options.env = env;
  jvo_testkit::CommandResult r = jvo_testkit::RunCommand(args, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// An RSA-2048 key made once per test process (key generation is the slow part), in a folder
// that lives as long as the process.
inline const jvo_testkit::TempDir& SharedDir() {
  static jvo_testkit::TempDir dir("jvo-pki-tools");
  return dir;
}
inline std::string SharedKey() {
  static const std::string key = [] {
    Openssl(SharedDir().path(), {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                 "-out", "key.pem"});
    return SharedDir() / "key.pem";
  }();
  return key;
}

}  // namespace pkitest
