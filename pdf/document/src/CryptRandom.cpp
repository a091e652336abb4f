#include "jvo/pdf/CryptRandom.h"

#include <openssl/rand.h>

#include <climits>

#include "CryptoCheck.h"

namespace JVOPDFCoreLib {

// OpenSSL 3 replaced the random method table by generator objects: the
// primary generator of the default library context stands for it.
CryptRandom::CryptRandom() {
  if (!RAND_get0_primary(nullptr))
    CryptoFailure("Error loading random method", ERR_GENERAL, "CryptRandom", "Constructor");
}

std::vector<unsigned char> CryptRandom::GetBytes(size_t count) {
  std::vector<unsigned char> out(count);
  if (count == 0) return out;
  if (count > static_cast<size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    CryptoFailure("Error getting random bytes", ERR_GENERAL, "CryptRandom", "GetBytes");
  return out;
}

}  // namespace JVOPDFCoreLib
