// Random bytes of the PDF core from OpenSSL's default generator.
#pragma once

#include <cstddef>
#include <vector>

namespace JVOPDFCoreLib {

class CryptRandom {
 public:
  // Fails when OpenSSL has no random generator.
  CryptRandom();
  std::vector<unsigned char> GetBytes(size_t count);
};

}  // namespace JVOPDFCoreLib
