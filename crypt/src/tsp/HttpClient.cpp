#include "jvo/tsp/HttpClient.h"

#include <openssl/crypto.h>

namespace JVOTsp2Lib {

void HttpClient::Wipe(StlStringW& secret) {
  if (!secret.empty())
    OPENSSL_cleanse(const_cast<wchar_t*>(secret.c_str()), secret.length() * sizeof(wchar_t));
  secret.clear();
}

}  // namespace JVOTsp2Lib
