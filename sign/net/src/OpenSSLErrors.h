// OpenSSL's error queue as the network side and the OCSP library read it.
#pragma once

#include <openssl/err.h>

namespace jvo_net {

// Whether an error code of OpenSSL's queue is that library's reason.
inline bool IsReason(unsigned long error, int library, int reason) {
  return ERR_GET_LIB(error) == library && ERR_GET_REASON(error) == reason;
}

}  // namespace jvo_net
