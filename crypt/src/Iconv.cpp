#include "Iconv.h"

#include <cerrno>

namespace JVOClassLib {

IconvHandle::IconvHandle(const char* to, const char* from)
    : m_cd(to && from ? iconv_open(to, from) : reinterpret_cast<iconv_t>(-1)) {}

IconvHandle::~IconvHandle() {
  if (IsOpen()) iconv_close(m_cd);
}

bool IconvHandle::Convert(const char* in, size_t size, std::string& out) {
  if (!IsOpen()) return false;
  iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
  out.assign(size * 4 + 16, '\0');
  char* src = const_cast<char*>(in);
  size_t srcLeft = size;
  size_t done = 0;
  for (;;) {
    char* dst = &out[done];
    size_t dstLeft = out.size() - done;
    const size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
    done = out.size() - dstLeft;
    if (r == 0) break;
    // A positive count means characters were replaced: not a faithful copy.
    if (r != static_cast<size_t>(-1) || errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
  for (;;) {  // the final shift sequence of stateful encodings
    char* dst = &out[done];
    size_t dstLeft = out.size() - done;
    const size_t r = iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
    done = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return true;
}

}  // namespace JVOClassLib
