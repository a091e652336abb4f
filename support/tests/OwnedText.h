// Takes over malloc'ed results of the C helpers in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace jvo_support_test {

// The text of a malloc'ed block, which is freed; "<null>" for null.
inline std::string Own(char* p) {
  if (!p) return "<null>";
  std::string s(p);
  std::free(p);
  return s;
}

// n bytes of a malloc'ed block that must hold a NUL byte behind them.
inline std::string OwnBytes(unsigned char* p, size_t n) {
  if (!p) return "<null>";
  std::string s(reinterpret_cast<char*>(p), n);
  EXPECT_EQ(p[n], 0) << "NUL byte behind the data";
  std::free(p);
  return s;
}

}  // namespace jvo_support_test
