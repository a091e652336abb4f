// Helpers for tests that look at the call trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "jvo/CallTrace.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"

namespace jvo_support_test {

// The text of a heap string, which is freed.
inline std::string Take(char* text) {
  std::string s = text ? text : "";
  free(text);
  return s;
}

// Runs each test with the call trace on (every trail kept) and OpenSSL's error queue as the
// trace's error-text extension 1, as a program that starts tracing would.
class Traced : public ::testing::Test {
 protected:
  void SetUp() override { StartTrace(); }
  void StartTrace() {
    jvo_bt_init(m_traceDir.path().c_str(), "test", nullptr, 1);
    jvo_bt_register_ext(1, "OpenSSL", JVO_OpenSSL_ErrorText, nullptr);
  }
  void TearDown() override { jvo_bt_cleanup(); }
  // Starts a fresh trace (the error flag cleared, nothing recorded).
  void ResetTrace() {
    jvo_bt_cleanup();
    StartTrace();
  }
  static std::string Dump() { return Take(jvo_bt_dump_mem()); }
  static bool Traces(const std::string& text) { return Dump().find(text) != std::string::npos; }

  jvo_testkit::TempDir m_traceDir;
};

}  // namespace jvo_support_test
