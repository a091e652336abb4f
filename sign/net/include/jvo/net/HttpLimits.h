// Time and size limits of one exchange of libjvo_httpscli, for the signing library's own callers
// (time stamps, CRLs). Not exported from the shared libraries: JVO_HTTP_Connect and
// JVO_HTTPS_Connect run under the defaults below.
#pragma once

#include <cstdint>

#include "jvo/net/Http.h"

namespace jvo_http {

struct Limits {
  // TCP connect, proxy tunnel and TLS handshake together; 0: no limit.
  unsigned int connectSeconds = 10;
  // Each wait for the socket (no byte moved for this long) when the request's uiTimeout is 0;
  // a uiTimeout that is set is the limit of each wait instead. 0: no limit.
  unsigned int idleSeconds = 30;
  // The whole call, name resolution aside; 0: no limit.
  unsigned int totalSeconds = 120;
  // Bytes of the reply's body; a larger Content-Length is refused before the body is read and a
  // body without one stops here. 0: no limit.
  uint64_t maxBodyBytes = 128ull << 20;
  // A memory output is reserved at once for the largest reply the limits let in (its pages are
  // taken only as bytes arrive), so that a reply growing to the cap is never copied on the way.
  bool reserveOutput = false;
};

// The limits of the exported connect functions.
inline Limits DefaultLimits() { return Limits(); }

// A result of the calls below besides those of JVO_HTTP_Connect: the reply's body is larger
// than maxBodyBytes (the output holds what arrived, the header at least). The exported
// functions give -1 for it.
constexpr int kTooLarge = -4;

// JVO_HTTP_Connect and JVO_HTTPS_Connect under the given limits.
int ConnectPlain(JVO_Param* out, JVO_Param* in, const JVO_HTTP_Request* request, JVO_HTTP_ProgressCallback progress,
                 void* userArg, const Limits& limits);
int ConnectTls(JVO_Param* out, JVO_Param* serverCert, JVO_Param* in, const JVO_HTTP_Request* request,
               JVO_HTTP_ProgressCallback progress, void* userArg, const Limits& limits);

}  // namespace jvo_http
