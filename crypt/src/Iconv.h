// One-call character-set conversion through iconv.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>

namespace JVOClassLib {

// Owns an iconv descriptor; closed on destruction.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from);
  ~IconvHandle();
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Converts size bytes at in, all in one pass, into out. False (out
  // unspecified) when any character does not convert.
  bool Convert(const char* in, size_t size, std::string& out);

 private:
  iconv_t m_cd;
};

}  // namespace JVOClassLib
