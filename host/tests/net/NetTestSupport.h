// What the host's network tests share: a test PKI, a python3 HTTP server over a folder of
// files, the recording log installed as the host's logging back-end, and helpers.
#pragma once

#include <string>
#include <vector>

#include "jvo/host/http/HttpException.h"
#include "jvo/host/jvostd/Containers.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace host_net_test {

struct Fixture {
  // Made on first use, for the whole test program.
  static Fixture& Get();

  jvo_testkit::TempDir dir{"jvo-hostnet"};
  // One key for every certificate unless a test names its own (key generation is the slow part).
  jvo_testkit::TestPki pki{dir / "pki", jvo_testkit::TestPki::Options{true}};
  std::string files;  // folder served by http under /files/
  jvo_testkit::HttpServer http{dir / "http"};
};

// The code of the HttpException f throws; 0 when it throws none.
template <class F>
int HttpCode(F f) {
  try {
    f();
  } catch (const JVOHttp::HttpException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// How a download's host error names the HTTP client's code and libcurl's result.
inline std::string ClientError(int code) { return "HTTP client error " + std::to_string(code); }
inline std::string Libcurl(int result) { return "(libcurl " + std::to_string(result) + ")"; }

inline std::string Bytes(const jvostd::JVOArray<unsigned char>& a) {
  return a.GetSize() ? std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize()) : std::string();
}

std::wstring Wide(const std::string& ascii);

}  // namespace host_net_test

namespace host_net_test {

inline std::vector<unsigned char> Vec(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

}  // namespace host_net_test
